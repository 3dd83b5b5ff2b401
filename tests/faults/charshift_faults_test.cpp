// SPDX-License-Identifier: MIT
// charshift with its output or input failing after N bytes, for every N of a
// grid over an input of many blocks: each fault is reported with the
// system's text and exit status 1, and the bytes that reached the output are
// exactly what was written before the fault, a prefix of the full conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../utf16to8/unicode_bytes.h"
#include "fault_grid.h"
#include "run_program.h"

namespace {

constexpr unsigned long long block = 1000;

// Lines of one- to four-byte characters, about ten blocks of UTF-8.
std::u32string sample_text() {
  std::u32string text;
  for (int line = 0; utf8(text).size() < 10000; ++line) {
    for (char32_t c : std::to_string(line)) text += c;
    text += U": plain ASCII, \u00e9t\u00e9, \u20ac 5, \u4e2d\u6587, \U0001F600\n";
  }
  return text;
}

const std::u32string text = sample_text();
const std::string input = utf8(text);
const std::string converted = utf16be(text);

// UTF-8 to UTF-16BE without a transliteration: the expected bytes are the
// text's own UTF-16BE form.
std::vector<std::string> conversion_args() { return {"-f", "UTF-8", "-t", "UTF-16BE", "-x", "", "-b", "1000"}; }

// The conversion of the whole lines among the first `bytes` input bytes.
std::string converted_lines_within(long long bytes) { return whole_lines_converted(text, bytes, utf8, utf16be); }

void run_write_grid(const char* at, bool to_file) {
  ScratchDir dir;
  write_file(dir.file("in.txt"), input);
  const std::string out_path = dir.file("out.txt");
  const std::string where = to_file ? "output file" : "standard output";
  FaultTally tally;
  int index = 0;
  for (unsigned long long after : fault_points(converted.size(), block)) {
    const Fault fault{to_file ? out_path : "stdout", after, index++ % 2 == 0 ? "EIO" : "ENOSPC", at};
    SCOPED_TRACE(std::string(at) + " fault on " + where + " after " + std::to_string(after) + " bytes, " + fault.error);
    std::vector<std::string> args = conversion_args();
    if (to_file) {
      args.push_back("-o");
      args.push_back(out_path);
    }
    args.push_back(dir.file("in.txt"));
    const ProgramResult r = run_program(CHARSHIFT_PATH, args, "", fault_environment(fault));
    const std::string written = to_file ? read_file(out_path) : r.out;
    // A fault at close time comes after every byte was handed over.
    const std::string expected = std::string(at) == "close" ? converted : converted.substr(0, after);
    const std::string message =
        std::string("The converted text couldn't be written: ") + system_text(fault.error) + ".\n";

    ++tally.injected;
    if (r.status == 1 && r.err == message) ++tally.reported;
    if (r.status == 0) ++tally.passed_as_success;
    if (written != expected) ++tally.lost_prefix;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the output is not the conversion's first " << expected.size() << " bytes";
    if (to_file) {
      EXPECT_EQ(r.out, "");
    }
  }
  print_tally(std::string("charshift write ") + at + " " + where, tally);
}

TEST(CharshiftFaults, WriteFailingInTheCallItself) {
  run_write_grid("call", false);
  run_write_grid("call", true);
}

TEST(CharshiftFaults, WriteFailingWhenTheBufferIsEmptied) {
  run_write_grid("flush", false);
  run_write_grid("flush", true);
}

// Standard output is flushed but never closed by the program, so only a named
// output meets a failing close.
TEST(CharshiftFaults, CloseOfTheOutputFileFailingAfterEveryByteWasWritten) { run_write_grid("close", true); }

// A read that fails midway ends the input with a report; what was written is
// the conversion of a prefix of the input, at least every line that lay
// wholly in the blocks read before the failing one.
void run_read_grid(bool from_file) {
  ScratchDir dir;
  const std::string in_path = dir.file("in.txt");
  write_file(in_path, input);
  FaultTally tally;
  int index = 0;
  for (unsigned long long after : fault_points(input.size(), block)) {
    const Fault fault{from_file ? in_path : "stdin", after, index++ % 2 == 0 ? "EIO" : "ENOSPC", "call"};
    SCOPED_TRACE("read fault after " + std::to_string(after) + " bytes, " + fault.error);
    std::vector<std::string> args = conversion_args();
    if (from_file) args.push_back(in_path);
    const ProgramResult r = run_program(CHARSHIFT_PATH, args, from_file ? "" : input, fault_environment(fault));
    const std::string least = converted_lines_within(static_cast<long long>(after) - static_cast<long long>(block));
    const std::string message = std::string("Error reading from input file: ") + system_text(fault.error) + ".\n";

    ++tally.injected;
    if (r.status == 1 && r.err == message) ++tally.reported;
    if (r.status == 0) ++tally.passed_as_success;
    const bool prefix_kept = r.out.size() >= least.size() && converted.compare(0, r.out.size(), r.out) == 0;
    if (!prefix_kept) ++tally.lost_prefix;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_TRUE(prefix_kept) << r.out.size() << " bytes written, at least " << least.size() << " expected";
  }
  print_tally(std::string("charshift read ") + (from_file ? "input file" : "standard input"), tally);
}

TEST(CharshiftFaults, ReadFailingMidway) {
  run_read_grid(false);
  run_read_grid(true);
}

// The control: the library with a limit past the end changes nothing.
TEST(CharshiftFaults, NoFaultBelowTheLimit) {
  std::vector<std::string> args = conversion_args();
  const ProgramResult r = run_program(CHARSHIFT_PATH, args, input, fault_environment({"stdout", converted.size()}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == converted);
}

}  // namespace

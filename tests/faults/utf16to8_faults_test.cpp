// SPDX-License-Identifier: MIT
// utf16to8 with its output or input failing after N bytes, for every N of a
// grid over a four-block input: each fault is reported with exit status 255,
// and the bytes that reached the output are exactly what was written before
// the fault, a prefix of the full conversion.
#include <gtest/gtest.h>

#include <string>

#include "../utf16to8/unicode_bytes.h"
#include "fault_grid.h"
#include "run_program.h"

namespace {

constexpr unsigned long long block = 8096;

// Lines of one-, two-, three- and four-byte characters: about 3.5 input
// blocks, so the faults fall in the first, a middle and the last block.
std::u32string sample_text() {
  std::u32string text;
  for (int line = 0; text.size() < 14000; ++line) {
    for (char32_t c : std::to_string(line)) text += c;
    text += U": plain ASCII, \u00e9t\u00e9, \u20ac 5, \u4e2d\u6587, \U0001F600 \U00010348\n";
  }
  return text;
}

const std::u32string text = sample_text();
const std::string input = utf16be(text);
const std::string converted = utf8(text);

// The conversion of the whole lines among the first `bytes` input bytes.
std::string converted_lines_within(long long bytes) { return whole_lines_converted(text, bytes, utf16be, utf8); }

struct WriteTarget {
  const char* name;
  bool to_file;  // the second operand names the output; else standard output
};

void run_write_grid(const char* at, const WriteTarget& target) {
  ScratchDir dir;
  write_file(dir.file("in.u16"), input);
  const std::string out_path = dir.file("out.u8");
  FaultTally tally;
  int index = 0;
  for (unsigned long long after : fault_points(converted.size(), block)) {
    const Fault fault{target.to_file ? out_path : "stdout", after, index++ % 2 == 0 ? "EIO" : "ENOSPC", at};
    SCOPED_TRACE(std::string(at) + " fault on " + target.name + " after " + std::to_string(after) + " bytes, " +
                 fault.error);
    std::vector<std::string> args = {dir.file("in.u16")};
    if (target.to_file) args.push_back(out_path);
    const ProgramResult r = run_program(UTF16TO8_PATH, args, "", fault_environment(fault));
    const std::string written = target.to_file ? read_file(out_path) : r.out;
    // A fault at close time comes after every byte was handed over.
    const std::string expected = std::string(at) == "close" ? converted : converted.substr(0, after);
    const std::string message =
        std::string("Error: cannot write to ") + (target.to_file ? out_path : "standard output") + ".\n";

    ++tally.injected;
    if (r.status == 255 && r.err == message) ++tally.reported;
    if (r.status == 0) ++tally.passed_as_success;
    if (written != expected) ++tally.lost_prefix;
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the output is not the conversion's first " << expected.size() << " bytes";
    if (target.to_file) {
      EXPECT_EQ(r.out, "");
    }
  }
  print_tally(std::string("utf16to8 write ") + at + " " + target.name, tally);
}

const WriteTarget standard_output{"standard output", false};
const WriteTarget output_file{"output file", true};

TEST(Utf16to8Faults, WriteFailingInTheCallItself) {
  run_write_grid("call", standard_output);
  run_write_grid("call", output_file);
}

TEST(Utf16to8Faults, WriteFailingWhenTheBufferIsEmptied) {
  run_write_grid("flush", standard_output);
  run_write_grid("flush", output_file);
}

TEST(Utf16to8Faults, CloseFailingAfterEveryByteWasWritten) {
  run_write_grid("close", standard_output);
  run_write_grid("close", output_file);
}

// A read that fails midway ends the conversion with a report; what was
// written is the conversion of a prefix of the input, at least every line
// that lay wholly in the blocks read before the failing one.
TEST(Utf16to8Faults, ReadFailingMidway) {
  ScratchDir dir;
  const std::string in_path = dir.file("in.u16");
  write_file(in_path, input);
  FaultTally tally;
  int index = 0;
  for (unsigned long long after : fault_points(input.size(), block)) {
    const Fault fault{in_path, after, index++ % 2 == 0 ? "EIO" : "ENOSPC", "call"};
    SCOPED_TRACE("read fault after " + std::to_string(after) + " bytes, " + fault.error);
    const ProgramResult r = run_program(UTF16TO8_PATH, {in_path}, "", fault_environment(fault));
    const std::string least = converted_lines_within(static_cast<long long>(after) - static_cast<long long>(block));

    ++tally.injected;
    if (r.status == 255 && r.err == "Error: cannot read " + in_path + ".\n") ++tally.reported;
    if (r.status == 0) ++tally.passed_as_success;
    const bool prefix_kept = r.out.size() >= least.size() && converted.compare(0, r.out.size(), r.out) == 0;
    if (!prefix_kept) ++tally.lost_prefix;
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Error: cannot read " + in_path + ".\n");
    EXPECT_TRUE(prefix_kept) << r.out.size() << " bytes written, at least " << least.size() << " expected";
  }
  print_tally("utf16to8 read", tally);
}

// The control: the library with a limit past the end changes nothing.
TEST(Utf16to8Faults, NoFaultBelowTheLimit) {
  ScratchDir dir;
  write_file(dir.file("in.u16"), input);
  const Fault fault{"stdout", converted.size(), "EIO", "call"};
  const ProgramResult r = run_program(UTF16TO8_PATH, {dir.file("in.u16")}, "", fault_environment(fault));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == converted);
}

}  // namespace

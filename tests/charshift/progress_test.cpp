// SPDX-License-Identifier: MIT
// The progress line: on a terminal (a pseudo-terminal here) once a run has
// lasted a second, erased before a message and at the end so that what stays
// is what a run without it prints; never when standard error is not a
// terminal or the text goes to that terminal; CHARSHIFT_PROGRESS both ways.
#include "progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "spawn_child.h"

namespace {

// Input that takes about 1.6 s to arrive, in 16 pieces of 64 KiB, so that
// the run outlasts the second before the line shows.
const std::string piece(size_t{64} << 10, 'a');
constexpr int pieces = 16;

SpawnResult run_slowly(const std::vector<std::string>& args, std::vector<std::string> env, bool err_on_terminal,
                       bool out_on_terminal = false, const std::string& last = "") {
  SpawnRequest request;
  request.path = CHARSHIFT_PATH;
  request.args = args;
  request.env = std::move(env);
  request.err_on_terminal = err_on_terminal;
  request.out_on_terminal = out_on_terminal;
  request.keep_out = false;
  int given = 0;
  request.next_chunk = [&given, &last](std::string& chunk) {
    if (given > pieces) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    chunk = given < pieces ? piece : last;
    ++given;
    return true;
  };
  return spawn_and_wait(request);
}

// One drawing of the line for standard input: a return, the figures, the
// erasure of the rest of the line.
const std::regex drawing("\r-: [0-9.]+ (B|KiB|MiB), [0-9.]+ (B|KiB|MiB)/s\x1b\\[K");

// `err` without the drawings and erasures of the line.
std::string without_line(const std::string& err) {
  return std::regex_replace(std::regex_replace(err, drawing, ""), std::regex("\r\x1b\\[K"), "");
}

const std::vector<std::string> terminal_env = {"LC_ALL=C.UTF-8"};

TEST(ProgressLine, IsShownOnATerminalAndErasedAtTheEnd) {
  const SpawnResult r = run_slowly({"-x", ""}, terminal_env, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out_size, pieces * piece.size());
  EXPECT_TRUE(std::regex_search(r.err, drawing)) << hex_dump(r.err);
  EXPECT_EQ(r.err.substr(r.err.size() >= 4 ? r.err.size() - 4 : 0), "\r\x1b[K");
  EXPECT_EQ(without_line(r.err), "");
}

TEST(ProgressLine, IsErasedBeforeAMessage) {
  const SpawnResult r = run_slowly({"-x", ""}, terminal_env, true, false, "\xff");
  EXPECT_EQ(r.status, 1);
  const std::string message = "Conversion to Unicode from codepage failed at input byte position " +
                              std::to_string(pieces * piece.size()) + ". Bytes: ff Error: Illegal character found\n";
  EXPECT_TRUE(std::regex_search(r.err, drawing)) << hex_dump(r.err);
  EXPECT_NE(r.err.find("\r\x1b[K" + message), std::string::npos) << hex_dump(r.err);
  EXPECT_EQ(without_line(r.err), message);
}

TEST(ProgressLine, StaysOffWhereItDoesNotBelong) {
  // Standard error not a terminal.
  EXPECT_EQ(run_slowly({"-x", ""}, terminal_env, false).err, "");
  // The text itself goes to that terminal.
  const SpawnResult shared = run_slowly({"-x", ""}, terminal_env, true, true);
  EXPECT_EQ(shared.status, 0);
  EXPECT_EQ(shared.err.find('\r'), std::string::npos);
  EXPECT_EQ(shared.err.size(), pieces * piece.size());
  // Turned off on a terminal.
  EXPECT_EQ(run_slowly({"-x", ""}, {"LC_ALL=C.UTF-8", "CHARSHIFT_PROGRESS=0"}, true).err, "");
  // A dumb terminal, which cannot erase a line.
  EXPECT_EQ(run_slowly({"-x", ""}, {"LC_ALL=C.UTF-8", "TERM=dumb"}, true).err, "");
}

TEST(ProgressLine, IsForcedWithoutATerminal) {
  const SpawnResult r = run_slowly({"-x", ""}, {"LC_ALL=C.UTF-8", "CHARSHIFT_PROGRESS=1"}, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_search(r.err, drawing)) << hex_dump(r.err);
  EXPECT_EQ(without_line(r.err), "");
}

// With -f auto and -v: the line for the detected input comes and goes
// between the messages.
TEST(ProgressLine, LeavesVerboseLinesWhole) {
  const SpawnResult r = run_slowly({"-f", "auto", "-v", "-x", ""}, terminal_env, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_search(r.err, drawing)) << hex_dump(r.err);
  EXPECT_EQ(without_line(r.err), "-: UTF-8 (confidence 100%)\n");
}

struct TextCase {
  const char* name;
  int64_t done;
  int64_t size;
  double seconds;
  size_t width;
  std::string text;
};

TEST(ProgressText, ShowsBytesSizePercentRateAndTimeLeft) {
  const std::vector<TextCase> cases = {
      {"unknown size", 3 << 20, -1, 2.0, 0, "-: 3.0 MiB, 1.5 MiB/s"},
      {"regular file", 1 << 20, 4 << 20, 2.0, 0, "in.txt: 1.0 MiB of 4.0 MiB (25%), 512.0 KiB/s, 6s left"},
      {"minutes left", 1 << 20, 200 << 20, 1.0, 0, "in.txt: 1.0 MiB of 200.0 MiB (0%), 1.0 MiB/s, 3:19 left"},
      {"bytes", 512, 2048, 1.0, 0, "in.txt: 512 B of 2.0 KiB (25%), 512 B/s, 3s left"},
      {"name cut to the width", 1 << 20, 4 << 20, 2.0, 60,
       "a-rather-...: 1.0 MiB of 4.0 MiB (25%), 512.0 KiB/s, 6s left"},
      {"no room for the name", 1 << 20, 4 << 20, 2.0, 30, "1.0 MiB of 4.0 MiB (25%), 512."},
  };
  for (const TextCase& c : cases) {
    const std::string name = std::string(c.name) == "unknown size"
                                 ? "-"
                                 : (c.width == 0 ? "in.txt" : "a-rather-long-name-of-an-input-file.txt");
    EXPECT_EQ(progress_text(name, c.done, c.size, c.seconds, c.width), c.text) << c.name;
  }
}

// Files converted each on its own: the count of files leads the figures.
TEST(ProgressText, CountsFilesWhenThereAreMany) {
  EXPECT_EQ(progress_text("'a b.txt'", 1 << 20, 4 << 20, 2.0, 0, 3, 12),
            "'a b.txt': 3 of 12 files, 1.0 MiB of 4.0 MiB (25%), 512.0 KiB/s, 6s left");
}

}  // namespace

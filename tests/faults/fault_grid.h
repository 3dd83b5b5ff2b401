// SPDX-License-Identifier: MIT
// Running a program with an I/O fault injected by the io_faults preload
// library (see io_faults.cpp), the grid of byte counts the faults are placed
// at, and the grids of runs that both programs go through.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "run_program.h"

#ifndef IO_FAULTS_PATH
#error "IO_FAULTS_PATH must name the io_faults preload library"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define FAULTS_UNDER_ASAN 1
#else
#define FAULTS_UNDER_ASAN 0
#endif

struct Fault {
  std::string stream;  // "stdin", "stdout" or a file name as the program opens it
  unsigned long long after = 0;
  const char* error = "EIO";  // "EIO" or "ENOSPC"
  const char* at = "call";    // "call", "flush" or "close"
};

inline const char* system_text(const char* error) {
  return std::string(error) == "ENOSPC" ? "No space left on device" : "Input/output error";
}

// The environment of a run with `fault` on a program whose stdio buffers
// hold `buffer` bytes: the preload library goes first; in a sanitizer build
// the runtime accepts a library loaded ahead of it (the test's own sanitizer
// options are added by the spawn helper).
inline std::vector<std::string> fault_environment(const Fault& fault, unsigned long long buffer) {
  std::vector<std::string> env = {"LC_ALL=C.UTF-8",
                                  std::string("LD_PRELOAD=") + IO_FAULTS_PATH,
                                  "IO_FAULT_STREAM=" + fault.stream,
                                  "IO_FAULT_AFTER=" + std::to_string(fault.after),
                                  std::string("IO_FAULT_ERRNO=") + fault.error,
                                  std::string("IO_FAULT_AT=") + fault.at,
                                  "IO_FAULT_BUFFER=" + std::to_string(buffer)};
  if (FAULTS_UNDER_ASAN) env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return env;
}

// Byte counts at which to fail a stream that carries `size` bytes in blocks
// of `block` bytes through a stdio buffer of `buffer` bytes: the very start,
// around each of the first block boundaries, around the first and second
// emptying of the program's stdio buffer, around glibc's default 4096-byte
// buffer and 64 KiB, midway, and just before the end. Every count is below
// `size`, so every run meets its fault. A sanitizer build or a run under a
// checker (TEST_RUN_PREFIX), where each run costs a tenth of a second or far
// more, takes three points: inside the second block, just past the first
// buffer, and just before the end.
inline std::vector<unsigned long long> fault_points(unsigned long long size, unsigned long long block,
                                                    unsigned long long buffer) {
  std::vector<unsigned long long> points = {0,         1,     4095,       4096,          4097,       65535,
                                            65536,     65537, buffer - 1, buffer,        buffer + 1, 2 * buffer + 1,
                                            block - 1, block, block + 1,  2 * block + 3, size / 2,   size - 1};
  if (FAULTS_UNDER_ASAN || std::getenv("TEST_RUN_PREFIX") != nullptr) points = {block + 1, buffer + 1, size - 1};
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  points.erase(std::remove_if(points.begin(), points.end(), [size](unsigned long long p) { return p >= size; }),
               points.end());
  return points;
}

// What a grid of runs showed, printed for the record (ctest -V shows it).
struct FaultTally {
  int injected = 0;
  int reported = 0;  // the failure status and the expected diagnostic
  int passed_as_success = 0;
  int lost_prefix = 0;  // output not the expected prefix of the full conversion
};

// The conversion of the whole lines of `text` that lie within its first
// `bytes` input bytes: `input_form` gives a line's bytes in the input,
// `output_form` the converted bytes of the lines kept.
template <typename InputForm, typename OutputForm>
std::string whole_lines_converted(const std::u32string& text, long long bytes, InputForm input_form,
                                  OutputForm output_form) {
  std::u32string lines;
  std::u32string line;
  long long used = 0;
  for (char32_t c : text) {
    line += c;
    if (c != U'\n') continue;
    used += static_cast<long long>(input_form(line).size());
    if (used > bytes) break;
    lines += line;
    line.clear();
  }
  return output_form(lines);
}

inline void print_tally(const std::string& what, const FaultTally& tally) {
  std::printf("fault grid: %s: %d injected, %d reported, %d reported as success, %d lost or wrong prefix\n",
              what.c_str(), tally.injected, tally.reported, tally.passed_as_success, tally.lost_prefix);
}

// A program under the grid: how to run it on a text, and what it must do when
// a stream fails.
struct GridProgram {
  const char* name;
  std::string path;
  std::u32string text;
  std::string input;      // the text as the program reads it
  std::string converted;  // the full conversion of the input
  std::function<std::string(const std::u32string&)> input_form, output_form;
  unsigned long long block;   // the program's read size
  unsigned long long buffer;  // the size of its stdio buffers
  int failure_status;
  // The arguments for a run reading `in` (standard input when empty) and
  // writing `out` (standard output when empty).
  std::function<std::vector<std::string>(const std::string& in, const std::string& out)> args;
  // The diagnostic of a failed write to `out` or read from `in` (as above).
  std::function<std::string(const Fault&, const std::string& out)> write_message;
  std::function<std::string(const Fault&, const std::string& in)> read_message;
};

// Runs the program once per fault point with its output failing `at` ("call",
// "flush" or "close"): each fault is reported with the failure status, and
// the bytes that reached the output are exactly what was written before the
// fault, a prefix of the full conversion.
inline void run_write_grid(const GridProgram& program, const char* at, bool to_file) {
  ScratchDir dir;
  const std::string in_path = dir.file("in");
  write_file(in_path, program.input);
  const std::string out_path = dir.file("out");
  const std::string where = to_file ? "output file" : "standard output";
  const std::string& converted = program.converted;
  FaultTally tally;
  int index = 0;
  for (unsigned long long after : fault_points(converted.size(), program.block, program.buffer)) {
    const Fault fault{to_file ? out_path : "stdout", after, index++ % 2 == 0 ? "EIO" : "ENOSPC", at};
    SCOPED_TRACE(std::string(at) + " fault on " + where + " after " + std::to_string(after) + " bytes, " + fault.error);
    const ProgramResult r = run_program(program.path, program.args(in_path, to_file ? out_path : ""), "",
                                        fault_environment(fault, program.buffer));
    const std::string written = to_file ? read_file(out_path) : r.out;
    // A fault at close time comes after every byte was handed over.
    const std::string expected = std::string(at) == "close" ? converted : converted.substr(0, after);
    const std::string message = program.write_message(fault, to_file ? out_path : "");

    ++tally.injected;
    if (r.status == program.failure_status && r.err == message) ++tally.reported;
    if (r.status == 0) ++tally.passed_as_success;
    if (written != expected) ++tally.lost_prefix;
    EXPECT_EQ(r.status, program.failure_status);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the output is not the conversion's first " << expected.size() << " bytes";
    if (to_file) {
      EXPECT_EQ(r.out, "");
    }
  }
  print_tally(std::string(program.name) + " write " + at + " " + where, tally);
}

// Runs the program once per fault point with its input failing: each fault
// ends the run with a report, and what was written is the conversion of a
// prefix of the input, at least every line that lay wholly in the blocks
// read before the failing one.
inline void run_read_grid(const GridProgram& program, bool from_file) {
  ScratchDir dir;
  const std::string in_path = dir.file("in");
  write_file(in_path, program.input);
  const std::string& converted = program.converted;
  FaultTally tally;
  int index = 0;
  for (unsigned long long after : fault_points(program.input.size(), program.block, program.buffer)) {
    const Fault fault{from_file ? in_path : "stdin", after, index++ % 2 == 0 ? "EIO" : "ENOSPC", "call"};
    SCOPED_TRACE("read fault after " + std::to_string(after) + " bytes, " + fault.error);
    const ProgramResult r = run_program(program.path, program.args(from_file ? in_path : "", ""),
                                        from_file ? "" : program.input, fault_environment(fault, program.buffer));
    const std::string least =
        whole_lines_converted(program.text, static_cast<long long>(after) - static_cast<long long>(program.block),
                              program.input_form, program.output_form);
    const std::string message = program.read_message(fault, from_file ? in_path : "");

    ++tally.injected;
    if (r.status == program.failure_status && r.err == message) ++tally.reported;
    if (r.status == 0) ++tally.passed_as_success;
    const bool prefix_kept = r.out.size() >= least.size() && converted.compare(0, r.out.size(), r.out) == 0;
    if (!prefix_kept) ++tally.lost_prefix;
    EXPECT_EQ(r.status, program.failure_status);
    EXPECT_EQ(r.err, message);
    EXPECT_TRUE(prefix_kept) << r.out.size() << " bytes written, at least " << least.size() << " expected";
  }
  print_tally(std::string(program.name) + " read " + (from_file ? "input file" : "standard input"), tally);
}

// The control: the library with a limit at the very end changes nothing.
inline void run_without_fault(const GridProgram& program) {
  ScratchDir dir;
  const std::string in_path = dir.file("in");
  write_file(in_path, program.input);
  const Fault fault{"stdout", program.converted.size(), "EIO", "call"};
  const ProgramResult r =
      run_program(program.path, program.args(in_path, ""), "", fault_environment(fault, program.buffer));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == program.converted);
}

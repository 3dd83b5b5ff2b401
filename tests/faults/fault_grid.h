// SPDX-License-Identifier: MIT
// Running a program with an I/O fault injected by the io_faults preload
// library (see io_faults.cpp), and the grid of byte counts the faults are
// placed at.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// The environment of a run with `fault`: the preload library goes first; in a
// sanitizer build the runtime accepts a library loaded ahead of it.
inline std::vector<std::string> fault_environment(const Fault& fault) {
  std::vector<std::string> env = {"LC_ALL=C.UTF-8",
                                  std::string("LD_PRELOAD=") + IO_FAULTS_PATH,
                                  "IO_FAULT_STREAM=" + fault.stream,
                                  "IO_FAULT_AFTER=" + std::to_string(fault.after),
                                  std::string("IO_FAULT_ERRNO=") + fault.error,
                                  std::string("IO_FAULT_AT=") + fault.at};
  if (FAULTS_UNDER_ASAN) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                  (asan != nullptr ? std::string(":") + asan : ""));
  }
  return env;
}

// Byte counts at which to fail a stream that carries `size` bytes in blocks
// of `block` bytes: the very start, around each of the first block
// boundaries and stdio's 4096-byte buffer, midway, and just before the end.
// Every count is below `size`, so every run meets its fault. A sanitizer
// build or a run under a checker (TEST_RUN_PREFIX), where each run costs a
// tenth of a second or far more, takes two points: one inside the second
// block and one just before the end.
inline std::vector<unsigned long long> fault_points(unsigned long long size, unsigned long long block) {
  std::vector<unsigned long long> points = {0,     1,         4095,          4096,     4097,    block - 1,
                                            block, block + 1, 2 * block + 3, size / 2, size - 1};
  if (FAULTS_UNDER_ASAN || std::getenv("TEST_RUN_PREFIX") != nullptr) points = {block + 1, size - 1};
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  points.erase(std::remove_if(points.begin(), points.end(), [size](unsigned long long p) { return p >= size; }),
               points.end());
  return points;
}

// What a grid of runs showed, printed for the record (ctest -V shows it).
struct FaultTally {
  int injected = 0;
  int reported = 0;  // non-zero status and the expected diagnostic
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

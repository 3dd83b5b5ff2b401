// SPDX-License-Identifier: MIT
// Conversion of one UTF-16BE stream to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The input is read in blocks of this many bytes, and each block's output
// goes through a buffer of the same size.
constexpr std::size_t convert_block_size = 8096;

enum class ConvertStatus {
  complete,             // the whole input was converted and written
  illegal_sequence,     // the input holds an invalid sequence at `position`
  incomplete_sequence,  // the input ends inside a sequence that starts at `position`
  read_failed,          // reading the input failed
  write_failed,         // writing the output failed
  no_conversion,        // iconv cannot convert from UTF-16BE to UTF-8
};

struct ConvertOutcome {
  ConvertStatus status;
  // Input bytes converted before the conversion stopped: for an illegal or
  // incomplete sequence, its byte offset from the start of the input.
  std::int64_t position;
};

// Converts `in` (UTF-16BE, a leading FE FF being an ordinary character) to
// UTF-8 on `out`, up to the end of the input or the first failure. Everything
// converted before a failure has been handed to `out`. Neither stream is
// flushed or closed, and nothing is printed.
ConvertOutcome convert_blocks(std::FILE* in, std::FILE* out);

// Converts all of `in` onto `out` and closes both streams, which it takes
// over. Returns true when the whole input was converted and the output was
// written and closed without error. On any failure it writes one message per
// failure to standard error, closes both streams and returns false.
// `input_name` is the input's file name; `output_name` is the output's, or
// null when `out` is standard output.
bool convert_stream(std::FILE* in, std::FILE* out, const char* input_name, const char* output_name);

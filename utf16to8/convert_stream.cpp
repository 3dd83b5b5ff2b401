// SPDX-License-Identifier: MIT
#include "convert_stream.h"

#include <iconv.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <type_traits>

namespace {

constexpr std::size_t block_size = convert_block_size;

const iconv_t no_descriptor = reinterpret_cast<iconv_t>(-1);
const std::size_t iconv_failed = static_cast<std::size_t>(-1);

struct CloseDescriptor {
  void operator()(std::remove_pointer_t<iconv_t>* descriptor) const { iconv_close(descriptor); }
};
using Descriptor = std::unique_ptr<std::remove_pointer_t<iconv_t>, CloseDescriptor>;

}  // namespace

ConvertOutcome convert_blocks(std::FILE* in, std::FILE* out) {
  const iconv_t opened = iconv_open("UTF-8", "UTF-16BE");
  if (opened == no_descriptor) return {ConvertStatus::no_conversion, 0};
  const Descriptor descriptor(opened);

  // The input block starts with the bytes the previous pass left unconverted.
  char in_buffer[block_size];
  char out_buffer[block_size];
  std::size_t carry = 0;
  std::int64_t position = 0;
  ConvertOutcome outcome{ConvertStatus::complete, 0};
  for (;;) {
    const std::size_t wanted = block_size - carry;
    const std::size_t got = std::fread(in_buffer + carry, 1, wanted, in);
    if (got < wanted && std::ferror(in)) {
      outcome = {ConvertStatus::read_failed, position};
      break;
    }
    const std::size_t n = carry + got;
    if (n == 0) {
      outcome.position = position;
      break;
    }

    char* in_next = in_buffer;
    std::size_t in_left = n;
    char* out_next = out_buffer;
    std::size_t out_left = block_size;
    const std::size_t result = iconv(descriptor.get(), &in_next, &in_left, &out_next, &out_left);
    const int error = errno;

    // What came out before a failure belongs in the output all the same.
    const std::size_t produced = block_size - out_left;
    if (std::fwrite(out_buffer, 1, produced, out) != produced) {
      outcome = {ConvertStatus::write_failed, position};
      break;
    }
    position += static_cast<std::int64_t>(n - in_left);

    if (result != iconv_failed) {
      carry = 0;
      continue;
    }
    if (error == EILSEQ) {
      outcome = {ConvertStatus::illegal_sequence, position};
      break;
    }
    // A block shorter than the buffer came from a short read: the input ends
    // inside the sequence.
    if (error != E2BIG && n < block_size) {
      outcome = {ConvertStatus::incomplete_sequence, position};
      break;
    }
    // A full output buffer has taken at least one character, and a full block
    // ends at most three bytes into a sequence, so the carry stays below the
    // block size and every pass makes progress.
    std::memmove(in_buffer, in_next, in_left);
    carry = in_left;
  }
  return outcome;
}

bool convert_stream(std::FILE* in, std::FILE* out, const char* input_name, const char* output_name) {
  const char* output_label = output_name != nullptr ? output_name : "standard output";
  const ConvertOutcome outcome = convert_blocks(in, out);
  switch (outcome.status) {
    case ConvertStatus::complete:
      break;
    case ConvertStatus::illegal_sequence:
      std::fprintf(stderr, "Illegal UTF-8 sequence at position %" PRId64 " in source.\n", outcome.position);
      break;
    case ConvertStatus::incomplete_sequence:
      std::fprintf(stderr, "EOF with incomplete UTF-8 sequence at position %" PRId64 " in source.\n", outcome.position);
      break;
    case ConvertStatus::read_failed:
      std::fprintf(stderr, "Error: cannot read %s.\n", input_name);
      break;
    case ConvertStatus::write_failed:
      std::fprintf(stderr, "Error: cannot write to %s.\n", output_label);
      break;
    case ConvertStatus::no_conversion:
      std::fprintf(stderr, "Error: cannot convert from UTF-16BE to UTF-8.\n");
      break;
  }

  std::fclose(in);
  // Buffered output reaches the file only here; a failed flush or close loses
  // it, even after an earlier failure of another kind.
  bool output_written = std::fflush(out) == 0 && !std::ferror(out);
  output_written = std::fclose(out) == 0 && output_written;
  if (!output_written && outcome.status != ConvertStatus::write_failed) {
    std::fprintf(stderr, "Error: cannot write to %s.\n", output_label);
  }
  return outcome.status == ConvertStatus::complete && output_written;
}

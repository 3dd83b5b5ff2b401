// SPDX-License-Identifier: MIT
// How the conversion of one stream ended.
#pragma once

#include <unicode/utypes.h>

#include <cstdint>
#include <string>
#include <vector>

enum class FailureKind {
  decoding,              // input not valid in the original encoding
  encoding,              // a character the destination cannot encode; input position
  encoding_after_rules,  // the same behind a transliteration; output position
  read,                  // the input could not be read
  write,                 // the output could not be written
  out_of_memory,         // a text could not grow to hold what it must
  transliterator,        // the transliteration cannot be created
  transliterator_rules,  // its rules do not parse
  decoder,               // the original encoding cannot be opened
  encoder,               // the destination encoding cannot be opened
  decoder_callback,      // the decoder's error action cannot be set
  encoder_callback,      // the encoder's error action cannot be set
  buffers,               // the buffers for the block size cannot be had
};

struct Failure {
  explicit Failure(FailureKind failure_kind) : kind(failure_kind) {}

  FailureKind kind;
  // decoding: the input byte position of the bad bytes; encoding: that of the
  // first byte of the failing character; encoding_after_rules: the bytes of
  // this input's output written before the failure.
  int64_t position = 0;
  std::string bytes;          // decoding: the offending bytes
  std::u16string characters;  // encoding: the offending code units
  UErrorCode status = U_ZERO_ERROR;
  int error_number = 0;   // read, write, out_of_memory: errno
  int32_t rule_line = 0;  // transliterator_rules: where the parse failed
  int32_t rule_offset = 0;
};

// The failures in the order they were found; none when the whole input was
// converted and written. One step can find more than one: a decoding failure,
// then an encoding failure in the text decoded before it, then a failure to
// write what was encoded before that.
struct Outcome {
  std::vector<Failure> failures;

  bool succeeded() const { return failures.empty(); }
};

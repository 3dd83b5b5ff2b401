// SPDX-License-Identifier: MIT
// Reports of conversion failures: where in the input (or output) the failure
// lies, the offending bytes or characters in lowercase hexadecimal, and the
// words for the status. Printed as keyed messages on standard error.
#pragma once

#include <unicode/ucnv.h>

#include <cstdint>

// `stop_position` is the input byte position where the failing decoding call
// stopped, just past the invalid sequence. Prints problemCvtToU with the
// position of the sequence's first byte.
void report_decoding_failure(const char* program_name, UConverter* decoder, int64_t stop_position, UErrorCode status);

// Where an encoding call stood when it failed.
struct EncodingStop {
  // Without a transliterator: for each unit of the text, the offset of its
  // first source byte from `call_position` (negative: none). Null when a
  // transliterator is in use, as units no longer map to input bytes.
  const int32_t* offsets;
  int32_t text_length;       // units of the text being encoded
  int32_t consumed;          // units the encoder took before it stopped
  int64_t call_position;     // input position where the text's decoding call began
  int64_t decoded_position;  // input position up to which decoding has gone
  int64_t output_position;   // bytes of this input's output before the failure
};

// With offsets: prints problemCvtFromU with the input position of the first
// source byte of the failing character (or of the nearest character before it
// that has one; `decoded_position` when the text has no unit to look at).
// Without: prints problemCvtFromUOut with the output position.
void report_encoding_failure(const char* program_name, UConverter* encoder, const EncodingStop& stop,
                             UErrorCode status);

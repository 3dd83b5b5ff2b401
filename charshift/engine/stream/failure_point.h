// SPDX-License-Identifier: MIT
// Where a conversion failed and what it failed on, taken from the converter
// that has just failed.
#pragma once

#include <unicode/ucnv.h>

#include <cstdint>

#include "outcome.h"

// `stop_position` is the input byte position where the failing decoding call
// stopped, just past the invalid sequence. The failure holds the position of
// the sequence's first byte and its bytes.
Failure decoding_failure(UConverter* decoder, int64_t stop_position, UErrorCode status);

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
  // Bytes of an incomplete character that the decoder held from the call
  // before: the character they begin has offset 0 in this call.
  int32_t carried = 0;
  // The input position of the last character of the text encoded before this
  // one (-1: none). A character whose first units came with that text (a
  // surrogate pair that a full decoding target cut in two) lies there.
  int64_t earlier_position = -1;
};

// The input position of the character that the last unit of the text
// belongs to, by the rules encoding_failure follows; -1 for no text.
int64_t last_character_position(const EncodingStop& stop);

// With offsets: FailureKind::encoding at the input position of the first source
// byte of the failing character (or of the nearest character before it that
// has one; `decoded_position` when the text has no unit to look at). Without:
// FailureKind::encoding_after_rules at the output position.
Failure encoding_failure(UConverter* encoder, const EncodingStop& stop, UErrorCode status);

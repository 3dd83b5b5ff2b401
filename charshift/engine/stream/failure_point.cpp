// SPDX-License-Identifier: MIT
#include "stream/failure_point.h"

#include <algorithm>

Failure decoding_failure(UConverter* decoder, int64_t stop_position, UErrorCode status) {
  char bytes[32];
  int8_t length = sizeof bytes;
  UErrorCode query_status = U_ZERO_ERROR;
  ucnv_getInvalidChars(decoder, bytes, &length, &query_status);
  if (U_FAILURE(query_status)) length = 0;
  Failure outcome{FailureKind::decoding};
  outcome.position = stop_position - (length > 0 ? length : 1);
  outcome.bytes.assign(bytes, static_cast<size_t>(length));
  outcome.status = status;
  return outcome;
}

namespace {

// Units without a source byte of their own (an inserted signature) take the
// position of the nearest character before them that has one. The decoder
// gives a character whose first bytes came in the call before the offset of
// this call's first byte, or none (-1), by the converter.
int64_t unit_position(const EncodingStop& stop, int32_t k) {
  while (k > 0 && stop.offsets[k] < 0) --k;
  if (stop.offsets[k] <= 0 && stop.carried > 0) return stop.call_position - stop.carried;
  return stop.call_position + stop.offsets[k];
}

}  // namespace

int64_t last_character_position(const EncodingStop& stop) {
  if (stop.offsets == nullptr || stop.text_length <= 0) return -1;
  return unit_position(stop, stop.text_length - 1);
}

Failure encoding_failure(UConverter* encoder, const EncodingStop& stop, UErrorCode status) {
  UChar units[4];
  int8_t length = 4;
  UErrorCode query_status = U_ZERO_ERROR;
  ucnv_getInvalidUChars(encoder, units, &length, &query_status);
  if (U_FAILURE(query_status)) length = 0;
  const int32_t invalid_length = length > 0 ? length : 1;

  Failure outcome{FailureKind::encoding};
  outcome.status = status;
  outcome.characters.assign(units, static_cast<size_t>(length));
  if (stop.offsets == nullptr) {
    outcome.kind = FailureKind::encoding_after_rules;
    outcome.position = stop.output_position;
    return outcome;
  }
  outcome.position = stop.decoded_position;
  const int32_t first_unit = stop.consumed - invalid_length;
  if (first_unit < 0 && stop.earlier_position >= 0) {
    outcome.position = stop.earlier_position;
  } else if (stop.text_length > 0) {
    outcome.position = unit_position(stop, first_unit < 0 ? 0 : std::min(first_unit, stop.text_length - 1));
  }
  return outcome;
}

// SPDX-License-Identifier: MIT
#include "failure_report.h"

#include <cstdio>

#include "message_arguments.h"
#include "messages/catalog.h"

using icu::UnicodeString;

namespace {

const char16_t hex_digits[] = u"0123456789abcdef";

void append_hex(UnicodeString& text, uint32_t value, int min_digits) {
  int digits = 1;
  while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
  if (digits < min_digits) digits = min_digits;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text.append(hex_digits[(value >> shift) & 0xF]);
}

UnicodeString byte_text(const char* bytes, int8_t length) {
  UnicodeString text;
  for (int8_t i = 0; i < length; ++i) {
    if (i > 0) text.append(u' ');
    append_hex(text, static_cast<uint8_t>(bytes[i]), 2);
  }
  return text;
}

UnicodeString character_text(const UChar* units, int8_t length) {
  UnicodeString text;
  for (int8_t i = 0; i < length; ++i) {
    if (i > 0) text.append(u' ');
    uint32_t c = units[i];
    if (U16_IS_LEAD(c) && i + 1 < length && U16_IS_TRAIL(units[i + 1])) {
      c = U16_GET_SUPPLEMENTARY(c, units[i + 1]);
      ++i;
    }
    append_hex(text, c, 4);
  }
  return text;
}

}  // namespace

void report_decoding_failure(const char* program_name, UConverter* decoder, int64_t stop_position, UErrorCode status) {
  char bytes[32];
  int8_t length = sizeof bytes;
  UErrorCode query_status = U_ZERO_ERROR;
  ucnv_getInvalidChars(decoder, bytes, &length, &query_status);
  if (U_FAILURE(query_status)) length = 0;
  const int64_t position = stop_position - (length > 0 ? length : 1);

  char number[24];
  snprintf(number, sizeof number, "%lld", static_cast<long long>(position));
  UnicodeString position_text = widened_argument(number);
  UnicodeString invalid = byte_text(bytes, length);
  catalog_guard(program_name);
  print_message(stderr, "problemCvtToU", position_text.getTerminatedBuffer(), invalid.getTerminatedBuffer(),
                error_text(status));
}

void report_encoding_failure(const char* program_name, UConverter* encoder, const EncodingStop& stop,
                             UErrorCode status) {
  UChar units[4];
  int8_t length = 4;
  UErrorCode query_status = U_ZERO_ERROR;
  ucnv_getInvalidUChars(encoder, units, &length, &query_status);
  if (U_FAILURE(query_status)) length = 0;
  const int32_t invalid_length = length > 0 ? length : 1;

  const char* key;
  char number[24];
  if (stop.offsets != nullptr) {
    key = "problemCvtFromU";
    int64_t position = stop.decoded_position;
    if (stop.text_length > 0) {
      int32_t k = stop.consumed - invalid_length;
      if (k < 0) k = 0;
      if (k >= stop.text_length) k = stop.text_length - 1;
      // Units without a source byte of their own (an inserted signature, the
      // rest of a sequence begun in an earlier call) take the position of the
      // nearest character before them that has one.
      while (k > 0 && stop.offsets[k] < 0) --k;
      position = stop.call_position + stop.offsets[k];
    }
    snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(position));
  } else {
    key = "problemCvtFromUOut";
    snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(stop.output_position));
  }
  UnicodeString position_text = widened_argument(number);
  UnicodeString invalid = character_text(units, length);
  catalog_guard(program_name);
  print_message(stderr, key, position_text.getTerminatedBuffer(), invalid.getTerminatedBuffer(), error_text(status));
}

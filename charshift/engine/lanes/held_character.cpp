// SPDX-License-Identifier: MIT
#include "lanes/held_character.h"

// A clone of the decoder is fed the block's bytes until the held character comes out, and the
// decoder itself is then given just that many bytes in a single call. Since the search runs on the
// clone, a result of 0 leaves the real decoder as it was. The units found can be laid out as
// UTF-16LE bytes for a kernel.
size_t held_character_end(UConverter* decoder, const char* bytes, size_t length, UChar (&units)[2],
                          int32_t& unit_count) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer trial(ucnv_clone(decoder, &status));
  if (U_FAILURE(status)) return 0;
  ucnv_setToUCallBack(trial.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return 0;
  UChar* target = units;
  size_t taken = 0;
  // One byte at a time finds the shortest completion: with E2 82 held in UTF-8, the byte AC gives
  // U+20AC and `taken` is 1. If four bytes, or the whole block, give no unit, the result is 0.
  while (target == units && taken < 4 && taken < length) {
    const char* source = bytes + taken;
    ++taken;
    ucnv_toUnicode(trial.getAlias(), &target, units + 2, &source, bytes + taken, nullptr, false, &status);
    if (U_FAILURE(status)) return 0;
  }
  if (target == units) return 0;
  // A decoder that still holds bytes (the start of the next character, or
  // bits of it) would be somewhere the lane, which goes on from `taken`,
  // cannot follow.
  if (ucnv_toUCountPending(trial.getAlias(), &status) != 0 || U_FAILURE(status)) return 0;
  unit_count = static_cast<int32_t>(target - units);
  return taken;
}

UErrorCode take_held_character(UConverter* decoder, const char* bytes, size_t length, UChar (&units)[2],
                               int32_t& unit_count) {
  UErrorCode status = U_ZERO_ERROR;
  UChar* target = units;
  const char* source = bytes;
  ucnv_toUnicode(decoder, &target, units + 2, &source, bytes + length, nullptr, false, &status);
  unit_count = static_cast<int32_t>(target - units);
  if (U_FAILURE(status)) return status;
  if (unit_count == 0 || source != bytes + length) return U_INVALID_STATE_ERROR;
  const int32_t pending = ucnv_toUCountPending(decoder, &status);
  if (U_FAILURE(status)) return status;
  return pending == 0 ? U_ZERO_ERROR : U_INVALID_STATE_ERROR;
}

size_t units_as_utf16le(const UChar (&units)[2], int32_t count, char (&bytes)[4]) {
  for (int32_t k = 0; k < count; ++k) {
    // Shifting and masking put the low byte first on any machine: 0x20AC becomes AC 20.
    bytes[2 * k] = static_cast<char>(units[k] & 0xFF);
    bytes[2 * k + 1] = static_cast<char>(units[k] >> 8);
  }
  return static_cast<size_t>(2 * count);
}

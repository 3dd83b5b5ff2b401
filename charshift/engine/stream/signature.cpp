// SPDX-License-Identifier: MIT
#include "stream/signature.h"

#include <unicode/uset.h>

#include <cstring>

using icu::UnicodeString;

namespace {

// Strips or inserts a leading U+FEFF in decoded text, shifting the offsets in step so that entry k
// still describes unit k.
constexpr char16_t byte_order_mark = 0xFEFF;

bool can_carry_signature(const UConverter* encoder) {
  // A start above the end makes an empty set for ICU to fill.
  icu::LocalUSetPointer set(uset_open(1, 0));
  UErrorCode status = U_ZERO_ERROR;
  ucnv_getUnicodeSet(encoder, set.getAlias(), UCNV_ROUNDTRIP_SET, &status);
  return U_SUCCESS(status) && uset_contains(set.getAlias(), byte_order_mark);
}

// Encoders such as "UTF-16" begin their output with a signature by themselves;
// a probe conversion shows it. A failing probe counts as "no signature of its
// own", so the caller adds one.
bool writes_own_signature(UConverter* encoder) {
  char probe[20];
  char* target = probe;
  const UChar letter = u'a';
  const UChar* source = &letter;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(encoder, &target, probe + sizeof probe, &source, &letter + 1, nullptr, true, &status);
  // Comes before the status check, so that a failed probe leaves no state behind either.
  ucnv_resetFromUnicode(encoder);
  if (U_FAILURE(status)) return false;
  const char* detected = ucnv_detectUnicodeSignature(probe, static_cast<int32_t>(target - probe), nullptr, &status);
  return U_SUCCESS(status) && detected != nullptr;
}

}  // namespace

void remove_signature(UnicodeString& text, int32_t* offsets, SignatureMode& mode) {
  if (!text.isEmpty() && text.charAt(0) == byte_order_mark) {
    text.remove(0, 1);
    // The length is already one less here: of three entries, the last two move down.
    if (offsets != nullptr) memmove(offsets, offsets + 1, static_cast<size_t>(text.length()) * sizeof *offsets);
  }
  // Set for an empty text too, so the first call must already hold the first unit.
  mode = SignatureMode::keep;
}

void add_signature(UConverter* encoder, UnicodeString& text, int32_t* offsets) {
  if (!text.isEmpty() && text.charAt(0) == byte_order_mark) return;
  if (!can_carry_signature(encoder)) return;
  // The probe resets the encoder, so this must precede any real encoding.
  if (writes_own_signature(encoder)) return;
  const int32_t units_before = text.length();
  text.insert(0, byte_order_mark);
  if (offsets != nullptr) {
    // Offsets {0, 1} become {-1, 0, 1}; the ranges overlap, hence memmove.
    memmove(offsets + 1, offsets, static_cast<size_t>(units_before) * sizeof *offsets);
    offsets[0] = -1;
  }
}

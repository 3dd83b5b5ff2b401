// SPDX-License-Identifier: MIT
#include "lanes/signature_order.h"

#include <cstring>

namespace {

struct SignatureConverter {
  const char* name;  // as ucnv_getName gives it
  UConverterType type;
  LaneEncoding family;
};

// "UTF-16,version=1" rejects text without a signature and "UTF-16,version=2"
// writes big-endian; once settled, each is one of the fixed orders.
const SignatureConverter signature_converters[] = {
    {"UTF-16", UCNV_UTF16, LaneEncoding::utf16be},
    {"UTF-16,version=1", UCNV_UTF16, LaneEncoding::utf16be},
    {"UTF-16,version=2", UCNV_UTF16, LaneEncoding::utf16be},
    {"UTF-32", UCNV_UTF32, LaneEncoding::utf32be},
};

// A copy of `converter` that stops at any failure, or null.
UConverter* stopping_copy(const UConverter* converter) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* copy = ucnv_clone(converter, &status);
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(copy, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(copy, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    ucnv_close(copy);
    return nullptr;
  }
  return copy;
}

// Whether a copy of `decoder` reads `bytes` as U+FEFF U+0061 and is then
// left holding nothing: a signature in the decoder's settled order, passed
// on as a character, then "a". A decoder still looking for its signature
// drops it, and one settled on the other order reads other characters or
// fails.
bool reads_as_settled(const UConverter* decoder, const char* bytes, size_t length) {
  icu::LocalUConverterPointer copy(stopping_copy(decoder));
  if (copy.isNull()) return false;
  UChar units[4];
  UChar* target = units;
  const char* source = bytes;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(copy.getAlias(), &target, units + 4, &source, bytes + length, nullptr, false, &status);
  if (U_FAILURE(status) || source != bytes + length || target != units + 2) return false;
  const int32_t held = ucnv_toUCountPending(copy.getAlias(), &status);
  return U_SUCCESS(status) && held == 0 && units[0] == 0xFEFF && units[1] == 0x0061;
}

}  // namespace

bool is_signature_converter(const UConverter* converter, LaneEncoding& family) {
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(converter, &status);
  if (U_FAILURE(status) || name == nullptr) return false;
  const UConverterType type = ucnv_getType(converter);
  for (const SignatureConverter& s : signature_converters) {
    if (type == s.type && std::strcmp(name, s.name) == 0) {
      family = s.family;
      return true;
    }
  }
  return false;
}

bool settled_decoding_order(const UConverter* decoder, LaneEncoding family, LaneEncoding& order) {
  UErrorCode status = U_ZERO_ERROR;
  // The UTF-32 decoder holds the first bytes of a possible signature
  // without counting them: the probes below find it unsettled then.
  const int32_t held = ucnv_toUCountPending(decoder, &status);
  if (U_FAILURE(status) || held != 0) return false;
  const bool utf32 = family == LaneEncoding::utf32be;
  static const char utf16be[] = {'\xFE', '\xFF', '\x00', 'a'};
  static const char utf16le[] = {'\xFF', '\xFE', 'a', '\x00'};
  static const char utf32be[] = {'\x00', '\x00', '\xFE', '\xFF', '\x00', '\x00', '\x00', 'a'};
  static const char utf32le[] = {'\xFF', '\xFE', '\x00', '\x00', 'a', '\x00', '\x00', '\x00'};
  if (utf32 ? reads_as_settled(decoder, utf32be, sizeof utf32be) : reads_as_settled(decoder, utf16be, sizeof utf16be)) {
    order = utf32 ? LaneEncoding::utf32be : LaneEncoding::utf16be;
    return true;
  }
  if (utf32 ? reads_as_settled(decoder, utf32le, sizeof utf32le) : reads_as_settled(decoder, utf16le, sizeof utf16le)) {
    order = utf32 ? LaneEncoding::utf32le : LaneEncoding::utf16le;
    return true;
  }
  return false;
}

bool settled_encoding_order(const UConverter* encoder, LaneEncoding family, LaneEncoding& order) {
  icu::LocalUConverterPointer copy(stopping_copy(encoder));
  if (copy.isNull()) return false;
  const UChar a = 0x0061;
  const UChar* source = &a;
  char bytes[16];
  char* target = bytes;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(copy.getAlias(), &target, bytes + sizeof bytes, &source, &a + 1, nullptr, false, &status);
  if (U_FAILURE(status) || source != &a + 1) return false;
  const int32_t held = ucnv_fromUCountPending(copy.getAlias(), &status);
  if (U_FAILURE(status) || held != 0) return false;
  // A signature still to be written comes before "a".
  const bool utf32 = family == LaneEncoding::utf32be;
  const size_t width = utf32 ? 4 : 2;
  if (static_cast<size_t>(target - bytes) != width) return false;
  char big[4] = {0, 0, 0, 0};
  char little[4] = {0, 0, 0, 0};
  big[width - 1] = 'a';
  little[0] = 'a';
  if (std::memcmp(bytes, big, width) == 0) {
    order = utf32 ? LaneEncoding::utf32be : LaneEncoding::utf16be;
    return true;
  }
  if (std::memcmp(bytes, little, width) == 0) {
    order = utf32 ? LaneEncoding::utf32le : LaneEncoding::utf16le;
    return true;
  }
  return false;
}

bool settle_signature_orders(const LaneBlock& block) {
  LaneEncodings& encodings = *block.encodings;
  // Once settled a converter stays so until it is reset, which makes a new
  // LaneEncodings too.
  if (encodings.from_order_open) {
    if (!settled_decoding_order(block.decoder, encodings.from, encodings.from)) return false;
    encodings.from_order_open = false;
  }
  if (encodings.to_order_open) {
    if (!settled_encoding_order(block.encoder, encodings.to, encodings.to)) return false;
    encodings.to_order_open = false;
  }
  return true;
}

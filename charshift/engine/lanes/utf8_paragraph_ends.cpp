// SPDX-License-Identifier: MIT
#include "lanes/utf8_paragraph_ends.h"

#include <cstring>
#include <initializer_list>

namespace {

bool ends_paragraph_alone(const char* text, size_t i) {
  const unsigned char b = static_cast<unsigned char>(text[i]);
  if (b == 0x0A) return true;
  // NEL is C2 85, LS and PS are E2 80 A8 and E2 80 A9; in valid UTF-8 neither
  // C2 nor E2 is ever a continuation byte.
  if (b == 0x85) return i >= 1 && static_cast<unsigned char>(text[i - 1]) == 0xC2;
  if (b == 0xA8 || b == 0xA9) {
    return i >= 2 && static_cast<unsigned char>(text[i - 1]) == 0x80 && static_cast<unsigned char>(text[i - 2]) == 0xE2;
  }
  return false;
}

// Whether `text` has a byte that a paragraph end has: most long texts
// without one are told so at memchr's speed.
bool has_paragraph_end_byte(const char* text, size_t length) {
  for (const int b : {0x0A, 0x0D, 0x85, 0xA8, 0xA9}) {
    if (std::memchr(text, b, length) != nullptr) return true;
  }
  return false;
}

}  // namespace

int64_t first_utf8_paragraph_end(UChar last, const char* text, size_t length) {
  if (last == 0x85 || last == 0x2028 || last == 0x2029) return 0;
  if (last == u'\r') {
    if (length == 0) return -1;
    return text[0] == '\n' ? 1 : 0;
  }
  if (!has_paragraph_end_byte(text, length)) return -1;
  for (size_t i = 0; i < length; ++i) {
    if (ends_paragraph_alone(text, i)) return static_cast<int64_t>(i + 1);
    if (text[i] == '\r') {
      if (i + 1 == length) return -1;
      return static_cast<int64_t>(text[i + 1] == '\n' ? i + 2 : i + 1);
    }
  }
  return -1;
}

size_t last_utf8_paragraph_end(const char* text, size_t length) {
  for (size_t i = length; i-- > 0;) {
    if (ends_paragraph_alone(text, i)) return i + 1;
    if (text[i] == '\r' && i + 1 < length) return i + 1;
  }
  return 0;
}

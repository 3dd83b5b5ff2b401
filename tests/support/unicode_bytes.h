// SPDX-License-Identifier: MIT
// Plain encoders for building inputs and expected outputs by hand, written
// from the encoding forms' definitions rather than with ICU or iconv, so that
// they can serve as a reference for the programs. Shared by the tests and the
// fuzz targets.
#pragma once

#include <string>

// One code point appended as UTF-8 bytes.
inline void append_utf8(std::string& bytes, char32_t c) {
  if (c < 0x80) {
    bytes += static_cast<char>(c);
  } else if (c < 0x800) {
    bytes += static_cast<char>(0xC0 | (c >> 6));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes += static_cast<char>(0xE0 | (c >> 12));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (c >> 18));
    bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code points as UTF-8 bytes.
inline std::string utf8(const std::u32string& text) {
  std::string bytes;
  for (char32_t c : text) append_utf8(bytes, c);
  return bytes;
}

// Code points as UTF-16 code units; those above U+FFFF become surrogate pairs.
inline std::u16string utf16(const std::u32string& text) {
  std::u16string units;
  for (char32_t c : text) {
    if (c > 0xFFFF) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  return units;
}

// Code points as UTF-16BE bytes.
inline std::string utf16be(const std::u32string& text) {
  std::string bytes;
  for (char16_t u : utf16(text)) {
    bytes += static_cast<char>(u >> 8);
    bytes += static_cast<char>(u & 0xFF);
  }
  return bytes;
}

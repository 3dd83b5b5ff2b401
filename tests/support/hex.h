// SPDX-License-Identifier: MIT
// Bytes as the tests and fuzz targets print them in their reports.
#pragma once

#include <cstddef>
#include <string>

// Up to `count` bytes from `from` on, as two hex digits and a space each.
inline std::string hex(const std::string& bytes, size_t from = 0, size_t count = std::string::npos) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = from; i < bytes.size() && i - from < count; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    text += digits[b >> 4];
    text += digits[b & 0xF];
    text += ' ';
  }
  return text;
}

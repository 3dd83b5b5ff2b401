// SPDX-License-Identifier: MIT
// Appending integers to a byte block in the little-endian order of the
// package's targets.
#pragma once

#include <cstdint>
#include <string>

inline void append_u16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

inline void append_u32(std::string& out, uint32_t value) {
  append_u16(out, static_cast<uint16_t>(value & 0xFFFF));
  append_u16(out, static_cast<uint16_t>(value >> 16));
}

// Pads `out` with `fill` bytes until its size is a multiple of `alignment`.
inline void pad_to(std::string& out, size_t alignment, char fill) {
  while (out.size() % alignment != 0) out += fill;
}

// The 32-byte header that starts every ICU data block: little-endian, ASCII
// family, two-byte UChar, no comment. `format` is the four-letter data format.
inline void append_data_header(std::string& out, const char* format, const uint8_t (&format_version)[4],
                               const uint8_t (&data_version)[4]) {
  size_t start = out.size();
  append_u16(out, 32);  // header size, a multiple of 16 so the body stays aligned
  out += '\xDA';
  out += '\x27';
  append_u16(out, 20);  // size of the info block that follows
  append_u16(out, 0);
  out += '\0';  // little-endian
  out += '\0';  // ASCII family
  out += '\2';  // sizeof(UChar)
  out += '\0';
  out.append(format, 4);
  out.append(reinterpret_cast<const char*>(format_version), 4);
  out.append(reinterpret_cast<const char*>(data_version), 4);
  out.resize(start + 32, '\0');
}

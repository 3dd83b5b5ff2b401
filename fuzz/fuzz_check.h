// SPDX-License-Identifier: MIT
// The one way a fuzz target reports a broken invariant: a message naming the
// condition, then abort(), which libFuzzer records as a crash with its input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

// Bytes as two hex digits each, for the message of a broken invariant.
inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    text += digits[b >> 4];
    text += digits[b & 0xF];
    text += ' ';
  }
  return text;
}

// SPDX-License-Identifier: MIT
// What a stateless table-driven converter does to each byte, byte pair,
// longer byte sequence and code point, as tables the kernels read: plain data, learnt elsewhere
// (lanes/code_page_tables.h) from the converter a run uses. Filled parts
// never change, and may be read on any thread while another thread fills
// others.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// A byte or byte pair that is no clean character.
constexpr uint16_t no_character = 0xFFFF;

// A character as bytes: up to three in the low 24 bits, the first one
// lowest (so that storing the word little-endian writes them in order), and
// their count in the top 8; 0 for none. A character of four bytes has its
// first three here and its fourth in the fourth bytes of its page (below).
constexpr uint32_t encoded_length(uint32_t entry) { return entry >> 24; }

// The characters of three or four bytes that begin with a prefix of two or
// three bytes that the converter holds for more, by the byte after it: the
// code point of prefix + byte, or one of the two values below.
constexpr uint32_t long_none = 0xFFFFFFFF;    // no clean character
constexpr uint32_t long_longer = 0xFFFFFFFE;  // prefix + byte is a longer prefix: see `next`
struct LongCharacters {
  uint32_t code[256];
  // For each byte of code long_longer, the characters after prefix + byte
  // (null until learnt); null itself when no byte is long_longer.
  std::atomic<const LongCharacters*>* next;
};

struct CodePageDecoding {
  uint16_t single[256];       // the code point of a byte that is a character alone, or no_character
  uint32_t single_utf8[256];  // the same in UTF-8, as encoded characters
  bool lead[256];             // the byte begins a longer sequence
  // For each lead byte, the code point of lead + trail for each trail byte,
  // or no_character; null until learnt.
  std::atomic<const uint16_t*> pairs[256];
  // When some byte is a lead byte, every character that begins with a
  // byte, in UTF-8, by the byte after it: for a lead byte its row of pairs
  // (a row of zeros until learnt), for any other byte a row of its single
  // entry, the same after any byte. A kernel finds the character a byte
  // begins with one lookup, with no branch on its length.
  std::atomic<const uint32_t*> utf8_rows[256];
  // For each lead byte, by the byte after it, the characters of three or
  // four bytes: null when no pair of the lead is held for more (or its
  // pairs are not learnt yet), else a table whose codes are long_longer for
  // those pairs and long_none for the others.
  std::atomic<const LongCharacters*> longer[256];
  // The single bytes' characters again, a byte of each to a table, for
  // kernels that look up many bytes at once: the low and high bytes of the
  // code point, the bytes of its UTF-8 and their count (0: no character).
  alignas(64) uint8_t single_low[256];
  alignas(64) uint8_t single_high[256];
  alignas(64) uint8_t utf8_first[256];
  alignas(64) uint8_t utf8_second[256];
  alignas(64) uint8_t utf8_third[256];
  alignas(64) uint8_t utf8_length[256];
  bool ascii_compatible;  // every byte below 0x80 is that ASCII character
  bool has_pairs;         // some byte is a lead byte
  // The lead bytes as at most four ranges of values, first to last; none
  // (0) when they take more.
  uint8_t lead_ranges;
  uint8_t lead_first[4];
  uint8_t lead_last[4];
};

// The character of three or four bytes at `s` (`n` bytes, a lead byte first
// whose pair with the next byte is held for more): its length, with its code
// point in `c`; 0 when there is none, when `n` cuts it short, or when the
// table after a prefix is not learnt yet, whose length (2 or 3) then goes
// to `unlearnt` (else 0).
inline size_t long_character(const CodePageDecoding& from, const uint8_t* s, size_t n, uint32_t& c, size_t& unlearnt) {
  unlearnt = 0;
  const LongCharacters* node = from.longer[s[0]].load(std::memory_order_acquire);
  for (size_t at = 1; node != nullptr && at < n; ++at) {
    const uint32_t code = node->code[s[at]];
    if (code == long_none) return 0;
    if (code != long_longer) {
      c = code;
      return at + 1;
    }
    if (at + 1 == n || node->next == nullptr) return 0;
    const LongCharacters* const next = node->next[s[at]].load(std::memory_order_acquire);
    if (next == nullptr) unlearnt = at + 1;
    node = next;
  }
  return 0;
}

// The pages of 256 code points, U+0000 to U+10FFFF.
constexpr unsigned code_point_pages = 0x1100;

struct CodePageEncoding {
  // For each page of 256 code points, each one as an encoded character (1
  // to 4 bytes), followed by the fourth byte of each (as 256 bytes); null
  // until learnt. Surrogates have no entry.
  std::atomic<const uint32_t*> pages[code_point_pages];
  bool ascii_compatible;  // every ASCII character is that one byte
  // Whether every ASCII character is one byte, as in the EBCDIC code pages,
  // and that byte of each (the entries of page 0, learnt with the table).
  bool ascii_single_bytes;
  alignas(64) uint8_t ascii_bytes[128];
};

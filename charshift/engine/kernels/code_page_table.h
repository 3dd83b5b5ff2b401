// SPDX-License-Identifier: MIT
// What a stateless table-driven converter does to each byte, byte pair and
// BMP code point, as tables the kernels read: plain data, learnt elsewhere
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
// their count in the top 8; 0 for none.
constexpr uint32_t encoded_length(uint32_t entry) { return entry >> 24; }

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

struct CodePageEncoding {
  // For each page of 256 BMP code points, each one as an encoded character
  // (1 to 3 bytes); null until learnt.
  std::atomic<const uint32_t*> pages[256];
  bool ascii_compatible;  // every ASCII character is that one byte
  // Whether every ASCII character is one byte, as in the EBCDIC code pages,
  // and that byte of each (the entries of page 0, learnt with the table).
  bool ascii_single_bytes;
  alignas(64) uint8_t ascii_bytes[128];
};

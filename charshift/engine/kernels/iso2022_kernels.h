// SPDX-License-Identifier: MIT
// Decoding of the 7-bit ISO-2022 forms whose sets are put in use by escape
// sequences (the Japanese ones, which designate them to G0) or by the
// shifts SO and SI (the Korean one): text in one set between them, each set a table of code_page_table.h (its single
// bytes, or its pairs of 7-bit bytes), learnt elsewhere
// (lanes/iso2022_tables.h) from the converter a run uses.
//
// The kernel converts characters and the escape sequences between them as
// the converter would, and stops before anything else: a byte or pair not
// in the set's table, an escape sequence it does not know or that does not
// end in the text, a pair cut by the end of the text, a row of pairs not
// learnt yet (it says which), or a full target. It ends after a character:
// escape sequences with no character after them before the stop are left
// to the caller, so that what it consumed leaves the converter after a
// character, never in an empty segment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/code_page_table.h"
#include "kernels/lane_kernels.h"

constexpr unsigned iso2022_set_limit = 8;
constexpr unsigned iso2022_escape_limit = 12;
constexpr uint8_t iso2022_no_set = 0xFF;

// An escape sequence that designates a set to G0 and puts it in use.
struct Iso2022Escape {
  char bytes[4];
  uint8_t length;  // 3 or 4
  uint8_t set;
  uint32_t word;  // the bytes, first lowest (iso2022_escape_word)
};

// The first `length` bytes of `bytes` (3 or 4) as a word, the first lowest.
constexpr uint32_t iso2022_escape_word(const char* bytes, unsigned length) {
  uint32_t word = 0;
  for (unsigned k = 0; k < length; ++k) word |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])) << (8 * k);
  return word;
}

// The sets of one converter, by index.
struct Iso2022Sets {
  // Each set's characters; null for a set the converter lacks (the kernel
  // stops at its escape sequences).
  const CodePageDecoding* tables[iso2022_set_limit] = {};
  // The set in use after a LF or a CR in each set (which is a character
  // then too), or iso2022_no_set: the kernel stops there.
  uint8_t after_line_feed[iso2022_set_limit] = {};
  uint8_t after_carriage_return[iso2022_set_limit] = {};
  Iso2022Escape escapes[iso2022_escape_limit] = {};
  unsigned escape_count = 0;
  // The set SO and SI put in use (the Korean form's shifts), or
  // iso2022_no_set: the kernel stops there.
  uint8_t after_shift_out = iso2022_no_set;
  uint8_t after_shift_in = iso2022_no_set;
  // An escape sequence or shift right after another one, with no character
  // between them, may be an error (the kernel stops before it).
  bool empty_segment_fails = false;
  // A set whose characters are the ASCII bytes but ESC, SO and SI, which LF
  // and CR keep in use; iso2022_no_set for none.
  uint8_t ascii_set = iso2022_no_set;
};

// Where the converter is: the set in use, and whether an escape sequence
// or shift has come since the last character.
struct Iso2022State {
  uint8_t set = 0;
  bool empty = false;
};

// The row of pairs the kernel stopped for; -1: none.
struct Iso2022Want {
  int set = -1;
  int lead = -1;
};

// Converts from the start of `source` in `state` to `to` (UTF-8, UTF-16LE
// or UTF-16BE; nothing for the others), and leaves `state` where it
// stopped. Consumes nothing when it cannot end after a character.
LaneProgress decode_iso2022(const Iso2022Sets& sets, LaneEncoding to, Iso2022State& state, const char* source,
                            size_t source_length, char* target, size_t target_capacity, Iso2022Want& want);

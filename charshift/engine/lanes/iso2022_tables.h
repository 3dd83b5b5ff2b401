// SPDX-License-Identifier: MIT
// What the ISO-2022 Japanese converters (ISO-2022-JP and its -1 and -2
// forms) do with the sets they designate to G0, and the Korean ones
// (ISO-2022-KR) with the two they shift between: each set's characters as
// a table of code_page_table.h, which set a LF or a CR leaves in use, the
// escape sequences or shifts that put them in use, and what a few bytes
// decode to in each, by which a decoder's set in use is told. All of it is learnt by
// asking a copy of the very converter a run uses, with its options and
// fallback switch, and kept for the life of the process: the single bytes
// of every set at once, the pairs of a lead byte when text asks for them.
// Learnt parts never change, and are read without a lock.
#pragma once

#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kernels/iso2022_kernels.h"

// Bytes that decode to other characters in each set of G0 (ASCII, JIS X
// 0201 Roman and Katakana, the double-byte sets), and a set known by them.
constexpr char iso2022_probe_text[] = "\x30\x21\x5c\x5c";
constexpr size_t iso2022_probe_length = 4;

struct Iso2022Tables;

// The tables of `converter` as it is set up, when it is an ISO-2022
// Japanese form (ICU's "ISO_2022,locale=ja,version=" 0 to 2) or a Korean
// one ("ISO_2022,locale=ko,version=" 0 and 1). Null otherwise, when memory or ICU fails, or when they are not there yet
// and `may_learn` is false.
Iso2022Tables* iso2022_tables(const UConverter* converter, bool may_learn);

// The sets, for the kernel.
const Iso2022Sets& iso2022_sets(const Iso2022Tables& tables);

// Whether the converter designates sets to G2 (the single shifts of
// ISO-2022-JP-2), which a LF or CR forgets.
bool iso2022_has_g2(const Iso2022Tables& tables);

// Learns the pairs of `lead` in `set`. False when ICU or memory fails.
bool iso2022_learn_pairs(Iso2022Tables& tables, uint8_t set, uint8_t lead);

// The set whose characters `units` (`count` of them) are, as the probe text
// decodes in it; iso2022_no_set when none or more than one set gives them.
uint8_t iso2022_set_of(const Iso2022Tables& tables, const UChar* units, int32_t count);

// The escape sequence (or shift) that puts `set` in use.
const std::string& iso2022_designation(const Iso2022Tables& tables, uint8_t set);

// The bytes of one character of `set` (which keep it in use), and that
// character.
const std::string& iso2022_sample(const Iso2022Tables& tables, uint8_t set, UChar& unit);

// SPDX-License-Identifier: MIT
// What a stateless table-driven converter (a single-byte code page, a
// double-byte one, or a multi-byte one with characters of up to four bytes)
// does to each byte, byte sequence and code point, learnt by asking a copy of
// the very converter a run uses, with its options and fallback switch, and
// kept for the life of the process. Only what ICU converts cleanly is in a
// table: one code point from one to four bytes (a BMP one from one or two),
// or one to four bytes from one code point, with no callback, with nothing held for a longer match, and with a
// fallback only where the converter's own switch takes one. The lanes stop
// before everything else and leave it to the general conversion.
//
// Tables are filled as text asks for them: the single bytes at once, the
// trail bytes of one lead byte, the bytes after one prefix of a longer
// character, or the 256 code points of one page, at a time. Filled parts never change, and may be read on any thread
// while another thread fills others.
#pragma once

#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>

#include "kernels/code_page_table.h"

struct CodePageTables;

// Learning a table costs up to a few milliseconds for a double-byte
// converter, which a small input would not repay: the lanes learn only in
// blocks that begin this many bytes into an input (what is learnt already
// serves every block). Tests set it to 0.
int64_t code_page_learning_threshold();
void set_code_page_learning_threshold(int64_t bytes);

// The tables of the converter `converter` as it is set up (name, options,
// fallback switch), when it is a kind the lanes serve: a single-byte,
// double-byte or stateless multi-byte converter. Null otherwise, when memory
// for them cannot be had, or when they are not there yet and `may_learn` is
// false. Their contents are learnt when first asked for through the
// functions below.
CodePageTables* code_page_tables(const UConverter* converter, bool may_learn);

// The decoding table, its single bytes learnt; null when they cannot be, or
// are not yet and `may_learn` is false. Once learnt, it is had without a
// lock (as is the encoding table below).
const CodePageDecoding* decoding_table(CodePageTables& tables, bool may_learn);

// The encoding table, with no page learnt yet; null when it cannot be had,
// or is not yet and `may_learn` is false.
const CodePageEncoding* encoding_table(CodePageTables& tables, bool may_learn);

// Learns the pairs of `lead` (a lead byte of the decoding table): readers
// of the table find them from then on. False when ICU or memory fails, the
// table as it was.
bool learn_pairs(CodePageTables& tables, uint8_t lead);

// Learns the characters of three or four bytes that begin with the `length`
// (2 or 3) bytes of `prefix` (its first byte lowest), a prefix that the
// decoding table holds for more: readers of the table find them from then
// on. The first tables learnt ask about every byte after their prefix;
// later ones ask only about the bytes that followed one in those, and take
// the others for no character, which leaves them to the general
// conversion. False when ICU or memory fails, the table as it was.
bool learn_long_characters(CodePageTables& tables, uint32_t prefix, size_t length);

// Learns the page `page` (below code_point_pages) of the encoding table:
// readers find it from then on. False when ICU or memory fails, the table as
// it was.
bool learn_page(CodePageTables& tables, uint16_t page);

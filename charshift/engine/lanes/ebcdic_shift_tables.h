// SPDX-License-Identifier: MIT
// What a shifting EBCDIC converter (ICU's kind UCNV_EBCDIC_STATEFUL:
// IBM-930, IBM-939 and their kin) does in each of its two states, learnt by
// asking a copy of the very converter a run uses, with its options and
// fallback switch, and kept for the life of the process: the tables of
// kernels/shift_kernels.h. As for the stateless code pages
// (code_page_tables.h), only what ICU converts cleanly is in a table; the
// tables are filled as text asks for them, and may be read on any thread
// while another fills them.
//
// ICU keeps the state of such a converter to itself; the functions at the
// end find it by giving a copy of the converter a probe whose answer
// differs from one state to the other.
#pragma once

#include <unicode/ucnv.h>

#include <cstdint>

#include "kernels/shift_kernels.h"

struct ShiftingTables;

// Whether `converter` is of ICU's shifting EBCDIC kind.
bool is_shifting_code_page(const UConverter* converter);

// The tables of `converter` as it is set up (name, options, fallback
// switch). Null when it is not a shifting code page, when it shifts
// otherwise than by one shift-out and one shift-in byte that each work alike
// in both states, when memory cannot be had, or when the tables are not
// there yet and `may_learn` is false.
ShiftingTables* shifting_tables(const UConverter* converter, bool may_learn);

// The decoding tables of both states, their single bytes learnt; null when
// they cannot be, or are not yet and `may_learn` is false.
const ShiftingDecoding* shifting_decoding(ShiftingTables& tables, bool may_learn);

// Learns the pairs of `lead`, a lead byte of the two-byte state. False when
// ICU or memory fails, the table as it was.
bool learn_shifting_pairs(ShiftingTables& tables, uint8_t lead);

// The encoding table, no page learnt yet: a character of one byte is one of
// the single-byte state, one of two bytes one of the two-byte state. Null
// when it cannot be had, or is not yet and `may_learn` is false.
const CodePageEncoding* shifting_encoding(ShiftingTables& tables, bool may_learn);

// Learns the page `page` of the encoding table. False when ICU or memory
// fails, the table as it was.
bool learn_shifting_page(ShiftingTables& tables, uint8_t page);

enum class ShiftedState { single_byte, double_byte, unknown };

// The state `decoder` (whose converter `tables` are, holding no bytes) is
// in, as a copy of it shows; unknown when the copy cannot be had or answers
// as neither state would.
ShiftedState decoder_shift_state(const ShiftingTables& tables, const UConverter* decoder);

// The same of an encoder that holds nothing.
ShiftedState encoder_shift_state(const ShiftingTables& tables, const UConverter* encoder);

// SPDX-License-Identifier: MIT
// The lane of the normalisation forms (NFC, NFD, NFKC, NFKD) to UTF-8: the
// text of complete paragraphs goes to the output through a table of what the
// form does to each character, learnt from ICU's normaliser, and only what
// that table cannot settle goes through the normaliser itself.
//
// The general path drops the whole text of a step in which decoding fails,
// so the lane takes a block only when all of it decodes (but for an
// incomplete sequence at its end, when more input follows). It writes what
// the general path would write for the paragraphs the block completes, and
// leaves it the rest of the block, whose text the general path then holds
// back exactly as it would have. `block.normalizer` does the work of the
// transliteration.
//
// The block's text comes in one of three ways, each with an entry point of
// its own.
#pragma once

#include "lanes/byte_replacements.h"
#include "lanes/lane_block.h"

// The block is the input, in UTF-8, checked here. `held`: the decoder holds
// the first bytes of a character that the previous block cut; it is
// completed first and joins the held-back paragraph, as the general path
// would decode it.
void normalize_utf8_block(const LaneBlock& block, bool held, LaneOutcome& outcome);

// The block is valid UTF-8 that the lanes decoded from the input, which is
// not checked again; the decoder holds nothing.
void normalize_decoded_block(const LaneBlock& block, LaneOutcome& outcome);

// As normalize_decoded_block, for text decoded from the single-byte code
// page `source`: its paragraphs are written from there, a byte at a time.
void normalize_single_byte_block(const LaneBlock& block, const SingleByteSource& source, LaneOutcome& outcome);

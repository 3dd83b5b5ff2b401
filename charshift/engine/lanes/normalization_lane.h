// SPDX-License-Identifier: MIT
// The lane of the normalisation forms (NFC, NFD, NFKC, NFKD) on UTF-8 to
// UTF-8: the text of complete paragraphs goes to the output through a table
// of what the form does to each character, learnt from ICU's normaliser, and
// only what that table cannot settle goes through the normaliser itself.
#pragma once

#include <unicode/normalizer2.h>

#include <cstddef>

#include "lanes/code_page_tables.h"
#include "lanes/lane_block.h"

// What a normalisation form makes of each byte of a single-byte code page.
struct ByteReplacements;

// The replacements of `decoding` under `normalizer`, or null when they do
// not serve: every character of the code page must have a boundary before
// it and be known to the form's table. Kept for the thread's last pair.
const ByteReplacements* byte_replacements(const CodePageDecoding& decoding, const icu::Normalizer2& normalizer);

// The bytes of a single-byte code page that a block of UTF-8 was decoded
// from, with what a normalisation form makes of each.
struct SingleByteSource {
  const char* bytes;
  size_t length;  // decoded to the whole block
  const ByteReplacements* replacements;
};

// A normalisation form on UTF-8 to UTF-8. The general path drops the whole
// text of a step in which decoding fails, so the lane takes a block only
// when all of it decodes (but for an incomplete sequence at its end, when
// more input follows). It writes what the general path would write for the
// paragraphs the block completes, and leaves it the rest of the block, whose
// text the general path then holds back exactly as it would have.
//
// A character cut by the end of the previous block, whose first bytes the
// decoder holds, is completed first and joins the held-back paragraph, as
// the general path would decode it.
//
// `block.normalizer` does the work of the transliteration; `held`: the
// decoder holds the first bytes of a character. `known_valid`: the block is
// valid UTF-8 as it stands (decoded by the lanes), which is then not checked
// again. `source`: the block was decoded from it, and its paragraphs are
// written from there.
void normalize_lane(const LaneBlock& whole, bool held, LaneOutcome& outcome, bool known_valid = false,
                    const SingleByteSource* source = nullptr);

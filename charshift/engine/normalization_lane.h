// SPDX-License-Identifier: MIT
// The lane of the normalisation forms (NFC, NFD, NFKC, NFKD) on UTF-8 to
// UTF-8: the text of complete paragraphs goes to the output through a table
// of what the form does to each character, learnt from ICU's normaliser, and
// only what that table cannot settle goes through the normaliser itself.
#pragma once

#include "fast_lanes.h"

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
// decoder holds the first bytes of a character.
void normalize_lane(const LaneBlock& whole, bool held, LaneOutcome& outcome);

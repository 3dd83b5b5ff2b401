// SPDX-License-Identifier: MIT
// A normalisation form from a code page to UTF-8: the block decoded through
// the code page's table, then through the normalisation lane.
#pragma once

#include "lanes/lane_block.h"
#include "lanes/table_lane.h"

// When the whole block decodes cleanly through the table of `from` (but for
// a lead byte at its end, when more input follows), its UTF-8 goes through
// the normalisation lane, and what that lane took is counted back in the
// block's bytes. The general path would decode the same text, step by step,
// and hold the same paragraph back. The decoder must hold nothing;
// `may_learn`: the block may learn the parts of the table it needs.
void normalize_code_page_block(const LaneBlock& block, const LaneSide& from, bool may_learn, LaneOutcome& outcome);

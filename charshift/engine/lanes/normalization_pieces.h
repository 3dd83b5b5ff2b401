// SPDX-License-Identifier: MIT
// A paragraph too long to hold whole under a normalisation form goes out in
// pieces, each ending at a cut the form allows (a boundary before or after a
// character): everything before the last such cut at least `piece` units
// before the end of the paragraph so far is normalised and written, the rest
// held back. The general path (stream/paragraphs.h) and the normalisation
// lane cut alike, with these functions, so that either can take over from
// the other at any block.
#pragma once

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>

#include "lanes/lane_writer.h"

// Whether the form allows a cut of `text` before unit `p` (0 < p < its
// length): the character before it has a boundary after it, or the one at
// it a boundary before it. Never between the units of a surrogate pair; a
// lone surrogate counts as a character.
bool normalization_cut(const icu::Normalizer2& normalizer, const icu::UnicodeString& text, int32_t p);

// The last cut of `pending` at least `piece` units (2 or more) before its
// end, searched down to `lowest` (at least 1, below which there is none); 0
// for none.
int32_t last_piece_cut(const icu::Normalizer2& normalizer, const icu::UnicodeString& pending, int32_t piece,
                       int32_t lowest);

// Appends the `unit_count` units at `units` (a character completed from bytes
// the decoder held; 0 for none) and the valid UTF-8 `text`, which end no
// paragraph, to the paragraph held back in `pending`, and writes the normalised text before its last cut
// at least `piece` units before its end, dropping it from `pending`: what
// the general path gives out of the same paragraph. `pending` was left so by
// either (it has no such cut below its length - `piece` + 1 units).
//
// False, with `pending` as it was and nothing written, when the lane cannot
// take the text: memory for it cannot be had, or the text before the cut is
// not valid UTF-16 (the general path then reports what it must). Else
// `status` is that of a normaliser call that failed, or
// U_MEMORY_ALLOCATION_ERROR when `pending` could not shrink; a failed write
// is in the writer's outcome.
bool continue_paragraph(const icu::Normalizer2& normalizer, icu::UnicodeString& pending, const UChar* units,
                        int32_t unit_count, const char* text, size_t length, int32_t piece, LaneWriter& writer,
                        UErrorCode& status);

// SPDX-License-Identifier: MIT
// Transliteration one paragraph at a time: no rule sees context across a
// paragraph end (LF, CR, CR LF, NEL, LS, PS), and an incomplete last
// paragraph waits in the pending text for the rest of it.
#pragma once

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "settings.h"

// Where the paragraph that is being assembled ends: the index in `text`,
// from `start` on, just past the first paragraph end that can be taken now,
// or -1 when there is none yet. A CR that ends the pending text is completed
// by an LF at `start` (index start + 1), or ends its paragraph alone (index
// start); with nothing from `start` on, the answer waits for more text. A CR
// that is the last unit of `text` waits too, for the LF that may follow it.
int32_t find_paragraph_end(const icu::UnicodeString& pending, const icu::UnicodeString& text, int32_t start);

// Transliterates one complete piece in place.
void transliterate_piece(const icu::Transliterator& transliterator, icu::UnicodeString& piece);

// Replaces `result` with the transliteration of every paragraph that `text`
// completes, each piece (pending text included) transliterated as a whole
// string of its own. The rest of `text`, after its last paragraph end, is
// appended to `pending`; with `at_end` it is transliterated as the last piece
// instead, and `pending` is left empty. Returns false when a string could not
// grow to hold its text; the texts are then unusable.
bool transliterate_paragraphs(const icu::Transliterator& transliterator, icu::UnicodeString& pending,
                              const icu::UnicodeString& text, bool at_end, icu::UnicodeString& result);

// The same as transliterate_paragraphs with a transliterator that does what
// `normalizer` does, for the same `pending`, `text` and `at_end`, but all the
// paragraphs that `text` completes go through `normalizer` in one call: a
// paragraph end is a character that no normalisation form joins with, moves
// past or changes, so normalising the paragraphs together gives what
// normalising each alone does.
//
// An unfinished paragraph is held back whole while it is short; of a longer
// one, only what follows the last cut the form allows (a boundary before or
// after a character) at least `piece` units (2 or more) before its end: the
// text before that cut is normalised and given in `result` at once, which
// normalises it as the whole paragraph would. Which text is held back depends
// only on the paragraph so far, not on the steps it came in, given a
// `pending` that this function (or hold_back_normalization_piece) left.
//
// Returns U_ZERO_ERROR, or the status of the failed normaliser call,
// U_MEMORY_ALLOCATION_ERROR when a string could not grow to hold its text;
// the texts are then unusable.
UErrorCode normalize_paragraphs(const icu::Normalizer2& normalizer, icu::UnicodeString& pending,
                                const icu::UnicodeString& text, bool at_end, icu::UnicodeString& result,
                                int32_t piece = default_normalization_piece);

// Drops from `paragraph`, an unfinished paragraph known from some point on,
// what normalize_paragraphs would have given out before it: after this it is
// the text that normalize_paragraphs holds back of a paragraph that ends
// thus, when its last cut at least `piece` units before its end lies inside
// `paragraph`.
void hold_back_normalization_piece(const icu::Normalizer2& normalizer, icu::UnicodeString& paragraph, int32_t piece);

// SPDX-License-Identifier: MIT
// ICU's normalisers in place of the transliterators that do exactly what
// they do: one call over many paragraphs instead of a transliteration per
// paragraph.
#pragma once

#include <unicode/normalizer2.h>
#include <unicode/translit.h>

// The normaliser whose result equals the one of `transliterator` on every
// text, when `transliterator` is ICU's NFC, NFD, NFKC or NFKD (also by the ids
// "Any-NFC" and so on, in any case of letters) without a filter; null for
// every other transliterator, which then has to do the work itself.
const icu::Normalizer2* equivalent_normalizer(const icu::Transliterator& transliterator);

// The normaliser for a transliteration id that is exactly a normalisation
// form: "NFC", "NFD", "NFKC" or "NFKD", with or without "Any-" before it,
// letters in any case. It is the normaliser that equivalent_normalizer gives
// for the transliterator ICU makes of that id, found without asking ICU for
// the transliterator (which builds ICU's registry of every id first). Null
// for every other text, such as ids with filters, variants, blanks or several
// steps, and rules: those are ICU's to read.
const icu::Normalizer2* normalizer_for_id(const char* id);

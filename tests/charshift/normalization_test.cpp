// SPDX-License-Identifier: MIT
#include "stream/normalization.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <memory>
#include <string>
#include <vector>

#include "stream/paragraphs.h"

using icu::Normalizer2;
using icu::Transliterator;
using icu::UnicodeString;

namespace {

std::unique_ptr<Transliterator> by_id(const char* id) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<Transliterator> transliterator(
      Transliterator::createInstance(UnicodeString(id, -1, US_INV), UTRANS_FORWARD, status));
  EXPECT_TRUE(U_SUCCESS(status)) << id << ": " << u_errorName(status);
  return transliterator;
}

const Normalizer2* form(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string n(name);
  const Normalizer2* normalizer = n == "NFC"    ? Normalizer2::getNFCInstance(status)
                                  : n == "NFD"  ? Normalizer2::getNFDInstance(status)
                                  : n == "NFKC" ? Normalizer2::getNFKCInstance(status)
                                                : Normalizer2::getNFKDInstance(status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return normalizer;
}

struct IdCase {
  const char* id;
  const char* form;  // null: no normaliser stands in for it
};

const IdCase id_cases[] = {
    {"NFKD", "NFKD"},      {"NFD", "NFD"},       {"NFC", "NFC"},          {"NFKC", "NFKC"},
    {"nfkd", "NFKD"},      {"Any-NFKD", "NFKD"}, {"any-nfc", "NFC"},      {"NFKD/", "NFKD"},
    {"NFKD;", "NFKD"},     {" NFD ", "NFD"},     {"[a-z] NFKD", nullptr},  // a filter leaves characters alone
    {"NFKD;NFC", nullptr},                                                 // compound
    {"(NFKD)", nullptr},  // NFKD is only its inverse; forward it does nothing
    {"NFKD()", nullptr},   {"Any-FCD", nullptr}, {"Null", nullptr},       {"Latin-ASCII", nullptr},
};

TEST(EquivalentNormalizer, OnlyThePlainForms) {
  for (const IdCase& c : id_cases) {
    std::unique_ptr<Transliterator> transliterator = by_id(c.id);
    ASSERT_NE(transliterator, nullptr) << c.id;
    EXPECT_EQ(equivalent_normalizer(*transliterator), c.form != nullptr ? form(c.form) : nullptr) << c.id;
  }
}

// The ids found without ICU's registry give the normaliser that ICU's own
// transliterator for them stands for; every other text is left to ICU.
TEST(NormalizerForId, SameAsIcusTransliteratorForExactFormsOnly) {
  const char* const exact[] = {"NFKD", "nfkd",     "NfKd",     "NFC",     "nfd",
                               "NFKC", "Any-NFKD", "any-nfkc", "ANY-NFD", "aNy-Nfc"};
  for (const char* id : exact) {
    std::unique_ptr<Transliterator> transliterator = by_id(id);
    ASSERT_NE(transliterator, nullptr) << id;
    const Normalizer2* expected = equivalent_normalizer(*transliterator);
    ASSERT_NE(expected, nullptr) << id;
    EXPECT_EQ(normalizer_for_id(id), expected) << id;
  }
  for (const IdCase& c : id_cases) {
    const Normalizer2* found = normalizer_for_id(c.id);
    if (found != nullptr) {
      EXPECT_EQ(found, form(c.form)) << c.id;
    }
  }
  const char* const others[] = {"",           "Any-",     "NFKD ",  " NFKD",        "NFKD/",   "Any-NFKD/",
                                "NFKD;",      "NFKD;NFC", "(NFKD)", "[a-z] NFKD",   "Any-FCD", "Any-Any-NFKD",
                                "Latin-NFKD", "NFK",      "NFKDD",  "Any-NFKD-NFC", "::NFKD;", "NFKD > x"};
  for (const char* id : others) EXPECT_EQ(normalizer_for_id(id), nullptr) << '"' << id << '"';
  EXPECT_EQ(normalizer_for_id(nullptr), nullptr);
}

TEST(EquivalentNormalizer, NotForRules) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  std::unique_ptr<Transliterator> rules(
      Transliterator::createFromRules(u"Charshift", u"::NFKD;", UTRANS_FORWARD, parse_error, status));
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  EXPECT_EQ(equivalent_normalizer(*rules), nullptr);
}

// A small deterministic generator, so a failure can be reproduced.
struct Random {
  uint32_t state;
  uint32_t next(uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

const char16_t* const paragraph_ends[] = {u"\n", u"\r", u"\r\n", u"\u0085", u"\u2028", u"\u2029"};

// Every code point that ICU decomposes (canonically or for compatibility,
// Hangul syllables included), each followed now and then by combining marks
// out of canonical order, characters that compose with what comes before
// them, a paragraph end (sometimes right before a mark), an unpaired
// surrogate, or a form feed, which ends no paragraph.
UnicodeString decomposition_text(uint32_t seed) {
  UErrorCode status = U_ZERO_ERROR;
  const Normalizer2* nfkd = Normalizer2::getNFKDInstance(status);
  const Normalizer2* nfc = Normalizer2::getNFCInstance(status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::vector<UChar32> decomposable;
  std::vector<UChar32> joining;  // combining marks and second halves of compositions
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    UnicodeString decomposition;
    if (nfkd->getDecomposition(c, decomposition)) decomposable.push_back(c);
    if (u_getCombiningClass(c) != 0 || !nfc->hasBoundaryBefore(c)) joining.push_back(c);
  }
  EXPECT_GT(decomposable.size(), 10000u);
  EXPECT_GT(joining.size(), 500u);

  Random random{seed};
  UnicodeString text;
  for (UChar32 c : decomposable) {
    text.append(c);
    switch (random.next(12)) {
      case 0:
      case 1:
      case 2:
        for (uint32_t n = random.next(4); n > 0; --n)
          text.append(joining[random.next(static_cast<uint32_t>(joining.size()))]);
        break;
      case 3:
      case 4:
        text.append(paragraph_ends[random.next(6)]);
        break;
      case 5:
        text.append(paragraph_ends[random.next(6)]);
        text.append(joining[random.next(static_cast<uint32_t>(joining.size()))]);
        break;
      case 6:
        text.append(static_cast<char16_t>(0xD800 + random.next(0x800)));
        break;
      case 7:
        text.append(u'\f');
        break;
      default:
        break;
    }
  }
  return text;
}

// The text in steps of the given sizes (cycled), the last one at the end of
// the input: what the engine hands over, step by step.
std::vector<UnicodeString> steps_of(const UnicodeString& text, const std::vector<int32_t>& sizes) {
  std::vector<UnicodeString> steps;
  int32_t start = 0;
  for (size_t i = 0; start < text.length(); ++i) {
    const int32_t size = sizes[i % sizes.size()];
    steps.emplace_back(text, start, size);
    start += size;
  }
  steps.emplace_back();  // the final step decodes nothing
  return steps;
}

std::string utf8(const UnicodeString& text) {
  std::string bytes;
  text.toUTF8String(bytes);
  return bytes;
}

// Both paths give the same text in every step and hold back the same
// pending text, for every normalisation form, whether the paragraphs come a
// few units at a time (splitting CR LF, surrogate pairs and runs of marks) or
// all in one step.
TEST(NormalizeParagraphs, SameAsTheTransliteratorPerParagraph) {
  const UnicodeString text = decomposition_text(20240611);
  Random random{7};
  std::vector<int32_t> small_sizes;
  for (int i = 0; i < 997; ++i) small_sizes.push_back(static_cast<int32_t>(1 + random.next(i % 2 == 0 ? 5 : 400)));
  const std::vector<std::vector<int32_t>> splittings = {small_sizes, {4096}, {text.length()}};

  for (const char* id : {"NFKD", "NFD", "NFC", "NFKC"}) {
    std::unique_ptr<Transliterator> transliterator = by_id(id);
    ASSERT_NE(transliterator, nullptr);
    const Normalizer2* normalizer = equivalent_normalizer(*transliterator);
    ASSERT_NE(normalizer, nullptr) << id;
    for (const std::vector<int32_t>& sizes : splittings) {
      const std::vector<UnicodeString> steps = steps_of(text, sizes);
      UnicodeString general_pending, fast_pending, general, fast;
      for (size_t i = 0; i < steps.size(); ++i) {
        const bool at_end = i + 1 == steps.size();
        ASSERT_TRUE(transliterate_paragraphs(*transliterator, general_pending, steps[i], at_end, general));
        ASSERT_EQ(normalize_paragraphs(*normalizer, fast_pending, steps[i], at_end, fast), U_ZERO_ERROR);
        ASSERT_TRUE(general == fast) << id << ", first step size " << sizes[0] << ", step " << i << ":\n"
                                     << utf8(general) << "\n"
                                     << utf8(fast);
        ASSERT_TRUE(general_pending == fast_pending) << id << ", step " << i;
      }
      EXPECT_TRUE(fast_pending.isEmpty());
    }
  }
}

// The text of the paragraph that `pending` and `step` leave unfinished, as
// the paragraph rules of find_paragraph_end take them: `paragraph` (so far)
// with the step's text after its last paragraph end, or the whole step.
UnicodeString unfinished_paragraph(const UnicodeString& paragraph, const UnicodeString& step) {
  UnicodeString so_far = paragraph;
  int32_t start = 0;
  for (;;) {
    const int32_t end = find_paragraph_end(so_far, step, start);
    if (end < 0) break;
    so_far.remove();
    start = end;
  }
  return so_far.append(step, start, step.length() - start);
}

// Under pieces down to two units, whatever steps the text comes in (surrogate
// pairs and runs of marks split among them): the results add up to the form
// of the whole text, and what is held back depends on the paragraph so far
// alone (what hold_back_normalization_piece keeps of it), which is what lets
// the lanes, the steps and the workers' seeds agree on it.
TEST(NormalizeParagraphs, LongParagraphsGoInPiecesCutWhereTheFormAllows) {
  UnicodeString text = decomposition_text(20261218);
  // Long paragraphs: most ends become spaces.
  for (int32_t i = 0; i < text.length(); ++i) {
    const char16_t unit = text.charAt(i);
    if ((unit == u'\n' || unit == 0x2028) && i % 16 != 0) text.setCharAt(i, u' ');
  }
  Random random{11};
  std::vector<int32_t> small_sizes;
  for (int i = 0; i < 499; ++i) small_sizes.push_back(static_cast<int32_t>(1 + random.next(i % 2 == 0 ? 4 : 90)));
  for (const char* name : {"NFKD", "NFD", "NFC", "NFKC"}) {
    const Normalizer2* normalizer = form(name);
    UnicodeString expected;
    UErrorCode status = U_ZERO_ERROR;
    normalizer->normalize(text, expected, status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (int32_t piece : {2, 3, 17}) {
      for (const std::vector<int32_t>& sizes : {small_sizes, std::vector<int32_t>{4096}}) {
        const std::vector<UnicodeString> steps = steps_of(text, sizes);
        UnicodeString pending, result, all, paragraph;
        for (size_t i = 0; i < steps.size(); ++i) {
          const bool at_end = i + 1 == steps.size();
          ASSERT_EQ(normalize_paragraphs(*normalizer, pending, steps[i], at_end, result, piece), U_ZERO_ERROR);
          all.append(result);
          paragraph = unfinished_paragraph(paragraph, steps[i]);
          if (at_end) break;
          UnicodeString held = paragraph;
          hold_back_normalization_piece(*normalizer, held, piece);
          ASSERT_TRUE(pending == held) << name << ", piece " << piece << ", step " << i << ": " << utf8(pending)
                                       << " against " << utf8(held);
        }
        EXPECT_TRUE(pending.isEmpty());
        ASSERT_TRUE(all == expected) << name << ", piece " << piece;
      }
    }
  }
  // What is held back: the last `piece` units and the characters back to a
  // cut; a paragraph no longer than that is held back whole.
  const Normalizer2* nfkd = form("NFKD");
  UnicodeString pending, result;
  ASSERT_EQ(normalize_paragraphs(*nfkd, pending, u"abc", false, result, 2), U_ZERO_ERROR);
  EXPECT_TRUE(result == u"a" && pending == u"bc") << utf8(result) << " / " << utf8(pending);
  pending.remove();
  ASSERT_EQ(normalize_paragraphs(*nfkd, pending, u"\u0301\u0323\u0301\u0301b", false, result, 2), U_ZERO_ERROR);
  EXPECT_TRUE(result.isEmpty() && pending == u"\u0301\u0323\u0301\u0301b") << utf8(result);
  pending.remove();
  ASSERT_EQ(normalize_paragraphs(*nfkd, pending, u"abc", false, result), U_ZERO_ERROR);
  EXPECT_TRUE(result.isEmpty() && pending == u"abc");
}

// The chunking cases of the general path, through the normaliser: where each
// step's text ends and what stays pending.
TEST(NormalizeParagraphs, HoldsBackTheIncompleteParagraph) {
  const Normalizer2* nfkd = form("NFKD");
  struct Case {
    const char16_t* pending;
    const char16_t* text;
    bool at_end;
    const char16_t* result;
    const char16_t* pending_after;
  };
  const Case cases[] = {
      {u"", u"\uFB01", false, u"", u"\uFB01"},
      {u"x\uFB01", u"y\nz\r", false, u"xfiy\n", u"z\r"},
      {u"a\r", u"\nb", false, u"a\r\n", u"b"},
      {u"a\r", u"b", false, u"a\r", u"b"},
      {u"a\r", u"\r", false, u"a\r", u"\r"},
      {u"a\r", u"", false, u"", u"a\r"},
      {u"a\r", u"", true, u"a\r", u""},
      {u"\u00E9", u"\u2029\u00E9\u0085\u00E9", false, u"e\u0301\u2029e\u0301\u0085", u"\u00E9"},
      {u"", u"\u00E9\f\u00E9", true, u"e\u0301\fe\u0301", u""},
  };
  for (const Case& c : cases) {
    UnicodeString pending(c.pending);
    UnicodeString result(u"stale");
    ASSERT_EQ(normalize_paragraphs(*nfkd, pending, UnicodeString(c.text), c.at_end, result), U_ZERO_ERROR);
    EXPECT_TRUE(result == UnicodeString(c.result)) << utf8(c.pending) << " + " << utf8(c.text) << ": " << utf8(result);
    EXPECT_TRUE(pending == UnicodeString(c.pending_after)) << utf8(c.pending) << " + " << utf8(c.text);
  }
}

}  // namespace

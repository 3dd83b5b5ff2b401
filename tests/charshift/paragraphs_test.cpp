// SPDX-License-Identifier: MIT
#include "stream/paragraphs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using icu::Transliterator;
using icu::UnicodeString;

namespace {

std::string utf8(const UnicodeString& text) {
  std::string bytes;
  text.toUTF8String(bytes);
  return bytes;
}

UnicodeString unicode(const std::string& bytes) { return UnicodeString::fromUTF8(bytes); }

struct EndCase {
  const char* pending;
  const char* text;
  int32_t start;
  int32_t expected;
};

const EndCase end_cases[] = {
    {"", "", 0, -1},
    {"", "abc", 0, -1},
    {"", "ab\ncd", 0, 3},
    {"", "ab\ncd\n", 3, 6},
    {"",
     "a\xc2\x85"
     "b",
     0, 2},  // NEL
    {"",
     "a\xe2\x80\xa8"
     "b",
     0, 2},  // LS
    {"",
     "a\xe2\x80\xa9"
     "b",
     0, 2},                  // PS
    {"", "a\fb\vc", 0, -1},  // FF and VT end nothing
    {"", "a\r\nb", 0, 3},
    {"", "a\rb", 0, 2},
    {"", "a\r", 0, -1},  // its LF may come with the next text
    {"", "x\ra\r", 2, -1},
    {"x\r", "\nb", 0, 1},  // the LF completes the pending CR LF
    {"x\r", "b\n", 0, 0},  // the pending CR ends its paragraph alone
    {"x\r", "", 0, -1},
    {"x\r", "ab\n", 1, 1},
    {"x\r", "ab\n", 2, 3},
    {"x", "\nb", 0, 1},
};

TEST(FindParagraphEnd, Cases) {
  for (const EndCase& c : end_cases) {
    EXPECT_EQ(find_paragraph_end(unicode(c.pending), unicode(c.text), c.start), c.expected)
        << "pending \"" << c.pending << "\", text \"" << c.text << "\", start " << c.start;
  }
}

// Marks the start of every piece it is given, so the pieces show.
std::unique_ptr<Transliterator> piece_marker() {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  std::unique_ptr<Transliterator> marker(
      Transliterator::createFromRules(u"Marker", u"^ ([:any:]) > '[' $1 ;", UTRANS_FORWARD, parse_error, status));
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return marker;
}

struct ChunkCase {
  const char* name;
  std::vector<std::string> steps;    // the decoded text of each step; the last is at the end of the input
  std::vector<std::string> results;  // what each step yields
};

const ChunkCase chunk_cases[] = {
    {"line ends",
     {"a\nb\xc2\x85"
      "c\xe2\x80\xa8"
      "d\xe2\x80\xa9"
      "e\ff\n"},
     {"[a\n[b\xc2\x85[c\xe2\x80\xa8[d\xe2\x80\xa9[e\ff\n"}},
    {"crlf split across steps", {"a\r", "\nb\n", ""}, {"", "[a\r\n[b\n", ""}},
    {"lone cr", {"a\r", "b\rc\r\n"}, {"", "[a\r[b\r[c\r\n"}},
    {"no line end until the input ends", {"ab", "cd", "ef"}, {"", "", "[abcdef"}},
    {"final step without text", {"ab\ncd", ""}, {"[ab\n", "[cd"}},
    {"cr at the very end", {"ab\r"}, {"[ab\r"}},
    {"cr at the end of a step, then the end", {"ab\r", ""}, {"", "[ab\r"}},
    {"empty input", {""}, {""}},
    {"paragraph spanning three steps", {"a", "b", "c\nd"}, {"", "", "[abc\n[d"}},
};

TEST(TransliterateParagraphs, EachPieceIsOneParagraph) {
  std::unique_ptr<Transliterator> marker = piece_marker();
  ASSERT_NE(marker, nullptr);
  for (const ChunkCase& c : chunk_cases) {
    UnicodeString pending;
    UnicodeString result;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const bool at_end = i + 1 == c.steps.size();
      ASSERT_TRUE(transliterate_paragraphs(*marker, pending, unicode(c.steps[i]), at_end, result));
      EXPECT_EQ(utf8(result), c.results[i]) << c.name << ", step " << i;
    }
    EXPECT_TRUE(pending.isEmpty()) << c.name;
  }
}

TEST(TransliterateParagraphs, KeepsTheIncompleteParagraph) {
  std::unique_ptr<Transliterator> marker = piece_marker();
  ASSERT_NE(marker, nullptr);
  UnicodeString pending(u"x");
  UnicodeString result(u"stale");
  ASSERT_TRUE(transliterate_paragraphs(*marker, pending, u"y\nzz\r", false, result));
  EXPECT_EQ(utf8(result), "[xy\n");
  EXPECT_EQ(utf8(pending), "zz\r");
}

// Context across a paragraph end must not reach a rule: "\n" before "x" is
// in the previous piece.
TEST(TransliterateParagraphs, NoContextAcrossParagraphEnds) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  std::unique_ptr<Transliterator> after_line_end(
      Transliterator::createFromRules(u"AfterLineEnd", u"\\u000A { x > Y ;", UTRANS_FORWARD, parse_error, status));
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  UnicodeString pending;
  UnicodeString result;
  ASSERT_TRUE(transliterate_paragraphs(*after_line_end, pending, u"ax\nx\fx", true, result));
  EXPECT_EQ(utf8(result), "ax\nx\fx");
}

}  // namespace

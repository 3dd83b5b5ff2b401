// SPDX-License-Identifier: MIT
#include "bundle_source.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds parse_bundle_source to both sides of its contract: text that must parse into a locale and
// its entries, and text that must be refused with an exact message. The accepting tests go through
// this helper, which records a failed parse but still returns the bundle, so they ASSERT the entry
// count before indexing. The refusing test calls the parser itself and walks a table of cases,
// because it needs the error text.
BundleSource parse_ok(const std::string& text) {
  BundleSource bundle;
  std::string error;
  EXPECT_TRUE(parse_bundle_source("ok.txt", text, bundle, error)) << error;
  return bundle;
}

TEST(BundleSource, ReadsEntriesInSourceOrderWithTheirLines) {
  BundleSource bundle = parse_ok(
      "// leading comment\n"
      "fr {\n"
      "    zeta { \"last key, first entry\" }  // trailing comment\n"
      "    alpha_1 {\"x\"}\n"
      "}\n");
  EXPECT_EQ(bundle.locale, "fr");
  EXPECT_EQ(bundle.locale_line, 2);
  ASSERT_EQ(bundle.entries.size(), 2u);
  EXPECT_EQ(bundle.entries[0].key, "zeta");
  EXPECT_EQ(bundle.entries[0].text, u"last key, first entry");
  EXPECT_EQ(bundle.entries[0].line, 3);
  EXPECT_EQ(bundle.entries[1].key, "alpha_1");
  EXPECT_EQ(bundle.entries[1].line, 4);
}

TEST(BundleSource, DecodesEscapesUtf8AndJoinsAdjacentStrings) {
  BundleSource bundle = parse_ok(
      "root {\n"
      "  escapes { \"a\\nb \\\"q\\\" back\\\\slash \\u00e9\\uDC00\" }\n"
      "  utf8 { \"Allô é à è ê \xF0\x9F\x98\x80\" }\n"
      "  joined {\n"
      "    \"line one\\n\"  // a comment between the parts\n"
      "    \"\"\n"
      "    \"line two\"\n"
      "  }\n"
      "  apostrophes { \"Couldn''t, l'été\" }\n"
      "  empty { \"\" }\n"
      "}\n");
  ASSERT_EQ(bundle.entries.size(), 5u);
  EXPECT_EQ(bundle.entries[0].text, u"a\nb \"q\" back\\slash \u00e9\xDC00");
  EXPECT_EQ(bundle.entries[1].text, u"All\u00f4 \u00e9 \u00e0 \u00e8 \u00ea \U0001F600");
  // Parts join with nothing between them: the newline comes from the escape in the first, and the
  // empty part adds nothing.
  EXPECT_EQ(bundle.entries[2].text, u"line one\nline two");
  EXPECT_EQ(bundle.entries[3].text, u"Couldn''t, l'\u00e9t\u00e9");
  EXPECT_EQ(bundle.entries[4].text, u"");
}

struct MalformedCase {
  const char* what;
  const char* text;
  const char* error;  // the whole diagnostic
};

// A '}' missing at the end of the text is reported at the line of what was left open: 1 for
// "root", 2 for "a".
const MalformedCase malformed_cases[] = {
    {"unknown escape", "root {\n  a { \"x\" }\n  b { \"tab\\there\" }\n}\n", "bad.txt:3: unknown escape \\t"},
    {"short \\u escape", "root {\n  a { \"\\u12g4\" }\n}\n", "bad.txt:2: \\u needs four hexadecimal digits"},
    {"string cut by the line end", "root {\n  a { \"open\n\" }\n}\n", "bad.txt:2: unterminated string"},
    {"string cut by the file end", "root {\n\n  a { \"open", "bad.txt:3: unterminated string"},
    {"duplicate key", "root {\n  a { \"1\" }\n  b { \"2\" }\n  a { \"3\" }\n}\n",
     "bad.txt:4: duplicate key \"a\" (first at line 2)"},
    {"non-ASCII key", "root {\n  cl\xC3\xA9 { \"x\" }\n}\n", "bad.txt:2: a key contains a non-ASCII character"},
    {"nested table", "root {\n  outer {\n    inner { \"x\" }\n  }\n}\n",
     "bad.txt:3: \"outer\" holds a nested table; only strings are supported"},
    {"missing brace of an entry", "root {\n  a { \"x\"\n  b { \"y\" }\n}\n",
     "bad.txt:3: expected '}' after the string of \"a\", found 'b'"},
    {"missing brace at the end", "root {\n  a { \"x\" }\n", "bad.txt:1: missing '}' for \"root\""},
    {"entry open at the end", "root {\n  a { \"x\"\n", "bad.txt:2: missing '}' for \"a\""},
    {"key without a value", "root {\n  a { }\n}\n", "bad.txt:2: expected a string for \"a\", found '}'"},
    {"no locale name", "{ a { \"x\" } }\n", "bad.txt:1: expected a locale name, found '{'"},
    {"text after the bundle", "root {\n}\nfr {\n}\n", "bad.txt:3: unexpected 'f' after the bundle"},
    {"invalid UTF-8", "root {\n  a { \"\xC3(\" }\n}\n", "bad.txt:2: invalid UTF-8 in string"},
    {"encoded surrogate", "root {\n  a { \"\xED\xB0\x80\" }\n}\n", "bad.txt:2: invalid UTF-8 in string"},
    {"raw control character", "root {\n  a { \"\x01\" }\n}\n",
     "bad.txt:2: control character in string (write it as an escape)"},
    {"punctuation in a key", "root {\n  a-b { \"x\" }\n}\n", "bad.txt:2: expected '{' after key \"a\", found '-'"},
};

TEST(BundleSource, RejectsMalformedTextNamingFileAndLine) {
  for (const MalformedCase& c : malformed_cases) {
    BundleSource bundle;
    std::string error;
    // EXPECT, not ASSERT, so that the remaining rows still run after a mismatch.
    EXPECT_FALSE(parse_bundle_source("bad.txt", c.text, bundle, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

}  // namespace

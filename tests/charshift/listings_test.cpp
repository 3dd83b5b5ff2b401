// SPDX-License-Identifier: MIT
// The encoding and transliterator listings end to end, checked against what
// ICU's own interfaces say about its converters, standards and ids.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/uenum.h>
#include <unicode/utrans.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// Runs the program with listing options and compares its exit status, error output and standard
// output with text built in the test process from ICU's C API. Converter tests join a header made
// from the standards with alias lines made per converter, while transliterator tests join the
// enumerated ids with a separator. Because the expected text is computed at run time, program and
// test must see the same ICU data. Comparisons cover the whole output, so blanks, tabs and line
// feeds count.
ProgramResult charshift(const std::vector<std::string>& args) { return run_program(CHARSHIFT_PATH, args); }

std::vector<std::string> aliases_of(const char* converter) {
  UErrorCode status = U_ZERO_ERROR;
  uint16_t count = ucnv_countAliases(converter, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << converter;
  // ICU fills this array with pointers to its own strings, so it must hold the full count
  // beforehand; the return copies the names into strings.
  std::vector<const char*> names(count);
  if (count > 0) ucnv_getAliases(converter, names.data(), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << converter;
  return std::vector<std::string>(names.begin(), names.end());
}

std::vector<std::string> standards() {
  std::vector<std::string> names;
  for (uint16_t s = 0; s < ucnv_countStandards(); ++s) {
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getStandard(s, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    names.push_back(name);
  }
  return names;
}

// The alias lines of one converter, built standard by standard: each
// standard's list of names for the converter adds its entry to every alias
// it holds, starred for the first name of the list.
std::string canon_lines(const char* converter) {
  const std::vector<std::string> all = standards();
  std::map<std::string, std::string> entries;
  // Stops before the last standard, the one with the empty name, which gets no entry in alias
  // lines. Writing s + 1 rather than size() - 1 keeps the unsigned arithmetic from wrapping on an
  // empty list.
  for (size_t s = 0; s + 1 < all.size(); ++s) {
    UErrorCode status = U_ZERO_ERROR;
    UEnumeration* names = ucnv_openStandardNames(converter, all[s].c_str(), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << converter << " " << all[s];
    bool first = true;
    for (const char* name; (name = uenum_next(names, nullptr, &status)) != nullptr; first = false) {
      // Each entry brings its own leading blank, so standards A and B, with the name first in A
      // only, accumulate to " A* B".
      entries[name] += " " + all[s] + (first ? "*" : "");
    }
    uenum_close(names);
  }
  std::string lines;
  bool first_alias = true;
  for (const std::string& alias : aliases_of(converter)) {
    // Only the converter's first alias starts at the left margin; the tab marks the others as
    // belonging to it.
    lines += (first_alias ? "" : "\t") + alias;
    // An alias that no visited standard lists is printed bare, without braces. With " A* B"
    // collected, the suffix becomes " { A* B }".
    if (!entries[alias].empty()) lines += " {" + entries[alias] + " }";
    lines += "\n";
    first_alias = false;
  }
  return lines;
}

std::string canon_header() {
  std::string header = "{ ";
  // A blank follows every name, the empty one too, so names A, B and "" give "{ A B  }" with two
  // blanks before the brace.
  for (const std::string& s : standards()) header += s + " ";
  return header + "}\n";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(EncodingListing, SingleConverterInStandardsLayout) {
  ProgramResult r = charshift({"--canon", "--list-code", "UTF-8"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The expected lines come from ICU's alias tables at run time (the
  // standards and aliases of UTF-8 differ between ICU versions); the header
  // lists the standards, the one with the empty name last.
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 2), "{ ");
  // The double blank is the trace of the empty last standard name.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "  }");
  EXPECT_EQ(lines[1].substr(0, 7), "UTF-8 {");
  EXPECT_EQ(r.out, canon_header() + canon_lines("UTF-8"));
}

TEST(EncodingListing, DefaultConverterInStandardsLayout) {
  // The default converter of a UTF-8 locale is UTF-8.
  ProgramResult r = charshift({"--default-code", "--canon"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, canon_header() + canon_lines("UTF-8"));
}

TEST(EncodingListing, AllConvertersPlain) {
  ProgramResult r = charshift({"-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string expected;
  for (int32_t c = 0; c < ucnv_countAvailable(); ++c) {
    // Each alias is followed by a blank, including the last, so every non-empty line ends in one.
    for (const std::string& alias : aliases_of(ucnv_getAvailableName(c))) expected += alias + " ";
    expected += "\n";
  }
  EXPECT_EQ(r.out, expected);
  const std::vector<std::string> lines = lines_of(r.out);
  // A fixed line checks the output independently of the alias helper; its closing blank is part of
  // the match.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "UTF-8 ibm-1208 ibm-1209 ibm-5304 ibm-5305 ibm-13496 ibm-13497 ibm-17592 ibm-17593 "
                      "windows-65001 cp1208 x-UTF_8J unicode-1-1-utf-8 unicode-2-0-utf-8 "),
            lines.end());
}

TEST(EncodingListing, AllConvertersInStandardsLayout) {
  ProgramResult r = charshift({"--list", "--canon"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string expected = canon_header();
  for (int32_t c = 0; c < ucnv_countAvailable(); ++c) expected += canon_lines(ucnv_getAvailableName(c));
  EXPECT_EQ(r.out, expected);
}

std::vector<std::string> transliterator_ids() {
  UErrorCode status = U_ZERO_ERROR;
  UEnumeration* ids = utrans_openIDs(&status);
  std::vector<std::string> all;
  for (const char* id; (id = uenum_next(ids, nullptr, &status)) != nullptr;) all.push_back(id);
  // One check after the loop covers opening and iterating, since ICU calls do nothing once status
  // holds a failure.
  EXPECT_TRUE(U_SUCCESS(status));
  uenum_close(ids);
  return all;
}

TEST(TransliteratorListing, BlankSeparatedWithOneLineFeed) {
  std::vector<std::string> ids = transliterator_ids();
  // Without this, an empty enumeration would reduce the expected output to a lone line feed.
  ASSERT_FALSE(ids.empty());
  std::string expected;
  // The separator goes before each id except the first, leaving no trailing blank ahead of the
  // line feed.
  for (const std::string& id : ids) expected += (expected.empty() ? "" : " ") + id;
  ProgramResult r = charshift({"-L"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected + "\n");
}

TEST(TransliteratorListing, OnePerLineWithoutFinalLineFeed) {
  std::string expected;
  for (const std::string& id : transliterator_ids()) expected += (expected.empty() ? "" : "\n") + id;
  ProgramResult r = charshift({"--canon", "--list-transliterators"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Compared without an added line feed, unlike the blank-separated form: ids X and Y must give
  // "X\nY" exactly.
  EXPECT_EQ(r.out, expected);
}

}  // namespace

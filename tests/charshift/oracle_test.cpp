// SPDX-License-Identifier: MIT
// Conversions end to end against Python's codecs and unicodedata: random
// texts (fixed seeds) with every kind of paragraph end, through several
// encodings, read in blocks small enough to split every sequence, paragraph
// end and run of combining marks, and in blocks as large as the input.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct OraclePair {
  const char* name;
  const char* from_code;   // as charshift names it
  const char* from_codec;  // as Python names it
  const char* to_code;
  const char* to_codec;
};

const OraclePair pairs[] = {
    {"Utf8ToUtf8", "UTF-8", "utf-8", "UTF-8", "utf-8"},
    {"Utf8ToUtf16le", "UTF-8", "utf-8", "UTF-16LE", "utf-16-le"},
    {"Utf16beToUtf8", "UTF-16BE", "utf-16-be", "UTF-8", "utf-8"},
    {"Latin1ToUtf8", "ISO-8859-1", "latin-1", "UTF-8", "utf-8"},
    {"Utf8ToLatin1", "UTF-8", "utf-8", "ISO-8859-1", "latin-1"},
    {"ShiftJisToUtf8", "Shift_JIS", "shift_jis", "UTF-8", "utf-8"},
    {"Utf8ToShiftJis", "UTF-8", "utf-8", "Shift_JIS", "shift_jis"},
    {"Gb18030ToUtf8", "GB18030", "gb18030", "UTF-8", "utf-8"},
    {"Utf8ToGb18030", "UTF-8", "utf-8", "GB18030", "gb18030"},
};

void PrintTo(const OraclePair& p, std::ostream* os) { *os << p.name; }

// Where two byte strings first differ, with the bytes around it.
// The Unicode version of the ICU in use, for the reference to check itself against.
std::string icu_unicode_version() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  return text;
}

std::string first_difference(const std::string& actual, const std::string& expected) {
  const size_t common = std::min(actual.size(), expected.size());
  size_t i = 0;
  while (i < common && actual[i] == expected[i]) ++i;
  const size_t from = i < 16 ? 0 : i - 16;
  return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
         ", first difference at " + std::to_string(i) + "\nactual:\n" + hex_dump(actual.substr(from, 48)) +
         "expected:\n" + hex_dump(expected.substr(from, 48));
}

class OracleConversion : public testing::TestWithParam<OraclePair> {};

TEST_P(OracleConversion, AgreesForEveryBlockSize) {
  const OraclePair& p = GetParam();
  ScratchDir dir;
  const std::string input = dir.file("input"), expected_path = dir.file("expected");
  ProgramResult made =
      run_program(PYTHON3, {std::string(TEST_SOURCE_DIR) + "/support/conversion_oracle.py", "20240611", "5000",
                            p.from_codec, p.to_codec, input, expected_path, icu_unicode_version()});
  if (made.status == 77) GTEST_SKIP() << made.out;
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string expected = read_file(expected_path);
  const size_t input_size = read_file(input).size();
  // More than one block of the default size, so its boundary is crossed too.
  ASSERT_GT(input_size, 4096u);

  for (size_t block_size : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}, input_size}) {
    ProgramResult r =
        run_program(CHARSHIFT_PATH, {"-f", p.from_code, "-t", p.to_code, "-b", std::to_string(block_size), input});
    EXPECT_EQ(r.status, 0) << "block size " << block_size;
    EXPECT_EQ(r.err, "") << "block size " << block_size;
    EXPECT_TRUE(r.out == expected) << "block size " << block_size << ": " << first_difference(r.out, expected);
  }
}

std::string pair_name(const testing::TestParamInfo<OraclePair>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Encodings, OracleConversion, testing::ValuesIn(pairs), pair_name);

// A stateful destination gets its final flush, and with it the escape back
// to ASCII, also when the input ends exactly at a block boundary (the last
// read then returns nothing). Expected bytes from Python's iso2022_jp codec.
TEST(StatefulDestination, ClosingEscapeAfterTheLastBlock) {
  // "a" HIRAGANA A LF, then two kanji: 1 + 3 + 1 + 6 = 11 bytes of UTF-8.
  const std::string input = "a\xe3\x81\x82\n\xe6\x97\xa5\xe6\x9c\xac";
  const std::string expected = "a\x1b$B$\"\x1b(B\n\x1b$BF|K\\\x1b(B";
  for (const char* block_size : {"1", "2", "3", "7", "11", "4096"}) {
    ProgramResult r = run_program(CHARSHIFT_PATH, {"-t", "ISO-2022-JP", "-b", block_size}, input);
    EXPECT_EQ(r.status, 0) << "block size " << block_size;
    EXPECT_EQ(r.err, "") << "block size " << block_size;
    EXPECT_EQ(r.out, expected) << "block size " << block_size << "\n" << hex_dump(r.out);
  }
}

}  // namespace

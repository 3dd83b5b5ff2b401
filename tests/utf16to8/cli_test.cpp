// SPDX-License-Identifier: MIT
// The program end to end: each case runs it in a scratch directory holding
// the input file, a directory "dir" and a file "keep.u8", and compares status,
// both streams and the output file as exact bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert_stream.h"
#include "run_program.h"
#include "unicode_bytes.h"

namespace {

constexpr std::size_t block = convert_block_size;

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;  // bytes of the file `input_name`
  int status = 0;
  std::string out = "", err = "";                      // standard output and error
  std::optional<std::string> out_file = std::nullopt;  // bytes of "out.u8"; none: it must not exist
  std::string input_name = "in.u16";
  std::string argv0 = "";  // empty: the program's path
  bool stdout_to_dev_full = false;
};

// Test names in CTest show the case name rather than the record's bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

std::string repeat(const std::string& piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// (block - 2) / 2 letters put the next UTF-16 unit at the last two bytes of the first block.
const std::size_t letters_before_last_unit = (block - 2) / 2;
const std::string letters_be = repeat(std::string("\0a", 2), letters_before_last_unit);
const std::string letters_u8 = repeat("a", letters_before_last_unit);

// 5000 characters of three UTF-8 bytes each: 10000 input bytes, one full
// block and a short one, and more output per block than the output buffer holds.
std::u32string three_byte_text() {
  std::u32string text;
  for (char32_t i = 0; i < 5000; ++i) text += 0x0800 + (i * 37) % (0xD800 - 0x0800);
  text[4000] = 0xFFFF;
  text[4001] = 0xE000;
  return text;
}

std::vector<CliCase> cases() {
  const std::string a = std::string("\0A", 2);
  const std::string illegal_a = std::string("\0A\xDC\0", 4);
  // One case a row: name, args, input, status, stdout, stderr, out.u8, then the rarer fields.
  // clang-format off
  return {
      {"EmptyInput", {"in.u16", "out.u8"}, "", 0, "", "", ""},
      {"OddFinalByte", {"in.u16", "out.u8"}, std::string("\0A\0", 3), 255, "",
       "EOF with incomplete UTF-8 sequence at position 2 in source.\n", "A"},
      {"UnpairedLowSurrogate", {"in.u16", "out.u8"}, illegal_a, 255, "",
       "Illegal UTF-8 sequence at position 2 in source.\n", "A"},
      {"PairSplitAcrossBlocks", {"in.u16", "out.u8"}, letters_be + utf16be(U"\U0001F600b"), 0, "", "",
       letters_u8 + utf8(U"\U0001F600b")},
      {"HighSurrogateEndsBlockAndInput", {"in.u16", "out.u8"}, letters_be + "\xD8\x3D", 255, "",
       "EOF with incomplete UTF-8 sequence at position 8094 in source.\n", letters_u8},
      {"HighSurrogateEndsBlockLetterFollows", {"in.u16", "out.u8"}, letters_be + "\xD8\x3D" + a, 255, "",
       "Illegal UTF-8 sequence at position 8094 in source.\n", letters_u8},
      {"OddByteAfterFullBlock", {"in.u16", "out.u8"}, letters_be + a + "\x01", 255, "",
       "EOF with incomplete UTF-8 sequence at position 8096 in source.\n", letters_u8 + "A"},
      {"ThreeByteCharactersOverBlocks", {"in.u16", "out.u8"}, utf16be(three_byte_text()), 0, "", "",
       utf8(three_byte_text())},
      {"LeadingFeffIsACharacter", {"in.u16", "out.u8"}, std::string("\xFE\xFF\0A", 4), 0, "", "",
       "\xEF\xBB\xBF" "A"},
      {"OneOperandWritesStandardOutput", {"in.u16"}, utf16be(U"h\u00E9\u20AC"), 0, utf8(U"h\u00E9\u20AC"), "",
       std::nullopt},
      {"IllegalOnStandardOutput", {"in.u16"}, illegal_a, 255, "A",
       "Illegal UTF-8 sequence at position 2 in source.\n", std::nullopt},
      {"ThirdOperandIgnored", {"in.u16", "out.u8", "extra.u8"}, a, 0, "", "", "A"},
      {"NoOperandPrintsUsage", {}, a, 255, "Usage: ./some/dir/utf16to8 <filename.u16> [<filename.u8>].\n", "",
       std::nullopt, "in.u16", "./some/dir/utf16to8"},
      {"DashNamesAFile", {"-", "out.u8"}, a, 0, "", "", "A", "-"},
      {"MissingInputCreatesNoOutput", {"missing.u16", "out.u8"}, a, 255, "",
       "Error: cannot open missing.u16 for input.\n", std::nullopt},
      {"MissingInputKeepsExistingOutput", {"missing.u16", "keep.u8"}, a, 255, "",
       "Error: cannot open missing.u16 for input.\n", std::nullopt},
      {"UnopenableOutput", {"in.u16", "dir/none/out.u8"}, a, 255, "",
       "Error: cannot open dir/none/out.u8 for writing.\n", std::nullopt},
      {"DirectoryAsInput", {"dir", "out.u8"}, a, 255, "", "Error: cannot read dir.\n", ""},
      {"FullDeviceAsOutput", {"in.u16", "/dev/full"}, a, 255, "", "Error: cannot write to /dev/full.\n",
       std::nullopt},
      // Larger than any stdio buffer, so an fwrite itself fails; still one message.
      {"FullDeviceFailsMidway", {"in.u16", "/dev/full"}, repeat(a, 30000), 255, "",
       "Error: cannot write to /dev/full.\n", std::nullopt},
      {"IllegalThenFullDevice", {"in.u16", "/dev/full"}, illegal_a, 255, "",
       "Illegal UTF-8 sequence at position 2 in source.\nError: cannot write to /dev/full.\n", std::nullopt},
      {"FullDeviceAsStandardOutput", {"in.u16"}, a, 255, "", "Error: cannot write to standard output.\n",
       std::nullopt, "in.u16", "", true},
  };
  // clang-format on
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class Utf16to8Cli : public testing::TestWithParam<CliCase> {};

TEST_P(Utf16to8Cli, Run) {
  const CliCase& c = GetParam();
  ScratchDir dir;
  write_file(dir.file(c.input_name), c.input);
  write_file(dir.file("keep.u8"), "keep");
  std::filesystem::create_directory(dir.file("dir"));

  ProgramResult r;
  if (c.stdout_to_dev_full) {
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" > /dev/full", UTF16TO8_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = run_program("/bin/sh", args, "", {"LC_ALL=C.UTF-8"}, dir.path);
  } else {
    r = run_program(UTF16TO8_PATH, c.args, "", {"LC_ALL=C.UTF-8"}, dir.path, c.argv0);
  }

  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out) << hex_dump(r.out);
  EXPECT_EQ(r.err, c.err);

  std::set<std::string> expected_entries = {c.input_name, "keep.u8", "dir"};
  if (c.out_file) {
    expected_entries.insert("out.u8");
    std::string written = read_file(dir.file("out.u8"));
    EXPECT_EQ(written, *c.out_file) << "out.u8 holds " << written.size() << " bytes, expected " << c.out_file->size();
  }
  // No file is created or truncated but the named output.
  EXPECT_EQ(entries(dir.path), expected_entries);
  EXPECT_EQ(read_file(dir.file("keep.u8")), "keep");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("dir")));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Utf16to8Cli, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<CliCase>& p) { return std::string(p.param.name); });

}  // namespace

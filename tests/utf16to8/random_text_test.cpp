// SPDX-License-Identifier: MIT
// Random valid UTF-16BE texts, converted block by block, must match what
// Python's own "utf-16-be" decoder makes of them, byte for byte. The
// conversion runs in-process: the program around it is tested end to end
// on fixtures, and hundreds of process starts under the sanitizers are slow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "convert_stream.h"
#include "run_program.h"
#include "unicode_bytes.h"

namespace {

constexpr std::size_t block = convert_block_size;

// Relative weights of characters by UTF-8 length: 1, 2, 3 and 4 bytes (the
// last being surrogate pairs in UTF-16).
struct Mix {
  const char* name;
  unsigned weights[4];
};

const Mix mixes[] = {
    {"even", {1, 1, 1, 1}},
    {"ascii", {20, 0, 0, 1}},
    {"three_byte", {0, 0, 1, 0}},  // more output per block than the output buffer holds
    {"pairs", {1, 0, 1, 8}},       // pairs land across block boundaries
};

char32_t random_character(std::mt19937& rng, const Mix& mix, bool pair_fits) {
  std::discrete_distribution<int> length(std::begin(mix.weights), std::end(mix.weights));
  int kind = length(rng);
  if (kind == 3 && !pair_fits) kind = 0;
  switch (kind) {
    case 0:
      return std::uniform_int_distribution<char32_t>(0x00, 0x7F)(rng);
    case 1:
      return std::uniform_int_distribution<char32_t>(0x80, 0x7FF)(rng);
    case 2: {
      // U+0800..U+FFFF without the surrogates, which are no characters.
      char32_t c = std::uniform_int_distribution<char32_t>(0x800, 0xFFFF - 0x800)(rng);
      return c < 0xD800 ? c : c + 0x800;
    }
    default:
      return std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(rng);
  }
}

// A text of exactly `bytes` / 2 UTF-16 units.
std::u32string random_text(std::mt19937& rng, const Mix& mix, std::size_t bytes) {
  std::u32string text;
  for (std::size_t units = bytes / 2; units > 0;) {
    char32_t c = random_character(rng, mix, units >= 2);
    text += c;
    units -= c > 0xFFFF ? 2 : 1;
  }
  return text;
}

std::vector<std::size_t> sizes() {
  std::vector<std::size_t> s = {0, 2, 4, 6, 1000};
  for (std::size_t k = 1; k <= 3; ++k) {
    for (int d = -6; d <= 6; d += 2) s.push_back(k * block + static_cast<std::size_t>(d));
  }
  std::mt19937 rng(16);
  for (int i = 0; i < 4; ++i) s.push_back(2 * std::uniform_int_distribution<std::size_t>(1, 40000)(rng));
  return s;
}

std::size_t first_difference(const std::string& a, const std::string& b) {
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

TEST(RandomText, MatchesPythonDecoder) {
  ScratchDir dir;
  std::vector<std::string> names;
  unsigned seed = 1;
  for (const Mix& mix : mixes) {
    for (std::size_t size : sizes()) {
      std::mt19937 rng(seed++);
      std::string name = std::string(mix.name) + "_" + std::to_string(size);
      std::string bytes = utf16be(random_text(rng, mix, size));
      ASSERT_EQ(bytes.size(), size);
      write_file(dir.file(name + ".u16"), bytes);
      names.push_back(name);
    }
  }

  // One interpreter decodes every input; a malformed fixture makes it fail.
  std::vector<std::string> args = {"-c",
                                   "import sys\n"
                                   "for name in sys.argv[1:]:\n"
                                   "    with open(name + '.u16', 'rb') as f: text = f.read().decode('utf-16-be')\n"
                                   "    with open(name + '.py8', 'wb') as f: f.write(text.encode('utf-8'))\n"};
  args.insert(args.end(), names.begin(), names.end());
  ProgramResult py = run_program(PYTHON3, args, "", {"LC_ALL=C.UTF-8"}, dir.path);
  ASSERT_EQ(py.status, 0) << py.err;
  ASSERT_EQ(py.err, "");

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::FILE* in = std::fopen(dir.file(name + ".u16").c_str(), "rb");
    std::FILE* out = std::fopen(dir.file(name + ".u8").c_str(), "wb");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    ConvertOutcome outcome = convert_blocks(in, out);
    std::fclose(in);
    ASSERT_EQ(std::fclose(out), 0);
    EXPECT_EQ(outcome.status, ConvertStatus::complete);
    EXPECT_EQ(outcome.position, static_cast<std::int64_t>(read_file(dir.file(name + ".u16")).size()));
    std::string expected = read_file(dir.file(name + ".py8"));
    std::string actual = read_file(dir.file(name + ".u8"));
    EXPECT_TRUE(actual == expected) << "output of " << actual.size() << " bytes, expected " << expected.size()
                                    << ", first difference at byte " << first_difference(actual, expected);
  }
}

}  // namespace

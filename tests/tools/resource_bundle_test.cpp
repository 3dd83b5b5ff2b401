// SPDX-License-Identifier: MIT
// Layout rules of one compiled bundle, read back the way the library's
// loader reads them.
#include "resource_bundle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Compiles small bundles and reads the resulting block back through this view, which turns the
// format's offsets into keys, values and text units. compile() fills the view: body first, then
// the indexes, then the table offset, since unit() depends on indexes[1] and the table accessors
// on both. The tests then check key order, length prefixes, the sharing and order of texts, and
// the limit on their total size.
struct BundleView {
  std::string body;
  uint32_t indexes[7] = {};
  uint32_t table = 0;  // unit offset of the root table

  // indexes[1] counts 4-byte words from the start of the body, while n counts 2-byte units from
  // there.
  uint16_t unit(uint32_t n) const { return u16(indexes[1] * 4 + 2 * n); }
  uint16_t u16(size_t at) const {
    // Without the unsigned casts, a byte such as 0xAA would sign-extend and spoil the high half.
    return static_cast<uint16_t>(static_cast<unsigned char>(body[at]) | static_cast<unsigned char>(body[at + 1]) << 8);
  }
  uint32_t u32(size_t at) const { return u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16; }
  uint16_t count() const { return unit(table); }
  uint16_t key_offset(int i) const { return unit(table + 1 + static_cast<uint32_t>(i)); }
  uint16_t value(int i) const { return unit(table + 1 + count() + static_cast<uint32_t>(i)); }
  std::string key(int i) const { return std::string(body.c_str() + key_offset(i)); }
};

BundleView compile(const std::vector<BundleEntry>& entries) {
  BundleSource source{"root", 1, entries};
  std::string block, error;
  EXPECT_TRUE(build_resource_bundle(source, block, error)) << error;
  BundleView view;
  // Offsets in the block count from the end of its 32-byte header, so the header is dropped.
  view.body = block.substr(32);
  for (int i = 0; i < 7; ++i) view.indexes[i] = view.u32(4 + 4 * static_cast<size_t>(i));
  uint32_t root = view.u32(0);
  EXPECT_EQ(root >> 28, 5u) << "root must be a TABLE16";
  view.table = root & 0x0FFFFFFF;
  EXPECT_EQ(block.size(), 32 + view.indexes[2] * 4);
  return view;
}

TEST(ResourceBundle, KeysKeepSourceOrderWhileTheTableIsSortedByBytes) {
  BundleView view = compile({{"hi", u"x", 1}, {"bye", u"y", 2}, {"U_A", u"z", 3}, {"Wor", u"w", 4}});
  // The root word and seven indexes fill bytes 0 to 31. The keys take 3 + 4 + 4 + 4 = 15 bytes,
  // and one pad byte makes 16.
  EXPECT_EQ(view.body.substr(32, 16), std::string("hi\0bye\0U_A\0Wor\0\xaa", 16));
  EXPECT_EQ(view.indexes[1], (32u + 16u) / 4);
  ASSERT_EQ(view.count(), 4);
  EXPECT_EQ(view.indexes[4], 4u);
  const char* sorted[] = {"U_A", "Wor", "bye", "hi"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(view.key(i), sorted[i]);
}

// A first unit in DC00..DFFF is a length prefix; with any other, the text runs to its zero unit.
std::u16string read_text(const BundleView& view, uint16_t offset) {
  uint16_t first = view.unit(offset);
  if (first < 0xDC00 || first > 0xDFFF) {
    std::u16string text;
    for (uint32_t n = offset; view.unit(n) != 0; ++n) text += static_cast<char16_t>(view.unit(n));
    return text;
  }
  uint32_t length = 0, start = offset + 1;
  if (first <= 0xDFEE) {
    length = first - 0xDC00u;
  } else if (first < 0xDFFF) {
    // For 70000 units the prefix is DFF0, 4464: (1 << 16) | 4464.
    length = (static_cast<uint32_t>(first - 0xDFEF) << 16) | view.unit(offset + 1);
    start = offset + 2;
  } else {
    length = static_cast<uint32_t>(view.unit(offset + 1)) << 16 | view.unit(offset + 2);
    start = offset + 3;
  }
  std::u16string text;
  for (uint32_t n = start; n < start + length; ++n) text += static_cast<char16_t>(view.unit(n));
  EXPECT_EQ(view.unit(start + length), 0) << "explicit-length text still ends with a zero unit";
  return text;
}

TEST(ResourceBundle, LengthPrefixAboveFortyUnitsOrWhenTheTextNeedsOne) {
  struct PrefixCase {
    const char* key;
    std::u16string text;
    std::vector<uint16_t> prefix;  // empty: implicit length
  };
  // The last two are short but need a prefix: a leading DC00 would itself read as one, and an
  // inner zero would end the text early.
  const std::vector<PrefixCase> cases = {
      {"a40", std::u16string(40, u'a'), {}},
      {"b41", std::u16string(41, u'b'), {0xDC29}},
      {"c1006", std::u16string(1006, u'c'), {0xDFEE}},
      {"d1007", std::u16string(1007, u'd'), {0xDFEF, 1007}},
      {"e70000", std::u16string(70000, u'e'), {0xDFF0, 70000 - 0x10000}},
      {"f_trail", std::u16string(1, u'\xDC00'), {0xDC01}},
      {"g_nul", std::u16string(u"a\0b", 3), {0xDC03}},
  };
  std::vector<BundleEntry> entries;
  for (const PrefixCase& c : cases) entries.push_back({c.key, c.text, 1});
  BundleView view = compile(entries);
  ASSERT_EQ(view.count(), cases.size());
  for (int i = 0; i < view.count(); ++i) {
    // The case keys are already in byte order, so table index and case index agree.
    const PrefixCase& c = cases[static_cast<size_t>(i)];
    ASSERT_EQ(view.key(i), c.key);
    uint16_t offset = view.value(i);
    for (size_t p = 0; p < c.prefix.size(); ++p) {
      EXPECT_EQ(view.unit(offset + static_cast<uint32_t>(p)), c.prefix[p]) << c.key;
    }
    if (c.prefix.empty()) {
      EXPECT_EQ(view.unit(offset), c.text[0]) << c.key;
    }
    EXPECT_EQ(read_text(view, offset), c.text) << c.key;
  }
}

TEST(ResourceBundle, TextsStoredOnceShortestFirstEmptyAsUnitZero) {
  BundleView view = compile(
      {{"k1", u"ab", 1}, {"k2", u"bb", 2}, {"k3", u"a", 3}, {"k4", u"", 4}, {"k5", u"bb", 5}, {"k6", u"aa", 6}});
  EXPECT_EQ(view.unit(0), 0);
  // "a", then the length-2 texts: "bb" first (stored once for two keys), then "aa", "ab".
  const std::vector<uint16_t> expected_units = {0, u'a', 0, u'b', u'b', 0, u'a', u'a', 0, u'a', u'b', 0};
  for (size_t n = 0; n < expected_units.size(); ++n) {
    EXPECT_EQ(view.unit(static_cast<uint32_t>(n)), expected_units[n]) << n;
  }
  EXPECT_EQ(view.table, expected_units.size());
  // Offsets into the units above: "ab" at 9, "bb" at 3 for both k2 and k5, "a" at 1, the empty
  // text at 0, "aa" at 6.
  const uint16_t values[] = {9, 3, 1, 0, 3, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(view.value(i), values[i]) << view.key(i);
  // Units: 12 texts + 13 table units = 25, padded to an even count.
  EXPECT_EQ(view.unit(25), 0xAAAA);
  // 26 units of two bytes make 13 words.
  EXPECT_EQ(view.indexes[6], view.indexes[1] + 13);
}

TEST(ResourceBundle, RejectsTextsBeyondTheReachOfTableValues) {
  // The first text, with its two prefix units and closing zero, fills units 1 to 70003, so the
  // second would start at 70004, past what a 16-bit value holds.
  BundleSource source{"root", 1, {{"a", std::u16string(70000, u'a'), 1}, {"b", std::u16string(70001, u'b'), 2}}};
  std::string block, error;
  EXPECT_FALSE(build_resource_bundle(source, block, error));
  EXPECT_EQ(error, "texts exceed the 65536 units that table values can reach");
}

}  // namespace

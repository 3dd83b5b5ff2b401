// SPDX-License-Identifier: MIT
// A character cut by a block end, completed by a lane from the next block:
// the bytes that complete it are found on a copy of the decoder, and only
// when the decoder then holds nothing, since a lane goes on from those
// bytes as from a clean start; the decoder itself then takes them.
#include "lanes/held_character.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

namespace {

struct HeldCase {
  const char* encoding;
  std::string held;   // given to the decoder before the block
  std::string block;  // the block's bytes
  size_t end;         // bytes of the block that complete the character; 0: none
  std::u16string character;
};

const std::vector<HeldCase> held_cases = {
    {"UTF-8", "\xe3\x81", "\x82xyz", 1, u"\u3042"},
    {"UTF-8", "\xf0", "\x9f\x98\x80!", 3, u"\U0001F600"},
    {"UTF-8", "\xe3\x81", "xyz", 0, u""},  // not completed: invalid
    {"UTF-8", "\xe3", "\x81", 0, u""},     // not completed yet
    {"UTF-16LE", std::string("\x3d", 1), std::string("\xd8\x00\xde\x41\x00", 5), 3, u"\U0001F600"},
    {"Shift_JIS", "\x82", "\xa0\x41", 1, u"\u3042"},
    {"GB18030", "\x81\x30", "\x81\x30z", 2, u"\u0080"},
    // UTF-7 gives the character of "+AGE" at its E and keeps the E's last
    // bits for the next one: the decoder still holds a byte.
    {"UTF-7", "+AG", "E-x", 0, u""},
};

icu::LocalUConverterPointer holding(const HeldCase& c) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer decoder(ucnv_open(c.encoding, &status));
  EXPECT_TRUE(U_SUCCESS(status)) << c.encoding;
  if (U_FAILURE(status)) return decoder;
  UChar units[8];
  UChar* target = units;
  const char* source = c.held.data();
  ucnv_toUnicode(decoder.getAlias(), &target, units + 8, &source, source + c.held.size(), nullptr, false, &status);
  EXPECT_TRUE(U_SUCCESS(status) && target == units) << c.encoding << ": the held bytes gave units";
  EXPECT_GT(ucnv_toUCountPending(decoder.getAlias(), &status), 0) << c.encoding << ": it holds nothing";
  return decoder;
}

TEST(HeldCharacter, FoundOnlyWhereItEndsWithNothingHeld) {
  for (const HeldCase& c : held_cases) {
    SCOPED_TRACE(std::string(c.encoding) + " after " + std::to_string(c.held.size()) + " bytes");
    icu::LocalUConverterPointer decoder = holding(c);
    ASSERT_TRUE(decoder.isValid());
    UChar units[2];
    int32_t count = 0;
    const size_t end = held_character_end(decoder.getAlias(), c.block.data(), c.block.size(), units, count);
    EXPECT_EQ(end, c.end);
    if (end == 0) continue;
    EXPECT_EQ(std::u16string(units, units + count), c.character);
    // The decoder itself takes them, as its copy did.
    UChar taken[2];
    int32_t taken_count = 0;
    EXPECT_EQ(take_held_character(decoder.getAlias(), c.block.data(), end, taken, taken_count), U_ZERO_ERROR);
    EXPECT_EQ(std::u16string(taken, taken + taken_count), c.character);
    UErrorCode status = U_ZERO_ERROR;
    EXPECT_EQ(ucnv_toUCountPending(decoder.getAlias(), &status), 0);
  }
}

// Told to take bytes after which the decoder holds some, the decoder
// answers that the lane cannot go on.
TEST(HeldCharacter, TakingBytesThatLeaveSomeHeldIsRefused) {
  const HeldCase c{"UTF-7", "+AG", "E-x", 0, u""};
  icu::LocalUConverterPointer decoder = holding(c);
  ASSERT_TRUE(decoder.isValid());
  UChar units[2];
  int32_t count = 0;
  EXPECT_EQ(take_held_character(decoder.getAlias(), c.block.data(), 1, units, count), U_INVALID_STATE_ERROR);
  EXPECT_EQ(std::u16string(units, units + count), u"a");
}

}  // namespace

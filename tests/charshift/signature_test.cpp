// SPDX-License-Identifier: MIT
#include "stream/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using icu::UnicodeString;

namespace {

// Copies the first `count` offsets into a vector, so that one EXPECT_EQ compares them all. `count`
// must not exceed the array's length.
std::vector<int32_t> entries(const int32_t* offsets, int32_t count) { return {offsets, offsets + count}; }

TEST(RemoveSignature, DropsOnlyALeadingSignature) {
  UnicodeString text(u"\uFEFFa\uFEFFb");
  // One offset for each UTF-16 unit, here the UTF-8 byte positions: U+FEFF takes three bytes, so
  // "a" is at 3, the inner U+FEFF at 4 and "b" at 7. Dropping the first unit must drop its 0 too
  // and leave 3, 4, 7.
  int32_t offsets[5] = {0, 3, 4, 7, 99};
  SignatureMode mode = SignatureMode::remove;
  remove_signature(text, offsets, mode);
  EXPECT_TRUE(text == UnicodeString(u"a\uFEFFb"));
  EXPECT_EQ(entries(offsets, 3), (std::vector<int32_t>{3, 4, 7}));
  EXPECT_EQ(mode, SignatureMode::keep);

  // The text now begins with "a", so the inner U+FEFF must stay, and the mode still turns to keep.
  // This call also passes no offsets.
  mode = SignatureMode::remove;
  remove_signature(text, nullptr, mode);
  EXPECT_TRUE(text == UnicodeString(u"a\uFEFFb"));
  EXPECT_EQ(mode, SignatureMode::keep);

  UnicodeString empty;
  mode = SignatureMode::remove;
  remove_signature(empty, offsets, mode);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(mode, SignatureMode::keep);
}

// Owns its converter and closes it when destroyed; a copy would close it twice.
struct Encoder {
  explicit Encoder(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    converter = ucnv_open(name, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << name << ": " << u_errorName(status);
  }
  ~Encoder() { ucnv_close(converter); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Encodes in one flushing call without resetting first, so state left in the converter by
  // earlier calls can show in the bytes. Output beyond 64 bytes fails the status check.
  std::string encode(const UnicodeString& text) {
    char bytes[64];
    char* target = bytes;
    const UChar* source = text.getBuffer();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &target, bytes + sizeof bytes, &source, source + text.length(), nullptr, true, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return std::string(bytes, target);
  }
  UConverter* converter = nullptr;
};

struct AddCase {
  const char* encoding;
  bool added;
  std::string encoded;  // of the text "ab" after add_signature, probe included
};

// Strings holding NUL bytes give their length, as a bare literal would end at the first NUL.
// Literals are split after a hex escape because a following "a" would be read as another hex
// digit.
const AddCase add_cases[] = {
    {"UTF-8", true,
     "\xef\xbb\xbf"
     "ab"},
    {"UTF-16BE", true, std::string("\xfe\xff\0a\0b", 6)},
    {"UTF-16LE", true,
     std::string("\xff\xfe"
                 "a\0b\0",
                 6)},
    // Writes its own signature (in the platform's byte order): the probe must
    // leave no trace, so there is exactly one.
    {"UTF-16", false,
     std::string("\xff\xfe"
                 "a\0b\0",
                 6)},
    {"ISO-8859-1", false, "ab"},  // cannot encode U+FEFF
    {"US-ASCII", false, "ab"},
};

TEST(AddSignature, OnlyWhereTheEncoderCarriesOneAndWritesNoneOfItsOwn) {
  for (const AddCase& c : add_cases) {
    Encoder encoder(c.encoding);
    ASSERT_NE(encoder.converter, nullptr);
    UnicodeString text(u"ab");
    // The third slot is room for the shift: with a signature added, 5 and 6 move up by one and -1
    // takes the front, since no input byte produced that unit.
    int32_t offsets[3] = {5, 6, 99};
    add_signature(encoder.converter, text, offsets);
    if (c.added) {
      EXPECT_TRUE(text == UnicodeString(u"\uFEFFab")) << c.encoding;
      EXPECT_EQ(entries(offsets, 3), (std::vector<int32_t>{-1, 5, 6})) << c.encoding;
    } else {
      EXPECT_TRUE(text == UnicodeString(u"ab")) << c.encoding;
      EXPECT_EQ(entries(offsets, 2), (std::vector<int32_t>{5, 6})) << c.encoding;
    }
    // Uses the same converter that add_signature was given, so a trace of its probe would change
    // these bytes.
    EXPECT_EQ(encoder.encode(text), c.encoded) << c.encoding;
  }
}

TEST(AddSignature, NoSecondSignature) {
  Encoder encoder("UTF-8");
  UnicodeString text(u"\uFEFFa");
  add_signature(encoder.converter, text, nullptr);
  EXPECT_TRUE(text == UnicodeString(u"\uFEFFa"));

  UnicodeString empty;
  add_signature(encoder.converter, empty, nullptr);
  EXPECT_TRUE(empty == UnicodeString(u"\uFEFF"));
}

}  // namespace

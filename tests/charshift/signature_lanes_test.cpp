// SPDX-License-Identifier: MIT
// "UTF-16" and "UTF-32", which choose their byte order by a signature, go
// through the lanes of the fixed orders once the signature is settled. The
// order the lanes find must be the one ICU's converter then decodes and
// encodes by, whatever it has read; and the runs with the lanes and without
// them must agree on texts with and without signatures, signatures of either
// order, a signature cut by a block end, and a second one later on.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "differential.h"
#include "lanes/signature_order.h"

namespace {

const char* const signature_converters[] = {"UTF-16", "UTF-16,version=1", "UTF-16,version=2", "UTF-32"};

const char* fixed_name(LaneEncoding order) {
  switch (order) {
    case LaneEncoding::utf16be:
      return "UTF-16BE";
    case LaneEncoding::utf16le:
      return "UTF-16LE";
    case LaneEncoding::utf32be:
      return "UTF-32BE";
    case LaneEncoding::utf32le:
      return "UTF-32LE";
    default:
      return "?";
  }
}

icu::LocalUConverterPointer opened(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(name, &status));
  EXPECT_TRUE(U_SUCCESS(status)) << name;
  ucnv_setToUCallBack(converter.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return converter;
}

// What `decoder` makes of `bytes` (without flushing): its units, then a
// mark and its status.
std::u16string decoded(UConverter* decoder, const std::string& bytes) {
  UChar units[64];
  UChar* target = units;
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(decoder, &target, units + 64, &source, bytes.data() + bytes.size(), nullptr, false, &status);
  std::u16string text(units, target);
  text += u'|';
  for (const char* c = u_errorName(status); *c != '\0'; ++c) text += static_cast<char16_t>(*c);
  return text;
}

std::string bytes_of(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

// Starts of a text: signatures of either order, whole or cut, none, and
// characters whose first bytes look like a signature's.
const std::vector<std::string> utf16_starts = {
    "",
    bytes_of({0xFE}),
    bytes_of({0xFF}),
    bytes_of({0xFE, 0xFF}),
    bytes_of({0xFF, 0xFE}),
    bytes_of({0xFE, 0xFF, 0x00}),
    bytes_of({0xFF, 0xFE, 0x41}),
    bytes_of({0x00, 0x41}),
    bytes_of({0x41, 0x00}),
    bytes_of({0xFE, 0x00}),
    bytes_of({0xFF, 0xFE, 0xFF, 0xFE}),
    bytes_of({0xFE, 0xFF, 0xD8, 0x3D}),
};

const std::vector<std::string> utf32_starts = {
    "",
    bytes_of({0x00}),
    bytes_of({0x00, 0x00}),
    bytes_of({0x00, 0x00, 0xFE}),
    bytes_of({0x00, 0x00, 0xFE, 0xFF}),
    bytes_of({0xFF}),
    bytes_of({0xFF, 0xFE}),
    bytes_of({0xFF, 0xFE, 0x00}),
    bytes_of({0xFF, 0xFE, 0x00, 0x00}),
    bytes_of({0x00, 0x00, 0x00, 0x41}),
    bytes_of({0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00}),
    bytes_of({0xFF, 0xFE, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00}),
};

// What follows the start: text of one order or the other, a signature of
// either order, an unpaired surrogate.
const std::vector<std::string> continuations = {
    bytes_of({0x00, 0x61, 0x00, 0x62, 0x00, 0x00, 0x00, 0x63}),
    bytes_of({0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00, 0x00}),
    bytes_of({0xFE, 0xFF, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00}),
    bytes_of({0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x00, 0x41}),
    bytes_of({0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x00, 0x00, 0x41}),
    bytes_of({0x3D, 0xD8, 0x41, 0x00}),
};

// Wherever the decoder stands, an order found is the one it decodes by from
// there on, byte for byte and failure for failure; and it is found once a
// whole signature or a character has been read.
TEST(SignatureLanes, DecodingOrderIsTheOneTheDecoderFollows) {
  for (const char* name : signature_converters) {
    const bool utf32 = std::string(name) == "UTF-32";
    for (const std::string& start : utf32 ? utf32_starts : utf16_starts) {
      icu::LocalUConverterPointer decoder = opened(name);
      LaneEncoding family = LaneEncoding::utf8;
      ASSERT_TRUE(is_signature_converter(decoder.getAlias(), family)) << name;
      const std::u16string read = decoded(decoder.getAlias(), start);
      LaneEncoding order = family;
      const bool settled = settled_decoding_order(decoder.getAlias(), family, order);
      UErrorCode status = U_ZERO_ERROR;
      const bool holds_nothing = ucnv_toUCountPending(decoder.getAlias(), &status) == 0;
      const size_t width = utf32 ? 4 : 2;
      if (read.find(u"|U_ZERO_ERROR") != std::u16string::npos && holds_nothing && !start.empty() &&
          start.size() % width == 0) {
        EXPECT_TRUE(settled) << name << " after " << hex(start, 0, 16);
      }
      if (!settled) continue;
      for (const std::string& rest : continuations) {
        icu::LocalUConverterPointer fixed = opened(fixed_name(order));
        UErrorCode clone_status = U_ZERO_ERROR;
        icu::LocalUConverterPointer probe(ucnv_clone(decoder.getAlias(), &clone_status));
        ASSERT_TRUE(U_SUCCESS(clone_status));
        EXPECT_EQ(decoded(probe.getAlias(), rest), decoded(fixed.getAlias(), rest))
            << name << " after " << hex(start, 0, 16) << " taken as " << fixed_name(order) << ", then "
            << hex(rest, 0, 16);
      }
    }
  }
}

TEST(SignatureLanes, EncodingOrderOnceTheSignatureIsWritten) {
  struct Case {
    const char* name;
    LaneEncoding order;
  };
  // ICU writes "UTF-16" and "UTF-32" in the machine's order, and
  // "UTF-16,version=2" big-endian. (x86-64 is little-endian.)
  const Case cases[] = {{"UTF-16", LaneEncoding::utf16le},
                        {"UTF-16,version=1", LaneEncoding::utf16le},
                        {"UTF-16,version=2", LaneEncoding::utf16be},
                        {"UTF-32", LaneEncoding::utf32le}};
  for (const Case& c : cases) {
    icu::LocalUConverterPointer encoder = opened(c.name);
    LaneEncoding family = LaneEncoding::utf8;
    ASSERT_TRUE(is_signature_converter(encoder.getAlias(), family));
    LaneEncoding order = family;
    EXPECT_FALSE(settled_encoding_order(encoder.getAlias(), family, order)) << c.name << " fresh";
    const UChar text[] = {0x0078};
    const UChar* source = text;
    char bytes[16];
    char* target = bytes;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(encoder.getAlias(), &target, bytes + sizeof bytes, &source, text, nullptr, false, &status);
    EXPECT_FALSE(settled_encoding_order(encoder.getAlias(), family, order)) << c.name << " after nothing";
    ucnv_fromUnicode(encoder.getAlias(), &target, bytes + sizeof bytes, &source, text + 1, nullptr, false, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_TRUE(settled_encoding_order(encoder.getAlias(), family, order)) << c.name;
    EXPECT_EQ(order, c.order) << c.name;
    ucnv_resetFromUnicode(encoder.getAlias());
    EXPECT_FALSE(settled_encoding_order(encoder.getAlias(), family, order)) << c.name << " reset";
  }
}

// The fixed-order converters and the ",version=" variants of UTF-16BE/LE
// are not signature converters here.
TEST(SignatureLanes, OnlyTheSignatureConverters) {
  for (const char* name : {"UTF-16BE", "UTF-16LE", "UTF-32LE", "UTF-16BE,version=1", "UnicodeLittle", "UTF-8"}) {
    icu::LocalUConverterPointer converter = opened(name);
    LaneEncoding family = LaneEncoding::utf8;
    EXPECT_FALSE(is_signature_converter(converter.getAlias(), family)) << name;
  }
}

const std::vector<const LaneKernels*> tiers = every_simd_tier();

// `input` from `from` to `to` with the lanes and without them, at every
// block size of interest, each with one combination of error actions,
// fallback and signature mode, every combination coming round.
void compare_lanes(const std::string& input, const char* from, const char* to, size_t& combination) {
  const std::vector<int32_t> block_sizes = {1, 2, 3, 4, 5, 6, 7, 8, 4096, static_cast<int32_t>(input.size()) + 1};
  for (size_t b = 0; b < block_sizes.size(); ++b) {
    DifferentialSettings s = rotated_settings(combination++, from, to, "", block_sizes[b]);
    s.simd_tier = tiers[combination % tiers.size()];
    s.fast_lanes = true;
    const ComparableRun fast = differential_run(s, input);
    s.fast_lanes = false;
    const ComparableRun general = differential_run(s, input);
    const std::string mismatch = mismatch_report(s, input, "with lanes", fast, "without lanes", general);
    if (!mismatch.empty()) {
      ADD_FAILURE() << mismatch;
      return;
    }
  }
}

// A text with a line end, a supplementary character and U+FEFF inside,
// long enough to give the lanes whole blocks.
std::string sample(const char* fixed) {
  std::string text;
  for (int k = 0; k < 12; ++k) text += "Signature \xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 \xef\xbb\xbf text\r\n";
  return encoded(fixed, text);
}

TEST(SignatureLanes, DecodingWithAndWithoutLanes) {
  const std::string be = sample("UTF-16BE");
  const std::string le = sample("UTF-16LE");
  const std::string mark_be = bytes_of({0xFE, 0xFF});
  const std::string mark_le = bytes_of({0xFF, 0xFE});
  const std::vector<std::string> utf16_inputs = {
      be,
      mark_be + be,
      mark_le + le,
      mark_le + mark_le + le,       // the second one is a character
      mark_be + be + mark_le + le,  // a mark of the other order later on
      mark_le + le + be,            // the order swapped without a mark
      mark_le + le + "x",           // an odd length
      mark_le,
      mark_le.substr(0, 1),
      mark_be + bytes_of({0xDC, 0x00}) + be,  // an unpaired surrogate first
  };
  const std::string be32 = sample("UTF-32BE");
  const std::string le32 = sample("UTF-32LE");
  const std::string mark_be32 = bytes_of({0x00, 0x00, 0xFE, 0xFF});
  const std::string mark_le32 = bytes_of({0xFF, 0xFE, 0x00, 0x00});
  const std::vector<std::string> utf32_inputs = {
      be32,
      mark_be32 + be32,
      mark_le32 + le32,
      mark_le32 + mark_le32 + le32,
      mark_be32 + be32 + mark_le32 + le32,
      mark_le32 + le32 + be32,
      mark_le32 + le32 + "xy",
      mark_le32.substr(0, 3),
      mark_le32 + bytes_of({0x00, 0xD8, 0x00, 0x00}) + le32,
  };
  size_t combination = 0;
  for (const char* from : signature_converters) {
    const bool utf32 = std::string(from) == "UTF-32";
    for (const std::string& input : utf32 ? utf32_inputs : utf16_inputs) {
      for (const char* to : {"UTF-8", "UTF-16", "UTF-32BE", "UTF-16LE"}) compare_lanes(input, from, to, combination);
    }
  }
  for (const std::string& input : utf16_inputs) compare_lanes(input, "UTF-16", "windows-1252", combination);
}

TEST(SignatureLanes, EncodingWithAndWithoutLanes) {
  std::string text = sample("UTF-8");
  const std::vector<std::string> inputs = {text, "\xef\xbb\xbf" + text, text + "\xed\xa0\x80" + text, "x", ""};
  size_t combination = 0;
  for (const std::string& input : inputs) {
    for (const char* to : signature_converters) compare_lanes(input, "UTF-8", to, combination);
    compare_lanes(encoded("UTF-16LE", input), "UTF-16LE", "UTF-32", combination);
    compare_lanes(encoded("Shift_JIS", input), "Shift_JIS", "UTF-16", combination);
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// The direct transcoding kernels: hand-checked stops at the edges of
// validity, and on random inputs every SIMD tier this machine runs against
// the portable one and against ICU's converters of the same names, which
// must take exactly the prefix a kernel converts and refuse the character
// after it.
#include "kernels/lane_kernels.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernels/simd_tier.h"
#include "untested_tiers.h"

namespace {

using E = LaneEncoding;

const E all_encodings[] = {E::utf8, E::utf16be, E::utf16le, E::latin1, E::ascii, E::utf32be, E::utf32le};
constexpr int encoding_count = 7;

const char* icu_name(E e) {
  switch (e) {
    case E::utf8:
      return "UTF-8";
    case E::utf16be:
      return "UTF-16BE";
    case E::utf16le:
      return "UTF-16LE";
    case E::latin1:
      return "ISO-8859-1";
    case E::ascii:
      return "US-ASCII";
    case E::utf32be:
      return "UTF-32BE";
    case E::utf32le:
      return "UTF-32LE";
  }
  return "";
}

struct Result {
  size_t consumed;
  std::string output;
  bool operator==(const Result& other) const { return consumed == other.consumed && output == other.output; }
};

std::ostream& operator<<(std::ostream& out, const Result& r) {
  out << "consumed " << r.consumed << ", output";
  for (unsigned char b : r.output) out << ' ' << std::hex << static_cast<int>(b) << std::dec;
  return out;
}

template <typename Transcode>
Result run(Transcode transcode, E from, E to, const std::string& in, size_t capacity) {
  std::string out(capacity + 64, '\x5a');
  const LaneProgress p = transcode(from, to, in.data(), in.size(), &out[0], capacity);
  EXPECT_LE(p.produced, capacity);
  // Nothing past the capacity may be touched.
  for (size_t i = capacity; i < out.size(); ++i) {
    if (out[i] != '\x5a') {
      ADD_FAILURE() << "byte " << i << " written past the capacity of " << capacity;
      break;
    }
  }
  out.resize(p.produced);
  return {p.consumed, out};
}

// Every tier this build and this processor have, the portable one first.
const std::vector<const LaneKernels*> tiers = available_simd_tiers();
const LaneKernels& portable = *tiers.front();

Result on(const LaneKernels& kernels, E from, E to, const std::string& in, size_t capacity = 1 << 16) {
  return run(kernels.transcode, from, to, in, capacity);
}

struct Fixture {
  E from;
  E to;
  std::string input;
  size_t capacity;
  size_t consumed;
  std::string output;
};

TEST(LaneKernels, StopBeforeTheFirstSequenceTheyCannotProve) {
  const std::string a40(40, 'a');
  const std::vector<Fixture> fixtures = {
      // UTF-8: the first and last of each length, then what Unicode rules out.
      {E::utf8, E::utf16be, "a\xc2\x80\xdf\xbf", 99, 5, std::string("\0a\0\x80\x07\xff", 6)},
      {E::utf8, E::utf16le, "\xe0\xa0\x80\xef\xbf\xbf", 99, 6, std::string("\x00\x08\xff\xff", 4)},
      {E::utf8, E::utf16be, "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", 99, 8,
       std::string("\xd8\x00\xdc\x00\xdb\xff\xdf\xff", 8)},
      {E::utf8, E::utf16le, "ab\xc0\x80", 99, 2, std::string("a\0b\0", 4)},               // overlong NUL
      {E::utf8, E::utf16le, "ab\xc1\xbf", 99, 2, std::string("a\0b\0", 4)},               // overlong 7F
      {E::utf8, E::utf16le, "ab\xe0\x9f\xbf", 99, 2, std::string("a\0b\0", 4)},           // overlong 7FF
      {E::utf8, E::utf16le, "ab\xf0\x8f\xbf\xbf", 99, 2, std::string("a\0b\0", 4)},       // overlong FFFF
      {E::utf8, E::utf16le, "ab\xed\xa0\x80", 99, 2, std::string("a\0b\0", 4)},           // U+D800
      {E::utf8, E::utf16le, "ab\xed\xbf\xbf", 99, 2, std::string("a\0b\0", 4)},           // U+DFFF
      {E::utf8, E::utf8, "\xed\x9f\xbf\xee\x80\x80", 99, 6, "\xed\x9f\xbf\xee\x80\x80"},  // around them
      {E::utf8, E::utf16le, "ab\xf4\x90\x80\x80", 99, 2, std::string("a\0b\0", 4)},       // U+110000
      {E::utf8, E::utf8, "ab\xf5\x80\x80\x80", 99, 2, "ab"},
      {E::utf8, E::utf8, "ab\x80", 99, 2, "ab"},            // lone continuation
      {E::utf8, E::utf8, "ab\xe2\x82", 99, 2, "ab"},        // truncated at the end
      {E::utf8, E::utf8, "ab\xe2\x82x", 99, 2, "ab"},       // truncated inside
      {E::utf8, E::utf8, "ab\xf0\x9f\x98", 99, 2, "ab"},    // truncated four-byte
      {E::utf8, E::utf8, a40 + "\xff" + a40, 99, 40, a40},  // past a SIMD block
      // UTF-16: unpaired surrogates, a pair cut by the end, an odd byte.
      {E::utf16be, E::utf8, std::string("\0a\xd8\x3d\xde\x00", 6), 99, 6, "a\xf0\x9f\x98\x80"},
      {E::utf16be, E::utf8, std::string("\0a\xd8\x3d\0b", 6), 99, 2, "a"},
      {E::utf16le, E::utf8, std::string("a\0\x00\xdc", 4), 99, 2, "a"},
      {E::utf16le, E::utf8, std::string("a\0\x3d\xd8", 4), 99, 2, "a"},
      {E::utf16le, E::utf8, std::string("a\0b", 3), 99, 2, "a"},
      {E::utf16be, E::utf16le, std::string("\xff\xfe\0a", 4), 99, 4,
       std::string("\xfe\xff"
                   "a\0",
                   4)},
      // What a narrow destination cannot encode.
      {E::utf8, E::latin1, "a\xc3\xbf\xc4\x80", 99, 3, "a\xff"},
      {E::utf8, E::ascii, "a\x7f\xc2\x80", 99, 2, "a\x7f"},
      {E::latin1, E::ascii, "ab\xe9", 99, 2, "ab"},
      {E::ascii, E::utf8, "ab\x80", 99, 2, "ab"},
      {E::latin1, E::utf8, "\xe9t\xe9", 99, 3, "\xc3\xa9t\xc3\xa9"},
      // A full target stops before the character that does not fit.
      {E::latin1, E::utf8, "a\xe9", 2, 1, "a"},
      {E::utf8, E::utf16le, "abc", 5, 2, std::string("a\0b\0", 4)},
      {E::utf8, E::utf16be, "\xf0\x9f\x98\x80", 3, 0, ""},
      {E::utf16le, E::utf8, std::string("\xac\x20", 2), 2, 0, ""},
      {E::utf8, E::utf8, a40, 33, 33, a40.substr(0, 33)},
      {E::utf8, E::utf16le, a40, 0, 0, ""},
      // UTF-32: the last scalar values before each gap, then the gaps and a
      // unit cut short.
      {E::utf32be, E::utf8, std::string("\0\0\xd7\xff\0\0\xe0\0\0\x10\xff\xff", 12), 99, 12,
       "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf"},
      {E::utf32le, E::utf16be, std::string("a\0\0\0\0\xf6\x01\0", 8), 99, 8, std::string("\0a\xd8\x3d\xde\x00", 6)},
      {E::utf32be, E::utf8, std::string("\0\0\0a\0\0\xd8\0", 8), 99, 4, "a"},
      {E::utf32be, E::utf8, std::string("\0\0\0a\0\0\xdf\xff", 8), 99, 4, "a"},
      {E::utf32le, E::utf8, std::string("a\0\0\0\0\0\x11\0", 8), 99, 4, "a"},
      {E::utf32le, E::utf8, std::string("a\0\0\0\xff\xff\xff\xff", 8), 99, 4, "a"},
      {E::utf32le, E::utf16le, std::string("a\0\0\0b\0\0", 7), 99, 4, std::string("a\0", 2)},
      {E::utf32be, E::utf32le, std::string("\0\x10\xff\xff\0\0\0", 7), 99, 4, std::string("\xff\xff\x10\0", 4)},
      {E::utf32le, E::latin1, std::string("\xff\0\0\0\0\x01\0\0", 8), 99, 4, "\xff"},
      {E::utf32be, E::ascii, std::string("\0\0\0\x7f\0\0\0\x80", 8), 99, 4, "\x7f"},
      // UTF-16 and UTF-8 into UTF-32: a lone surrogate stops them.
      {E::utf16le, E::utf32be, std::string("a\0\x3d\xd8", 4), 99, 2, std::string("\0\0\0a", 4)},
      {E::utf8, E::utf32le, "\xf0\x9f\x98\x80\xed\xa0\x80", 99, 4, std::string("\0\xf6\x01\0", 4)},
      {E::latin1, E::utf32be, "\xe9", 3, 0, ""},
      {E::utf32le, E::utf8, std::string("\0\xf6\x01\0", 4), 3, 0, ""},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(std::string(icu_name(f.from)) + " to " + icu_name(f.to) + ", input of " +
                 std::to_string(f.input.size()) + " bytes, capacity " + std::to_string(f.capacity));
    for (const LaneKernels* kernels : tiers) {
      EXPECT_EQ(on(*kernels, f.from, f.to, f.input, f.capacity), (Result{f.consumed, f.output})) << kernels->name;
    }
  }
}

// ICU's view of `in` converted from `from` to `to` with every callback
// stopping: whether all of it converts, flushed, and to what.
bool icu_converts(E from, E to, const std::string& in, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* decoder = ucnv_open(icu_name(from), &status);
  UConverter* encoder = ucnv_open(icu_name(to), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  ucnv_setToUCallBack(decoder, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(encoder, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::u16string text(in.size() + 1, u'\0');
  UChar* target = &text[0];
  const char* source = in.data();
  ucnv_toUnicode(decoder, &target, target + text.size(), &source, in.data() + in.size(), nullptr, true, &status);
  bool ok = U_SUCCESS(status);
  text.resize(static_cast<size_t>(target - &text[0]));
  out.assign(text.size() * 4 + 4, '\0');
  char* bytes = &out[0];
  const UChar* units = text.data();
  ucnv_fromUnicode(encoder, &bytes, bytes + out.size(), &units, units + text.size(), nullptr, true, &status);
  ok = ok && U_SUCCESS(status);
  out.resize(static_cast<size_t>(bytes - &out[0]));
  ucnv_close(encoder);
  ucnv_close(decoder);
  return ok;
}

// The length of the next character of `in` for ICU's decoder, which decodes
// it without failing: 0 when ICU fails on it or has to wait for more bytes.
size_t icu_next_character(E from, const std::string& in) {
  for (size_t length = 1; length <= 4 && length <= in.size(); ++length) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* decoder = ucnv_open(icu_name(from), &status);
    ucnv_setToUCallBack(decoder, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    UChar units[8];
    UChar* target = units;
    const char* source = in.data();
    ucnv_toUnicode(decoder, &target, units + 8, &source, in.data() + length, nullptr, false, &status);
    const bool failed = U_FAILURE(status);
    ucnv_close(decoder);
    if (failed) return 0;
    if (target != units) return length;
  }
  return 0;
}

// Random text in the source encoding: ASCII runs long and short, valid
// characters from every length class, and bytes that break the rules.
std::string random_input(std::mt19937& rng, E from) {
  static const uint32_t samples[] = {0x41,    0x7f,    0x80,     0xe9,   0xff,   0x100,  0x3b1,  0x7ff,
                                     0x800,   0x4e2d,  0xd7ff,   0xe000, 0xfeff, 0xfffd, 0xffff, 0x10000,
                                     0x1f600, 0xfffff, 0x10ffff, 0x2028, 0x85,   0x0a,   0x0d,   0x301};
  static const char* const junk[] = {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80", "\xff",    "\xe2\x82",
                                     "\xd8\x00", "\xdc\x00",     "\x00\xd8",         "\xf8", "\xfe\xff"};
  // UTF-32 units that are no character in either byte order, or only in
  // one (read as the other they are past U+10FFFF).
  static const std::string junk32[] = {std::string("\0\0\xd8\0", 4), std::string("\0\xdf\xff\0", 4),
                                       std::string("\0\x11\0\0", 4), std::string("\xff\xff\xff\xff", 4),
                                       std::string("\0\0\x10\0", 4), std::string("\x80\0\0\0", 4)};
  std::uniform_int_distribution<int> pick(0, 99);
  icu::UnicodeString text;
  std::string bytes;
  auto flush_text = [&]() {
    if (text.isEmpty()) return;
    std::string encoded;
    if (from == E::utf8) {
      text.toUTF8String(encoded);
    } else {
      UErrorCode status = U_ZERO_ERROR;
      UConverter* encoder = ucnv_open(icu_name(from), &status);
      ucnv_setFromUCallBack(encoder, UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
      encoded.assign(static_cast<size_t>(text.length()) * 4 + 4, '\0');
      const int32_t n = ucnv_fromUChars(encoder, &encoded[0], static_cast<int32_t>(encoded.size()), text.getBuffer(),
                                        text.length(), &status);
      encoded.resize(U_SUCCESS(status) ? static_cast<size_t>(n) : 0);
      ucnv_close(encoder);
    }
    bytes += encoded;
    text.remove();
  };
  const int pieces = 1 + pick(rng) % 12;
  for (int p = 0; p < pieces; ++p) {
    const int kind = pick(rng);
    if (kind < 35) {
      const int length = pick(rng) < 50 ? pick(rng) % 8 : 16 + pick(rng) * 2;
      for (int i = 0; i < length; ++i) text.append(static_cast<UChar>(0x20 + (i * 7 + kind) % 0x5f));
    } else if (kind < 85) {
      const int count = 1 + pick(rng) % 6;
      for (int i = 0; i < count; ++i) text.append(static_cast<UChar32>(samples[pick(rng) % 24]));
    } else {
      flush_text();
      const bool utf32 = from == E::utf32be || from == E::utf32le;
      bytes += utf32 && pick(rng) < 70 ? junk32[pick(rng) % 6] : junk[pick(rng) % 11];
    }
  }
  flush_text();
  return bytes;
}

// The maximal runs of ASCII bytes of at least `shortest` in the first `valid`
// bytes of `in`, as "start+length" words.
std::string ascii_runs(const std::string& in, size_t valid, size_t shortest) {
  std::string runs;
  size_t start = 0;
  for (size_t i = 0; i <= valid; ++i) {
    if (i == valid || static_cast<unsigned char>(in[i]) >= 0x80) {
      if (i - start >= shortest) runs += std::to_string(start) + "+" + std::to_string(i - start) + " ";
      start = i + 1;
    }
  }
  return runs;
}

// The validator of a tier, and the runs it notes on the way.
template <typename Scan>
std::string scanned(Scan scan, const std::string& in, size_t shortest, size_t& valid) {
  AsciiRuns runs;
  runs.shortest = shortest;
  valid = scan(in.data(), in.size(), runs);
  std::string noted;
  for (size_t k = 0; k < runs.count && k < AsciiRuns::capacity; ++k)
    noted += std::to_string(runs.runs[k].start) + "+" + std::to_string(runs.runs[k].length) + " ";
  return noted;
}

void check_scan(const std::string& in, size_t valid) {
  for (size_t shortest : {32, 33, 64, 100}) {
    SCOPED_TRACE("shortest run " + std::to_string(shortest));
    const std::string expected = ascii_runs(in, valid, shortest);
    for (const LaneKernels* kernels : tiers) {
      size_t scanned_valid = 0;
      ASSERT_EQ(scanned(kernels->scan_utf8, in, shortest, scanned_valid), expected) << kernels->name;
      ASSERT_EQ(scanned_valid, valid) << kernels->name;
    }
  }
}

// Every tier converts `in` as the portable one does, ICU converts the prefix
// they take to the same bytes, and the character after it is one ICU fails or waits on, one
// the destination cannot take, or one that does not fit. Returns whether
// the kernels stopped before the end.
bool agrees_with_icu(E from, E to, const std::string& in, size_t capacity) {
  const Result fast = on(portable, from, to, in, capacity);
  for (const LaneKernels* kernels : tiers) {
    EXPECT_EQ(on(*kernels, from, to, in, capacity), fast) << kernels->name;
  }
  std::string expected;
  EXPECT_TRUE(icu_converts(from, to, in.substr(0, fast.consumed), expected));
  EXPECT_EQ(fast.output, expected);
  if (fast.consumed == in.size()) return false;
  const std::string rest = in.substr(fast.consumed);
  const size_t next = icu_next_character(from, rest);
  if (next == 0) return true;
  std::string next_output;
  // (ICU's callbacks, even the stopping one, drop a default-ignorable
  // character the destination lacks, such as U+FEFF in US-ASCII; that is
  // no conversion as it is.)
  if (icu_converts(from, to, rest.substr(0, next), next_output) && !next_output.empty()) {
    EXPECT_GT(fast.output.size() + next_output.size(), capacity)
        << "stopped before a convertible character: " << Result{next, next_output} << " in " << Result{0, rest};
  }
  return true;
}

TEST(LaneKernels, RandomInputsAgreeWithIcuAndAcrossTiers) {
  std::mt19937 rng(20261216);
  int stopped_before_end = 0;
  for (int round = 0; round < 6000; ++round) {
    const E from = all_encodings[round % encoding_count];
    const E to = all_encodings[(round / encoding_count) % encoding_count];
    const std::string in = random_input(rng, from);
    const size_t capacity = round % 3 == 0 ? rng() % 64 : in.size() * 4;
    SCOPED_TRACE(std::string(icu_name(from)) + " to " + icu_name(to) + ", round " + std::to_string(round));
    stopped_before_end += agrees_with_icu(from, to, in, capacity);
    if (HasFailure()) return;
  }
  EXPECT_GT(stopped_before_end, 2000);
}

std::string encoded(const icu::UnicodeString& text, E e) {
  std::string bytes;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* encoder = ucnv_open(icu_name(e), &status);
  bytes.assign(static_cast<size_t>(text.length()) * 4 + 4, '\0');
  const int32_t n =
      ucnv_fromUChars(encoder, &bytes[0], static_cast<int32_t>(bytes.size()), text.getBuffer(), text.length(), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  bytes.resize(static_cast<size_t>(n));
  ucnv_close(encoder);
  return bytes;
}

// The vector kernels between UTF-8, UTF-16 and UTF-32 take 16 bytes or units at a time: long
// texts of each mix of sequence lengths, with a break of the rules, a
// character of another length or the end of the room at every offset of
// several vectors.
TEST(LaneKernels, UnicodeEncodingsAtEveryOffsetOfAVector) {
  const std::vector<std::u16string> texts = {
      u"plain ASCII text, long enough to fill several vectors of sixteen bytes",
      u"Καλημέρα κόσμε, Доброе утро, café crème à la française, ǅemal, Ĳssel",
      u"日本語のテキスト、かなと漢字、한국어 텍스트, ﬁ ﬂ ①②③ ½ ＡＢＣ ｶﾀｶﾅ",
      u"a\u00e9\u4e2d\U0001F600b\u03b1\uFFFD\uD7FF\uE000\uFFFF\U0010FFFF c \u0800\u07FF\u0080\u007F",
  };
  const std::vector<std::string> breaks8 = {"\xc0\x80",
                                            "\xc1\xbf",
                                            "\xe0\x9f\xbf",
                                            "\xed\xa0\x80",
                                            "\xed\xbf\xbf",
                                            "\xf4\x90\x80\x80",
                                            "\xf0\x8f\xbf\xbf",
                                            "\x80",
                                            "\xbf",
                                            "\xe2\x82",
                                            "\xf0\x9f\x98",
                                            "\xc3",
                                            "\xf5",
                                            "\xff",
                                            "\xf0\x9f\x98\x80",
                                            "\xe2\x82\xac",
                                            "\xc3\xa9"};
  const std::vector<std::string> breaks16 = {
      std::string("\xd8\x00", 2),         std::string("\xdc\x00", 2), std::string("\xdb\xff\xdb\xff", 4),
      std::string("\xd8\x3d\xde\x00", 4), std::string("\x00", 1),     std::string("\x20\xac", 2)};
  // Big-endian units; the little-endian inputs get them in their order.
  const std::vector<std::string> breaks32 = {std::string("\0\0\xd8\0", 4),  std::string("\0\0\xdf\xff", 4),
                                             std::string("\0\x11\0\0", 4),  std::string("\xff\xff\xff\xff", 4),
                                             std::string("\0\0\0", 3),      std::string("\0\x01\xf6\0", 4),
                                             std::string("\0\0\x20\xac", 4)};
  const E pairs[][2] = {{E::utf8, E::utf16le},    {E::utf8, E::utf16be},    {E::utf16be, E::utf8},
                        {E::utf16le, E::utf8},    {E::utf32le, E::utf8},    {E::utf32be, E::utf8},
                        {E::utf8, E::utf32le},    {E::utf16le, E::utf32be}, {E::utf32be, E::utf16le},
                        {E::utf32le, E::utf32be}, {E::utf16be, E::utf32le}};
  int stopped = 0;
  for (const auto& pair : pairs) {
    const E from = pair[0];
    const E to = pair[1];
    for (const std::u16string& t : texts) {
      icu::UnicodeString text(t.data(), static_cast<int32_t>(t.size()));
      text.append(text).append(text);
      const std::string base = encoded(text, from);
      std::string full_output;
      ASSERT_TRUE(icu_converts(from, to, base, full_output));
      for (const LaneKernels* kernels : tiers) {
        ASSERT_EQ(on(*kernels, from, to, base), (Result{base.size(), full_output})) << kernels->name;
      }
      for (size_t offset = 0; offset < 136; ++offset) {
        SCOPED_TRACE(std::string(icu_name(from)) + " to " + icu_name(to) + ", offset " + std::to_string(offset));
        const bool utf32 = from == E::utf32be || from == E::utf32le;
        for (const std::string& b : from == E::utf8 ? breaks8 : utf32 ? breaks32 : breaks16) {
          std::string broken = base;
          if (from == E::utf16le || from == E::utf32le) {
            // The same units in the other byte order.
            std::string swapped = b;
            const size_t width = utf32 ? 4 : 2;
            for (size_t k = 0; k + width <= swapped.size(); k += width) {
              std::reverse(swapped.begin() + static_cast<std::ptrdiff_t>(k),
                           swapped.begin() + static_cast<std::ptrdiff_t>(k + width));
            }
            broken.insert(offset, swapped);
          } else {
            broken.insert(offset, b);
          }
          stopped += agrees_with_icu(from, to, broken, 1 << 16);
          if (from == E::utf8) {
            // The validator stops where the conversion to UTF-16 does.
            const size_t valid = on(portable, from, E::utf16le, broken).consumed;
            for (const LaneKernels* kernels : tiers) {
              ASSERT_EQ(kernels->valid_utf8_prefix(broken.data(), broken.size()), valid) << kernels->name;
            }
            check_scan(broken, valid);
          }
        }
        // The room ending at every offset.
        stopped += agrees_with_icu(from, to, base, offset);
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(stopped, 1000);
}

// Every Latin-1 byte at every offset of the 16-byte blocks, ASCII and not
// mixed in every proportion.
TEST(LaneKernels, Latin1ToUtf8MatchesIcu) {
  std::mt19937 rng(1);
  for (int round = 0; round < 200; ++round) {
    std::string in(static_cast<size_t>(round % 50 + 1) * 7, '\0');
    for (char& b : in)
      b = static_cast<char>(static_cast<int>(rng() % 100) < round / 2 ? 0x80 + rng() % 128 : rng() % 128);
    std::string expected;
    ASSERT_TRUE(icu_converts(E::latin1, E::utf8, in, expected));
    for (const LaneKernels* kernels : tiers) {
      ASSERT_EQ(on(*kernels, E::latin1, E::utf8, in), (Result{in.size(), expected})) << kernels->name;
    }
  }
}

TEST(LaneKernels, ValidUtf8PrefixAndAsciiRuns) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const std::string in = random_input(rng, E::utf8);
    const size_t valid = on(portable, E::utf8, E::utf8, in).consumed;
    for (const LaneKernels* kernels : tiers) {
      ASSERT_EQ(kernels->valid_utf8_prefix(in.data(), in.size()), valid) << kernels->name;
    }
    check_scan(in, valid);
    size_t ascii = 0;
    while (ascii < in.size() && static_cast<unsigned char>(in[ascii]) < 0x80) ++ascii;
    for (const LaneKernels* kernels : tiers) ASSERT_EQ(kernels->ascii_prefix(in.data(), in.size()), ascii);
    for (size_t shortest : {1, 7, 16, 64}) {
      size_t start = 0;
      size_t run = 0;
      for (size_t i = 0; i <= in.size(); ++i) {
        if (i == in.size() || static_cast<unsigned char>(in[i]) >= 0x80) {
          if (i - start >= shortest) {
            run = i - start;
            break;
          }
          start = i + 1;
        }
      }
      if (run == 0) start = in.size();
      for (const LaneKernels* kernels : tiers) {
        size_t found_run = 99;
        ASSERT_EQ(kernels->find_ascii_run(in.data(), in.size(), shortest, found_run), start)
            << kernels->name << " " << shortest;
        ASSERT_EQ(found_run, run);
      }
    }
  }
}

// ICU keeps an incomplete sequence for the bytes to come exactly when it is
// a proper prefix of a valid one; the normalisation lane relies on it.
TEST(LaneKernels, IncompleteUtf8SequencesAreTheOnesIcuWaitsFor) {
  const unsigned char edges[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf,
                                 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
  std::vector<std::string> cases;
  for (int b0 = 0; b0 < 256; ++b0) {
    cases.push_back(std::string(1, static_cast<char>(b0)));
    for (int b1 = 0; b1 < 256; ++b1) cases.push_back(std::string{static_cast<char>(b0), static_cast<char>(b1)});
  }
  for (unsigned char b0 : edges) {
    for (unsigned char b1 : edges) {
      for (unsigned char b2 : edges) cases.push_back(std::string{char(b0), char(b1), char(b2)});
    }
  }
  int incomplete = 0;
  for (const std::string& bytes : cases) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* decoder = ucnv_open("UTF-8", &status);
    ucnv_setToUCallBack(decoder, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    UChar units[8];
    UChar* target = units;
    const char* source = bytes.data();
    ucnv_toUnicode(decoder, &target, units + 8, &source, bytes.data() + bytes.size(), nullptr, false, &status);
    const bool waits = U_SUCCESS(status) && target == units &&
                       ucnv_toUCountPending(decoder, &status) == static_cast<int32_t>(bytes.size());
    ucnv_close(decoder);
    for (const LaneKernels* kernels : tiers) {
      ASSERT_EQ(kernels->incomplete_utf8_sequence(bytes.data(), bytes.size()), waits)
          << kernels->name << " " << std::hex << int((unsigned char)bytes[0]);
    }
    incomplete += waits;
  }
  EXPECT_GT(incomplete, 100);
}

// Every tier the processor runs, up to CHARSHIFT_SIMD's cap, is there to be
// tested, and the process uses the best of them unless told otherwise.
TEST(LaneKernels, EveryTierTheProcessorRunsIsBuiltAndTheBestIsChosen) {
  ASSERT_EQ(portable.tier, SimdTier::portable);
#if defined(__x86_64__)
  const SimdTier cap = simd_tier_cap(std::getenv("CHARSHIFT_SIMD"));
  const auto expect_tier = [&](SimdTier tier, bool processor_has) {
    EXPECT_EQ(simd_tier_kernels(tier) != nullptr, processor_has && tier <= cap) << simd_tier_name(tier);
  };
  // SSE2 is part of x86-64; the others are there when the processor says so.
  __builtin_cpu_init();
  const bool bmi = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  expect_tier(SimdTier::sse2, true);
  expect_tier(SimdTier::ssse3, __builtin_cpu_supports("ssse3"));
  expect_tier(SimdTier::avx2, __builtin_cpu_supports("avx2") && bmi);
  expect_tier(SimdTier::avx512, __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                    __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                                    bmi);
#endif
  EXPECT_EQ(&lane_kernels(), tiers.back());
  for (const LaneKernels* kernels : tiers) {
    ASSERT_TRUE(force_simd_tier(kernels->tier));
    EXPECT_EQ(&lane_kernels(), kernels);
  }
  ASSERT_TRUE(force_simd_tier(tiers.back()->tier));
}

// CHARSHIFT_SIMD names the highest tier; anything else leaves them all.
TEST(LaneKernels, CharshiftSimdNamesTheHighestTier) {
  const struct {
    const char* setting;
    SimdTier cap;
  } cases[] = {{"portable", SimdTier::portable}, {"sse2", SimdTier::sse2},     {"ssse3", SimdTier::ssse3},
               {"avx2", SimdTier::avx2},         {"avx512", SimdTier::avx512}, {nullptr, SimdTier::avx512},
               {"", SimdTier::avx512},           {"AVX2", SimdTier::avx512},   {"avx", SimdTier::avx512},
               {"avx2 ", SimdTier::avx512},      {"0", SimdTier::avx512}};
  for (const auto& c : cases) {
    EXPECT_EQ(simd_tier_cap(c.setting), c.cap) << (c.setting != nullptr ? c.setting : "(unset)");
  }
  for (size_t k = 0; k < simd_tier_count; ++k) {
    const auto tier = static_cast<SimdTier>(k);
    EXPECT_EQ(simd_tier_cap(simd_tier_name(tier)), tier);
  }
}

// A green run names the tiers it could not hold to the portable one.
TEST(LaneKernels, TiersNotTestedHereAreNamed) {
  const std::string untested = untested_simd_tiers();
  if (!untested.empty()) GTEST_SKIP() << "SIMD tiers not tested on this machine: " << untested;
}

}  // namespace

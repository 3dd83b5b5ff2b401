// SPDX-License-Identifier: MIT
// The lanes of the shifting EBCDIC code pages change nothing a user can
// observe, for every converter of the installed ICU of that kind (asked of
// ICU at run time, not listed here). Each one decodes to UTF-8 and UTF-16LE
// (and to UTF-8 through NFKD and NFC), and encodes from UTF-8 and UTF-16BE,
// with the lanes and without them:
// text of single-byte characters and shift-out stretches of pairs, with
// doubled and empty shifts, pairs in the wrong state, invalid pairs and
// bytes, pairs cut by a shift, a lone shift-out or lead byte at the end,
// characters the page lacks or has only as a fallback and invalid UTF-8;
// at every block size from 1 to 8 (which cut pairs and shifts everywhere)
// and larger, with every error action in each direction and the fallback
// switch on and off. The output bytes, every failure and the result must
// be the same. The lanes run on each SIMD tier in turn.
//
// Also: the lane takes the whole of a clean block of each page; the probes
// of the shift state read what ICU's converters hold after the shifts, the
// characters and the callbacks; threads that learn the tables at once
// convert alike (a suite of the ThreadSanitizer runs).
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "differential.h"
#include "lanes/code_page_tables.h"
#include "lanes/ebcdic_shift_tables.h"
#include "lanes/fast_lanes.h"

namespace {

// Every block may learn a table here, however small the input.
const bool learn_at_once = (set_code_page_learning_threshold(0), true);

const std::vector<const LaneKernels*> tiers = every_simd_tier();

std::vector<std::string> shifting_converters() {
  std::vector<std::string> names;
  for (int32_t k = 0; k < ucnv_countAvailable(); ++k) {
    const char* name = ucnv_getAvailableName(k);
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(name, &status));
    if (U_SUCCESS(status) && ucnv_getType(converter.getAlias()) == UCNV_EBCDIC_STATEFUL) names.emplace_back(name);
  }
  return names;
}

icu::LocalUConverterPointer stopping_converter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(name.c_str(), &status));
  ucnv_setToUCallBack(converter.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter.getAlias(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << name << ": " << u_errorName(status);
  return converter;
}

// How many units `converter` decodes `bytes` to from a fresh start with
// nothing held after them; -1 when it fails or holds any.
int32_t clean_units(UConverter* converter, const std::string& bytes) {
  ucnv_resetToUnicode(converter);
  UChar units[8];
  UChar* target = units;
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(converter, &target, units + 8, &source, source + bytes.size(), nullptr, false, &status);
  if (U_FAILURE(status) || ucnv_toUCountPending(converter, &status) != 0 || U_FAILURE(status)) return -1;
  return static_cast<int32_t>(target - units);
}

// The bytes `converter` writes for `c` from a fresh start, flushed; empty
// when it fails.
std::string encoding_of(UConverter* converter, UChar32 c) {
  ucnv_resetFromUnicode(converter);
  UChar units[2];
  int32_t length = 0;
  U16_APPEND_UNSAFE(units, length, c);
  char bytes[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(converter, bytes, sizeof bytes, units, length, &status);
  return U_SUCCESS(status) ? std::string(bytes, static_cast<size_t>(n)) : std::string();
}

std::string utf8_of(UChar32 c) {
  char bytes[4];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  return std::string(bytes, static_cast<size_t>(length));
}

// What a page is made of, found with a converter that stops at anything.
struct Pieces {
  std::vector<std::string> singles;      // bytes that are characters in the single-byte state
  std::vector<std::string> pairs;        // pairs that are characters in the two-byte state
  std::vector<std::string> bad_singles;  // bytes that are none in the single-byte state
  std::vector<std::string> bad_pairs;    // pairs that are none in the two-byte state
  std::vector<std::string> narrow;       // characters of the single-byte state, as UTF-8
  std::vector<std::string> wide;         // characters of the two-byte state, as UTF-8
  std::vector<std::string> lacking;      // characters it lacks without fallbacks, as UTF-8
  std::string line_feed;                 // the byte of U+000A
};

Pieces pieces_of(const std::string& name) {
  Pieces p;
  icu::LocalUConverterPointer converter = stopping_converter(name);
  UConverter* const c = converter.getAlias();
  for (int b = 0; b < 256; ++b) {
    if (b == 0x0E || b == 0x0F) continue;
    const std::string byte(1, static_cast<char>(b));
    (clean_units(c, byte) == 1 ? p.singles : p.bad_singles).push_back(byte);
    UChar unit = 0;
    UErrorCode status = U_ZERO_ERROR;
    if (ucnv_toUChars(c, &unit, 1, byte.data(), 1, &status) == 1 && U_SUCCESS(status) && unit == 0x0A) {
      p.line_feed = byte;
    }
  }
  // Every lead byte with a spread of trail bytes.
  for (int lead = 0x40; lead < 0x100; ++lead) {
    for (int trail = (lead * 7) % 13; trail < 0x100; trail += 13) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      (clean_units(c, "\x0e" + pair) == 1 ? p.pairs : p.bad_pairs).push_back(pair);
    }
  }
  for (UChar32 k = 0x20; k < 0x10000; k += (k < 0x800 ? 1 : 7)) {
    if (U_IS_SURROGATE(k)) continue;
    const std::string bytes = encoding_of(c, k);
    if (bytes.size() == 1) {
      p.narrow.push_back(utf8_of(k));
    } else if (bytes.size() == 4 && bytes[0] == '\x0e' && bytes[3] == '\x0f') {
      p.wide.push_back(utf8_of(k));
    } else if (bytes.empty() && p.lacking.size() < 400) {
      p.lacking.push_back(utf8_of(k));
    }
  }
  return p;
}

template <typename T>
const T& pick(std::mt19937& random, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
}

// Text of the page: mostly characters of the state it is in, a shift now
// and then; with `junk`, now and then a doubled or empty shift, a pair in
// the single-byte state, an invalid byte or pair, or a pair cut by a shift.
std::string page_text(const Pieces& p, uint32_t seed, size_t length, bool junk) {
  std::mt19937 random(seed);
  std::string text;
  bool double_byte = false;
  while (text.size() < length) {
    const auto roll = static_cast<unsigned>(random() % 100);
    if (roll < 12) {
      text += double_byte ? '\x0f' : '\x0e';
      double_byte = !double_byte;
    } else if (junk && roll < 17) {
      switch (random() % 6) {
        case 0:
          text += double_byte ? "\x0e" : "\x0f";
          break;
        case 1:
          text += double_byte ? "\x0f\x0e" : "\x0e\x0f";
          break;
        case 2:
          text += double_byte ? pick(random, p.bad_pairs) : pick(random, p.pairs);
          break;
        case 3:
          if (!p.bad_singles.empty()) text += pick(random, p.bad_singles);
          break;
        case 4:
          // A lead byte cut by a shift-in.
          text += double_byte ? pick(random, p.pairs).substr(0, 1) + "\x0f" : "\x0e\x0f";
          double_byte = false;
          break;
        default:
          text += double_byte ? std::string("\x30") : pick(random, p.bad_singles.empty() ? p.singles : p.bad_singles);
          break;
      }
    } else {
      text += double_byte ? pick(random, p.pairs) : pick(random, p.singles);
    }
  }
  return text;
}

// UTF-8 text of the characters of both states; with `flawed`, now and then
// one the page lacks (or has as a fallback only), or invalid UTF-8.
std::string unicode_text(const Pieces& p, uint32_t seed, size_t length, bool flawed) {
  std::mt19937 random(seed);
  std::string text;
  bool wide = false;
  while (text.size() < length) {
    const auto roll = static_cast<unsigned>(random() % 100);
    if (roll < 15) wide = !wide;
    if (flawed && roll < 3 && !p.lacking.empty()) {
      text += pick(random, p.lacking);
    } else if (flawed && roll < 4) {
      text += "\xf0\x9f\x98\x80";
    } else if (flawed && roll < 6) {
      text += roll % 2 == 0 ? "\xff" : "\xe3\x81";
    } else {
      text += pick(random, wide ? p.wide : p.narrow);
    }
  }
  return text;
}

// Each input at every block size of interest, with a few combinations of
// the settings that come round (every error action in each direction,
// fallbacks on and off), with the lanes and without them, the SIMD tier
// changing from one run to the next.
void compare(const std::string& input, const char* from, const char* to, size_t& combination,
             const char* transliteration = "") {
  std::vector<int32_t> block_sizes = {1, 2, 3, 4, 5, 6, 7, 8, 4096};
  block_sizes.push_back(static_cast<int32_t>(input.size()));
  for (const int32_t block_size : block_sizes) {
    for (int k = 0; k < 2; ++k, ++combination) {
      DifferentialSettings s = rotated_settings(combination, from, to, transliteration, block_size);
      s.signature = SignatureMode::keep;
      s.simd_tier = tiers[combination % tiers.size()];
      s.fast_lanes = true;
      const ComparableRun fast = differential_run(s, input);
      s.fast_lanes = false;
      const ComparableRun general = differential_run(s, input);
      EXPECT_TRUE(fast.streams_ok && general.streams_ok);
      const std::string mismatch = mismatch_report(s, input, "with lanes", fast, "without lanes", general);
      if (!mismatch.empty()) {
        ADD_FAILURE() << mismatch;
        return;
      }
    }
  }
}

class ShiftingPages : public ::testing::TestWithParam<std::string> {};

TEST_P(ShiftingPages, SameBytesReportsAndResultsWithAndWithoutLanes) {
  const std::string& name = GetParam();
  const Pieces p = pieces_of(name);
  ASSERT_FALSE(p.singles.empty() || p.pairs.empty() || p.narrow.empty() || p.wide.empty()) << name;
  const std::string single = p.singles[p.singles.size() / 2];
  const std::string pair = p.pairs[p.pairs.size() / 2];
  const std::string bad_pair = p.bad_pairs.empty() ? "\x41\x30" : p.bad_pairs[0];
  // The edges by themselves, then text with them here and there.
  const std::vector<std::string> pages = {
      "\x0e\x0e" + pair + pair + "\x0f\x0f" + single + "\x0f" + single,
      single + "\x0e\x0f\x0e" + pair + "\x0f" + pair + "\x0e" + bad_pair + pair + "\x0f",
      single + "\x0e" + pair + pair.substr(0, 1) + "\x0f" + single + "\x0e" + pair + "\x30" + pair,
      single + "\x0e" + pair + "\xff\xff" + pair + "\x0f" + single + "\x0e",
      "\x0e" + pair + pair + pair.substr(0, 1),
      page_text(p, 1, 700, false),
      page_text(p, 2, 700, true),
      page_text(p, 3, 12000, true),
  };
  size_t combination = 0;
  for (size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE("page text " + std::to_string(k));
    compare(pages[k], name.c_str(), k % 2 == 0 ? "UTF-8" : "UTF-16LE", combination);
    if (HasFailure()) return;
  }
  // Lines through the normalisation forms, which the lane takes a block at
  // a time up to its last line end.
  ASSERT_FALSE(p.line_feed.empty()) << name;
  std::string lines;
  for (uint32_t seed = 10; seed < 30; ++seed) lines += page_text(p, seed, 150, seed % 4 == 0) + "\x0f" + p.line_feed;
  for (const char* form : {"NFKD", "NFC"}) {
    SCOPED_TRACE(form);
    compare(lines, name.c_str(), "UTF-8", combination, form);
    compare(p.line_feed + pages[0] + p.line_feed + pages[4], name.c_str(), "UTF-8", combination, form);
    if (HasFailure()) return;
  }
  const std::string wide = p.wide[p.wide.size() / 2];
  const std::string narrow = p.narrow[p.narrow.size() / 2];
  const std::vector<std::string> texts = {
      wide + narrow + wide + wide + narrow + narrow + wide,
      unicode_text(p, 4, 700, false),
      unicode_text(p, 5, 700, true),
      unicode_text(p, 6, 12000, true),
  };
  for (size_t k = 0; k < texts.size(); ++k) {
    SCOPED_TRACE("Unicode text " + std::to_string(k));
    compare(texts[k], "UTF-8", name.c_str(), combination);
    if (HasFailure()) return;
  }
  compare(encoded("UTF-16BE", texts[1]), "UTF-16BE", name.c_str(), combination);
}

// A converter of `name` with the callbacks of `action` in both directions.
icu::LocalUConverterPointer converter_with(const std::string& name, const char* action) {
  const ErrorAction* const a = find_error_action(action);
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(name.c_str(), &status));
  ucnv_setToUCallBack(converter.getAlias(), a->to_unicode_callback, a->to_unicode_context, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter.getAlias(), a->from_unicode_callback, a->from_unicode_context, nullptr, nullptr,
                        &status);
  EXPECT_TRUE(U_SUCCESS(status)) << name << ": " << u_errorName(status);
  return converter;
}

// The probes read the state ICU's converters are in: that of the last shift
// byte a decoder was given, whatever came after it (characters, callbacks);
// that of the last character an encoder wrote.
TEST_P(ShiftingPages, TheProbesReadTheStateIcuHolds) {
  const std::string& name = GetParam();
  const Pieces p = pieces_of(name);
  ASSERT_FALSE(p.singles.empty() || p.pairs.empty() || p.bad_pairs.empty() || p.wide.empty() || p.narrow.empty());
  icu::LocalUConverterPointer plain = converter_with(name, "stop");
  ShiftingTables* const tables = shifting_tables(plain.getAlias(), true);
  ASSERT_NE(tables, nullptr) << name;
  const std::string pair = p.pairs[0];
  const std::string single = p.singles[0];
  struct Decoded {
    const char* action;
    std::string bytes;
  };
  const Decoded decoded[] = {
      {"stop", ""},
      {"stop", "\x0e"},
      {"stop", single + "\x0e" + pair},
      {"stop", "\x0e\x0e" + pair},
      {"stop", "\x0e" + pair + "\x0f"},
      {"stop", "\x0e" + pair + "\x0f\x0f" + single},
      {"substitute", "\x0e" + p.bad_pairs[0]},
      {"skip", "\x0e" + pair + "\x30" + pair},
      {"escape", "\x0e" + p.bad_pairs[0] + "\x0f" + single},
      {"escape-xml-dec", "\x0e" + pair.substr(0, 1) + "\x0f" + single + "\x0e" + pair},
  };
  for (const Decoded& d : decoded) {
    SCOPED_TRACE(name + ", " + d.action + ", " + hex(d.bytes));
    icu::LocalUConverterPointer decoder = converter_with(name, d.action);
    UChar units[64];
    UChar* target = units;
    const char* source = d.bytes.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(decoder.getAlias(), &target, units + 64, &source, source + d.bytes.size(), nullptr, false, &status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    const size_t last_shift = d.bytes.find_last_of("\x0e\x0f");
    const bool double_byte = last_shift != std::string::npos && d.bytes[last_shift] == '\x0e';
    EXPECT_EQ(decoder_shift_state(*tables, decoder.getAlias()),
              double_byte ? ShiftedState::double_byte : ShiftedState::single_byte);
  }
  struct Encoded {
    const char* action;
    std::string utf8;
    bool double_byte;
  };
  const std::string wide = p.wide[0];
  const std::string narrow = p.narrow[0];
  const std::string lacking = p.lacking.empty() ? "\xf0\x9f\x98\x80" : p.lacking[0];
  const Encoded encoded_texts[] = {
      {"stop", "", false},
      {"stop", wide, true},
      {"stop", wide + narrow, false},
      {"stop", narrow + wide + wide, true},
      {"skip", wide + lacking, true},
      {"escape", wide + lacking, false},
  };
  for (const Encoded& e : encoded_texts) {
    SCOPED_TRACE(name + ", " + e.action + ", " + hex(e.utf8));
    icu::LocalUConverterPointer encoder = converter_with(name, e.action);
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(e.utf8);
    char bytes[64];
    char* target = bytes;
    const UChar* source = text.getBuffer();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(encoder.getAlias(), &target, bytes + 64, &source, source + text.length(), nullptr, false, &status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    EXPECT_EQ(encoder_shift_state(*tables, encoder.getAlias()),
              e.double_byte ? ShiftedState::double_byte : ShiftedState::single_byte);
  }
}

// Where the lane writes a block.
struct LaneRun {
  icu::LocalUConverterPointer decoder;
  icu::LocalUConverterPointer encoder;
  std::unique_ptr<FILE, int (*)(FILE*)> output{std::tmpfile(), std::fclose};
  OutputSink sink{output.get()};
  std::string scratch = std::string(4096, '\0');
  icu::UnicodeString pending;
  LaneEncodings encodings;

  LaneRun(const std::string& from, const std::string& to)
      : decoder(converter_with(from, "stop")), encoder(converter_with(to, "stop")) {}

  LaneOutcome run(const std::string& bytes) {
    const LaneBlock block{
        decoder.getAlias(), encoder.getAlias(), false, nullptr,    &pending, bytes.data(), bytes.size(), 0, false,
        &scratch[0],        scratch.size(),     &sink, &encodings, 0};
    return run_fast_lanes(block);
  }
};

// The lane takes clean text whole, in either direction, and leaves the
// converter in the state the text ends in.
TEST_P(ShiftingPages, TheLaneTakesCleanTextWhole) {
  const std::string& name = GetParam();
  const Pieces p = pieces_of(name);
  ASSERT_FALSE(p.singles.empty() || p.pairs.empty() || p.wide.empty() || p.narrow.empty());
  LaneRun decoding(name, "UTF-8");
  ASSERT_NE(decoding.output, nullptr);
  const std::string page = p.singles[0] + page_text(p, 7, 3000, false) + "\x0f\x0e" + p.pairs[0];
  const LaneOutcome decoded = decoding.run(page);
  EXPECT_EQ(decoded.consumed, page.size()) << name;
  EXPECT_TRUE(U_SUCCESS(decoded.icu_status)) << u_errorName(decoded.icu_status);
  ShiftingTables* const tables = shifting_tables(decoding.decoder.getAlias(), true);
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(decoder_shift_state(*tables, decoding.decoder.getAlias()), ShiftedState::double_byte);

  LaneRun encoding("UTF-8", name);
  ASSERT_NE(encoding.output, nullptr);
  const std::string text = p.narrow[0] + unicode_text(p, 8, 3000, false) + p.wide[0];
  const LaneOutcome encoded_block = encoding.run(text);
  EXPECT_EQ(encoded_block.consumed, text.size()) << name;
  EXPECT_TRUE(U_SUCCESS(encoded_block.icu_status)) << u_errorName(encoded_block.icu_status);
  EXPECT_EQ(encoder_shift_state(*tables, encoding.encoder.getAlias()), ShiftedState::double_byte);
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (const char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Icu, ShiftingPages, ::testing::ValuesIn(shifting_converters()), test_name);

// Threads that learn the same tables at once (each test runs in a process
// of its own, so nothing is learnt before) all convert as the general path
// does.
TEST(ShiftingTables, ThreadsThatLearnAtOnceConvertAsTheGeneralPath) {
  const std::vector<std::string> names = shifting_converters();
  ASSERT_FALSE(names.empty());
  const std::string& name = names.back();
  const Pieces p = pieces_of(name);
  ASSERT_FALSE(p.singles.empty() || p.pairs.empty() || p.narrow.empty() || p.wide.empty()) << name;
  const std::string page = page_text(p, 40, 20000, false);
  const std::string text = unicode_text(p, 41, 20000, false);
  DifferentialSettings decoding = rotated_settings(0, name.c_str(), "UTF-8", "", 4096);
  DifferentialSettings encoding = rotated_settings(0, "UTF-8", name.c_str(), "", 4096);
  decoding.signature = encoding.signature = SignatureMode::keep;
  decoding.fast_lanes = encoding.fast_lanes = false;
  const ComparableRun decoded = differential_run(decoding, page);
  const ComparableRun encoded_text = differential_run(encoding, text);
  decoding.fast_lanes = encoding.fast_lanes = true;
  std::vector<std::string> mismatches(4);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < mismatches.size(); ++k) {
    threads.emplace_back([&, k] {
      const bool decode = k % 2 == 0;
      const DifferentialSettings& s = decode ? decoding : encoding;
      const std::string& input = decode ? page : text;
      const ComparableRun run = run_to_compare(engine_settings_of(s), input);
      mismatches[k] = mismatch_report(s, input, "with lanes", run, "without lanes", decode ? decoded : encoded_text);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& mismatch : mismatches) EXPECT_TRUE(mismatch.empty()) << mismatch;
}

}  // namespace

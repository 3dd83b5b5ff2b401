// SPDX-License-Identifier: MIT
// The code page lanes change nothing a user can observe, for every
// converter of the installed ICU that they serve (asked of ICU and of the
// engine at run time, not listed here). Each one converts, with the lanes
// and without them:
// - every byte and every two-byte sequence, decoded to UTF-8 (and UTF-16LE),
// - every BMP character, from UTF-8 (and UTF-16BE), encoded,
// - the bytes and sequences again from the converter to itself,
// - the bytes and sequences through NFKD and NFC to UTF-8,
// with the error actions stop, substitute, skip and escape, with and without
// fallbacks, at block sizes that cut double-byte characters (1, 3) and the
// default; the output bytes, every failure and the result must be the same.
// One conversion takes a whole input; with stop, which ends at the first
// failure, the input is converted again from past failures spread over it.
//
// The lanes run on each SIMD tier in turn (simd_tier.h), one error action
// on each. Also: the kernels of every tier give the portable tier's answers
// on the same tables, and the tables hold what ICU says.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine_in_memory.h"
#include "error_actions.h"
#include "kernels/code_page_kernels.h"
#include "kernels/simd_tier.h"
#include "lanes/code_page_tables.h"
#include "untested_tiers.h"

namespace {

// Every block may learn a table here, however small the input: the inputs
// are small, and the lanes must take part in them.
const bool learn_at_once = (set_code_page_learning_threshold(0), true);

// Every tier this build and this processor have, the portable one first.
const std::vector<const LaneKernels*> tiers = available_simd_tiers();

// The converters the lanes serve, by ICU's canonical names.
std::vector<std::string> served_converters() {
  std::vector<std::string> names;
  for (int32_t k = 0; k < ucnv_countAvailable(); ++k) {
    const char* name = ucnv_getAvailableName(k);
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) continue;
    if (code_page_tables(converter.getAlias(), true) != nullptr) names.emplace_back(name);
  }
  return names;
}

// Whether `probe` (which stops at anything it cannot convert) decodes
// `bytes` with nothing left over or held.
bool decodes_cleanly(UConverter* probe, const std::string& bytes) {
  ucnv_resetToUnicode(probe);
  UChar units[8];
  UChar* target = units;
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(probe, &target, units + 8, &source, source + bytes.size(), nullptr, false, &status);
  return U_SUCCESS(status) && target != units && ucnv_toUCountPending(probe, &status) == 0 && U_SUCCESS(status);
}

// Whether `probe` holds `bytes` whole for more.
bool holds(UConverter* probe, const std::string& bytes) {
  ucnv_resetToUnicode(probe);
  UChar units[8];
  UChar* target = units;
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(probe, &target, units + 8, &source, source + bytes.size(), nullptr, false, &status);
  return U_SUCCESS(status) && target == units &&
         ucnv_toUCountPending(probe, &status) == static_cast<int32_t>(bytes.size()) && U_SUCCESS(status);
}

// The same as decodes_cleanly for encoding `c`.
bool encodes_cleanly(UConverter* probe, UChar32 c) {
  ucnv_resetFromUnicode(probe);
  char bytes[8];
  char* target = bytes;
  UChar units[2];
  int32_t count = 0;
  U16_APPEND_UNSAFE(units, count, c);
  const UChar* source = units;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(probe, &target, bytes + 8, &source, units + count, nullptr, false, &status);
  return U_SUCCESS(status) && target != bytes && ucnv_fromUCountPending(probe, &status) == 0 && U_SUCCESS(status);
}

// Trail bytes that stand for all the others at the smallest block sizes:
// the edges of the usual trail ranges, and a spread between them.
bool sample_trail(int trail) {
  static const int edges[] = {0x00, 0x0A, 0x20, 0x21, 0x30, 0x39, 0x3F, 0x40, 0x41, 0x5C, 0x7E, 0x7F,
                              0x80, 0x81, 0x9F, 0xA0, 0xA1, 0xC0, 0xDF, 0xE0, 0xFD, 0xFE, 0xFF};
  for (const int edge : edges) {
    if (trail == edge) return true;
  }
  return trail % 29 == 3;
}

// The inputs of one converter. A lane stops at the first sequence it does
// not take and leaves the rest of the block to the general path, so what
// ICU converts cleanly comes first, in one long run that the lanes cross,
// and the rest after it.
struct Inputs {
  bool has_fallbacks = false;  // the fallback switch changes what it encodes
  std::string sequences;       // every byte, every pair of bytes, and a spread of longer sequences
  std::string characters;      // every BMP character but the surrogates and a spread of the others, as UTF-8
  std::string characters16;    // the same as UTF-16BE
};

// Sequences of three and four bytes that begin with a pair that `probe`
// holds for more: with a spread of such pairs (every one of each lead when
// the converter has few), a spread of the bytes after them (every one after
// some), those `probe` decodes cleanly to `clean` and the others (none, or
// cut short) to `rest`.
void add_long_sequences(UConverter* probe, bool sampled, std::string& clean, std::string& rest) {
  int pairs = 0;
  for (int lead = 0; lead < 256; ++lead) {
    for (int trail = 0; trail < 256; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      if (!holds(probe, pair) || pairs++ % (sampled ? 97 : 11) != 0) continue;
      int prefixes = 0;
      for (int third = 0; third < 256; ++third) {
        if (!sample_trail(third) && (sampled || pairs % 3 != 1)) continue;
        const std::string three = pair + static_cast<char>(third);
        if (!holds(probe, three)) {
          (decodes_cleanly(probe, three) ? clean : rest) += three;
          continue;
        }
        // The prefix alone, cut short before a byte that begins afresh.
        rest += three + "A";
        const bool every = !sampled && prefixes++ == 0;
        for (int fourth = 0; fourth < 256; ++fourth) {
          if (!every && !sample_trail(fourth)) continue;
          const std::string four = three + static_cast<char>(fourth);
          (decodes_cleanly(probe, four) ? clean : rest) += four;
        }
      }
    }
  }
}

// The inputs of `name`; `sampled`: with every lead byte followed only by
// the sampled trails, and every BMP character below U+0500 with a spread of
// the others, for the smallest block sizes.
Inputs inputs_of(const std::string& name, bool sampled) {
  Inputs inputs;
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer probe(ucnv_open(name.c_str(), &status));
  ucnv_setToUCallBack(probe.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(probe.getAlias(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << name;
  if (U_FAILURE(status)) return inputs;
  std::string clean;
  std::string rest;
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    (decodes_cleanly(probe.getAlias(), byte) ? clean : rest) += byte;
  }
  if (ucnv_getMaxCharSize(probe.getAlias()) > 1) {
    for (int lead = 0; lead < 256; ++lead) {
      for (int trail = 0; trail < 256; ++trail) {
        if (sampled && !sample_trail(trail)) continue;
        const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
        (decodes_cleanly(probe.getAlias(), pair) ? clean : rest) += pair;
      }
    }
  }
  if (ucnv_getMaxCharSize(probe.getAlias()) > 2) add_long_sequences(probe.getAlias(), sampled, clean, rest);
  inputs.sequences = clean + rest;
  // Clean without fallbacks, clean with them only, the rest.
  std::vector<UChar32> order[3];
  for (UChar32 c = 0; c < 0x110000; ++c) {
    if (U_IS_SURROGATE(c) || (sampled && c >= 0x500 && c % 31 != 0)) continue;
    if (c >= 0x10000 && c % (sampled ? 4099 : 97) != 0) continue;
    ucnv_setFallback(probe.getAlias(), false);
    if (encodes_cleanly(probe.getAlias(), c)) {
      order[0].push_back(c);
      continue;
    }
    ucnv_setFallback(probe.getAlias(), true);
    order[encodes_cleanly(probe.getAlias(), c) ? 1 : 2].push_back(c);
  }
  inputs.has_fallbacks = !order[1].empty();
  for (const auto& group : order) {
    for (const UChar32 c : group) {
      char units[4];
      int32_t length = 0;
      U8_APPEND_UNSAFE(units, length, c);
      inputs.characters.append(units, static_cast<size_t>(length));
      UChar units16[2];
      int32_t count = 0;
      U16_APPEND_UNSAFE(units16, count, c);
      for (int32_t k = 0; k < count; ++k) {
        inputs.characters16 += static_cast<char>(units16[k] >> 8);
        inputs.characters16 += static_cast<char>(units16[k] & 0xFF);
      }
    }
  }
  return inputs;
}

struct Case {
  std::string from;
  std::string to;
  const ErrorAction* action;  // in both directions
  bool use_fallback;
  int32_t block_size;
  const char* transliteration = "";
  const LaneKernels* kernels = &lane_kernels();  // the tier of the lanes
};

std::string describe(const Case& c) {
  return c.from + " to " + c.to + ", -x \"" + c.transliteration + "\", actions " + c.action->name + ", fallback " +
         (c.use_fallback ? "on" : "off") + ", -b " + std::to_string(c.block_size) + ", SIMD tier " + c.kernels->name;
}

ComparableRun convert(const Case& c, const std::string& input, bool fast_lanes) {
  EngineSettings settings;
  settings.from_code = c.from.c_str();
  settings.to_code = c.to.c_str();
  set_error_actions(settings, *c.action, *c.action);
  settings.use_fallback = c.use_fallback;
  settings.transliteration = c.transliteration;
  settings.block_size = c.block_size;
  settings.fast_lanes = fast_lanes;
  const SimdTier before = lane_kernels().tier;
  EXPECT_TRUE(force_simd_tier(c.kernels->tier));
  ComparableRun run = run_to_compare(settings, input);
  force_simd_tier(before);
  EXPECT_TRUE(run.streams_ok);
  return run;
}

// Where a conversion that stopped at a failure goes on: past the failing
// bytes, from the failure's own report.
size_t resume_after(const std::string& report, size_t start) {
  const size_t at = report.find(" at ");
  if (at == std::string::npos) return std::string::npos;
  const size_t position = std::stoul(report.substr(at + 4));
  return start + position + 1;
}

// Runs with stop after which the rest of an input is left to the other
// actions: each run converts from where the last one failed up to the next
// failure, so the runs with stop begin at failures spread over the input.
constexpr size_t stop_runs = 64;

// Converts `input` with the lanes and without them; with stop, again from
// past a failure, at most stop_runs times. Returns false after the first
// difference.
bool same_with_and_without_lanes(const Case& c, const std::string& input) {
  const size_t stride = input.size() / stop_runs;
  size_t start = 0;
  for (int runs = 0; start < input.size() || (start == 0 && runs == 0); ++runs) {
    const std::string part = input.substr(start);
    const ComparableRun fast = convert(c, part, true);
    const ComparableRun general = convert(c, part, false);
    if (fast.ok != general.ok || fast.output != general.output || fast.report != general.report) {
      ADD_FAILURE()
          << describe(c) << ", input from byte " << start << "\n  with lanes:    " << fast.ok << " "
          << fast.output.size() << " bytes, " << fast.report << "\n  without lanes: " << general.ok << " "
          << general.output.size() << " bytes, " << general.report << "\n  first output difference at byte "
          << std::mismatch(fast.output.begin(), fast.output.end(), general.output.begin(), general.output.end()).first -
                 fast.output.begin();
      return false;
    }
    if (general.ok || std::string(c.action->name) != "stop") return true;
    start = std::max(resume_after(general.report, start), start + stride);
  }
  return true;
}

// The same on the SIMD tier of `kernels`.
bool same_on(const LaneKernels* kernels, Case c, const std::string& input) {
  c.kernels = kernels;
  return same_with_and_without_lanes(c, input);
}

class EveryConverter : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryConverter, SameBytesReportsAndResultsWithAndWithoutLanes) {
  const std::string& name = GetParam();
  const char* const actions[] = {"stop", "substitute", "skip", "escape"};
  size_t rotation = 0;
  for (const int32_t block_size : {1, 3, 4096}) {
    // The smallest blocks cut characters everywhere; a sample of the
    // sequences and characters shows every kind of cut.
    const bool sampled = block_size < 4096;
    const Inputs in = inputs_of(name, sampled);
    for (const char* action_name : actions) {
      // Each action on another tier, and each tier at every block size.
      const LaneKernels* const tier = tiers[rotation++ % tiers.size()];
      const ErrorAction* action = find_error_action(action_name);
      ASSERT_NE(action, nullptr);
      for (const bool fallback : {false, true}) {
        // The switch is the encoder's: only a code page that has fallbacks
        // takes it anew; UTF-8 and UTF-16 have none.
        if (!fallback || in.has_fallbacks) {
          if (!same_on(tier, Case{"UTF-8", name, action, fallback, block_size}, in.characters)) return;
          if (!same_on(tier, Case{name, name, action, fallback, block_size}, in.sequences)) return;
          if (!sampled && !same_on(tier, Case{"UTF-16BE", name, action, fallback, block_size}, in.characters16)) {
            return;
          }
        }
        if (!fallback) {
          if (!same_on(tier, Case{name, "UTF-8", action, fallback, block_size}, in.sequences)) return;
          // The normalisation forms: the lane takes blocks that decode
          // cleanly whole, with paragraphs held back across them.
          for (const char* form : {"NFKD", "NFC"}) {
            if (block_size != 1 &&
                !same_on(tier, Case{name, "UTF-8", action, fallback, block_size, form}, in.sequences)) {
              return;
            }
          }
          if (!sampled && !same_on(tier, Case{name, "UTF-16LE", action, fallback, block_size}, in.sequences)) {
            return;
          }
        }
      }
    }
  }
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (const char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Icu, EveryConverter, ::testing::ValuesIn(served_converters()), test_name);

// Text in `name`, from UTF-8, without the characters it lacks.
std::string encoded_leniently(const char* name, const std::string& utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer encoder(ucnv_open(name, &status));
  ucnv_setFromUCallBack(encoder.getAlias(), UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
  std::string bytes(static_cast<size_t>(text.length()) * 4 + 8, '\0');
  const int32_t n = ucnv_fromUChars(encoder.getAlias(), &bytes[0], static_cast<int32_t>(bytes.size()), text.getBuffer(),
                                    text.length(), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << name << " " << u_errorName(status);
  bytes.resize(U_SUCCESS(status) ? static_cast<size_t>(n) : 0);
  return bytes;
}

// Text in `name`, from UTF-8, every character encodable.
std::string encoded(const char* name, const std::string& utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer encoder(ucnv_open(name, &status));
  std::string bytes(static_cast<size_t>(text.length()) * 4 + 8, '\0');
  const int32_t n = ucnv_fromUChars(encoder.getAlias(), &bytes[0], static_cast<int32_t>(bytes.size()), text.getBuffer(),
                                    text.length(), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << name << " " << u_errorName(status);
  bytes.resize(U_SUCCESS(status) ? static_cast<size_t>(n) : 0);
  return bytes;
}

// A character the destination lacks, after characters of two to four bytes
// that a block end may cut, is reported at its own first byte whatever the
// block size, with the lanes and without them. (ICU's decoders give the
// characters after one completed from a previous call offsets by rules of
// their own.)
TEST(ReportPositions, AnUnencodableCharacterAtItsFirstByteAtEveryBlockSize) {
  // (from, the characters before the one lacking): of one to four bytes,
  // all of them in ISO-8859-1.
  const std::pair<const char*, std::string> cases[] = {
      {"UTF-8", "ab\xc3\x97\xc2\xb0\xc2\xaa"},                                                 // ab×°ª
      {"UTF-16LE", "ab\xc3\x97\xc2\xb0\xc2\xaa"},  {"gb18030", "ab\xc3\x97\xc2\xb0\xc2\xaa"},  // ª takes four bytes
      {"Shift_JIS", "ab\xc3\x97\xc2\xb0\xc3\x97"},                                             // ab×°×
      {"GBK", "ab\xc3\x97\xc2\xb0\xc3\x97"},
  };
  const std::string lacking = "\xe4\xb8\xad";  // 中, which ISO-8859-1 lacks
  for (const auto& [from, text] : cases) {
    for (size_t end = 3; end <= text.size(); ++end) {
      if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
      const std::string before = text.substr(0, end);
      const std::string head = encoded(from, before);
      const std::string input = head + encoded(from, lacking + "z");
      for (int32_t block_size = 1; block_size <= 12; ++block_size) {
        for (const bool lanes : {false, true}) {
          EngineSettings settings;
          settings.from_code = from;
          settings.to_code = "ISO-8859-1";
          settings.transliteration = "";
          settings.block_size = block_size;
          settings.fast_lanes = lanes;
          const EngineRun run = run_engine_in_memory(settings, input);
          ASSERT_EQ(run.outcome.failures.size(), 1u) << from << " -b " << block_size;
          EXPECT_EQ(run.outcome.failures[0].position, static_cast<int64_t>(head.size()))
              << from << " -b " << block_size << " lanes " << lanes;
        }
      }
    }
  }
}

// UTF-8 text of mostly multi-byte characters, which the lanes take many
// characters at a time, with each kind of invalid or unencodable sequence
// at every place among the characters of such a step and across its end.
TEST(DenseUtf8, InvalidSequencesStopTheLanesWhereTheGeneralPathFails) {
  const char* const flaws[] = {
      "\xc0\x80",              // overlong NUL
      "\xc1\xbf",              // overlong two-byte
      "\xe0\x80\x80",          // overlong three-byte
      "\xe0\x9f\xbf",          // overlong three-byte, the largest
      "\xed\xa0\x80",          // a surrogate
      "\xed\xbf\xbf",          // a surrogate
      "\xe3\x81",              // a character cut short by the next one
      "\x80",                  // a continuation byte alone
      "\xbf\xbf\xbf\xbf\xbf",  // a run of them
      "\xf0\x9f\x98\x80",      // a supplementary character
      "\xf4\x90\x80\x80",      // past U+10FFFF
      "\xf5\x80\x80",          // no lead byte
      "\xef\xbf\xbf",          // U+FFFF, a noncharacter no code page has
      "\xc3\xa9",              // é, which Shift_JIS and GBK lack
  };
  // Japanese with ASCII spaces, every character in Shift_JIS and GBK alike,
  // and the same with more ASCII, which the lanes take otherwise.
  std::string text;
  while (text.size() < 400) text += "\xe3\x81\x82\xe3\x81\x84 \xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89 ";
  const ErrorAction* const stop = find_error_action("stop");
  const ErrorAction* const escape = find_error_action("escape");
  ASSERT_NE(stop, nullptr);
  ASSERT_NE(escape, nullptr);
  std::string sparse;
  while (sparse.size() < 400) sparse += "Lorem ipsum \xe3\x81\x82 dolor sit amet, \xe4\xb8\x80\xe4\xba\x8c. ";
  for (const std::string& kind : {text, sparse}) {
    for (const char* to : {"Shift_JIS", "GBK"}) {
      for (const char* flaw : flaws) {
        for (size_t at = 50; at < 180; ++at) {
          if ((static_cast<unsigned char>(kind[at]) & 0xC0) == 0x80) continue;
          const std::string input = kind.substr(0, at) + flaw + kind.substr(at);
          for (const ErrorAction* action : {stop, escape}) {
            // Blocks of 160 bytes: the flaw also begins the second one.
            for (const int32_t block_size : {4096, 160}) {
              ASSERT_TRUE(same_with_and_without_lanes(Case{"UTF-8", to, action, false, block_size}, input))
                  << "flaw at byte " << at;
            }
          }
        }
      }
    }
  }
}

// Text with characters of three and four bytes among double-byte ones,
// with such a character cut short, one unassigned, one past the last code
// point and a lone prefix, cut by blocks of every small size: both ways,
// with every error action and the fallback switch.
TEST(LongCharacters, CutByBlocksOfEverySizeWithEveryAction) {
  const std::string text = "中文 한국어 㐀 丂丄 ¡ 𠀀😀 ǎ 語\n";
  struct Sample {
    const char* name;
    std::string junk;  // sequences that are no clean character
  };
  const Sample samples[] = {
      {"gb18030",
       "\x81\x30\x81"
       "A\x84\x31\xa5\x30\xe3\x32\x9a\x36\x81\x30"},
      {"EUC-JP",
       "\x8f\xb0"
       "A\x8f\xa1\xa1\x8f"},
      {"EUC-TW",
       "\x8e\xa2\xa1"
       "A\x8e\xa2"},
  };
  for (const Sample& sample : samples) {
    const std::string bytes = encoded_leniently(sample.name, text);
    const std::string input = bytes + sample.junk + bytes;
    for (int32_t block_size = 1; block_size <= 9; ++block_size) {
      const int32_t size = block_size == 9 ? 4096 : block_size;
      for (int k = 0; k < error_action_count; ++k) {
        const ErrorAction* action = &error_actions[k];
        for (const bool fallback : {false, true}) {
          if (!same_with_and_without_lanes(Case{sample.name, "UTF-8", action, fallback, size}, input)) return;
          if (!same_with_and_without_lanes(Case{"UTF-8", sample.name, action, fallback, size}, text + text)) return;
        }
      }
    }
  }
}

// English with the odd accented letter into EBCDIC code pages, in which
// every ASCII character is another single byte, from UTF-8 and from an
// ASCII-compatible code page, with a character the page lacks at every
// place among the 64-byte steps and around the ends of blocks.
TEST(EbcdicPages, AsciiTextWithALackingCharacterAtEveryPlace) {
  std::string text;
  while (text.size() < 300) text += "The quick brown fox jumps over the lazy dog; a caf\xc3\xa9 na\xc3\xafve. ";
  // (from, a character that the EBCDIC pages lack and it has)
  const std::pair<const char*, const char*> sources[] = {
      {"UTF-8", "\xe4\xb8\xad"},         // 中
      {"windows-1252", "\xe2\x82\xac"},  // €
  };
  const ErrorAction* const stop = find_error_action("stop");
  const ErrorAction* const escape = find_error_action("escape");
  ASSERT_NE(stop, nullptr);
  ASSERT_NE(escape, nullptr);
  size_t rotation = 0;
  for (const char* to : {"ibm-037", "ibm-1047"}) {
    for (const auto& [from, lacking] : sources) {
      for (size_t at = 0; at < 200; ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        const std::string input = encoded(from, text.substr(0, at) + lacking + text.substr(at));
        for (const ErrorAction* action : {stop, escape}) {
          for (const int32_t block_size : {4096, 160, 61}) {
            const LaneKernels* const tier = tiers[rotation++ % tiers.size()];
            ASSERT_TRUE(same_on(tier, Case{from, to, action, false, block_size}, input)) << "lacking at " << at;
          }
        }
      }
    }
  }
}

}  // namespace

// A green run names the tiers it could not hold to the portable one.
TEST(CodePageKernels, TiersNotTestedHereAreNamed) {
  const std::string untested = untested_simd_tiers();
  if (!untested.empty()) GTEST_SKIP() << "SIMD tiers not tested on this machine: " << untested;
}

// The kernels of every SIMD tier answer as the portable tier's do on the
// same tables: text of each converter, and UTF-8 and UTF-16 text, with junk
// and cuts at random places, converted into targets of every size up to
// ample.
// Learns the parts of the tables of `from` and `to` that `bytes` (in `from`)
// and `unicode` (UTF-8) ask for.
void learn_what_text_wants(CodePageTables& from, CodePageTables& to, const std::string& bytes,
                           const std::string& unicode) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(unicode);
  for (int32_t k = 0; k < text.length(); k = text.moveIndex32(k, 1)) {
    ASSERT_TRUE(learn_page(to, static_cast<uint16_t>(text.char32At(k) >> 8)));
  }
  std::string target(4 * bytes.size() + 64, '\0');
  for (int step = 0; step < 10000; ++step) {
    TableWant want;
    tiers.front()->decode_code_page(*decoding_table(from, false), LaneEncoding::utf8, bytes.data(), bytes.size(),
                                    &target[0], target.size(), want);
    if (want.prefix_length == 0) return;
    ASSERT_TRUE(learn_long_characters(from, want.prefix, want.prefix_length));
  }
}

TEST(CodePageKernels, EveryTierAgreesWithThePortableOne) {
  const char* const names[] = {"windows-1252", "KOI8-R", "ibm-037", "ibm-1047", "Shift_JIS", "GBK",
                               "EUC-KR",       "Big5",   "EUC-JP",  "gb18030",  "EUC-TW"};
  std::mt19937 random(20);
  std::vector<CodePageTables*> all;
  for (const char* name : names) {
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(name, &status));
    ASSERT_TRUE(U_SUCCESS(status)) << name;
    CodePageTables* tables = code_page_tables(converter.getAlias(), true);
    ASSERT_NE(tables, nullptr) << name;
    ASSERT_NE(decoding_table(*tables, true), nullptr);
    ASSERT_NE(encoding_table(*tables, true), nullptr);
    for (int k = 0; k < 256; ++k) {
      if (decoding_table(*tables, true)->lead[k]) {
        ASSERT_TRUE(learn_pairs(*tables, static_cast<uint8_t>(k)));
      }
      ASSERT_TRUE(learn_page(*tables, static_cast<uint8_t>(k)));
    }
    all.push_back(tables);
  }
  const std::string text =
      "Wörter, « guillemets », 1–2 € — ĀĒĪ ΑΒΓ абв 日本語のテキスト 中文 한국어 ｶﾅ 丂丄¡¦¿ǎ 㐀䶵 𠀀𪛖 😀\nThe quick "
      "brown fox jumps over "
      "the lazy dog; then it rests a while. Ёлка, ёжик и ещё что-то.\nEnglish prose with the odd loanword, a café "
      "or a naïve façade, runs long between its accented letters, as most of the text that goes to a mainframe does; "
      "the steps of 64 bytes take it.";
  for (size_t t = 0; t < all.size(); ++t) {
    const CodePageDecoding& from = *decoding_table(*all[t], false);
    const CodePageEncoding& to = *encoding_table(*all[(t + 1) % all.size()], false);
    const std::string page_text = encoded_leniently(names[t], text);
    const std::string utf8 = text;
    learn_what_text_wants(*all[t], *all[(t + 1) % all.size()], page_text, utf8);
    for (int round = 0; round < 300; ++round) {
      std::string bytes = page_text + page_text;
      std::string unicode = utf8;
      for (auto junk = random() % 3; junk > 0; --junk) {
        bytes.insert(random() % (bytes.size() + 1), 1, static_cast<char>(random()));
        unicode.insert(random() % (unicode.size() + 1), 1, static_cast<char>(random()));
      }
      bytes.resize(random() % (bytes.size() + 1));
      const size_t capacity = round % 4 == 0 ? random() % 16 : bytes.size() * 4 + 64;
      const LaneKernels& portable = *tiers.front();
      for (const LaneKernels* tier : tiers) {
        if (tier == &portable) continue;
        std::string fast(capacity, '\0');
        std::string reference(capacity, '\0');
        auto same = [&](LaneProgress a, LaneProgress b, const TableWant& wa, const TableWant& wb, const char* what) {
          ASSERT_EQ(a.consumed, b.consumed) << what << " " << names[t] << " " << tier->name;
          ASSERT_EQ(a.produced, b.produced) << what << " " << names[t] << " " << tier->name;
          ASSERT_EQ(fast.substr(0, a.produced), reference.substr(0, b.produced)) << what << " " << names[t];
          ASSERT_EQ(wa.lead, wb.lead);
          ASSERT_EQ(wa.page, wb.page);
          ASSERT_EQ(wa.prefix_length, wb.prefix_length);
          ASSERT_EQ(wa.prefix, wb.prefix);
        };
        for (const LaneEncoding encoding :
             {LaneEncoding::utf8, LaneEncoding::utf16le, LaneEncoding::utf16be, LaneEncoding::latin1,
              LaneEncoding::ascii, LaneEncoding::utf32be, LaneEncoding::utf32le}) {
          TableWant wa;
          TableWant wb;
          same(tier->decode_code_page(from, encoding, bytes.data(), bytes.size(), &fast[0], capacity, wa),
               portable.decode_code_page(from, encoding, bytes.data(), bytes.size(), &reference[0], capacity, wb), wa,
               wb, "decode");
          const std::string source = encoding == LaneEncoding::utf8 ? unicode : bytes;
          wa = wb = TableWant{};
          same(tier->encode_code_page(encoding, to, source.data(), source.size(), &fast[0], capacity, wa),
               portable.encode_code_page(encoding, to, source.data(), source.size(), &reference[0], capacity, wb), wa,
               wb, "encode");
        }
        TableWant wa;
        TableWant wb;
        same(tier->recode_code_page(from, to, bytes.data(), bytes.size(), &fast[0], capacity, wa),
             portable.recode_code_page(from, to, bytes.data(), bytes.size(), &reference[0], capacity, wb), wa, wb,
             "recode");
      }
    }
  }
}

// The normalisation forms from code pages to UTF-8: paragraphs of every
// ending, held back across blocks of every size, with characters that the
// forms change, and a byte the code page lacks.
TEST(CodePageNormalisation, SameBytesReportsAndResultsWithAndWithoutLanes) {
  const std::string text =
      "Ligne\xc2\xa0un: caf\xc3\xa9, na\xc3\xafve \xe2\x80\xa6 \xc2\xbd \xe2\x84\xa2\r\n"
      "deux \xc3\x85ngstr\xc3\xb6m\rtrois\n\nThe quick brown fox jumps over the lazy dog; then it rests.\r"
      "\xd0\x81\xd0\xbb\xd0\xba\xd0\xb0 \xe6\x97\xa5\xe6\x9c\xac \xef\xbd\xb6\xef\xbe\x9e\n\r";
  const char* const names[] = {"windows-1252", "KOI8-R", "ibm-037", "Shift_JIS", "GBK"};
  for (const char* name : names) {
    const std::string bytes = encoded_leniently(name, text);
    for (const std::string& input : {bytes, bytes.substr(0, 40) + "\x81\x7f" + bytes.substr(40), bytes + bytes}) {
      for (const char* form : {"NFKD", "NFC", "NFD", "NFKC"}) {
        for (const int32_t block_size : {1, 2, 3, 5, 8, 13, 64, 4096}) {
          for (const char* action : {"substitute", "stop"}) {
            const Case c{name, "UTF-8", find_error_action(action), false, block_size, form};
            if (!same_with_and_without_lanes(c, input)) return;
          }
        }
      }
    }
  }
}

// SPDX-License-Identifier: MIT
// The ISO-2022 lane (the Japanese and Korean forms) changes nothing a user
// can observe. Every ISO-2022 and
// HZ converter of the installed ICU (asked of ICU at run time) decodes text
// that mixes the sets its forms designate, cut by blocks of 1 to 8 bytes
// and of the default size, with flawed, unknown and truncated escape
// sequences, lone and unmapped pairs, line ends inside double-byte text and
// the single shifts among it, with the lanes and without them: to UTF-8,
// UTF-16LE and UTF-16BE, with every error action and both settings of the
// fallback switch; the output bytes, every failure and the result must be
// the same. With stop, which ends at the first failure, the input is
// converted again from past failures spread over it.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_in_memory.h"
#include "error_actions.h"
#include "kernels/iso2022_kernels.h"
#include "lanes/code_page_tables.h"
#include "lanes/iso2022_tables.h"

namespace {

// Every block may learn a table here, however small the input.
const bool learn_at_once = (set_code_page_learning_threshold(0), true);

std::vector<std::string> stateful_converters() {
  std::vector<std::string> names;
  for (int32_t k = 0; k < ucnv_countAvailable(); ++k) {
    const char* name = ucnv_getAvailableName(k);
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) continue;
    const UConverterType type = ucnv_getType(converter.getAlias());
    if (type == UCNV_ISO_2022 || type == UCNV_HZ) names.emplace_back(name);
  }
  return names;
}

// Text in `name`, from UTF-8, a line at a time (each line starts the
// encoder afresh, as a mail's parts do), without the characters it lacks.
std::string encoded_lines(const std::string& name, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer encoder(ucnv_open(name.c_str(), &status));
    ucnv_setFromUCallBack(encoder.getAlias(), UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
    std::string out(static_cast<size_t>(text.length()) * 8 + 16, '\0');
    const int32_t n = ucnv_fromUChars(encoder.getAlias(), &out[0], static_cast<int32_t>(out.size()), text.getBuffer(),
                                      text.length(), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << name << " " << u_errorName(status);
    if (U_SUCCESS(status)) bytes.append(out, 0, static_cast<size_t>(n));
  }
  return bytes;
}

// Lines of every script the forms carry: ASCII, Japanese (JIS X 0208),
// the yen sign and overline of JIS X 0201 Roman, halfwidth katakana, JIS X
// 0212, simplified Chinese, Korean, Latin-1 and Greek (the G2 sets).
const std::vector<std::string> lines = {
    "Subject: the minutes of the meeting, 2 pages\r\n",
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 and "
    "ASCII \xe3\x81\x82\xe3\x81\x84\xe3\x81\x86\xe3\x80\x82\n",
    "\xc2\xa5"
    "100 \xe2\x80\xbe \\ ~ \xef\xbd\xb6\xef\xbe\x85 \xef\xbd\xb1\xef\xbd\xb2\n",
    "\xe4\xb8\x82\xe4\xb8\x84 \xe4\xba\x9c\xe5\x94\x96 JIS X 0212\n",
    "\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87 \xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 mixed\n",
    "caf\xc3\xa9 \xce\xb1\xce\xb2\xce\xb3 na\xc3\xafve \xe6\xbc\xa2\xe5\xad\x97\r\n",
    "\xe3\x80\x8c\xe5\xbc\x95\xe7\x94\xa8\xe3\x80\x8d\xe3\x83\xbb\xe3\x83\xbc"
    "1234567890abcdefghij\n",
};

// Bytes the general path fails at, or takes otherwise than the lane would
// go on: each is put among the text.
const char* const flaws[] = {
    "\x1b$@\x30\x21\x1b(B",  // JIS X 0208 by its older escape
    "\x1b(J\\~\x1b(B",       // JIS X 0201 Roman
    "\x1b(I\x31\x32\x20",    // katakana, and a space it lacks
    "\x1b$B\x1b(B",          // an empty segment
    "\x1b$B\x1b$B\x30\x21",  // another one
    "\x1b$B\x30\x1b(B",      // a lead byte alone
    "\x1b$B\x30\x21\n\x30\x21",
    "\x1b$B\x30\x21\r\x30\x21",
    "\x1b$B\x30\x21 \x30\x21\x1b(B",  // a space in double-byte text
    "\x1b$B\x30\x0a\x1b(B",           // a lead byte and a LF
    "\x1b$B\x29\x21\x30\x21\x1b(B",   // an unmapped pair
    "\x1b$B\x30\x7f\x1b(B",
    "\x0e\x41\x0f",  // SO and SI
    "\xa4\xa2\x80",  // bytes past 0x7F
    "\x1b$(D\x30\x21\x1b(B",
    "\x1b$A\x30\x21\x1b(B",
    "\x1b$(C\x30\x21\x1b(B",
    "\x1b.A\x1bN\x41\x1bN\x42",  // a G2 set and its single shift
    "\x1b.F\x1bN\x61\n\x1bN\x61",
    "\x1bN\x41",  // a single shift with no set in G2
    "\x1b(",
    "\x1b$",
    "\x1b$(",
    "\x1b(Z",
    "\x1b",
    "\x1b$)C\x0e\x30\x21\x0f",  // the Korean and Chinese forms' shifts
    "\x1b$)A\x0e\x30\x21\x0f",
    "~{\x30\x21~}~~~\n",  // HZ's
    "~{\x30\x21",
};

std::string mixed_input(const std::string& name) {
  const std::string text = encoded_lines(name, lines);
  std::string input;
  size_t at = 0;
  for (const char* flaw : flaws) {
    const size_t step = 17 + input.size() % 23;
    input += text.substr(at % text.size(), step);
    input += flaw;
    at += step;
  }
  return text + input + text;
}

struct Case {
  std::string from;
  std::string to;
  const ErrorAction* action;
  bool use_fallback;
  int32_t block_size;
};

std::string describe(const Case& c) {
  return c.from + " to " + c.to + ", action " + c.action->name + ", fallback " + (c.use_fallback ? "on" : "off") +
         ", -b " + std::to_string(c.block_size);
}

ComparableRun convert(const Case& c, const std::string& input, bool fast_lanes) {
  EngineSettings settings;
  settings.from_code = c.from.c_str();
  settings.to_code = c.to.c_str();
  set_error_actions(settings, *c.action, *c.action);
  settings.use_fallback = c.use_fallback;
  settings.transliteration = "";
  settings.block_size = c.block_size;
  settings.fast_lanes = fast_lanes;
  ComparableRun run = run_to_compare(settings, input);
  EXPECT_TRUE(run.streams_ok);
  return run;
}

size_t resume_after(const std::string& report, size_t start) {
  const size_t at = report.find(" at ");
  if (at == std::string::npos) return std::string::npos;
  return start + std::stoul(report.substr(at + 4)) + 1;
}

// Converts `input` with the lanes and without them; with stop, again from
// past each failure. False after the first difference.
bool same_with_and_without_lanes(const Case& c, const std::string& input) {
  size_t start = 0;
  for (int runs = 0; runs < 40 && (start < input.size() || runs == 0); ++runs) {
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
    start = resume_after(general.report, start);
  }
  return true;
}

class EveryStatefulConverter : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryStatefulConverter, SameBytesReportsAndResultsWithAndWithoutLanes) {
  const std::string& name = GetParam();
  const std::string input = mixed_input(name);
  const char* const destinations[] = {"UTF-8", "UTF-16LE", "UTF-16BE"};
  size_t rotation = 0;
  for (const int32_t block_size : {1, 2, 3, 4, 5, 6, 7, 8, 4096}) {
    for (int k = 0; k < error_action_count; ++k) {
      const char* to = destinations[rotation % 3];
      const bool fallback = (rotation / 3) % 2 == 1;
      ++rotation;
      ASSERT_TRUE(same_with_and_without_lanes(Case{name, to, &error_actions[k], fallback, block_size}, input));
    }
  }
}

// Text the lane takes whole but for a flaw at each place in turn, around
// and across the ends of blocks (of fewer bytes than the kernel takes 64 at
// a time, and more), with the actions that stop and that go on:
// ISO-2022-JP, and ISO-2022-KR (one header, then SO and SI).
TEST(Iso2022, AFlawAtEveryPlace) {
  const ErrorAction* const stop = find_error_action("stop");
  const ErrorAction* const escape = find_error_action("escape-c");
  ASSERT_NE(stop, nullptr);
  ASSERT_NE(escape, nullptr);
  std::string korean = encoded_lines("ISO-2022-KR", {"\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 text "
                                                     "\xed\x85\x8d\xec\x8a\xa4\xed\x8a\xb8, 2 lines\n"});
  korean += korean.substr(4) + korean.substr(4);
  const std::pair<const char*, std::string> forms[] = {{"ISO-2022-JP", encoded_lines("ISO-2022-JP", lines)},
                                                       {"ISO-2022-KR", korean}};
  const char* const placed[] = {"\x1b$B\x1b(B", "\x80",     "\x1b$B\x30",     "\x1b(Z",      "\x1b$B\x29\x21",
                                "\x0e\x0f",     "\x0e\x30", "\x0e\x30\x21\n", "\x0f\x0e\x20"};
  for (const auto& [name, text] : forms) {
    for (const char* flaw : placed) {
      for (size_t at = 0; at < std::min<size_t>(120, text.size()); ++at) {
        const std::string input = text.substr(0, at) + flaw + text.substr(at);
        for (const ErrorAction* action : {stop, escape}) {
          for (const int32_t block_size : {61, 64, 100, 150, 4096}) {
            ASSERT_TRUE(same_with_and_without_lanes(Case{name, "UTF-8", action, false, block_size}, input))
                << "flaw at byte " << at;
          }
        }
      }
    }
  }
}

// Every pair of 7-bit bytes (and every byte) after each escape sequence or
// shift the forms know, a line end after each lead byte's pairs: the lane's
// tables against ICU's own decoding of every character, and of every pair
// it refuses.
TEST_P(EveryStatefulConverter, EveryPairInEverySet) {
  const std::string& name = GetParam();
  const char* const designations[] = {"\x1b$B", "\x1b$@", "\x1b$(D", "\x1b$A", "\x1b$(C",
                                      "\x1b(I", "\x1b(J", "\x0e",    "~{"};
  std::string input = "\x1b$)C\x1b$)A";
  for (const char* designation : designations) {
    for (int lead = 0x20; lead <= 0x7f; ++lead) {
      input += designation;
      for (int trail = 0x20; trail <= 0x7f; ++trail) {
        input += static_cast<char>(lead);
        input += static_cast<char>(trail);
      }
      input += "\r\n\x0f~}\x1b(B";
    }
  }
  for (const int32_t block_size : {7, 4096}) {
    for (const char* action : {"substitute", "stop", "escape-java"}) {
      ASSERT_TRUE(
          same_with_and_without_lanes(Case{name, "UTF-8", find_error_action(action), false, block_size}, input));
    }
  }
}

// The kernel on hand-checked text, with the tables of ISO-2022-JP: what it
// converts, the state it ends in, and where it stops.
struct KernelCase {
  const char* text;
  Iso2022State start;
  const char* utf8;  // what it converts
  size_t consumed;
  uint8_t set;  // it ends in
};

TEST(Iso2022Kernel, ConvertsUpToTheLastCharacterBeforeAStop) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open("ISO-2022-JP", &status));
  ASSERT_TRUE(U_SUCCESS(status));
  Iso2022Tables* tables = iso2022_tables(converter.getAlias(), true);
  ASSERT_NE(tables, nullptr);
  const Iso2022State ascii{0, false};
  const Iso2022State kanji{2, false};
  const KernelCase cases[] = {
      // 亜 あ, then ASCII
      {"\x1b$B\x30\x21\x24\x22\x1b(BAB\n", ascii,
       "\xe4\xba\x9c\xe3\x81\x82"
       "AB\n",
       13, 0},
      // the escape sequence at the end waits for a character
      {"AB\x1b$B", ascii, "AB", 2, 0},
      {"\x1b$B\x30\x21\x1b(B", ascii, "\xe4\xba\x9c", 5, 2},
      // a pair cut by the end
      {"\x30\x21\x30", kanji, "\xe4\xba\x9c", 2, 2},
      // a LF puts ASCII in use
      {"\x30\x21\nAB", kanji, "\xe4\xba\x9c\nAB", 5, 0},
      // JIS X 0201 Roman
      {"\x1b(J\\~a", ascii,
       "\xc2\xa5\xe2\x80\xbe"
       "a",
       6, 1},
      // an empty segment is an error in ISO-2022-JP
      {"A\x1b$B\x1b(BA", ascii, "A", 1, 0},
      {"\x1b(BA", Iso2022State{0, true}, "", 0, 0},
      // bytes of no character: a space in double-byte text, SO, a high byte
      {"\x30\x21 ", kanji, "\xe4\xba\x9c", 2, 2},
      {"The quick brown fox\x0e", ascii, "The quick brown fox", 19, 0},
      {"The quick brown fox jumps\x80", ascii, "The quick brown fox jumps", 25, 0},
      // an escape sequence it does not know, and a set ISO-2022-JP lacks
      {"A\x1b(Z", ascii, "A", 1, 0},
      {"A\x1b$(D\x30\x21", ascii, "A", 1, 0},
  };
  const Iso2022Sets& sets = iso2022_sets(*tables);
  for (const KernelCase& c : cases) {
    const std::string text = c.text;
    // Every row the text needs, learnt.
    for (size_t k = 0; k < text.size(); ++k) {
      for (uint8_t set = 0; set < iso2022_set_limit; ++set) {
        if (sets.tables[set] != nullptr && sets.tables[set]->lead[static_cast<unsigned char>(text[k])]) {
          iso2022_learn_pairs(*tables, set, static_cast<uint8_t>(text[k]));
        }
      }
    }
    for (const LaneEncoding to : {LaneEncoding::utf8, LaneEncoding::utf16le, LaneEncoding::utf16be}) {
      Iso2022State state = c.start;
      Iso2022Want want;
      std::string out(text.size() * 4 + 64, '\0');
      const LaneProgress progress =
          decode_iso2022(sets, to, state, text.data(), text.size(), &out[0], out.size(), want);
      out.resize(progress.produced);
      const char* name = to == LaneEncoding::utf8 ? "UTF-8" : to == LaneEncoding::utf16le ? "UTF-16LE" : "UTF-16BE";
      const icu::UnicodeString expected = icu::UnicodeString::fromUTF8(c.utf8);
      std::string expected_bytes(static_cast<size_t>(expected.length()) * 4 + 4, '\0');
      expected_bytes.resize(static_cast<size_t>(expected.extract(0, expected.length(), &expected_bytes[0], name)));
      EXPECT_EQ(progress.consumed, c.consumed) << text << " " << name;
      EXPECT_EQ(out, expected_bytes) << text << " " << name;
      if (progress.consumed > 0) {
        EXPECT_EQ(state.set, c.set) << text;
        EXPECT_FALSE(state.empty) << text;
      }
      EXPECT_EQ(want.lead, -1) << text;
    }
  }
}

// A row not learnt yet stops the kernel, which names it.
TEST(Iso2022Kernel, NamesTheRowItLacks) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open("ISO-2022-JP-2", &status));
  ASSERT_TRUE(U_SUCCESS(status));
  Iso2022Tables* tables = iso2022_tables(converter.getAlias(), true);
  ASSERT_NE(tables, nullptr);
  // 가 in KS C 5601, whose rows no other test learns from this converter.
  const std::string text = "ab\x1b$(C\x30\x21";
  Iso2022State state;
  Iso2022Want want;
  char out[64];
  const LaneProgress progress =
      decode_iso2022(iso2022_sets(*tables), LaneEncoding::utf8, state, text.data(), text.size(), out, 64, want);
  EXPECT_EQ(progress.consumed, 2u);
  EXPECT_EQ(want.lead, 0x30);
  ASSERT_TRUE(iso2022_learn_pairs(*tables, static_cast<uint8_t>(want.set), 0x30));
  Iso2022Want again;
  const LaneProgress rest = decode_iso2022(iso2022_sets(*tables), LaneEncoding::utf8, state, text.data() + 2,
                                           text.size() - 2, out, 64, again);
  EXPECT_EQ(rest.consumed, text.size() - 2);
  EXPECT_EQ(std::string(out, rest.produced), "\xea\xb0\x80");
  EXPECT_EQ(again.lead, -1);
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (const char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Icu, EveryStatefulConverter, ::testing::ValuesIn(stateful_converters()), test_name);

}  // namespace

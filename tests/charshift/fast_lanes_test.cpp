// SPDX-License-Identifier: MIT
// The fast lanes change nothing a user can observe: every input here goes
// through the engine with the lanes and without them, and the output bytes,
// the failures reported and the result must be the same. The inputs
// are built to end a lane at every offset of a block: invalid and truncated
// sequences, unpaired surrogates, U+FEFF, every paragraph end, and
// characters that the normalisation forms change next to ASCII runs.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine_in_memory.h"
#include "error_actions.h"

namespace {

struct Result {
  bool ok;
  std::string output;
  std::string report;  // every failure of the outcome, spelled out
};

struct Settings {
  const char* from;
  const char* to;
  const ErrorAction* from_action;
  const ErrorAction* to_action;
  bool use_fallback;
  SignatureMode signature;
  const char* transliteration;
  int32_t block_size;
};

class FastLanes : public ::testing::Test {
 protected:
  static Result run(const Settings& s, bool fast_lanes) {
    EngineSettings settings;
    settings.from_code = s.from;
    settings.to_code = s.to;
    set_error_actions(settings, *s.from_action, *s.to_action);
    settings.use_fallback = s.use_fallback;
    settings.transliteration = s.transliteration;
    settings.signature = s.signature;
    settings.block_size = s.block_size;
    settings.fast_lanes = fast_lanes;
    const EngineRun run = run_engine_in_memory(settings, input_);
    EXPECT_TRUE(run.streams_ok);
    return Result{run.outcome.succeeded(), run.output, describe_outcome(run.outcome)};
  }

  static void write_input(const std::string& bytes) { input_ = bytes; }

  // Every block size of interest, each with the settings of one combination
  // (every error action in each direction comes round, with fallbacks on and
  // off and every signature mode), compared with and without the lanes.
  static void compare(const std::string& input, const char* from, const char* to, const char* transliteration,
                      size_t first_combination, size_t combinations, const char* from_action = nullptr) {
    write_input(input);
    std::vector<int32_t> block_sizes = {1, 2, 3, 4, 5, 6, 7, 8, 4096};
    block_sizes.push_back(input.empty() ? 1 : static_cast<int32_t>(input.size()));
    for (size_t k = first_combination; k < first_combination + combinations; ++k) {
      const size_t n = error_action_count;
      Settings base{from,
                    to,
                    &error_actions[k % n],
                    &error_actions[(k * 5 + 2) % n],
                    k % 2 == 1,
                    static_cast<SignatureMode>(k % 3),
                    transliteration,
                    1};
      if (from_action != nullptr) base.from_action = find_error_action(from_action);
      for (int32_t block_size : block_sizes) {
        Settings s = base;
        s.block_size = block_size;
        const Result fast = run(s, true);
        const Result general = run(s, false);
        if (fast.ok != general.ok || fast.output != general.output || fast.report != general.report) {
          ADD_FAILURE() << from << " to " << to << ", -x \"" << transliteration << "\", -b " << block_size
                        << ", actions " << s.from_action->name << "/" << s.to_action->name << ", fallback "
                        << s.use_fallback << ", signature " << int(s.signature) << ", input " << hex(input)
                        << "\n  with lanes:    " << fast.ok << " " << hex(fast.output) << " " << fast.report
                        << "\n  without lanes: " << general.ok << " " << hex(general.output) << " " << general.report;
          return;
        }
      }
    }
  }

  static std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
      text += digits[b >> 4];
      text += digits[b & 0xF];
      text += ' ';
    }
    return text;
  }

  static std::string input_;
};

std::string FastLanes::input_;

// `utf8` in the encoding `name`; characters it lacks are left out.
std::string encoded(const char* name, const std::string& utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* encoder = ucnv_open(name, &status);
  ucnv_setFromUCallBack(encoder, UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
  std::string bytes(static_cast<size_t>(text.length()) * 4 + 8, '\0');
  const int32_t n =
      ucnv_fromUChars(encoder, &bytes[0], static_cast<int32_t>(bytes.size()), text.getBuffer(), text.length(), &status);
  ucnv_close(encoder);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  bytes.resize(U_SUCCESS(status) ? static_cast<size_t>(n) : 0);
  return bytes;
}

const std::string long_ascii = "The quick brown fox jumps over the lazy dog; then it rests a while.";

// Texts that every encoding carries (with what Latin-1 and ASCII lack left
// out): signatures, paragraph ends, and what NFC and NFKD change next to
// ASCII runs short and long.
const std::vector<std::string> texts = {
    "\xef\xbb\xbf"
    "abc \xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 \xef\xbb\xbf inside\n",
    "a\nb\r\nc\rd\xc2\x85"
    "e\xe2\x80\xa8"
    "f\xe2\x80\xa9g\r\n\r\rh\r",
    long_ascii + "e\xcc\x81" + long_ascii + "\xef\xac\x81" + long_ascii + "\n" + long_ascii,
    "e\xcc\x81\xef\xac\x81x\xcc\x88\xcc\xa3\n\xc3\xa9\xc2\xb2" + long_ascii + "\xe2\x84\xab\r\n" + long_ascii + "A",
    "\xea\xb0\x80\xe1\x85\xa1 \xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8\xef\xbd\xb6\xef\xbe\x9e\n\xe2\x91\xa0",
    "",
};

struct Family {
  const char* name;
  std::vector<std::string> junk;  // sequences its decoder rejects or waits for
};

const std::vector<Family> families = {
    {"UTF-8",
     {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe0\x9f\xbf", "\x80", "\xff", "\xe2\x82", "\xf0\x9f\x98"}},
    {"UTF-16BE", {std::string("\xd8\x3d", 2), std::string("\xde\x00", 2), std::string("\xd8\x3d\x00\x41", 4), "\x41"}},
    {"UTF-16LE", {std::string("\x3d\xd8", 2), std::string("\x00\xde", 2), std::string("\x3d\xd8\x41\x00", 4), "\x41"}},
    {"ISO-8859-1", {}},
    {"US-ASCII", {"\x80", "\xff"}},
    {"UTF-16", {std::string("\xd8\x3d", 2)}},  // not served: it detects a signature
};

const char* const unicode_targets[] = {"UTF-8", "UTF-16BE", "UTF-16LE"};

void each_pair(const std::function<void(const Family&, const char*)>& check) {
  for (const Family& family : families) {
    for (const char* to : unicode_targets) check(family, to);
  }
  // Destinations not served: a narrow one, and one with a signature of its own.
  check(families[0], "ISO-8859-1");
  check(families[1], "US-ASCII");
  check(families[0], "UTF-16");
}

TEST_F(FastLanes, EdgeTextsGiveTheSameBytesReportsAndResults) {
  each_pair([](const Family& family, const char* to) {
    for (const std::string& text : texts) {
      compare(encoded(family.name, text), family.name, to, "", 0, error_action_count);
    }
  });
}

// An invalid or truncated sequence after 0 to 9 characters, and at the end.
TEST_F(FastLanes, FailuresAtEveryOffsetOfABlock) {
  const std::string prefix =
      "ab\xc3\xa9"
      "cd\r\nef";
  const std::string suffix = "gh\xe2\x80\xa8ij\n";
  size_t combination = 0;
  each_pair([&](const Family& family, const char* to) {
    for (const std::string& junk : family.junk) {
      for (size_t cut = 0; cut <= 10; ++cut) {
        const icu::UnicodeString head = icu::UnicodeString::fromUTF8(prefix);
        std::string utf8;
        head.tempSubString(0, static_cast<int32_t>(cut)).toUTF8String(utf8);
        const std::string input = cut < 10 ? encoded(family.name, utf8) + junk + encoded(family.name, suffix)
                                           : encoded(family.name, prefix) + junk;
        compare(input, family.name, to, "", combination++, 1);
      }
    }
  });
}

TEST_F(FastLanes, NormalisationFormsOnUtf8) {
  const char* const forms[] = {"NFKD", "NFC", "any-nfkc", "NFD"};
  size_t combination = 0;
  for (const char* form : forms) {
    for (const std::string& text : texts) compare(text, "UTF-8", "UTF-8", form, combination++, 3);
    // A failing step drops its text, paragraphs completed before the
    // failure included; a decoder that does not stop keeps them.
    for (const std::string& junk : families[0].junk) {
      for (size_t cut : {0, 1, 5, 12, 13, 14, 20, 66, 67, 68, 70}) {
        const std::string input = texts[3].substr(0, cut) + junk + texts[1];
        compare(input, "UTF-8", "UTF-8", form, combination, 1, "stop");
        compare(input, "UTF-8", "UTF-8", form, combination++, 1);
        compare(texts[2].substr(0, cut) + junk, "UTF-8", "UTF-8", form, combination++, 1);
      }
    }
  }
  // More long ASCII runs in one block than the lane's scan keeps, each
  // between characters that the forms change, and a character cut by the
  // end of a block before a paragraph end of its own.
  std::string runs;
  for (int k = 0; k < 80; ++k) runs += long_ascii.substr(0, static_cast<size_t>(64 + k % 3)) + "\xc3\xa9\xef\xac\x81";
  compare(runs + "\n" + runs, "UTF-8", "UTF-8", "NFKD", 0, 1);
  compare(runs + "\n" + runs, "UTF-8", "UTF-8", "NFC", 3, 1);
  for (const char* end : {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
    compare("e\xcc\x81" + std::string(end) + "\xc3\xa9", "UTF-8", "UTF-8", "NFD", 6, 1);
  }
  // A held-back paragraph ending in CR, which a cut character completes; a
  // later failure drops what has not been written.
  compare(
      "ab\r\xc3\xa9"
      "cdefgh\xc0\x80\n",
      "UTF-8", "UTF-8", "NFKD", 0, 1, "stop");
  compare(
      "ab\r\xe2\x82\xac"
      "cdefgh\xc0\x80\n",
      "UTF-8", "UTF-8", "NFKD", 0, 1, "stop");
  // Not served: another destination, and a transliterator that is no form.
  compare(texts[3], "UTF-8", "UTF-16LE", "NFKD", 0, 3);
  compare(texts[3], "UTF-8", "UTF-8", "Any-Latin", 0, 3);
}

// The normalisation lane writes what a decomposing form makes of most BMP
// characters itself, learnt from the normaliser one character alone: every
// BMP character, and a few supplementary ones, before and after the
// combining marks and jamo that may interact with it, in each form, one
// line each (the lane takes complete paragraphs).
TEST_F(FastLanes, EveryBmpCharacterInContext) {
  icu::UnicodeString text;
  for (UChar32 c = 0x80; c < 0x10000; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    text.append(c).append(u'a').append(c).append(UChar32{0x301}).append(c).append(UChar32{0x323});
    text.append(UChar32{0x301}).append(c).append(c).append(UChar32{0x11A8}).append(c).append(u'\n');
  }
  for (UChar32 c : {0x1D15E, 0x1D1BB, 0x2F800, 0x1F600, 0x10FFFD}) {
    text.append(c).append(UChar32{0x301}).append(UChar32{0xE9}).append(c).append(u'\n');
  }
  std::string input;
  text.toUTF8String(input);
  write_input(input);
  for (const char* form : {"NFKD", "NFD", "NFC", "NFKC"}) {
    for (int32_t block_size : {4096, 65536}) {
      Settings s{"UTF-8", "UTF-8",   find_error_action("stop"), find_error_action("stop"), false, SignatureMode::keep,
                 form,    block_size};
      const Result fast = run(s, true);
      const Result general = run(s, false);
      ASSERT_TRUE(general.ok);
      ASSERT_EQ(fast.ok, general.ok) << form;
      ASSERT_EQ(fast.report, general.report) << form;
      ASSERT_TRUE(fast.output == general.output) << form << ", -b " << block_size;
    }
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// A paragraph without an end under a normalisation form goes out in pieces,
// through the normalisation lane as through the general path: the runs with
// the lanes and without them must give the same bytes, failures and results,
// and the bytes must be the form of the whole text. The lines here are long
// against the pieces and the blocks, so that pieces end inside blocks and
// blocks inside pieces, next to combining marks, Hangul jamo and characters
// that do not start afresh.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "differential.h"
#include "lanes/code_page_tables.h"

namespace {

const std::vector<const LaneKernels*> tiers = every_simd_tier();

std::string normalized(const char* form, const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer =
      icu::Normalizer2::getInstance(nullptr, form[2] == 'K' ? "nfkc" : "nfc",
                                    form[3] == 'D' || form[2] == 'D' ? UNORM2_DECOMPOSE : UNORM2_COMPOSE, status);
  EXPECT_TRUE(U_SUCCESS(status)) << form;
  std::string out;
  normalizer->normalize(icu::UnicodeString::fromUTF8(utf8), status).toUTF8String(out);
  return out;
}

// A line of `count` words of ASCII text and NULs with, between them,
// characters each form changes or joins: a long run of combining marks (no
// cut inside it), Hangul jamo that compose, a supplementary character, a
// compatibility ligature, and "e" followed by marks to reorder.
std::string long_line(size_t count) {
  std::string line;
  const std::string marks = "\xcc\x81\xcc\xa3\xcc\x88\xcc\x81\xcc\xa3\xcc\x88\xcd\x85\xcc\x81";
  const std::vector<std::string> words = {
      std::string("null ") + std::string(40, '\0'),
      "o" + marks + marks + marks,
      "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8 \xea\xb0\x80\xe1\x86\xa8",
      "\xf0\x9d\x90\x80\xef\xac\x81 \xe2\x84\xab",
      "e\xcc\xa3\xcc\x81x text and more text ",
  };
  for (size_t k = 0; k < count; ++k) line += words[(k * 7 + k / 5) % words.size()];
  return line;
}

void compare(const DifferentialSettings& settings, const std::string& input, const std::string* expected) {
  DifferentialSettings s = settings;
  s.fast_lanes = true;
  const ComparableRun fast = differential_run(s, input);
  s.fast_lanes = false;
  const ComparableRun general = differential_run(s, input);
  const std::string mismatch = mismatch_report(s, input, "with lanes", fast, "without lanes", general);
  ASSERT_TRUE(mismatch.empty()) << mismatch;
  if (expected != nullptr) {
    ASSERT_EQ(fast.output, *expected) << describe_settings(s);
  }
}

TEST(LongLineLanes, PiecesWithAndWithoutLanes) {
  const std::string line = long_line(400);
  const std::string short_line = long_line(60);
  size_t combination = 0;
  for (const char* form : {"NFKD", "NFC"}) {
    for (int32_t piece : {2, 7, 300, 0}) {
      for (int32_t block_size : {1, 3, 64, 1000, 4096, 65536}) {
        // The smallest blocks on a shorter line: a block a step costs.
        const std::string& text = block_size < 64 ? short_line : line;
        const std::string expected = normalized(form, text);
        DifferentialSettings s = rotated_settings(combination, "UTF-8", "UTF-8", form, block_size);
        s.simd_tier = tiers[combination++ % tiers.size()];
        s.normalization_piece = piece;
        s.signature = SignatureMode::keep;
        s.from_action = find_error_action("stop");
        compare(s, text, &expected);
        // A paragraph end after the long line, and another long line.
        compare(s, text + "\r\n" + text, nullptr);
        // A failure ends the long line: what was given out of it stays.
        compare(s, text + "\xc0\x80" + text, nullptr);
        // The same under another error action, which goes on past it.
        s.from_action = &error_actions[combination % error_action_count];
        compare(s, text + "\xed\xa0\x80" + text + "\xe2\x82", nullptr);
      }
    }
  }
}

// Text that the code page lanes decode first (a single-byte page, with its
// bytes written from the source, and a double-byte one).
TEST(LongLineLanes, DecodedFromCodePages) {
  set_code_page_learning_threshold(0);
  std::string latin;
  for (int k = 0; k < 3000; ++k) latin += k % 11 == 0 ? "\xc2\xbd \xc3\xa9t\xc3\xa9 " : "plain words ";
  std::string japanese;
  for (int k = 0; k < 2000; ++k) japanese += k % 7 == 0 ? "\xef\xbd\xb6\xef\xbe\x9e \xe3\x81\x82 " : "kana ";
  size_t combination = 0;
  for (const char* form : {"NFKD", "NFKC"}) {
    for (const auto& [code_page, text] :
         {std::pair<const char*, const std::string&>{"windows-1252", latin}, {"Shift_JIS", japanese}}) {
      for (int32_t block_size : {5, 4096, 65536}) {
        for (int32_t piece : {7, 0}) {
          DifferentialSettings s = rotated_settings(combination++, code_page, "UTF-8", form, block_size);
          s.normalization_piece = piece;
          s.signature = SignatureMode::keep;
          const std::string expected = normalized(form, text);
          s.from_action = find_error_action("stop");
          compare(s, encoded(code_page, text), &expected);
          compare(s, encoded(code_page, text + "\n" + text), nullptr);
        }
      }
    }
  }
}

}  // namespace

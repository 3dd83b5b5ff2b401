// SPDX-License-Identifier: MIT
// The fast lanes change nothing a user can observe: every input here goes
// through the engine with the lanes and without them, and the output bytes,
// the failures reported and the result must be the same. The inputs
// are built to end a lane at every offset of a block: invalid and truncated
// sequences, unpaired surrogates, UTF-32 units that are no character,
// U+FEFF, every paragraph end, and
// characters that the normalisation forms change next to ASCII runs. The
// lanes run on each SIMD tier of this machine in turn (simd_tier.h): every
// input meets every tier at some block sizes, so that each tier is held to
// the general path without running the whole set three times.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "differential.h"
#include "stream/block.h"

namespace {

const std::vector<const LaneKernels*> tiers = every_simd_tier();

// The run of `input` under `s` with the lanes on against the same with them
// off: empty when they agree, else the report of where they part.
std::string lanes_mismatch(DifferentialSettings s, const std::string& input) {
  s.fast_lanes = true;
  const ComparableRun fast = differential_run(s, input);
  s.fast_lanes = false;
  const ComparableRun general = differential_run(s, input);
  EXPECT_TRUE(fast.streams_ok && general.streams_ok);
  return mismatch_report(s, input, "with lanes", fast, "without lanes", general);
}

// Every block size of interest, each with the settings of one combination
// (every error action in each direction comes round, with fallbacks on and
// off and every signature mode), compared with and without the lanes; the
// SIMD tier changes from one block size to the next.
void compare(const std::string& input, const char* from, const char* to, const char* transliteration,
             size_t first_combination, size_t combinations, const char* from_action = nullptr) {
  std::vector<int32_t> block_sizes = {1, 2, 3, 4, 5, 6, 7, 8, 4096};
  block_sizes.push_back(input.empty() ? 1 : static_cast<int32_t>(input.size()));
  for (size_t k = first_combination; k < first_combination + combinations; ++k) {
    for (size_t b = 0; b < block_sizes.size(); ++b) {
      DifferentialSettings s = rotated_settings(k, from, to, transliteration, block_sizes[b]);
      s.simd_tier = tiers[(k + b) % tiers.size()];
      if (from_action != nullptr) s.from_action = find_error_action(from_action);
      const std::string mismatch = lanes_mismatch(s, input);
      if (!mismatch.empty()) {
        ADD_FAILURE() << mismatch;
        return;
      }
    }
  }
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
    {"UTF-16", {std::string("\xd8\x3d", 2)}},  // served once its signature is settled
    // UTF-32: a surrogate, a unit past U+10FFFF, and units cut short (the
    // rest of the input then out of step).
    {"UTF-32BE",
     {std::string("\0\0\xd8\x3d", 4), std::string("\0\x11\0\0", 4), std::string("\xff\xff\xff\xfe", 4),
      std::string("\0\0\0", 3), std::string("\0", 1)}},
    {"UTF-32LE",
     {std::string("\x00\xde\0\0", 4), std::string("\0\0\x11\0", 4), std::string("\0\0\0\x80", 4),
      std::string("A\0", 2)}},
    {"UTF-32", {std::string("\0\0\xd8\x3d", 4)}},  // served once its signature is settled
};

const char* const unicode_targets[] = {"UTF-8", "UTF-16BE", "UTF-16LE", "UTF-32BE", "UTF-32LE"};

void each_pair(const std::function<void(const Family&, const char*)>& check) {
  for (const Family& family : families) {
    for (const char* to : unicode_targets) check(family, to);
  }
  // A narrow destination, which the transcode lane does not serve, and ones
  // that write a signature of their own.
  check(families[0], "ISO-8859-1");
  check(families[1], "US-ASCII");
  check(families[0], "UTF-16");
  check(families[6], "ISO-8859-1");
  check(families[7], "US-ASCII");
  check(families[6], "UTF-32");
}

TEST(FastLanes, EdgeTextsGiveTheSameBytesReportsAndResults) {
  each_pair([](const Family& family, const char* to) {
    for (const std::string& text : texts) {
      compare(encoded(family.name, text), family.name, to, "", 0, error_action_count);
    }
  });
}

// An invalid or truncated sequence after 0 to 9 characters, and at the end.
TEST(FastLanes, FailuresAtEveryOffsetOfABlock) {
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

TEST(FastLanes, NormalisationFormsOnUtf8) {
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

// A paragraph longer than a normalisation form holds back is given out in
// pieces cut where the form allows: the output is the form of the whole
// text, with pieces of every size down to two units and blocks of every
// size, lanes on and off, and a failure drops no more and no less with the
// lanes than without them. Paragraph ends of the other texts come between
// the long lines, so that the lane's paragraphs meet the pieces.
TEST(FastLanes, LongParagraphsInPieces) {
  std::string line;
  for (int k = 0; k < 6; ++k) {
    line += "e\xcc\x81\xcc\xa3\xcc\x88x\xcc\xa3\xcc\x81 \xef\xac\x81\xc3\xa9\xc2\xb2" + long_ascii +
            "\xea\xb0\x80\xe1\x86\xa8\xe1\x84\x80\xe1\x85\xa1\xf0\x9d\x90\x80\xf0\x9d\x85\x9e\xcd\x85"
            "\xe2\x84\xab";
  }
  const std::string input = line + texts[1] + line + "\xc3\xa9" + texts[3] + line;
  size_t combination = 0;
  for (const char* form : {"NFKD", "NFD", "NFC", "NFKC"}) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> whole_form(icu::Transliterator::createInstance(form, UTRANS_FORWARD, status));
    ASSERT_TRUE(U_SUCCESS(status)) << form;
    icu::UnicodeString whole = icu::UnicodeString::fromUTF8(input);
    whole_form->transliterate(whole);
    std::string expected;
    whole.toUTF8String(expected);
    for (int32_t piece : {2, 3, 7, 64}) {
      for (int32_t block_size : {1, 2, 3, 5, 64, 4096}) {
        DifferentialSettings s = rotated_settings(combination, "UTF-8", "UTF-8", form, block_size);
        s.simd_tier = tiers[combination++ % tiers.size()];
        s.normalization_piece = piece;
        s.signature = SignatureMode::keep;
        s.from_action = find_error_action("stop");
        const ComparableRun run = differential_run(s, input);
        ASSERT_TRUE(run.ok) << describe_settings(s) << ": " << run.report;
        ASSERT_EQ(run.output, expected) << describe_settings(s);
        std::string mismatch = lanes_mismatch(s, input);
        ASSERT_TRUE(mismatch.empty()) << mismatch;
        // A failure ends the long line: what was given out of it stays.
        mismatch = lanes_mismatch(s, input + "\xc0\x80" + texts[1]);
        ASSERT_TRUE(mismatch.empty()) << mismatch;
      }
    }
  }
}

// The normalisation lane writes what a decomposing form makes of most BMP
// characters itself, learnt from the normaliser one character alone: every
// BMP character, and a few supplementary ones, before and after the
// combining marks and jamo that may interact with it, in each form, one
// line each (the lane takes complete paragraphs).
TEST(FastLanes, EveryBmpCharacterInContext) {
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
  size_t rotation = 0;
  for (const char* form : {"NFKD", "NFD", "NFC", "NFKC"}) {
    for (int32_t block_size : {4096, 65536}) {
      DifferentialSettings s;
      s.simd_tier = tiers[rotation++ % tiers.size()];
      s.from_action = find_error_action("stop");
      s.to_action = find_error_action("stop");
      s.transliteration = form;
      s.block_size = block_size;
      s.fast_lanes = false;
      const ComparableRun general = differential_run(s, input);
      ASSERT_TRUE(general.ok) << form;
      const std::string mismatch = lanes_mismatch(s, input);
      ASSERT_TRUE(mismatch.empty()) << mismatch.substr(0, 2000);
    }
  }
}

// A normalisation form that fails with `failure` wherever it is asked to
// normalise, and answers every other question as `form` does: what an ICU
// failure inside the normalisation lane, and in the general path's steps,
// looks like.
class FailingNormalizer : public icu::FilteredNormalizer2 {
 public:
  FailingNormalizer(const icu::Normalizer2& form, const icu::UnicodeSet& every_character, UErrorCode failure)
      : FilteredNormalizer2(form, every_character), failure_(failure) {}
  using Normalizer2::normalize;
  icu::UnicodeString& normalize(const icu::UnicodeString&, icu::UnicodeString& dest,
                                UErrorCode& status) const override {
    if (U_SUCCESS(status)) status = failure_;
    return dest;
  }
  void normalizeUTF8(uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*, UErrorCode& status) const override {
    if (U_SUCCESS(status)) status = failure_;
  }

 private:
  UErrorCode failure_;
};

// A failed ICU call is reported as what it is, with the lanes and without
// them: memory as out of memory, any other status with the decoding report,
// which names it.
TEST(FastLanes, AFailingNormaliserIsReportedWithItsStatus) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  std::unique_ptr<icu::Transliterator> transliterator(
      icu::Transliterator::createInstance("NFKD", UTRANS_FORWARD, status));
  icu::LocalUConverterPointer decoder(ucnv_open("UTF-8", &status));
  icu::LocalUConverterPointer encoder(ucnv_open("UTF-8", &status));
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  const icu::UnicodeSet every_character(0, 0x10FFFF);
  const std::string text =
      "caf\xc3\xa9\n"
      "na\xc3\xafve\n";
  for (const UErrorCode failure : {U_MEMORY_ALLOCATION_ERROR, U_INTERNAL_PROGRAM_ERROR, U_INVALID_CHAR_FOUND}) {
    for (const bool lanes : {true, false}) {
      SCOPED_TRACE(std::string(u_errorName(failure)) + (lanes ? ", lanes on" : ", lanes off"));
      const FailingNormalizer normalizer(*nfkd, every_character, failure);
      EngineBuffers buffers;
      ASSERT_TRUE(equip_buffers(buffers, 4096));
      ucnv_reset(decoder.getAlias());
      ucnv_reset(encoder.getAlias());
      std::unique_ptr<FILE, int (*)(FILE*)> output(std::tmpfile(), std::fclose);
      ASSERT_NE(output, nullptr);
      Conversion c{buffers,
                   OutputSink{output.get()},
                   transliterator.get(),
                   &normalizer,
                   decoder.getAlias(),
                   encoder.getAlias(),
                   SignatureMode::keep};
      c.fast_lanes = lanes;
      ASSERT_EQ(convert_block(c, text.data(), text.size(), true), BlockEnd::failed);
      ASSERT_EQ(c.outcome.failures.size(), 1u);
      const Failure& reported = c.outcome.failures[0];
      if (failure == U_MEMORY_ALLOCATION_ERROR) {
        EXPECT_EQ(reported.kind, FailureKind::out_of_memory);
      } else {
        EXPECT_EQ(reported.kind, FailureKind::decoding);
        EXPECT_EQ(reported.status, failure);
      }
      // Nothing of a text that could not be normalised is written.
      EXPECT_EQ(c.output_count, 0);
    }
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// Failures taken from a failed converter and reported: positions beyond what
// 32 bits hold, and the choice of the offsets entry that gives an encoding
// failure's position.
#include "failure_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "child_process.h"
#include "stream/failure_point.h"

namespace {

// A converter that has just failed, so it hands out the invalid sequence.
UConverter* failed_decoder(const char* bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* decoder = ucnv_open("UTF-8", &status);
  ucnv_setToUCallBack(decoder, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    ucnv_close(decoder);
    return nullptr;
  }
  UChar units[8];
  UChar* target = units;
  const char* source = bytes;
  ucnv_toUnicode(decoder, &target, units + 8, &source, bytes + strlen(bytes), nullptr, true, &status);
  if (status == U_ILLEGAL_CHAR_FOUND) return decoder;
  ucnv_close(decoder);
  return nullptr;
}

UConverter* failed_encoder(const UChar* text) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* encoder = ucnv_open("US-ASCII", &status);
  ucnv_setFromUCallBack(encoder, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    ucnv_close(encoder);
    return nullptr;
  }
  char bytes[8];
  char* target = bytes;
  const UChar* source = text;
  ucnv_fromUnicode(encoder, &target, bytes + 8, &source, text + u_strlen(text), nullptr, true, &status);
  if (status == U_INVALID_CHAR_FOUND) return encoder;
  ucnv_close(encoder);
  return nullptr;
}

TEST(ReportDecodingFailure, PositionBeyondTwoGibibytes) {
  ChildResult r = run_in_child("C.UTF-8", [] {
    UConverter* decoder = failed_decoder("ab\xe2\x82z");
    if (decoder == nullptr) std::exit(2);
    // The decoder stopped just after E2 82, 5000000002 bytes into the input.
    report_failure("charshift", EngineSettings{}, decoding_failure(decoder, 5000000002, U_ILLEGAL_CHAR_FOUND));
    ucnv_close(decoder);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Conversion to Unicode from codepage failed at input byte position 5000000000. Bytes: e2 82 Error: "
            "Illegal character found\n");
}

struct EncodingCase {
  const char* name;
  EncodingStop stop;
  const char* position_words;
};

const int32_t offsets[] = {4, -1, -1, 9};
const int32_t carried_offsets[] = {0, 1};

const EncodingCase encoding_cases[] = {
    {"input position past 4 GiB",
     {offsets, 4, 4, 4294967296 + 100, 4294967296 + 200, 0, 0},
     "input byte position 4294967405"},
    // Units without a source byte take the nearest one before them.
    {"entry stepped down to one with a source byte", {offsets, 4, 3, 1000, 1100, 0, 0}, "input byte position 1004"},
    {"first unit", {offsets, 4, 1, 1000, 1100, 0, 0}, "input byte position 1004"},
    // Nothing of the text maps to the input: the point decoding reached.
    {"text without units", {offsets, 0, 0, 1000, 1100, 0, 0}, "input byte position 1100"},
    // The decoder held two bytes of the character from the call before, and
    // gives it the offset of this call's first byte.
    {"character begun in the call before", {carried_offsets, 2, 1, 1000, 1100, 0, 2}, "input byte position 998"},
    {"character after it", {carried_offsets, 2, 2, 1000, 1100, 0, 2}, "input byte position 1001"},
    {"output position past 4 GiB", {nullptr, 4, 3, 0, 0, 6000000000, 0}, "output byte position 6000000000"},
};

TEST(ReportEncodingFailure, Positions) {
  for (const EncodingCase& c : encoding_cases) {
    ChildResult r = run_in_child("C.UTF-8", [&c] {
      UConverter* encoder = failed_encoder(u"\u00e9");
      if (encoder == nullptr) std::exit(2);
      report_failure("charshift", EngineSettings{}, encoding_failure(encoder, c.stop, U_INVALID_CHAR_FOUND));
      ucnv_close(encoder);
    });
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, std::string("Conversion from Unicode to codepage failed at ") + c.position_words +
                         ". Unicode: 00e9 Error: Invalid character found\n")
        << c.name;
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// When the C library cannot provide the conversion. This executable replaces
// iconv_open for everything linked into it, so every call fails.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "convert_stream.h"

extern "C" iconv_t iconv_open(const char*, const char*) noexcept {
  errno = EINVAL;
  return reinterpret_cast<iconv_t>(-1);
}

namespace {

TEST(NoConversion, NothingIsReadOrWritten) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite("\0A", 1, 2, in), 2u);
  std::rewind(in);
  ConvertOutcome outcome = convert_blocks(in, out);
  EXPECT_EQ(outcome.status, ConvertStatus::no_conversion);
  EXPECT_EQ(std::ftell(in), 0);
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(in);
  std::fclose(out);
}

void convert_without_conversion() {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  if (in == nullptr || out == nullptr) return;
  std::exit(convert_stream(in, out, "in.u16", "out.u8") ? 0 : 255);
}

TEST(NoConversionDeathTest, ReportedWithFailureStatus) {
  EXPECT_EXIT(convert_without_conversion(), testing::ExitedWithCode(255),
              "^Error: cannot convert from UTF-16BE to UTF-8\\.\n$");
}

}  // namespace

// SPDX-License-Identifier: MIT
// More than 4 GiB of UTF-16BE text streamed through a pipe, then one unpaired
// low surrogate: the reported offset is exact past 2^32, and memory stays
// small whatever the input's length.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "stream_feed.h"
#include "unicode_bytes.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif

TEST(Utf16to8Past4GiB, ReportsTheExactOffsetOfAnIllegalUnit) {
  if (under_asan)
    GTEST_SKIP() << "the memory bound holds for the release build; the sanitizer's shadow memory exceeds it";
  const std::string line = utf16be(U"A line of text: \u00e9t\u00e9, \u20ac, \u4e2d\u6587, \U0001F600\n");
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += line;
  // Whole chunks past 2^32 bytes, then one more line, so the offset is no
  // round number.
  const std::uint64_t chunks = ((std::uint64_t{1} << 32) / chunk.size()) + 1;
  const std::uint64_t valid = chunks * chunk.size() + line.size();
  ASSERT_GT(valid, std::uint64_t{1} << 32);

  std::uint64_t sent = 0;
  int step = 0;
  const StreamResult r = run_with_stream(UTF16TO8_PATH, {"/dev/stdin"}, {"LC_ALL=C.UTF-8"}, [&](std::string& next) {
    if (sent < chunks) {
      next = chunk;
    } else if (step == 0) {
      next = line + std::string("\xDC\x00\x00\x41", 4);
      ++step;
    } else {
      return false;
    }
    ++sent;
    return true;
  });

  char expected[96];
  std::snprintf(expected, sizeof expected, "Illegal UTF-8 sequence at position %" PRIu64 " in source.\n", valid);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, expected);
  EXPECT_GE(r.fed, valid);
  EXPECT_LT(r.peak_kib, 16 * 1024) << "peak resident memory in KiB";
  std::printf("utf16to8: %" PRIu64 " bytes before the illegal unit, peak memory %ld KiB\n", valid, r.peak_kib);
}

}  // namespace

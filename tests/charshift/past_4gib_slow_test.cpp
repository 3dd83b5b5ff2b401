// SPDX-License-Identifier: MIT
// More than 4 GiB of text streamed through a pipe into charshift, then one
// failure: its position, in the input or in the output, is exact past 2^32,
// and memory stays small with line-structured input, also when every line
// passes through the default transliteration.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "stream_feed.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif

constexpr long memory_bound_kib = 16 * 1024;

struct Past4GiB {
  std::uint64_t valid = 0;  // bytes before the failing one
  StreamResult result;
};

// Feeds whole chunks of `line` until more than 2^32 bytes went, then one line
// more and `tail`.
Past4GiB stream_past_4gib(const std::vector<std::string>& args, const std::string& line, const std::string& tail) {
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += line;
  const std::uint64_t chunks = ((std::uint64_t{1} << 32) / chunk.size()) + 1;
  Past4GiB run;
  run.valid = chunks * chunk.size() + line.size();
  std::uint64_t sent = 0;
  run.result = run_with_stream(CHARSHIFT_PATH, args, {"LC_ALL=C.UTF-8"}, [&](std::string& next) {
    if (sent > chunks) return false;
    next = sent < chunks ? chunk : line + tail;
    ++sent;
    return true;
  });
  return run;
}

TEST(CharshiftPast4GiB, DecodingFailureAtItsInputPosition) {
  if (under_asan)
    GTEST_SKIP() << "the memory bound holds for the release build; the sanitizer's shadow memory exceeds it";
  const Past4GiB run =
      stream_past_4gib({"-x", ""}, "A line of text: \xc3\xa9t\xc3\xa9, \xe2\x82\xac, \xf0\x9f\x98\x80\n",
                       "ab\xff"
                       "cd\n");
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "Conversion to Unicode from codepage failed at input byte position %" PRIu64
                ". Bytes: ff Error: Illegal character found\n",
                run.valid + 2);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err, expected);
  EXPECT_LT(run.result.peak_kib, memory_bound_kib) << "peak resident memory in KiB";
  std::printf("charshift -x \"\": failure at input byte %" PRIu64 ", peak memory %ld KiB\n", run.valid + 2,
              run.result.peak_kib);
}

// ASCII lines keep their bytes through NFKD and ISO-8859-1, so the output
// position of the euro sign, which ISO-8859-1 cannot hold, is the number of
// input bytes before it.
TEST(CharshiftPast4GiB, EncodingFailureAfterTheTransliterationAtItsOutputPosition) {
  if (under_asan)
    GTEST_SKIP() << "the memory bound holds for the release build; the sanitizer's shadow memory exceeds it";
  const Past4GiB run = stream_past_4gib({"-t", "ISO-8859-1"}, "A plain line of ASCII text, 42 characters\n",
                                        "price: \xe2\x82\xac"
                                        "5\n");
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "Conversion from Unicode to codepage failed at output byte position %" PRIu64
                ". Unicode: 20ac Error: Invalid character found\n",
                run.valid + 7);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err, expected);
  EXPECT_LT(run.result.peak_kib, memory_bound_kib) << "peak resident memory in KiB";
  std::printf("charshift (NFKD): failure at output byte %" PRIu64 ", peak memory %ld KiB\n", run.valid + 7,
              run.result.peak_kib);
}

}  // namespace

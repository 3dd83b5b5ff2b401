// SPDX-License-Identifier: MIT
// One paragraph longer than the 0x3fffffff UTF-16 units that ICU converts in
// one call: with a transliteration it is held back whole and encoded at the
// end of the input, and must come out complete rather than fail as an
// illegal argument.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "stream_feed.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif

TEST(CharshiftHugeParagraph, ParagraphBeyondOneConversionCallIsWrittenWhole) {
  if (under_asan) GTEST_SKIP() << "several GiB of held-back text is beyond what the sanitizer build can hold here";
  const std::string chunk(1 << 20, 'a');
  const std::uint64_t chunks = (std::uint64_t{0x3fffffff} / chunk.size()) + 16;
  const std::string tail = "\xc3\xa9";  // an e with acute accent, kept by the Null transliteration
  std::uint64_t sent = 0;
  const StreamResult r = run_with_stream(CHARSHIFT_PATH, {"-x", "Null"}, {"LC_ALL=C.UTF-8"}, [&](std::string& next) {
    if (sent > chunks) return false;
    next = sent < chunks ? chunk : tail;
    ++sent;
    return true;
  });
  const std::uint64_t total = chunks * chunk.size() + tail.size();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, total);
  EXPECT_EQ(r.out_tail, std::string(62, 'a') + tail);
  std::printf("charshift -x Null: one paragraph of %" PRIu64 " bytes, peak memory %ld KiB\n", total, r.peak_kib);
}

}  // namespace

// SPDX-License-Identifier: MIT
// The ISO-2022 tables on several threads at once: threads that learn the
// same rows in different orders, while others read them through the
// kernel, all decode as ICU does. Run under
// ThreadSanitizer by `make test-tsan`.
#include "lanes/iso2022_tables.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>
#include <thread>
#include <vector>

#include "kernels/iso2022_kernels.h"

namespace {

TEST(Iso2022Tables, ThreadsLearningTheSameRowsReadTheSameRows) {
  constexpr int thread_count = 4;
  // Text in JIS X 0208 and KS C 5601: a character from every row of each
  // that has one, as ICU decodes it.
  std::string text;
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer probe(ucnv_open("ISO-2022-JP-2", &status));
  ucnv_setToUCallBack(probe.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (const std::string designation : {"\x1b$B", "\x1b$(C"}) {
    text += designation;
    for (int lead = 0x21; lead <= 0x7e; ++lead) {
      for (int trail = 0x21; trail <= 0x7e; ++trail) {
        const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
        const std::string bytes = designation + pair;
        UChar units[8];
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(probe.getAlias());
        const int32_t count =
            ucnv_toUChars(probe.getAlias(), units, 8, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
        if (U_SUCCESS(status) && count == 1) {
          text += pair;
          break;
        }
      }
    }
  }
  ASSERT_GT(text.size(), 200u);
  std::vector<std::string> outputs(thread_count);
  std::vector<std::thread> threads;
  for (int k = 0; k < thread_count; ++k) {
    threads.emplace_back([k, &text, &outputs] {
      UErrorCode opened = U_ZERO_ERROR;
      icu::LocalUConverterPointer converter(ucnv_open("ISO-2022-JP-2", &opened));
      if (U_FAILURE(opened)) return;
      // A fallback switch no other test of this process uses: tables of
      // their own, learnt here.
      ucnv_setFallback(converter.getAlias(), true);
      Iso2022Tables* tables = iso2022_tables(converter.getAlias(), true);
      if (tables == nullptr) return;
      const Iso2022Sets& sets = iso2022_sets(*tables);
      std::string out(text.size() * 3 + 64, '\0');
      size_t done = 0;
      size_t produced = 0;
      Iso2022State state;
      // Half the threads learn each row as the kernel stops for it; the
      // others learn them all first, from the last.
      if (k % 2 == 1) {
        for (int lead = 0x7e; lead >= 0x21; --lead) {
          for (uint8_t set = 0; set < iso2022_set_limit; ++set) {
            if (sets.tables[set] != nullptr && sets.tables[set]->lead[lead]) {
              iso2022_learn_pairs(*tables, set, static_cast<uint8_t>(lead));
            }
          }
        }
      }
      while (done < text.size()) {
        Iso2022Want want;
        const LaneProgress progress = decode_iso2022(sets, LaneEncoding::utf16be, state, text.data() + done,
                                                     text.size() - done, &out[produced], out.size() - produced, want);
        done += progress.consumed;
        produced += progress.produced;
        if (want.lead < 0 && progress.consumed == 0) break;
        if (want.lead >= 0 &&
            !iso2022_learn_pairs(*tables, static_cast<uint8_t>(want.set), static_cast<uint8_t>(want.lead))) {
          break;
        }
      }
      outputs[k] = out.substr(0, produced);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // What ICU gives for the same text.
  status = U_ZERO_ERROR;
  std::string expected(text.size() * 3 + 64, '\0');
  const int32_t length = ucnv_convert("UTF-16BE", "ISO-2022-JP-2", &expected[0], static_cast<int32_t>(expected.size()),
                                      text.data(), static_cast<int32_t>(text.size()), &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  expected.resize(static_cast<size_t>(length));
  for (int k = 0; k < thread_count; ++k) {
    EXPECT_EQ(outputs[k], expected) << "thread " << k;
  }
}

}  // namespace

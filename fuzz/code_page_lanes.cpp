// SPDX-License-Identifier: MIT
// The code page lanes against the general conversion on arbitrary input. The
// first bytes choose a converter the lanes serve (from all that the
// installed ICU has, found at start-up; a quarter of the time a shifting
// EBCDIC one), the other side (UTF-8, UTF-16BE, UTF-16LE, ISO-8859-1 or a
// stateless code page), the direction, an error action per direction,
// fallbacks, the block size, whether the tables may be learnt from the first
// block and the SIMD tier of the lanes, and from a shifting page to UTF-8 the
// transliteration (none, NFKD or NFC); the rest is the input. The engine
// runs it with the lanes and without them, and the output bytes, the
// failures of the outcome and the result must be the same. It runs in
// memory. Its dictionary (code_page_lanes.dict) and seeds give it the
// characters of three and four bytes of GB18030, EUC-JP and EUC-TW, and
// the UTF-8 of characters that take four bytes in a code page.
#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_in_memory.h"
#include "error_actions.h"
#include "fuzz_check.h"
#include "kernels/simd_tier.h"
#include "lanes/code_page_tables.h"
#include "lanes/ebcdic_shift_tables.h"

namespace {

// The converters the lanes serve.
struct Served {
  std::vector<std::string> code_pages;  // stateless
  std::vector<std::string> shifting;    // the shifting EBCDIC ones
};

const Served& served_converters() {
  static const Served served = [] {
    Served found;
    for (int32_t k = 0; k < ucnv_countAvailable(); ++k) {
      const char* name = ucnv_getAvailableName(k);
      UErrorCode status = U_ZERO_ERROR;
      icu::LocalUConverterPointer converter(ucnv_open(name, &status));
      if (U_FAILURE(status)) continue;
      if (code_page_tables(converter.getAlias(), true) != nullptr) found.code_pages.emplace_back(name);
      if (shifting_tables(converter.getAlias(), true) != nullptr) found.shifting.emplace_back(name);
    }
    return found;
  }();
  return served;
}

const char* const unicode_sides[] = {"UTF-8", "UTF-16BE", "UTF-16LE", "ISO-8859-1"};
constexpr size_t unicode_side_count = sizeof unicode_sides / sizeof unicode_sides[0];

struct Choices {
  std::string from;
  std::string to;
  const ErrorAction* from_action;
  const ErrorAction* to_action;
  bool use_fallback;
  int32_t block_size;
  const char* transliteration;
  bool learn_at_once;
  const LaneKernels* simd_tier;
};

// Every SIMD tier this build and this processor have.
const std::vector<const LaneKernels*>& simd_tiers() {
  static const std::vector<const LaneKernels*> tiers = [] {
    std::vector<const LaneKernels*> found;
    for (size_t k = 0; k < simd_tier_count; ++k) {
      const LaneKernels* kernels = simd_tier_kernels(static_cast<SimdTier>(k));
      if (kernels != nullptr) found.push_back(kernels);
    }
    return found;
  }();
  return tiers;
}

constexpr size_t choice_bytes = 8;

Choices read_choices(const uint8_t* data, size_t input_size) {
  const Served& served = served_converters();
  const bool shifting = data[1] >= 0xC0 && !served.shifting.empty();
  const std::vector<std::string>& names = shifting ? served.shifting : served.code_pages;
  Choices c;
  const std::string code_page = names[(data[0] | data[1] << 8) % names.size()];
  // The other side: a Unicode encoding or ISO-8859-1, or a code page.
  const std::string other = data[2] < 192 ? unicode_sides[data[2] % unicode_side_count]
                                          : served.code_pages[(data[2] * 7 + data[1]) % served.code_pages.size()];
  const bool decoding = (data[3] & 1) != 0;
  c.from = decoding ? code_page : other;
  c.to = decoding ? other : code_page;
  static const char* const forms[] = {"", "NFKD", "NFC", ""};
  c.transliteration = shifting && decoding && c.to == "UTF-8" ? forms[data[7] >> 6] : "";
  c.from_action = &error_actions[(data[3] >> 1) % error_action_count];
  c.to_action = &error_actions[data[4] % error_action_count];
  c.use_fallback = (data[5] & 1) != 0;
  c.learn_at_once = (data[5] & 2) == 0;
  c.simd_tier = simd_tiers()[(data[5] >> 2) % simd_tiers().size()];
  const int size_choice = data[6] % 12;
  c.block_size = size_choice < 8     ? size_choice + 1
                 : size_choice < 10  ? 9 + data[7] % 60
                 : size_choice == 10 ? 4096
                                     : static_cast<int32_t>(input_size > 0 ? input_size : 1);
  return c;
}

ComparableRun run_engine(const Choices& c, const std::string& input, bool fast_lanes) {
  EngineSettings settings;
  settings.from_code = c.from.c_str();
  settings.to_code = c.to.c_str();
  set_error_actions(settings, *c.from_action, *c.to_action);
  settings.use_fallback = c.use_fallback;
  settings.transliteration = c.transliteration;
  settings.block_size = c.block_size;
  settings.fast_lanes = fast_lanes;
  ComparableRun run = run_to_compare(settings, input);
  FUZZ_CHECK(run.streams_ok);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < choice_bytes || served_converters().code_pages.empty()) return -1;
  const std::string input(reinterpret_cast<const char*>(data) + choice_bytes, size - choice_bytes);
  const Choices c = read_choices(data, input.size());
  // Either every block may learn, or (as in the program) only blocks past
  // the threshold, so that learning partway through an input is tried too.
  set_code_page_learning_threshold(c.learn_at_once ? 0 : static_cast<int64_t>(input.size() / 2));
  force_simd_tier(c.simd_tier->tier);
  const ComparableRun fast = run_engine(c, input, true);
  const ComparableRun general = run_engine(c, input, false);
  if (fast.ok != general.ok || fast.output != general.output || fast.report != general.report) {
    std::fprintf(stderr,
                 "%s to %s, -x \"%s\", -b %d, actions %s/%s, fallback %d, SIMD tier %s\n"
                 "with lanes:    %d %s\n%s\nwithout lanes: %d %s\n%s\n",
                 c.from.c_str(), c.to.c_str(), c.transliteration, static_cast<int>(c.block_size), c.from_action->name,
                 c.to_action->name, c.use_fallback ? 1 : 0, c.simd_tier->name, fast.ok ? 1 : 0,
                 hex(fast.output).c_str(), fast.report.c_str(), general.ok ? 1 : 0, hex(general.output).c_str(),
                 general.report.c_str());
    FUZZ_CHECK(false);
  }
  return 0;
}

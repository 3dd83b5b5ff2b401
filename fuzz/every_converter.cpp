// SPDX-License-Identifier: MIT
// Every converter the installed ICU lists, stateful ones too (the ISO-2022
// forms, HZ, UTF-7, IMAP, SCSU, BOCU-1, LMBCS, ISCII, compound text, the
// shifting EBCDIC pages), on arbitrary input, to find what makes one of
// them fail the process. The first bytes choose the converter, the other
// side (UTF-8, UTF-16BE, UTF-16LE or a second listed converter), the
// direction, an error action per direction, fallbacks and the block size;
// the rest is the input. The engine converts it in memory with the fast
// lanes and without them: beyond no crash, no sanitizer report and no leak,
// the output bytes, the failures of the outcome and the result must be the
// same, and every failure must be one of the conversion itself.
#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "differential.h"
#include "fuzz_check.h"

namespace {

const std::vector<std::string>& listed_converters() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> found;
    for (int32_t k = 0; k < ucnv_countAvailable(); ++k) found.emplace_back(ucnv_getAvailableName(k));
    return found;
  }();
  return names;
}

const char* const unicode_sides[] = {"UTF-8", "UTF-16BE", "UTF-16LE"};
constexpr size_t unicode_side_count = sizeof unicode_sides / sizeof unicode_sides[0];
constexpr size_t choice_bytes = 7;

struct Choices {
  size_t converter = 0;  // its index in the list
  bool decoding = false;
  std::string from;
  std::string to;
  DifferentialSettings settings;
};

// Fills `c` in place: its settings point into its own names.
void read_choices(const uint8_t* data, size_t input_size, Choices& c) {
  const std::vector<std::string>& names = listed_converters();
  c.converter = (data[0] | data[1] << 8) % names.size();
  const std::string& chosen = names[c.converter];
  const std::string other =
      data[2] < 160 ? unicode_sides[data[2] % unicode_side_count] : names[(data[2] * 11 + data[1]) % names.size()];
  c.decoding = (data[3] & 1) != 0;
  c.from = c.decoding ? chosen : other;
  c.to = c.decoding ? other : chosen;
  DifferentialSettings& s = c.settings;
  s.from = c.from.c_str();
  s.to = c.to.c_str();
  s.from_action = &error_actions[(data[3] >> 1) % error_action_count];
  s.to_action = &error_actions[data[4] % error_action_count];
  s.use_fallback = (data[4] & 0x80) != 0;
  const int size_choice = data[5] % 12;
  s.block_size = size_choice < 8     ? size_choice + 1
                 : size_choice < 10  ? 9 + data[6] % 60
                 : size_choice == 10 ? 4096
                                     : static_cast<int32_t>(input_size > 0 ? input_size : 1);
}

// Features of a run beside the engine's own coverage, which libFuzzer reads
// from this section: ICU is not instrumented, so an input that takes a
// converter, a direction or an outcome further but no new line of the engine
// would not be kept. One per converter, direction, outcome (converted,
// decoding failure, encoding failure, other) and order of magnitude of the
// output.
constexpr size_t counted_converters = 1024;
constexpr size_t output_sizes = 8;
extern "C" {
__attribute__((section("__libfuzzer_extra_counters"))) uint8_t run_features[counted_converters * 2 * 4 * output_sizes];
}

void count_run(const Choices& c, const ComparableRun& run) {
  size_t outcome = 0;
  if (!run.outcome.failures.empty()) {
    const FailureKind kind = run.outcome.failures.front().kind;
    outcome = kind == FailureKind::decoding ? 1 : kind == FailureKind::encoding ? 2 : 3;
  }
  size_t magnitude = 0;
  for (size_t size = run.output.size(); size > 0 && magnitude + 1 < output_sizes; size /= 4) ++magnitude;
  const size_t converter = c.converter % counted_converters;
  run_features[((converter * 2 + (c.decoding ? 1 : 0)) * 4 + outcome) * output_sizes + magnitude] = 1;
}

// Decoding or encoding, at a position within the input (with no
// transliteration, both give input positions).
bool failure_of_the_conversion(const Failure& failure, size_t input_size) {
  const bool conversion = failure.kind == FailureKind::decoding || failure.kind == FailureKind::encoding;
  return conversion && failure.position >= 0 && failure.position <= static_cast<int64_t>(input_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < choice_bytes || listed_converters().empty()) return -1;
  const std::string input(reinterpret_cast<const char*>(data) + choice_bytes, size - choice_bytes);
  Choices c;
  read_choices(data, input.size(), c);
  c.settings.fast_lanes = true;
  const ComparableRun fast = differential_run(c.settings, input);
  c.settings.fast_lanes = false;
  const ComparableRun general = differential_run(c.settings, input);
  FUZZ_CHECK(fast.streams_ok && general.streams_ok);
  count_run(c, general);
  const std::string mismatch = mismatch_report(c.settings, input, "with lanes", fast, "without lanes", general);
  if (!mismatch.empty()) {
    std::fprintf(stderr, "%s\n", mismatch.c_str());
    FUZZ_CHECK(false);
  }
  for (const Failure& failure : general.outcome.failures) {
    if (!failure_of_the_conversion(failure, input.size())) {
      std::fprintf(stderr, "%s to %s: %s\n", c.from.c_str(), c.to.c_str(), general.report.c_str());
      FUZZ_CHECK(false);
    }
  }
  return 0;
}

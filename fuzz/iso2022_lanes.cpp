// SPDX-License-Identifier: MIT
// The ISO-2022 lane against the general conversion on arbitrary input. The
// first bytes choose an ISO-2022 or HZ converter (from all that the
// installed ICU has, found at start-up), UTF-8, UTF-16LE or UTF-16BE as the
// destination, an error action per direction, fallbacks, the block size and
// whether the tables may be learnt from the first block; the rest is the
// input. The engine runs it with the lanes and without them, and the output
// bytes, the failures of the outcome and the result must be the same. It
// runs in memory.
#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_in_memory.h"
#include "error_actions.h"
#include "fuzz_check.h"
#include "lanes/code_page_tables.h"

namespace {

const std::vector<std::string>& stateful_converters() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> found;
    for (int32_t k = 0; k < ucnv_countAvailable(); ++k) {
      const char* name = ucnv_getAvailableName(k);
      UErrorCode status = U_ZERO_ERROR;
      icu::LocalUConverterPointer converter(ucnv_open(name, &status));
      if (U_FAILURE(status)) continue;
      const UConverterType type = ucnv_getType(converter.getAlias());
      if (type == UCNV_ISO_2022 || type == UCNV_HZ) found.emplace_back(name);
    }
    return found;
  }();
  return names;
}

const char* const destinations[] = {"UTF-8", "UTF-16LE", "UTF-16BE"};

struct Choices {
  std::string from;
  std::string to;
  const ErrorAction* from_action;
  const ErrorAction* to_action;
  bool use_fallback;
  int32_t block_size;
  bool learn_at_once;
};

constexpr size_t choice_bytes = 5;

Choices read_choices(const uint8_t* data, size_t input_size) {
  const std::vector<std::string>& names = stateful_converters();
  Choices c;
  // The Japanese forms, which the lane serves, come up most.
  c.from = (data[0] & 0x80) != 0 ? names[data[0] % names.size()] : names[data[0] % 3];
  c.to = destinations[data[1] % 3];
  c.from_action = &error_actions[(data[1] >> 2) % error_action_count];
  c.to_action = &error_actions[data[2] % error_action_count];
  c.use_fallback = (data[3] & 1) != 0;
  c.learn_at_once = (data[3] & 2) == 0;
  const int size_choice = data[4] % 12;
  c.block_size = size_choice < 8     ? size_choice + 1
                 : size_choice < 10  ? 9 + data[3] % 60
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
  settings.transliteration = "";
  settings.block_size = c.block_size;
  settings.fast_lanes = fast_lanes;
  ComparableRun run = run_to_compare(settings, input);
  FUZZ_CHECK(run.streams_ok);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < choice_bytes || stateful_converters().size() < 3) return -1;
  const std::string input(reinterpret_cast<const char*>(data) + choice_bytes, size - choice_bytes);
  const Choices c = read_choices(data, input.size());
  set_code_page_learning_threshold(c.learn_at_once ? 0 : static_cast<int64_t>(input.size() / 2));
  const ComparableRun fast = run_engine(c, input, true);
  const ComparableRun general = run_engine(c, input, false);
  if (fast.ok != general.ok || fast.output != general.output || fast.report != general.report) {
    std::fprintf(stderr,
                 "%s to %s, -b %d, actions %s/%s, fallback %d\n"
                 "with lanes:    %d %s\n%s\nwithout lanes: %d %s\n%s\n",
                 c.from.c_str(), c.to.c_str(), static_cast<int>(c.block_size), c.from_action->name, c.to_action->name,
                 c.use_fallback ? 1 : 0, fast.ok ? 1 : 0, hex(fast.output).c_str(), fast.report.c_str(),
                 general.ok ? 1 : 0, hex(general.output).c_str(), general.report.c_str());
    FUZZ_CHECK(false);
  }
  return 0;
}

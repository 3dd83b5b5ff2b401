// SPDX-License-Identifier: MIT
// The fast lanes against the general conversion on arbitrary input. The
// first bytes choose the two encodings (those the lanes serve and a few they
// do not), an error action per direction, fallbacks, a transliteration (none,
// a normalisation form, or one that is not), a signature mode and a block
// size; the rest is the input. The engine runs it with the lanes and without
// them, and the output bytes, the failures of the outcome and the
// result must be the same. It runs in memory: no file, no redirection.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine_in_memory.h"
#include "error_actions.h"
#include "fuzz_check.h"

namespace {

const char* const encodings[] = {"UTF-8", "UTF-16BE", "UTF-16LE", "ISO-8859-1", "US-ASCII",
                                 "UTF-8", "UTF-16BE", "UTF-16",   "CESU-8",     "windows-1252"};
constexpr size_t encoding_count = sizeof encodings / sizeof encodings[0];

const char* const transliterations[] = {"", "", "", "NFKD", "NFC", "NFKC", "NFD", "Any-NFKD", "Any-Latin"};
constexpr size_t transliteration_count = sizeof transliterations / sizeof transliterations[0];

struct Choices {
  const char* from;
  const char* to;
  const ErrorAction* from_action;
  const ErrorAction* to_action;
  bool use_fallback;
  const char* transliteration;
  SignatureMode signature;
  int32_t block_size;
};

constexpr size_t choice_bytes = 7;

Choices read_choices(const uint8_t* data, size_t input_size) {
  Choices c;
  c.from = encodings[data[0] % encoding_count];
  c.to = encodings[data[1] % encoding_count];
  c.from_action = &error_actions[data[2] % error_action_count];
  c.to_action = &error_actions[data[3] % error_action_count];
  c.use_fallback = (data[4] & 0x80) != 0;
  c.transliteration = transliterations[(data[4] & 0x7F) % transliteration_count];
  c.signature = static_cast<SignatureMode>(data[5] % 3);
  // Small blocks end lanes everywhere; 4096 is the default; the input's own
  // size puts all of it in one block.
  const int size_choice = data[6] % 12;
  c.block_size = size_choice < 8     ? size_choice + 1
                 : size_choice < 10  ? 9 + data[6] % 60
                 : size_choice == 10 ? 4096
                                     : static_cast<int32_t>(input_size > 0 ? input_size : 1);
  return c;
}

ComparableRun run_engine(const Choices& c, const std::string& input, bool fast_lanes) {
  EngineSettings settings;
  settings.from_code = c.from;
  settings.to_code = c.to;
  set_error_actions(settings, *c.from_action, *c.to_action);
  settings.use_fallback = c.use_fallback;
  settings.transliteration = c.transliteration;
  settings.signature = c.signature;
  settings.block_size = c.block_size;
  settings.fast_lanes = fast_lanes;
  ComparableRun run = run_to_compare(settings, input);
  FUZZ_CHECK(run.streams_ok);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < choice_bytes) return -1;
  const std::string input(reinterpret_cast<const char*>(data) + choice_bytes, size - choice_bytes);
  const Choices c = read_choices(data, input.size());
  const ComparableRun fast = run_engine(c, input, true);
  const ComparableRun general = run_engine(c, input, false);
  if (fast.ok != general.ok || fast.output != general.output || fast.report != general.report) {
    std::fprintf(stderr,
                 "%s to %s, -x \"%s\", -b %d, actions %s/%s, fallback %d, signature %d\n"
                 "with lanes:    %d %s\n%s\nwithout lanes: %d %s\n%s\n",
                 c.from, c.to, c.transliteration, static_cast<int>(c.block_size), c.from_action->name,
                 c.to_action->name, c.use_fallback ? 1 : 0, static_cast<int>(c.signature), fast.ok ? 1 : 0,
                 hex(fast.output).c_str(), fast.report.c_str(), general.ok ? 1 : 0, hex(general.output).c_str(),
                 general.report.c_str());
    FUZZ_CHECK(false);
  }
  return 0;
}

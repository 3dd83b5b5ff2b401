// SPDX-License-Identifier: MIT
// The fast lanes against the general conversion on arbitrary input. The first
// bytes choose the two encodings (those the lanes serve and a few they do
// not), an error action per direction, fallbacks, a transliteration (none, a
// normalisation form, or one that is not), a signature mode, a block size,
// the pieces a normalisation form cuts long paragraphs into and the SIMD tier
// of the lanes; the rest is the input. The engine runs it with the lanes and
// without them, and the output bytes, the failures of the outcome and the
// result must be the same. It runs in memory: no file, no redirection.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "differential.h"
#include "fuzz_check.h"

namespace {

const char* const encodings[] = {"UTF-8",    "UTF-16BE", "UTF-16LE", "ISO-8859-1",       "US-ASCII",
                                 "UTF-8",    "UTF-16BE", "UTF-16",   "CESU-8",           "windows-1252",
                                 "UTF-32BE", "UTF-32LE", "UTF-32",   "UTF-16,version=1", "UTF-16,version=2"};
constexpr size_t encoding_count = sizeof encodings / sizeof encodings[0];

const char* const transliterations[] = {"", "", "", "NFKD", "NFC", "NFKC", "NFD", "Any-NFKD", "Any-Latin"};
constexpr size_t transliteration_count = sizeof transliterations / sizeof transliterations[0];

constexpr size_t choice_bytes = 7;

DifferentialSettings read_choices(const uint8_t* data, size_t input_size) {
  DifferentialSettings c;
  c.from = encodings[data[0] % encoding_count];
  c.to = encodings[data[1] % encoding_count];
  c.from_action = &error_actions[data[2] % error_action_count];
  c.to_action = &error_actions[data[3] % error_action_count];
  c.use_fallback = (data[4] & 0x80) != 0;
  c.transliteration = transliterations[(data[4] & 0x7F) % transliteration_count];
  c.signature = static_cast<SignatureMode>(data[5] % 3);
  // Under a normalisation form, paragraphs longer than a few units go in
  // pieces: the engine's default, or pieces of two, three or nine units.
  const int32_t pieces[] = {0, 2, 3, 9};
  c.normalization_piece = pieces[(data[2] / error_action_count) % 4];
  static const std::vector<const LaneKernels*> tiers = every_simd_tier();
  c.simd_tier = tiers[(data[5] / 3) % tiers.size()];
  // Small blocks end lanes everywhere; 4096 is the default; the input's own
  // size puts all of it in one block.
  const int size_choice = data[6] % 12;
  c.block_size = size_choice < 8     ? size_choice + 1
                 : size_choice < 10  ? 9 + data[6] % 60
                 : size_choice == 10 ? 4096
                                     : static_cast<int32_t>(input_size > 0 ? input_size : 1);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < choice_bytes) return -1;
  const std::string input(reinterpret_cast<const char*>(data) + choice_bytes, size - choice_bytes);
  DifferentialSettings with_lanes = read_choices(data, input.size());
  DifferentialSettings without_lanes = with_lanes;
  with_lanes.fast_lanes = true;
  without_lanes.fast_lanes = false;
  const ComparableRun fast = differential_run(with_lanes, input);
  const ComparableRun general = differential_run(without_lanes, input);
  FUZZ_CHECK(fast.streams_ok && general.streams_ok);
  const std::string mismatch = mismatch_report(with_lanes, input, "with lanes", fast, "without lanes", general);
  if (!mismatch.empty()) {
    std::fprintf(stderr, "%s\n", mismatch.c_str());
    FUZZ_CHECK(false);
  }
  return 0;
}

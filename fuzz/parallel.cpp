// SPDX-License-Identifier: MIT
// One input converted on one thread against the same input on several. The
// first bytes choose the two encodings (stateless ones, which may be cut into
// chunks, and stateful ones, which must stay whole), an error action per
// direction, fallbacks, the fast lanes, a transliteration (and the pieces a
// normalisation form cuts long paragraphs into), a signature mode, a block
// size, the number of threads (2, 3 or 8) and a chunk of one to four blocks;
// the rest is the input. The output bytes, the failures of the outcome and
// the result must be those of the one-thread run. It runs in memory: no file,
// no redirection.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "differential.h"
#include "fuzz_check.h"

namespace {

const char* const encodings[] = {"UTF-8",       "UTF-8",        "UTF-16BE",  "UTF-16LE", "UTF-32LE",
                                 "ISO-8859-1",  "windows-1252", "Shift_JIS", "GB18030",  "US-ASCII",
                                 "ISO-2022-JP", "UTF-7",        "UTF-16",    "HZ",       "SCSU"};
constexpr size_t encoding_count = sizeof encodings / sizeof encodings[0];

// Rules that see paragraph ends and the letters next to them.
const char* const line_end_rules =
    "\\r\\n > '[CRLF]' \\r\\n; \\n > '[NL]' \\n; \\u2029 > '[PS]' \\u2029; a } \\n > A; \\n { b > B;"
    " \\r { t > T; \\u0085 > '[NEL]' \\u0085;";

const char* const transliterations[] = {"", "", "NFKD", "NFC", "NFD", line_end_rules, "Any-Latin"};
constexpr size_t transliteration_count = sizeof transliterations / sizeof transliterations[0];

const int thread_counts[] = {2, 3, 8};

constexpr size_t choice_bytes = 8;

DifferentialSettings read_choices(const uint8_t* data) {
  DifferentialSettings c;
  c.from = encodings[data[0] % encoding_count];
  c.to = encodings[data[1] % encoding_count];
  c.from_action = &error_actions[data[2] % error_action_count];
  c.to_action = &error_actions[data[3] % error_action_count];
  c.use_fallback = (data[4] & 0x80) != 0;
  c.fast_lanes = (data[4] & 0x40) == 0;
  c.transliteration = transliterations[(data[4] & 0x3F) % transliteration_count];
  c.signature = static_cast<SignatureMode>(data[5] % 3);
  // Under a normalisation form, paragraphs longer than a few units go in
  // pieces: the engine's default, or pieces of two, three or nine units.
  const int32_t pieces[] = {0, 2, 3, 9};
  c.normalization_piece = pieces[(data[2] / error_action_count) % 4];
  // Small blocks cut small inputs into many chunks; 4096 is the default.
  const int size_choice = data[6] % 12;
  c.block_size = size_choice < 8 ? size_choice + 1 : size_choice < 11 ? 9 + data[6] % 60 : 4096;
  c.threads = thread_counts[data[7] % 3];
  c.chunk_size = static_cast<size_t>(c.block_size) * (1 + (data[7] / 3) % 4);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < choice_bytes) return -1;
  const std::string input(reinterpret_cast<const char*>(data) + choice_bytes, size - choice_bytes);
  const DifferentialSettings many_threads = read_choices(data);
  DifferentialSettings one_thread = many_threads;
  one_thread.threads = 1;
  const ComparableRun one = differential_run(one_thread, input);
  const ComparableRun many = differential_run(many_threads, input);
  FUZZ_CHECK(one.streams_ok && many.streams_ok);
  const std::string mismatch = mismatch_report(many_threads, input, "1 thread", one, "threads", many);
  if (!mismatch.empty()) {
    std::fprintf(stderr, "%s\n", mismatch.c_str());
    FUZZ_CHECK(false);
  }
  return 0;
}

// SPDX-License-Identifier: MIT
// One input converted on one thread against the same input on several. The
// first bytes choose the two encodings (stateless ones, which may be cut
// into chunks, and stateful ones, which must stay whole), an error action
// per direction, fallbacks, the fast lanes, a transliteration, a signature
// mode, a block size, the number of threads (2, 3 or 8) and a chunk of one to
// four blocks; the rest is the input. The output bytes, the failures of the
// outcome and the result must be those of the one-thread run. It runs in
// memory: no file, no redirection.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_in_memory.h"
#include "error_actions.h"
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

struct Choices {
  const char* from;
  const char* to;
  const ErrorAction* from_action;
  const ErrorAction* to_action;
  bool use_fallback;
  bool fast_lanes;
  const char* transliteration;
  SignatureMode signature;
  int32_t block_size;
  int threads;
  size_t chunk_size;
};

constexpr size_t choice_bytes = 8;

Choices read_choices(const uint8_t* data) {
  Choices c;
  c.from = encodings[data[0] % encoding_count];
  c.to = encodings[data[1] % encoding_count];
  c.from_action = &error_actions[data[2] % error_action_count];
  c.to_action = &error_actions[data[3] % error_action_count];
  c.use_fallback = (data[4] & 0x80) != 0;
  c.fast_lanes = (data[4] & 0x40) == 0;
  c.transliteration = transliterations[(data[4] & 0x3F) % transliteration_count];
  c.signature = static_cast<SignatureMode>(data[5] % 3);
  // Small blocks cut small inputs into many chunks; 4096 is the default.
  const int size_choice = data[6] % 12;
  c.block_size = size_choice < 8 ? size_choice + 1 : size_choice < 11 ? 9 + data[6] % 60 : 4096;
  c.threads = thread_counts[data[7] % 3];
  c.chunk_size = static_cast<size_t>(c.block_size) * (1 + (data[7] / 3) % 4);
  return c;
}

ComparableRun run_engine(const Choices& c, const std::string& input, int threads) {
  EngineSettings settings;
  settings.from_code = c.from;
  settings.to_code = c.to;
  set_error_actions(settings, *c.from_action, *c.to_action);
  settings.use_fallback = c.use_fallback;
  settings.fast_lanes = c.fast_lanes;
  settings.transliteration = c.transliteration;
  settings.signature = c.signature;
  settings.block_size = c.block_size;
  settings.threads = threads;
  settings.chunk_size = c.chunk_size;
  ComparableRun run = run_to_compare(settings, input);
  FUZZ_CHECK(run.streams_ok);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < choice_bytes) return -1;
  const std::string input(reinterpret_cast<const char*>(data) + choice_bytes, size - choice_bytes);
  const Choices c = read_choices(data);
  const ComparableRun one = run_engine(c, input, 1);
  const ComparableRun many = run_engine(c, input, c.threads);
  if (one.ok != many.ok || one.output != many.output || one.report != many.report) {
    std::fprintf(stderr,
                 "%s to %s, -x \"%s\", -b %d, actions %s/%s, fallback %d, lanes %d, signature %d, "
                 "threads %d, chunk size %zu\n"
                 "1 thread:  %d %s\n%s\n%d threads: %d %s\n%s\n",
                 c.from, c.to, c.transliteration, static_cast<int>(c.block_size), c.from_action->name,
                 c.to_action->name, c.use_fallback ? 1 : 0, c.fast_lanes ? 1 : 0, static_cast<int>(c.signature),
                 c.threads, c.chunk_size, one.ok ? 1 : 0, hex(one.output).c_str(), one.report.c_str(), c.threads,
                 many.ok ? 1 : 0, hex(many.output).c_str(), many.report.c_str());
    FUZZ_CHECK(false);
  }
  return 0;
}

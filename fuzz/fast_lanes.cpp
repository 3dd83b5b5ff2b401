// SPDX-License-Identifier: MIT
// The fast lanes against the general conversion on arbitrary input. The
// first bytes choose the two encodings (those the lanes serve and a few they
// do not), an error action per direction, fallbacks, a transliteration (none,
// a normalisation form, or one that is not), a signature mode and a block
// size; the rest is the input. The engine runs it with the lanes and without
// them, and the output bytes, the report on standard error and the result
// must be the same.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error_actions.h"
#include "fuzz_check.h"
#include "scratch_directory.h"
#include "transcoder.h"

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
  c.signature = static_cast<SignatureMode>(static_cast<int>(data[5] % 3) - 1);
  // Small blocks end lanes everywhere; 4096 is the default; the input's own
  // size puts all of it in one block.
  const int size_choice = data[6] % 12;
  c.block_size = size_choice < 8     ? size_choice + 1
                 : size_choice < 10  ? 9 + data[6] % 60
                 : size_choice == 10 ? 4096
                                     : static_cast<int32_t>(input_size > 0 ? input_size : 1);
  return c;
}

struct Outcome {
  bool ok;
  std::string output;
  std::string report;
};

Outcome run_engine(const Choices& c, const std::string& input_path, bool fast_lanes) {
  static const int report_fd = memfd_create("report", 0);
  FUZZ_CHECK(report_fd >= 0);
  FUZZ_CHECK(ftruncate(report_fd, 0) == 0);
  lseek(report_fd, 0, SEEK_SET);
  Transcoder transcoder{};
  FUZZ_CHECK(equip_transcoder(transcoder, c.block_size));
  transcoder.signature = c.signature;
  transcoder.fast_lanes = fast_lanes;

  char* written = nullptr;
  size_t written_size = 0;
  FILE* out = open_memstream(&written, &written_size);
  FUZZ_CHECK(out != nullptr);

  std::fflush(stderr);
  const int saved_stderr = dup(2);
  FUZZ_CHECK(saved_stderr >= 0);
  dup2(report_fd, 2);
  Outcome outcome;
  outcome.ok = transcode_file(transcoder, "charshift", c.from, c.from_action->to_unicode_callback,
                              c.from_action->to_unicode_context, c.to, c.to_action->from_unicode_callback,
                              c.to_action->from_unicode_context, c.use_fallback, c.transliteration, input_path.c_str(),
                              out, false);
  std::fflush(stderr);
  dup2(saved_stderr, 2);
  close(saved_stderr);

  lseek(report_fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = read(report_fd, buffer, sizeof buffer)) > 0;) {
    outcome.report.append(buffer, static_cast<size_t>(n));
  }
  FUZZ_CHECK(std::fclose(out) == 0);
  outcome.output.assign(written, written_size);
  std::free(written);
  release_transcoder(transcoder);
  return outcome;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
    text += ' ';
  }
  return text;
}

}  // namespace

extern "C" void __sanitizer_set_report_fd(void* fd);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(dup(2))));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchDirectory scratch("fast-lanes");
  static const std::string input_path = scratch.file("input");
  if (size < choice_bytes) return -1;
  const std::string input(reinterpret_cast<const char*>(data) + choice_bytes, size - choice_bytes);
  const Choices c = read_choices(data, input.size());
  FILE* file = std::fopen(input_path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(input.data(), 1, input.size(), file) == input.size());
  FUZZ_CHECK(std::fclose(file) == 0);

  const Outcome fast = run_engine(c, input_path, true);
  const Outcome general = run_engine(c, input_path, false);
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

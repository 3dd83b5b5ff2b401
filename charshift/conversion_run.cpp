// SPDX-License-Identifier: MIT
#include "conversion_run.h"

#include <strings.h>
#include <unicode/uclean.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "encoding_detection.h"
#include "engine.h"
#include "failure_report.h"
#include "many_files.h"
#include "message_arguments.h"
#include "messages/catalog.h"
#include "output_file.h"
#include "output_stream.h"
#include "progress.h"
#include "stream_buffers.h"
#include "tapped_input.h"

namespace {

// "-" names the platform's default encoding.
const char* resolve_code(const char* code) { return std::strcmp(code, "-") == 0 ? ucnv_getDefaultName() : code; }

// -f auto, in any case: each input's encoding is detected.
bool detects_encoding(const RunOptions& options) { return strcasecmp(options.from_code, "auto") == 0; }

// "windows-1252 (46%), windows-1250 (17%)": candidates for a message.
icu::UnicodeString candidate_list(const std::vector<EncodingCandidate>& candidates) {
  std::string list;
  for (const EncodingCandidate& candidate : candidates) {
    if (!list.empty()) list += ", ";
    list += candidate.name + " (" + std::to_string(candidate.confidence) + "%)";
  }
  return widened_argument(list.empty() ? "-" : list.c_str());
}

// Detects the encoding of `input`'s head and points `settings` at it. False,
// after the report, when the head cannot be read or no encoding is likely
// enough; nothing of the input is converted then.
bool detect_input_encoding(const RunOptions& options, const char* shown_name, TappedInput& input,
                           EngineSettings& settings, Detection& detection) {
  bool whole = false;
  if (!take_head(input, detection_head_size, whole)) {
    report_system_error(options.program_name, "cantRead", errno);
    return false;
  }
  detection = detect_encoding(input.head.data(), input.head.size(), whole);
  if (detection.inconclusive && !whole) {
    // A head that cannot tell: a further sample decides.
    std::string sample;
    bool complete = false;
    bool ends_whole = false;
    if (!take_further_sample(input, sample, complete, ends_whole)) {
      report_system_error(options.program_name, "cantRead", errno);
      return false;
    }
    detection = detect_encoding(sample.data(), sample.size(), ends_whole);
    if (complete) detection.inconclusive = false;
  } else if (whole) {
    detection.inconclusive = false;
  }
  const icu::UnicodeString name = decoded_argument(shown_name);
  if (!detection.confident()) {
    print_message(stderr, options.program_name, "cantDetectCodeset", {name, candidate_list(detection.candidates)});
    return false;
  }
  settings.from_code = detection.answer.name.c_str();
  // A signature marks the encoding scheme and is not part of the text;
  // --add-signature keeps it as the output's.
  if (detection.signature && settings.signature == SignatureMode::keep) settings.signature = SignatureMode::remove;
  if (options.verbose) {
    const icu::UnicodeString encoding = widened_argument(detection.answer.name.c_str());
    const icu::UnicodeString confidence = widened_argument(std::to_string(detection.answer.confidence).c_str());
    print_message(stderr, options.program_name, "detectedCodeset", {name, encoding, confidence});
  }
  return true;
}

// One input read through the driver's hands: for -f auto, or for the
// progress line (`progress` set).
bool convert_tapped_input(const RunOptions& options, const EngineSettings& settings, EngineBuffers& buffers,
                          const char* shown_name, int fd, FILE* output, ProgressLine* progress) {
  TappedInput input;
  input.fd = fd;
  EngineSettings input_settings = settings;
  Detection detection;
  if (detects_encoding(options)) {
    if (!detect_input_encoding(options, shown_name, input, input_settings, detection)) return false;
  } else if (options.verbose) {
    std::fprintf(stderr, "%s:\n", shown_name);
  }
  if (progress != nullptr) {
    begin_progress_input(*progress, shown_name, fd);
    input.progress = progress;
  }
  FILE* stream = open_tapped_input(input);
  if (stream == nullptr) {
    report_system_error(options.program_name, "cantRead", errno);
    return false;
  }
  const Outcome outcome = transcode(input_settings, buffers, stream, output);
  std::fclose(stream);
  if (progress != nullptr) erase_progress(*progress);
  if (detection.inconclusive && std::any_of(outcome.failures.begin(), outcome.failures.end(),
                                            [](const Failure& f) { return f.kind == FailureKind::decoding; })) {
    const icu::UnicodeString encoding = widened_argument(detection.answer.name.c_str());
    print_message(stderr, options.program_name, "detectedCodesetUnsure", {decoded_argument(shown_name), encoding});
  }
  report_outcome(options.program_name, input_settings, outcome);
  return outcome.succeeded();
}

// One input (a file name; null or "-" for standard input) onto `output`.
bool convert_input(const RunOptions& options, const EngineSettings& settings, EngineBuffers& buffers, const char* input,
                   FILE* output, ProgressLine* progress) {
  FILE* stream = stdin;
  const bool from_file = input != nullptr && std::strcmp(input, "-") != 0;
  if (from_file) {
    stream = std::fopen(input, "rb");
    if (stream == nullptr) {
      const int error = errno;
      const icu::UnicodeString name = decoded_argument(input);
      const icu::UnicodeString reason = decoded_argument(std::strerror(error));
      print_message(stderr, options.program_name, "cantOpenInputF", {name, reason});
      return false;
    }
    enlarge_input_file_buffer(stream);
  }
  const char* shown_name = from_file ? input : "-";
  if (detects_encoding(options) || progress != nullptr) {
    const bool converted =
        convert_tapped_input(options, settings, buffers, shown_name, fileno(stream), output, progress);
    if (from_file) std::fclose(stream);
    return converted;
  }
  if (options.verbose) std::fprintf(stderr, "%s:\n", shown_name);
  const Outcome outcome = transcode(settings, buffers, stream, output);
  if (from_file) std::fclose(stream);
  report_outcome(options.program_name, settings, outcome);
  return outcome.succeeded();
}

bool convert_inputs(const RunOptions& options, const EngineSettings& settings, EngineBuffers& buffers, FILE* output) {
  // The progress line is drawn from the reads of the calling thread, which
  // also writes the output when workers convert.
  ProgressLine line;
  ProgressLine* progress = progress_wanted(output) ? &line : nullptr;
  if (progress != nullptr) start_progress(line);
  // An empty list of names converts nothing; no operand at all, standard input.
  if (options.inputs.empty() && options.files0_from == nullptr) {
    return convert_input(options, settings, buffers, nullptr, output, progress);
  }
  for (const char* input : options.inputs) {
    if (!convert_input(options, settings, buffers, input, output, progress)) return false;
  }
  return true;
}

// A whole number from `least` to `most` in decimal digits only, or 0.
long long environment_number(const char* name, long long least, long long most) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  long long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value > most) return 0;
  }
  return value < least ? 0 : value;
}

constexpr long long most_threads = 1024;

// The workers a run starts by default, at most. With the serial fraction
// e measured for the fast conversions (0.14 at best, bench/README.md), a
// core past 1/e + 1 = 8 adds less than half a core's worth of speed (the
// efficiency S(N)/N = 1 / (eN + 1 - e) falls below one half), while every
// worker costs its memory; CHARSHIFT_THREADS asks for more.
constexpr long long default_most_threads = 8;

}  // namespace

EngineSettings engine_settings(const RunOptions& options) {
  EngineSettings settings;
  settings.from_code = resolve_code(options.from_code);
  settings.to_code = resolve_code(options.to_code);
  settings.from_callback = options.from_callback;
  settings.from_context = options.from_context;
  settings.to_callback = options.to_callback;
  settings.to_context = options.to_context;
  settings.use_fallback = options.use_fallback;
  settings.transliteration = options.transliteration;
  settings.signature = options.signature;
  settings.block_size = options.block_size;
  // A diagnostic switch: "0" sends every block through the general
  // conversion, to compare with the fast lanes.
  const char* lanes_setting = std::getenv("CHARSHIFT_FAST_LANES");
  settings.fast_lanes = lanes_setting == nullptr || std::strcmp(lanes_setting, "0") != 0;
  // Workers for one large input: every usable CPU up to eight unless the
  // environment says how many (1: one thread, as on a machine with one CPU).
  const long long threads = environment_number("CHARSHIFT_THREADS", 1, most_threads);
  settings.threads = threads > 0 ? static_cast<int>(threads)
                                 : static_cast<int>(std::min<long long>(usable_cpus(), default_most_threads));
  // Chunk size, a tuning and testing knob.
  const long long chunk_size = environment_number("CHARSHIFT_CHUNK_SIZE", 1, largest_block_size);
  if (chunk_size > 0) settings.chunk_size = static_cast<size_t>(chunk_size);
  return settings;
}

int run_conversion(const RunOptions& given) {
  // The names of --files0-from stand for operands.
  RunOptions options = given;
  std::vector<std::string> listed;
  if (options.files0_from != nullptr) {
    if (!read_name_list(options.files0_from, listed)) {
      const icu::UnicodeString name = decoded_argument(options.files0_from);
      const icu::UnicodeString reason = decoded_argument(std::strerror(errno));
      print_message(stderr, options.program_name, "cantOpenInputF", {name, reason});
      return 1;
    }
    for (const std::string& name : listed) options.inputs.push_back(name.c_str());
  }
  if (converts_files_apart(options)) {
    if (options.files0_from == nullptr) listed.assign(options.inputs.begin(), options.inputs.end());
    const int status = convert_files_apart(options, listed);
    u_cleanup();
    return status;
  }

  const bool named_output = options.output_name != nullptr && std::strcmp(options.output_name, "-") != 0;
  OutputFile file;
  if (named_output && !open_output_file(options.output_name, options.inputs, options.program_name, file)) return 1;
  FILE* output = named_output ? file.stream : stdout;
  enlarge_output_buffer(output);
  enlarge_standard_input_buffer();

  int status = 0;
  EngineBuffers buffers;
  if (!equip_buffers(buffers, options.block_size)) {
    const icu::UnicodeString size = decoded_argument(options.block_size_text);
    print_message(stderr, options.program_name, "badBlockSize", {size});
    status = 3;
  } else if (!convert_inputs(options, engine_settings(options), buffers, output)) {
    status = 1;
  }

  // The engine's outcome tells every short write, so an error indicator left
  // by a failed input is a loss already told.
  const bool loss_reported = status != 0 && std::ferror(output) != 0;
  if (!settle_output(output, named_output, loss_reported, options.program_name) && status == 0) status = 1;
  if (!finish_output_file(file, status == 0, options.program_name) && status == 0) status = 1;
  u_cleanup();
  return status;
}

// SPDX-License-Identifier: MIT
#include "conversion_run.h"

#include <unicode/uclean.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "failure_report.h"
#include "message_arguments.h"
#include "messages/catalog.h"
#include "output_file.h"
#include "output_stream.h"
#include "stream_buffers.h"

namespace {

// "-" names the platform's default encoding.
const char* resolve_code(const char* code) { return std::strcmp(code, "-") == 0 ? ucnv_getDefaultName() : code; }

// One input (a file name; null or "-" for standard input) onto `output`.
bool convert_input(const RunOptions& options, const EngineSettings& settings, EngineBuffers& buffers, const char* input,
                   FILE* output) {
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
  if (options.verbose) std::fprintf(stderr, "%s:\n", from_file ? input : "-");
  const Outcome outcome = transcode(settings, buffers, stream, output);
  if (from_file) std::fclose(stream);
  report_outcome(options.program_name, settings, outcome);
  return outcome.succeeded();
}

bool convert_inputs(const RunOptions& options, const EngineSettings& settings, EngineBuffers& buffers, FILE* output) {
  if (options.inputs.empty()) return convert_input(options, settings, buffers, nullptr, output);
  for (const char* input : options.inputs) {
    if (!convert_input(options, settings, buffers, input, output)) return false;
  }
  return true;
}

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
  return settings;
}

int run_conversion(const RunOptions& options) {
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

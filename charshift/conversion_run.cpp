// SPDX-License-Identifier: MIT
#include "conversion_run.h"

#include <unicode/uclean.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "message_arguments.h"
#include "messages/catalog.h"
#include "output_stream.h"
#include "stream_buffers.h"

namespace {

// "-" names the platform's default encoding.
const char* resolve_code(const char* code) { return std::strcmp(code, "-") == 0 ? ucnv_getDefaultName() : code; }

bool convert_inputs(const RunOptions& options, Transcoder& transcoder, FILE* output) {
  const char* from_code = resolve_code(options.from_code);
  const char* to_code = resolve_code(options.to_code);
  auto convert = [&](const char* input) {
    return transcode_file(transcoder, options.program_name, from_code, options.from_callback, options.from_context,
                          to_code, options.to_callback, options.to_context, options.use_fallback,
                          options.transliteration, input, output, options.verbose);
  };
  if (options.inputs.empty()) return convert(nullptr);
  for (const char* input : options.inputs) {
    if (!convert(input)) return false;
  }
  return true;
}

}  // namespace

int run_conversion(const RunOptions& options, Transcoder& transcoder) {
  const bool named_output = options.output_name != nullptr && std::strcmp(options.output_name, "-") != 0;
  FILE* output = stdout;
  if (named_output) {
    output = std::fopen(options.output_name, "wb");
    if (output == nullptr) {
      icu::UnicodeString reason = widened_argument(std::strerror(errno));
      icu::UnicodeString name = widened_argument(options.output_name);
      catalog_guard(options.program_name);
      print_message(stderr, "cantCreateOutputF", name.getTerminatedBuffer(), reason.getTerminatedBuffer());
      return 1;
    }
  }
  enlarge_output_buffer(output);
  enlarge_standard_input_buffer();

  // A diagnostic switch: "0" sends every block through the general
  // conversion, to compare with the fast lanes.
  const char* lanes_setting = std::getenv("CHARSHIFT_FAST_LANES");
  transcoder.fast_lanes = lanes_setting == nullptr || std::strcmp(lanes_setting, "0") != 0;

  int status = 0;
  if (!equip_transcoder(transcoder, options.block_size)) {
    catalog_guard(options.program_name);
    icu::UnicodeString size = decoded_argument(options.block_size_text);
    print_message(stderr, "badBlockSize", size.getTerminatedBuffer());
    status = 3;
  } else if (!convert_inputs(options, transcoder, output)) {
    status = 1;
  }

  // transcode_file reports every short write, so an error indicator left by
  // a failed input is a loss already told.
  const bool loss_reported = status != 0 && std::ferror(output) != 0;
  if (!settle_output(output, named_output, loss_reported, options.program_name) && status == 0) status = 1;
  u_cleanup();
  return status;
}

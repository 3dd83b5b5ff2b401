// SPDX-License-Identifier: MIT
#include "engine.h"

#include <utility>

#include "block.h"
#include "conversion_tools.h"
#include "parallel.h"

namespace {

Outcome failed(Failure failure) {
  Outcome outcome;
  outcome.failures.push_back(std::move(failure));
  return outcome;
}

}  // namespace

Outcome transcode(const EngineSettings& settings, EngineBuffers& buffers, FILE* input, FILE* output) {
  if (buffers.block_size != settings.block_size && !equip_buffers(buffers, settings.block_size)) {
    return failed(Failure{FailureKind::buffers});
  }
  ConversionTools tools;
  Failure failure{FailureKind::transliterator};
  if (!open_tools(settings, tools, failure)) return failed(failure);

  Conversion conversion{buffers,           OutputSink{output},       tools.transliterator.get(),
                        tools.normalizer,  tools.decoder.getAlias(), tools.encoder.getAlias(),
                        settings.signature};
  conversion.fast_lanes = settings.fast_lanes;
  const int64_t hand_over_after =
      chunks_possible(settings, conversion) ? chunks_start_after(settings, conversion) : no_hand_over;
  if (!convert_stream(conversion, input, hand_over_after)) return std::move(conversion.outcome);
  return convert_in_chunks(settings, conversion, input);
}

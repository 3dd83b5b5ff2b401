// SPDX-License-Identifier: MIT
#include "engine.h"

#include <memory>
#include <new>

#include "block.h"
#include "conversion_tools.h"
#include "parallel.h"

bool equip_buffers(EngineBuffers& buffers, int32_t block_size) {
  buffers = EngineBuffers{};
  if (block_size < 1 || block_size > largest_block_size) return false;
  const auto size = static_cast<size_t>(block_size);
  EngineBuffers equipped;
  equipped.input.reset(new (std::nothrow) char[size]);
  equipped.output.reset(new (std::nothrow) char[size]);
  // ICU 72's multi-byte decoders (gsm-03.38 with an escaping callback) write
  // a few offsets past those of the units that fit the target, up to its
  // error buffer's 32: room for them.
  equipped.offsets.reset(new (std::nothrow) int32_t[size + 1 + 64]);
  if (!equipped.input || !equipped.output || !equipped.offsets) return false;
  equipped.block_size = block_size;
  buffers = std::move(equipped);
  return true;
}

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

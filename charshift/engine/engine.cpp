// SPDX-License-Identifier: MIT
#include "engine.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <utility>

#include "parallel/parallel.h"
#include "stream/block.h"
#include "stream/conversion_tools.h"

namespace {

Outcome failed(Failure failure) {
  Outcome outcome;
  outcome.failures.push_back(std::move(failure));
  return outcome;
}

// A conversion this fast on one thread (bytes of input a second) gains
// nothing from workers: the part of the chunked conversion that stays on
// the calling thread (reading, cutting, copying what the workers write, and
// writing it in order) bounds the chunked conversion at not much more than
// twice this, and the conversions faster than this on one thread gained
// little or lost on two (bench/README.md). Below it the workers pay.
constexpr double alone_fast_enough = 400e6;
// Timed over no less than this: a shorter stretch says too little.
constexpr int64_t least_timed_start = int64_t{1} << 19;

// Whether the start of the input, `bytes` converted in `seconds` on this
// thread, shows a conversion that workers could not speed up.
bool fast_alone(int64_t bytes, double seconds) {
  return bytes >= least_timed_start && static_cast<double>(bytes) >= alone_fast_enough * seconds;
}

}  // namespace

void ConversionToolsDeleter::operator()(ConversionTools* tools) const { delete tools; }

ReusableTools open_reusable_tools(const EngineSettings& settings, Failure& failure) {
  ReusableTools tools(new (std::nothrow) ConversionTools);
  if (!tools) {
    failure = Failure{FailureKind::out_of_memory};
    failure.error_number = ENOMEM;
    return nullptr;
  }
  if (!open_tools(settings, *tools, failure)) return nullptr;
  return tools;
}

Outcome transcode(const EngineSettings& settings, EngineBuffers& buffers, FILE* input, FILE* output) {
  if (buffers.block_size != settings.block_size && !equip_buffers(buffers, settings.block_size)) {
    return failed(Failure{FailureKind::buffers});
  }
  ConversionTools tools;
  Failure failure{FailureKind::transliterator};
  if (!open_tools(settings, tools, failure)) return failed(failure);
  return transcode_with(settings, buffers, tools, input, output);
}

Outcome transcode_with(const EngineSettings& settings, EngineBuffers& buffers, ConversionTools& tools, FILE* input,
                       FILE* output) {
  if (buffers.block_size != settings.block_size && !equip_buffers(buffers, settings.block_size)) {
    return failed(Failure{FailureKind::buffers});
  }
  // What an earlier stream left in the converters (a character cut short by
  // a failure) must not reach this one. The transliterator and the
  // normaliser keep nothing from one text to the next.
  ucnv_reset(tools.decoder.getAlias());
  ucnv_reset(tools.encoder.getAlias());

  Conversion conversion{buffers,           OutputSink{output},       tools.transliterator.get(),
                        tools.normalizer,  tools.decoder.getAlias(), tools.encoder.getAlias(),
                        settings.signature};
  conversion.fast_lanes = settings.fast_lanes;
  conversion.normalization_piece = settings.normalization_piece;
  const int64_t hand_over_after =
      chunks_possible(settings, conversion) ? chunks_start_after(settings, conversion) : no_hand_over;
  // The start goes in two halves, the second one timed: the first pays
  // for what a conversion learns once (the tables of a code page).
  if (hand_over_after != no_hand_over && !convert_stream(conversion, input, hand_over_after - hand_over_after / 2)) {
    return std::move(conversion.outcome);
  }
  const int64_t timed_from = conversion.input_position;
  const auto began = std::chrono::steady_clock::now();
  if (!convert_stream(conversion, input, hand_over_after)) return std::move(conversion.outcome);
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - began;
  if (fast_alone(conversion.input_position - timed_from, taken.count())) {
    convert_stream(conversion, input, no_hand_over);
    return std::move(conversion.outcome);
  }
  return convert_in_chunks(settings, conversion, input);
}

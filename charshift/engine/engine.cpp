// SPDX-License-Identifier: MIT
#include "engine.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <utility>

#include "parallel/parallel.h"
#include "parallel/start_policy.h"
#include "stream/block.h"
#include "stream/conversion_tools.h"

namespace {

Outcome failed(Failure failure) {
  Outcome outcome;
  outcome.failures.push_back(std::move(failure));
  return outcome;
}

}  // namespace

// Defined here because delete needs ConversionTools to be a complete type in order to run its
// destructor.
void ConversionToolsDeleter::operator()(ConversionTools* tools) const { delete tools; }

// On failure returns null with the reason in `failure`; tools that opened only in part are freed
// by the owning pointer on the way out.
ReusableTools open_reusable_tools(const EngineSettings& settings, Failure& failure) {
  ReusableTools tools(new (std::nothrow) ConversionTools);
  if (!tools) {
    failure = Failure{FailureKind::out_of_memory};
    // A nothrow new reports failure only by returning null, so the error number is set by hand.
    failure.error_number = ENOMEM;
    return nullptr;
  }
  if (!open_tools(settings, *tools, failure)) return nullptr;
  return tools;
}

Outcome transcode(const EngineSettings& settings, EngineBuffers& buffers, FILE* input, FILE* output) {
  // Buffers already of the right block size are kept, so a caller passing the same ones for
  // several streams allocates them once.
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
  // The start on this thread, its second part timed (parallel/start_policy.h).
  const SerialStart start = serial_start(settings, conversion);
  if (start.hand_over_after != no_hand_over && !convert_stream(conversion, input, start.untimed)) {
    // The outcome is a member, not a local variable, so without the move it would be copied.
    return std::move(conversion.outcome);
  }
  // Bytes and time must cover the same stretch: if the untimed part ends at position 100 and the
  // timed one at 300, the speed is judged on 200 bytes.
  const int64_t timed_from = conversion.input_position;
  const auto began = std::chrono::steady_clock::now();
  if (!convert_stream(conversion, input, start.hand_over_after)) return std::move(conversion.outcome);
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - began;
  if (fast_alone(conversion.input_position - timed_from, taken.count())) {
    convert_stream(conversion, input, no_hand_over);
    return std::move(conversion.outcome);
  }
  // Takes over the same `conversion`, with its position, converter state and outcome so far, so
  // the input goes on where the timed part stopped.
  return convert_in_chunks(settings, conversion, input);
}

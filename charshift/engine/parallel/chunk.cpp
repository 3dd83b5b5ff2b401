// SPDX-License-Identifier: MIT
#include "parallel/chunk.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

#include "stream/paragraphs.h"

std::unique_ptr<ThreadConversion> open_thread_conversion(const EngineSettings& settings) {
  std::unique_ptr<ThreadConversion> opened(new (std::nothrow) ThreadConversion);
  if (!opened) return nullptr;
  Failure failure{FailureKind::decoder};
  if (!open_tools(settings, opened->tools, failure)) return nullptr;
  if (!equip_buffers(opened->buffers, settings.block_size)) return nullptr;
  const ConversionTools& tools = opened->tools;
  opened->conversion.reset(new (std::nothrow)
                               Conversion{opened->buffers, OutputSink{}, tools.transliterator.get(), tools.normalizer,
                                          tools.decoder.getAlias(), tools.encoder.getAlias(), SignatureMode::keep});
  if (!opened->conversion) return nullptr;
  opened->conversion->fast_lanes = settings.fast_lanes;
  opened->conversion->normalization_piece = settings.normalization_piece;
  return opened;
}

bool copy_text(icu::UnicodeString& to, const icu::UnicodeString& from) {
  if (from.isBogus()) {
    to.setToBogus();
    return false;
  }
  to.setTo(from.getBuffer(), from.length());
  return !to.isBogus();
}

void clear_for_reuse(Chunk& chunk) {
  chunk.offset = 0;
  chunk.size = 0;
  chunk.ends_input = false;
  chunk.read_failed = false;
  chunk.read_error = 0;
  chunk.converted = false;
  chunk.end = BlockEnd::more;
  clear_recording(chunk.recording);
  chunk.failures.clear();
  chunk.seed.clear();
  chunk.start_pending.remove();
  chunk.cut_end = false;
  chunk.end_pending.remove();
  chunk.done = false;
}

BlockEnd convert_chunk(Conversion& c, const Chunk& chunk, const std::atomic<bool>* abandon) {
  const auto block_size = static_cast<size_t>(c.buffers.block_size);
  size_t at = 0;
  while (chunk.size - at >= block_size) {
    const BlockEnd end = convert_block(c, chunk.bytes.get() + at, block_size, false);
    at += block_size;
    if (end != BlockEnd::more) return end;
    if (abandon != nullptr && abandon->load(std::memory_order_relaxed)) return BlockEnd::more;
  }
  if (chunk.ends_input) return convert_block(c, chunk.bytes.get() + at, chunk.size - at, true);
  return BlockEnd::more;
}

namespace {

bool ran_out_of_memory(const std::vector<Failure>& failures) {
  return std::any_of(failures.begin(), failures.end(),
                     [](const Failure& f) { return f.kind == FailureKind::out_of_memory; });
}

// The text the seed's bytes decode to, or none when they do not decode
// cleanly on their own.
void decode_seed(Conversion& c, const std::string& seed) {
  c.pending.remove();
  if (seed.empty()) return;
  const auto length = static_cast<int32_t>(std::min<size_t>(seed.size(), INT32_MAX / 2));
  UChar* const buffer = c.pending.getBuffer(length);
  if (buffer == nullptr) return;
  UChar* target = buffer;
  const char* source = seed.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(c.decoder, &target, buffer + length, &source, seed.data() + length, nullptr, false, &status);
  c.pending.releaseBuffer(static_cast<int32_t>(target - buffer));
  UErrorCode pending_status = U_ZERO_ERROR;
  if (U_FAILURE(status) || source != seed.data() + length || ucnv_toUCountPending(c.decoder, &pending_status) != 0 ||
      U_FAILURE(pending_status)) {
    c.pending.remove();
    ucnv_resetToUnicode(c.decoder);
  }
  // Of a long paragraph a normalisation form holds back only its end.
  if (c.normalizer != nullptr) hold_back_normalization_piece(*c.normalizer, c.pending, c.normalization_piece);
}

}  // namespace

bool record_chunk(Conversion& c, Chunk& chunk, const std::atomic<bool>* abandon) {
  chunk.converted = false;
  // Room at once for twice the longest chunk's input, so that the recording
  // of most conversions never moves, from this chunk to the next: a moved
  // buffer's pages are touched afresh. Only the pages written are touched.
  const size_t room = 2 * std::max(chunk.size, chunk.capacity);
  if (chunk.recording.capacity < room && !reserve_recording(chunk.recording, room)) return false;
  clear_recording(chunk.recording);
  chunk.failures.clear();
  c.input_position = chunk.offset;
  c.output_count = 0;
  c.last_character_position = -1;
  c.output = OutputSink{nullptr, &chunk.recording, &c.outcome.failures};
  // The converters may hold what the chunk before left in them.
  if (!resume_at_cut(c, icu::UnicodeString())) return false;
  decode_seed(c, chunk.seed);
  if (!copy_text(chunk.start_pending, c.pending)) return false;
  chunk.end = convert_chunk(c, chunk, abandon);
  chunk.failures = std::move(c.outcome.failures);
  c.outcome.failures.clear();
  const bool abandoned = abandon != nullptr && abandon->load(std::memory_order_relaxed);
  // Memory that the stream itself may not have needed: the writer converts
  // this chunk again.
  if (ran_out_of_memory(chunk.failures)) return false;
  // Work for nothing: the writer converts this chunk again if it still
  // wants it.
  if (abandoned) return true;
  chunk.cut_end = chunk.end == BlockEnd::more && at_cut(c);
  if (chunk.cut_end && !copy_text(chunk.end_pending, c.pending)) return false;
  // A chunk that ends neither at a cut nor the conversion leaves state in
  // the converters that the next chunk depends on: the writer converts it
  // itself, so that its own conversion stands there.
  chunk.converted = chunk.cut_end || chunk.end != BlockEnd::more;
  return true;
}

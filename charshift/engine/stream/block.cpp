// SPDX-License-Identifier: MIT
#include "stream/block.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "lanes/fast_lanes.h"
#include "stream/failure_point.h"
#include "stream/paragraphs.h"
#include "stream/signature.h"

using icu::UnicodeString;

namespace {

BlockEnd fail(Conversion& c, Failure failure) {
  c.outcome.failures.push_back(std::move(failure));
  return BlockEnd::failed;
}

BlockEnd system_failure(Conversion& c, FailureKind kind, int error_number) {
  Failure failure{kind};
  failure.error_number = error_number;
  return fail(c, failure);
}

// Strings that cannot grow (the text of one paragraph beyond what memory or
// a UnicodeString holds) would otherwise lose text without a word.
BlockEnd out_of_memory(Conversion& c) { return system_failure(c, FailureKind::out_of_memory, ENOMEM); }

// A failed ICU call of a step's decoding or normalisation, or of a lane,
// whose input stopped at `position`. Memory is reported as memory; any
// other status as a decoder call that fails is, with the decoding report,
// which names it. (ICU's normalisers fail on valid text for nothing but
// memory.)
BlockEnd icu_failure(Conversion& c, UErrorCode status, int64_t position) {
  if (status == U_MEMORY_ALLOCATION_ERROR) return out_of_memory(c);
  return fail(c, decoding_failure(c.decoder, position, status));
}

// Encodes the whole of `text` and writes it, one output buffer at a time.
// The stop describes where the text came from, for a failure.
BlockEnd encode_and_write(Conversion& c, const UnicodeString& text, bool flush, EncodingStop stop) {
  if (text.isBogus()) return out_of_memory(c);
  char* const out_buffer = c.buffers.output.get();
  char* const out_limit = out_buffer + c.buffers.block_size;
  const UChar* const text_start = text.getBuffer();
  const UChar* const text_limit = text_start + text.length();
  const UChar* source = text_start;
  for (;;) {
    // A longer text than one call takes (one huge transliterated paragraph)
    // goes in slices, and only the last one may flush.
    const UChar* const slice_limit =
        text_limit - source > largest_block_size ? source + largest_block_size : text_limit;
    const bool last_slice = slice_limit == text_limit;
    char* target = out_buffer;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(c.encoder, &target, out_limit, &source, slice_limit, nullptr, flush && last_slice, &status);
    const bool more = status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && !last_slice);
    const bool failed = !more && U_FAILURE(status);
    const size_t produced = static_cast<size_t>(target - out_buffer);
    if (failed) {
      stop.consumed = static_cast<int32_t>(source - text_start);
      stop.output_position = c.output_count + static_cast<int64_t>(produced);
      c.outcome.failures.push_back(encoding_failure(c.encoder, stop, status));
    }
    const WriteResult written = write_output(c.output, out_buffer, produced);
    c.output_count += static_cast<int64_t>(written.written);
    if (written.error_number != 0) return system_failure(c, write_failure_kind(written), written.error_number);
    if (failed) return BlockEnd::failed;
    if (!more) return BlockEnd::more;
  }
}

}  // namespace

BlockEnd convert_block(Conversion& c, const char* block, size_t length, bool end_of_input) {
  const int32_t capacity = c.buffers.block_size;
  int32_t* const offsets = transliterating(c) ? nullptr : c.buffers.offsets.get();
  const char* source = block;
  const char* const source_limit = block + length;
  const int64_t block_position = c.input_position;
  c.input_position += static_cast<int64_t>(length);
  // A lane converts and writes a prefix of the block; the general steps go
  // on from where it stopped as if a step had begun there.
  if (c.fast_lanes && c.signature == SignatureMode::keep) {
    const LaneBlock lane_block{c.decoder,
                               c.encoder,
                               transliterating(c),
                               c.normalizer,
                               &c.pending,
                               block,
                               length,
                               block_position,
                               end_of_input,
                               c.buffers.output.get(),
                               static_cast<size_t>(c.buffers.block_size),
                               &c.output,
                               &c.lane_encodings,
                               c.normalization_piece};
    const LaneOutcome lane = run_fast_lanes(lane_block);
    c.output_count += lane.written;
    if (lane.write_error != 0) return system_failure(c, lane.write_kind, lane.write_error);
    if (U_FAILURE(lane.icu_status)) {
      return icu_failure(c, lane.icu_status, block_position + static_cast<int64_t>(lane.consumed));
    }
    source += lane.consumed;
  }
  if (c.guards.decoder != c.decoder) arm_decoder_guards(c.guards, c.decoder);
  for (;;) {
    const char* const call_start = source;
    UErrorCode pending_status = U_ZERO_ERROR;
    const int32_t carried = offsets != nullptr ? ucnv_toUCountPending(c.decoder, &pending_status) : 0;
    UChar* const buffer = c.text.getBuffer(capacity);
    if (buffer == nullptr) return out_of_memory(c);
    UChar* target = buffer;
    UErrorCode status = U_ZERO_ERROR;
    // A character whose first bytes the decoder carries is completed in calls
    // of its own, a byte at a time: ICU's converters differ in the offsets
    // they give the characters after it in the same call.
    const char* call_limit = carried > 0 && source < source_limit ? source + 1 : source_limit;
    // A decoder that would read a table it lacks is given the bytes before
    // that only.
    const size_t unguarded = unguarded_length(c.guards.designation, source, static_cast<size_t>(call_limit - source));
    if (unguarded == 0 && source < call_limit) {
      c.text.releaseBuffer(0);
      return fail(c, unloaded_table_failure(c.guards.designation));
    }
    call_limit = source + unguarded;
    const bool flush = end_of_input && call_limit == source_limit;
    ucnv_toUnicode(c.decoder, &target, buffer + capacity, &source, call_limit, offsets, flush, &status);
    follow_decoder(c.guards.designation, call_start, static_cast<size_t>(source - call_start),
                   block_position + (call_start - block));
    const int32_t count = static_cast<int32_t>(target - buffer);
    if (offsets != nullptr && c.guards.offsets_unwritten) std::fill(offsets, offsets + count, 0);
    const bool decoded_all = U_SUCCESS(status);
    bool failed = false;
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      c.text.releaseBuffer(count);
    } else if (U_FAILURE(status)) {
      // With a transliterator only the paragraphs completed by earlier steps
      // reach the output.
      c.text.releaseBuffer(transliterating(c) ? 0 : count);
      c.outcome.failures.push_back(decoding_failure(c.decoder, block_position + (source - block), status));
      failed = true;
    } else {
      c.text.releaseBuffer(count);
    }

    const bool final_step = flush && decoded_all;
    if (count == 0 && failed) return BlockEnd::failed;
    if (count > 0 || final_step) {
      if (count > 0 && c.signature == SignatureMode::remove) remove_signature(c.text, offsets, c.signature);
      UnicodeString* to_encode = &c.text;
      if (transliterating(c)) {
        if (c.normalizer != nullptr) {
          const UErrorCode normalized =
              normalize_paragraphs(*c.normalizer, c.pending, c.text, final_step, c.converted, c.normalization_piece);
          if (U_FAILURE(normalized)) return icu_failure(c, normalized, block_position + (source - block));
        } else if (!transliterate_paragraphs(*c.transliterator, c.pending, c.text, final_step, c.converted)) {
          return out_of_memory(c);
        }
        to_encode = &c.converted;
      }
      // The signature goes before the first unit of the converted text: with
      // a transliterator that is the first step that yields any text, which
      // may come after steps whose text was all held back.
      const bool signature_due = !to_encode->isEmpty();
      if (c.signature == SignatureMode::add && signature_due) add_signature(c.encoder, *to_encode, offsets);
      EncodingStop stop{};
      stop.offsets = offsets;
      stop.call_position = block_position + (call_start - block);
      stop.decoded_position = block_position + (source - block);
      stop.carried = U_SUCCESS(pending_status) && carried > 0 ? carried : 0;
      stop.earlier_position = c.last_character_position;
      stop.text_length = to_encode->length();
      if (encode_and_write(c, *to_encode, final_step, stop) == BlockEnd::failed) return BlockEnd::failed;
      if (!to_encode->isEmpty()) c.last_character_position = last_character_position(stop);
      if (signature_due) c.signature = SignatureMode::keep;
      if (failed) return BlockEnd::failed;
    }
    if (decoded_all && source == source_limit) return end_of_input ? BlockEnd::finished : BlockEnd::more;
  }
}

bool at_cut(const Conversion& c) {
  if (!c.outcome.succeeded() || c.signature != SignatureMode::keep) return false;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t decoder_holds = ucnv_toUCountPending(c.decoder, &status);
  if (U_FAILURE(status) || decoder_holds != 0) return false;
  const int32_t encoder_holds = ucnv_fromUCountPending(c.encoder, &status);
  return U_SUCCESS(status) && encoder_holds == 0;
}

bool at_clean_cut(const Conversion& c) { return c.pending.isEmpty() && at_cut(c); }

bool resume_at_cut(Conversion& c, const UnicodeString& pending) {
  ucnv_resetToUnicode(c.decoder);
  reset_designation_guard(c.guards.designation);
  ucnv_resetFromUnicode(c.encoder);
  // A converter that chooses its byte order by a signature has forgotten it.
  c.lane_encodings = LaneEncodings{};
  c.outcome.failures.clear();
  c.signature = SignatureMode::keep;
  c.pending = pending;
  return !c.pending.isBogus();
}

bool convert_stream(Conversion& c, FILE* input, int64_t hand_over_after) {
  char* const block = c.buffers.input.get();
  const auto block_size = static_cast<size_t>(c.buffers.block_size);
  for (;;) {
    const size_t bytes_read = fread(block, 1, block_size, input);
    if (ferror(input)) {
      Failure failure{FailureKind::read};
      failure.error_number = errno;
      c.outcome.failures.push_back(failure);
      return false;
    }
    switch (convert_block(c, block, bytes_read, bytes_read < block_size)) {
      case BlockEnd::more:
        break;
      case BlockEnd::finished:
      case BlockEnd::failed:
        return false;
    }
    // A paragraph held back goes to the writer of the chunks, which converts
    // the first chunk itself; under a normalisation form one may never end.
    if (c.input_position >= hand_over_after && (c.normalizer != nullptr ? at_cut(c) : at_clean_cut(c))) return true;
  }
}

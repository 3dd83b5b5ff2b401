// SPDX-License-Identifier: MIT
#include "lanes/normalization_lane.h"

#include <unicode/stringpiece.h>

#include <string>

#include "kernels/simd_tier.h"
#include "lanes/ascii_runs.h"
#include "lanes/held_character.h"
#include "lanes/held_character_step.h"
#include "lanes/lane_writer.h"
#include "lanes/normalization_pieces.h"
#include "lanes/utf8_paragraph_ends.h"

using icu::Normalizer2;
using icu::UnicodeString;

namespace {

// Whether the lane may copy ASCII characters as they are and cut the text
// for the normaliser before any of them: every ASCII character normalises
// to itself and has a normalisation boundary before it.
bool ascii_is_inert(const Normalizer2& normalizer) {
  static thread_local const Normalizer2* checked = nullptr;
  static thread_local bool answer = false;
  if (checked == &normalizer) return answer;
  answer = true;
  for (UChar32 c = 0; c < 0x80 && answer; ++c) {
    UErrorCode status = U_ZERO_ERROR;
    const UnicodeString alone(c);
    answer = normalizer.hasBoundaryBefore(c) && normalizer.isNormalized(alone, status) && U_SUCCESS(status);
  }
  checked = &normalizer;
  return answer;
}

// What the lane found of a block's text, after the bytes of a character the
// decoder held, before it writes anything.
struct BlockText {
  const char* bytes = nullptr;
  size_t length = 0;
  size_t valid = 0;                          // bytes of valid UTF-8 from `bytes`
  size_t ascii_end = 0;                      // bytes below 0x80 from `bytes`, when looked for
  AsciiRuns runs;                            // the long ASCII runs after `ascii_end`, when looked for
  const SingleByteSource* source = nullptr;  // the text was decoded from it
};

// The held character joins the held-back paragraph, as the general path
// would decode it.
bool add_held_character(const LaneBlock& block, const HeldCharacter& held, LaneOutcome& outcome) {
  if (!commit_held_character(block, held, outcome)) return false;
  block.pending->append(held.units, 0, held.unit_count);
  if (!block.pending->isBogus()) return true;
  outcome.icu_status = U_MEMORY_ALLOCATION_ERROR;
  return false;
}

// The held-back paragraph and the rest of it from the block, normalised and
// written through UTF-16 as the general path does it; a paragraph end is a
// boundary of every form, so normalising it apart gives the same text.
// `start`: where the text after it begins. False when nothing further is to
// be written.
bool write_pending_paragraph(const LaneBlock& block, const BlockText& text, bool final_text, size_t base,
                             LaneWriter& writer, LaneOutcome& outcome, size_t& start) {
  UnicodeString& pending = *block.pending;
  int64_t first = first_utf8_paragraph_end(pending.charAt(pending.length() - 1), text.bytes, text.valid);
  if (first < 0) {
    if (!final_text) return false;
    first = static_cast<int64_t>(text.valid);
  }
  start = static_cast<size_t>(first);
  pending.append(UnicodeString::fromUTF8(icu::StringPiece(text.bytes, static_cast<int32_t>(start))));
  UnicodeString result;
  UErrorCode status = U_ZERO_ERROR;
  if (!pending.isBogus()) block.normalizer->normalize(pending, result, status);
  if (U_FAILURE(status)) {
    outcome.icu_status = status;
    return false;
  }
  if (pending.isBogus() || result.isBogus()) {
    outcome.icu_status = U_MEMORY_ALLOCATION_ERROR;
    return false;
  }
  pending.remove();
  std::string bytes;
  result.toUTF8String(bytes);
  outcome.consumed = base + start;
  return writer.write(bytes.data(), bytes.size());
}

// The paragraphs of [start, limit) of the text, written from the single-byte
// source it was decoded from.
bool write_from_source(const BlockText& text, size_t start, size_t limit, LaneWriter& writer, LaneOutcome& outcome) {
  // A byte a character: the characters before `start` and after `limit`,
  // counted by their first bytes, place them in the source.
  const auto characters = [&](size_t from, size_t to) {
    size_t count = 0;
    for (size_t u = from; u < to; ++u) count += (static_cast<unsigned char>(text.bytes[u]) & 0xC0) != 0x80 ? 1 : 0;
    return count;
  };
  const SingleByteSource& source = *text.source;
  const size_t source_start = characters(0, start);
  const size_t source_limit = source.length - characters(limit, text.length);
  if (write_replacements(*source.replacements, source.bytes + source_start, source_limit - source_start, writer)) {
    return true;
  }
  // The buffer could not be had, or a write failed (which the outcome says
  // already); nothing further is written.
  outcome.icu_status = U_MEMORY_ALLOCATION_ERROR;
  return false;
}

// The paragraphs of [start, limit) of the text, normalised and written.
bool write_normalized(const LaneBlock& block, const BlockText& text, size_t start, size_t limit, LaneWriter& writer,
                      LaneOutcome& outcome) {
  const size_t known_ascii = text.ascii_end > start ? (text.ascii_end < limit ? text.ascii_end : limit) - start : 0;
  NotedRuns noted{text.runs, static_cast<int64_t>(text.ascii_end) - static_cast<int64_t>(start)};
  const UErrorCode status =
      normalize_between_runs(*block.normalizer, text.bytes + start, limit - start, known_ascii, noted, writer);
  if (U_SUCCESS(status)) return true;
  outcome.icu_status = status;
  return false;
}

// The block's text, which ends no paragraph, added to the paragraph held
// back (after `held`, the character the decoder holds, when not null), and
// the pieces of it that the form lets go of written.
void continue_block_paragraph(const LaneBlock& block, const HeldCharacter* held, const BlockText& text,
                              LaneWriter& writer, LaneOutcome& outcome) {
  UErrorCode status = U_ZERO_ERROR;
  if (!continue_paragraph(*block.normalizer, *block.pending, held != nullptr ? held->units : nullptr,
                          held != nullptr ? held->unit_count : 0, text.bytes, text.valid, block.normalization_piece,
                          writer, status)) {
    return;
  }
  // The decoder takes the held character only now: the lane may have left
  // the block to the general path until here.
  if (held != nullptr) {
    UChar units[2];
    int32_t count = 0;
    outcome.icu_status = take_held_character(block.decoder, block.bytes, held->length, units, count);
    if (U_SUCCESS(outcome.icu_status) &&
        (count != held->unit_count || units[0] != held->units[0] || (count == 2 && units[1] != held->units[1]))) {
      outcome.icu_status = U_INVALID_STATE_ERROR;
    }
  }
  outcome.consumed = (held != nullptr ? held->length : 0) + text.valid;
  if (U_SUCCESS(outcome.icu_status)) outcome.icu_status = status;
  if (U_SUCCESS(outcome.icu_status)) writer.flush();
}

// Normalises and writes the paragraphs that the block completes, its text
// found; `held`: the character the decoder holds, completed by the block's
// first bytes, or null.
void normalize_block_text(const LaneBlock& block, const HeldCharacter* held, const BlockText& text,
                          LaneOutcome& outcome) {
  UnicodeString& pending = *block.pending;
  if (text.valid < text.length) {
    if (block.end_of_input ||
        !lane_kernels().incomplete_utf8_sequence(text.bytes + text.valid, text.length - text.valid))
      return;
  }
  const bool final_text = block.end_of_input && text.valid == text.length;
  const size_t base = held != nullptr ? held->length : 0;
  LaneWriter writer{block.output, block.scratch, block.scratch_capacity, outcome};
  // A block that ends no paragraph continues the one held back, which goes
  // out in pieces.
  if (!final_text) {
    const UChar last = held != nullptr     ? held->units[held->unit_count - 1]
                       : pending.isEmpty() ? UChar{0}
                                           : pending.charAt(pending.length() - 1);
    if (first_utf8_paragraph_end(last, text.bytes, text.valid) < 0) {
      continue_block_paragraph(block, held, text, writer, outcome);
      return;
    }
  }
  if (held != nullptr && !add_held_character(block, *held, outcome)) return;
  size_t start = 0;
  if (!pending.isEmpty() && !write_pending_paragraph(block, text, final_text, base, writer, outcome, start)) return;
  const size_t limit = final_text ? text.valid : last_utf8_paragraph_end(text.bytes, text.valid);
  if (limit > start) {
    // What the writer gathers of a text that could not be written whole is
    // not written.
    const bool written = text.source != nullptr ? write_from_source(text, start, limit, writer, outcome)
                                                : write_normalized(block, text, start, limit, writer, outcome);
    if (!written) return;
    outcome.consumed = base + limit;
  }
  writer.flush();
}

}  // namespace

void normalize_utf8_block(const LaneBlock& block, bool held, LaneOutcome& outcome) {
  if (!ascii_is_inert(*block.normalizer)) return;
  const UnicodeString& pending = *block.pending;
  HeldCharacter character;
  if (held) {
    // A held-back CR would end its paragraph before the completed
    // character, which the general path then writes; that is left to it.
    if (!pending.isEmpty() && pending.charAt(pending.length() - 1) == u'\r') return;
    if (!find_held_character(block, character)) return;
  }
  BlockText text;
  text.bytes = block.bytes + character.length;
  text.length = block.length - character.length;
  const LaneKernels& kernels = lane_kernels();
  text.ascii_end = kernels.ascii_prefix(text.bytes, text.length);
  // The runs are noted as the validator passes them: the text is read once.
  text.runs.shortest = shortest_copied_run;
  text.valid = text.ascii_end + kernels.scan_utf8(text.bytes + text.ascii_end, text.length - text.ascii_end, text.runs);
  normalize_block_text(block, held ? &character : nullptr, text, outcome);
}

void normalize_decoded_block(const LaneBlock& block, LaneOutcome& outcome) {
  if (!ascii_is_inert(*block.normalizer)) return;
  BlockText text;
  text.bytes = block.bytes;
  text.length = block.length;
  text.ascii_end = lane_kernels().ascii_prefix(text.bytes, text.length);
  text.runs.shortest = shortest_copied_run;
  text.valid = text.ascii_end + note_ascii_runs(text.bytes + text.ascii_end, text.length - text.ascii_end, text.runs);
  normalize_block_text(block, nullptr, text, outcome);
}

void normalize_single_byte_block(const LaneBlock& block, const SingleByteSource& source, LaneOutcome& outcome) {
  if (!ascii_is_inert(*block.normalizer)) return;
  BlockText text;
  text.bytes = block.bytes;
  text.length = block.length;
  text.valid = text.length;
  text.source = &source;
  normalize_block_text(block, nullptr, text, outcome);
}

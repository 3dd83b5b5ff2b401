// SPDX-License-Identifier: MIT
#include "lanes/ebcdic_shift_lane.h"

#include <cstring>
#include <memory>
#include <new>

#include "kernels/shift_kernels.h"
#include "kernels/simd_tier.h"
#include "lanes/ebcdic_shift_tables.h"
#include "lanes/held_character_step.h"
#include "lanes/lane_target.h"
#include "lanes/lane_writer.h"
#include "lanes/normalization_lane.h"

namespace {

struct ShiftKernels {
  decltype(&lanes_portable::decode_shifting) decode;
  decltype(&lanes_portable::encode_shifting) encode;
};

// The kernels of the process's tier.
ShiftKernels shift_kernels() {
  switch (lane_kernels().tier) {
#if defined(__SSE2__)
    case SimdTier::sse2:
      return ShiftKernels{lanes_sse2::decode_shifting, lanes_sse2::encode_shifting};
    case SimdTier::ssse3:
      return ShiftKernels{lanes_ssse3::decode_shifting, lanes_ssse3::encode_shifting};
    case SimdTier::avx2:
      return ShiftKernels{lanes_avx2::decode_shifting, lanes_avx2::encode_shifting};
    case SimdTier::avx512:
      return ShiftKernels{lanes_avx512::decode_shifting, lanes_avx512::encode_shifting};
#endif
    default:
      return ShiftKernels{lanes_portable::decode_shifting, lanes_portable::encode_shifting};
  }
}

ShiftedState state_of(const ShiftState& state) {
  return state.double_byte ? ShiftedState::double_byte : ShiftedState::single_byte;
}

// The decoder takes the shift byte `byte`, which puts it in the lane's
// state `state`; a failure when it answers otherwise than the lane.
UErrorCode take_shift_byte(const ShiftingTables& tables, UConverter* decoder, char byte, const ShiftState& state) {
  UChar unit;
  UChar* target = &unit;
  const char* source = &byte;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(decoder, &target, &unit + 1, &source, &byte + 1, nullptr, false, &status);
  if (U_FAILURE(status)) return status;
  if (target != &unit || source != &byte + 1) return U_INVALID_STATE_ERROR;
  return decoder_shift_state(tables, decoder) == state_of(state) ? U_ZERO_ERROR : U_INVALID_STATE_ERROR;
}

// The encoder encodes the character that the lane wrote its last shift
// byte before, which puts it in the lane's state `state`; a failure when it
// writes otherwise than the lane did.
UErrorCode take_shifted_character(const ShiftingTables& tables, UConverter* encoder, const ShiftState& state) {
  const auto c = static_cast<UChar>(state.shifted_character);
  char bytes[8];
  char* target = bytes;
  const UChar* source = &c;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(encoder, &target, bytes + sizeof bytes, &source, &c + 1, nullptr, false, &status);
  if (U_FAILURE(status)) return status;
  if (source != &c + 1 || target - bytes != state.shifted_length ||
      std::memcmp(bytes, state.shifted_bytes, state.shifted_length) != 0) {
    return U_INVALID_STATE_ERROR;
  }
  return encoder_shift_state(tables, encoder) == state_of(state) ? U_ZERO_ERROR : U_INVALID_STATE_ERROR;
}

// The character that the decoder holds the first bytes of, completed from
// the block and written in `to`; false when the block is left to the
// general path, or a failure is in `outcome`.
bool take_held_character(const LaneBlock& block, LaneEncoding to, LaneWriter& writer, LaneOutcome& outcome) {
  HeldCharacter character;
  if (!find_held_character(block, character)) return false;
  char encoded[4];
  const LaneProgress progress = lane_kernels().transcode(LaneEncoding::utf16le, to, character.utf16le,
                                                         character.utf16le_length, encoded, sizeof encoded);
  if (progress.consumed != character.utf16le_length) return false;
  return commit_held_character(block, character, outcome) && writer.put(encoded, progress.produced);
}

// Decoding a block through the kernels, in as many calls as they need,
// learning the pairs they stop for when `may_learn`; the state goes on
// from call to call.
struct DecodingRun {
  ShiftingTables& tables;
  const ShiftingDecoding& decoding;
  LaneEncoding to;
  bool may_learn;
  ShiftState state;      // where the text is; its `shifted` is unused
  size_t shift_end = 0;  // the bytes of the block up to and including the last shift byte taken; 0: none
  ShiftKernels kernels = shift_kernels();

  // Converts from `from` in the block into `target`.
  LaneProgress convert(const LaneBlock& block, size_t from, char* target, size_t capacity) {
    LaneProgress total{0, 0};
    for (;;) {
      TableWant want;
      ShiftState step;
      step.double_byte = state.double_byte;
      const size_t at = from + total.consumed;
      const LaneProgress progress = kernels.decode(decoding, to, block.bytes + at, block.length - at,
                                                   target + total.produced, capacity - total.produced, step, want);
      if (step.shifted) shift_end = at + step.shift_end;
      state.double_byte = step.double_byte;
      total.consumed += progress.consumed;
      total.produced += progress.produced;
      if (want.lead < 0 || !may_learn || !learn_shifting_pairs(tables, static_cast<uint8_t>(want.lead))) return total;
    }
  }
};

void decode_lane(const LaneBlock& block, ShiftingTables& tables, LaneEncoding to, bool may_learn, bool held,
                 LaneOutcome& outcome) {
  const ShiftingDecoding* const decoding = shifting_decoding(tables, may_learn);
  if (decoding == nullptr) return;
  LaneWriter writer{block.output, block.scratch, block.scratch_capacity, outcome};
  if (held && !take_held_character(block, to, writer, outcome)) return;
  size_t done = outcome.consumed;
  const ShiftedState start = decoder_shift_state(tables, block.decoder);
  if (start == ShiftedState::unknown) return;
  DecodingRun run{tables, *decoding, to, may_learn, {}};
  run.state.double_byte = start == ShiftedState::double_byte;
  const LaneTarget target = lane_target(block);
  while (done < block.length) {
    const LaneProgress progress = run.convert(block, done, target.bytes, target.capacity);
    done += progress.consumed;
    if (progress.consumed == 0 || !writer.put(target.bytes, progress.produced)) break;
  }
  outcome.consumed = done;
  if (state_of(run.state) != start) {
    outcome.icu_status = take_shift_byte(tables, block.decoder, block.bytes[run.shift_end - 1], run.state);
  }
}

// The bytes of the block, from the start and state `run` began with, that
// decode to the first `utf8_length` bytes of their UTF-8 (a character
// boundary); `state` and `shift_end` become those of the text there.
size_t source_length_of(const DecodingRun& run, const LaneBlock& block, size_t utf8_length, ShiftState& state,
                        size_t& shift_end) {
  size_t i = 0;
  size_t u = 0;
  while (u < utf8_length) {
    const auto b = static_cast<unsigned char>(block.bytes[i]);
    if (b == shift_out_byte || b == shift_in_byte) {
      state.double_byte = b == shift_out_byte;
      shift_end = ++i;
      continue;
    }
    const CodePageDecoding& table = state.double_byte ? *run.decoding.double_state : *run.decoding.single_state;
    if (table.lead[b]) {
      const auto trail = static_cast<unsigned char>(block.bytes[i + 1]);
      u += encoded_length(table.utf8_rows[b].load(std::memory_order_acquire)[trail]);
      i += 2;
    } else {
      u += encoded_length(table.single_utf8[b]);
      ++i;
    }
  }
  return i;
}

// A normalisation form to UTF-8, as normalize_code_page_block does for the
// stateless code pages: when the whole block decodes cleanly (but for a
// lead byte at its end, when more input follows), its UTF-8 goes through the
// normalisation lane, and what that lane took is counted back in the
// block's bytes, the decoder then given the last shift before them.
void normalize_lane(const LaneBlock& block, ShiftingTables& tables, bool may_learn, LaneOutcome& outcome) {
  const ShiftingDecoding* const decoding = shifting_decoding(tables, may_learn);
  if (decoding == nullptr) return;
  const ShiftedState start = decoder_shift_state(tables, block.decoder);
  if (start == ShiftedState::unknown) return;
  static thread_local std::unique_ptr<char[]> text;
  static thread_local size_t text_capacity = 0;
  const size_t needed = 3 * block.length + 64;
  if (needed > text_capacity) {
    text.reset(new (std::nothrow) char[needed]);
    text_capacity = text ? needed : 0;
    if (!text) return;
  }
  DecodingRun run{tables, *decoding, LaneEncoding::utf8, may_learn, {}};
  run.state.double_byte = start == ShiftedState::double_byte;
  const LaneProgress decoded = run.convert(block, 0, text.get(), text_capacity);
  if (decoded.consumed < block.length) {
    const auto last = static_cast<unsigned char>(block.bytes[block.length - 1]);
    const CodePageDecoding& table = run.state.double_byte ? *decoding->double_state : *decoding->single_state;
    if (block.end_of_input || decoded.consumed + 1 != block.length || !table.lead[last]) return;
  }
  LaneBlock utf8 = block;
  utf8.bytes = text.get();
  utf8.length = decoded.produced;
  if (utf8.length == 0) return;
  normalize_decoded_block(utf8, outcome);
  ShiftState state;
  state.double_byte = start == ShiftedState::double_byte;
  size_t shift_end = 0;
  outcome.consumed = source_length_of(run, block, outcome.consumed, state, shift_end);
  if (state_of(state) != start && outcome.icu_status == U_ZERO_ERROR) {
    outcome.icu_status = take_shift_byte(tables, block.decoder, block.bytes[shift_end - 1], state);
  }
}

// The lane's kernels from `source`, learning the pages they stop for when
// `may_learn`.
LaneProgress encode_learning(const ShiftKernels& kernels, ShiftingTables& tables, const CodePageEncoding& encoding,
                             LaneEncoding from, bool may_learn, const char* source, size_t length, char* target,
                             size_t capacity, ShiftState& state) {
  LaneProgress total{0, 0};
  for (;;) {
    TableWant want;
    const LaneProgress progress = kernels.encode(from, encoding, source + total.consumed, length - total.consumed,
                                                 target + total.produced, capacity - total.produced, state, want);
    total.consumed += progress.consumed;
    total.produced += progress.produced;
    if (want.page < 0 || !may_learn || !learn_shifting_page(tables, static_cast<uint8_t>(want.page))) return total;
  }
}

void encode_lane(const LaneBlock& block, ShiftingTables& tables, LaneEncoding from, bool may_learn, bool held,
                 LaneOutcome& outcome) {
  const CodePageEncoding* const encoding = shifting_encoding(tables, may_learn);
  if (encoding == nullptr) return;
  const ShiftedState start = encoder_shift_state(tables, block.encoder);
  if (start == ShiftedState::unknown) return;
  ShiftState state;
  state.double_byte = start == ShiftedState::double_byte;
  const ShiftKernels kernels = shift_kernels();
  LaneWriter writer{block.output, block.scratch, block.scratch_capacity, outcome};
  if (held) {
    HeldCharacter character;
    if (!find_held_character(block, character)) return;
    char encoded[8];
    ShiftState after = state;
    const LaneProgress progress =
        encode_learning(kernels, tables, *encoding, LaneEncoding::utf16le, may_learn, character.utf16le,
                        character.utf16le_length, encoded, sizeof encoded, after);
    if (progress.consumed != character.utf16le_length) return;
    if (!commit_held_character(block, character, outcome) || !writer.put(encoded, progress.produced)) return;
    state = after;
  }
  const LaneTarget target = lane_target(block);
  size_t done = outcome.consumed;
  while (done < block.length) {
    const LaneProgress progress = encode_learning(kernels, tables, *encoding, from, may_learn, block.bytes + done,
                                                  block.length - done, target.bytes, target.capacity, state);
    done += progress.consumed;
    if (progress.consumed == 0 || !writer.put(target.bytes, progress.produced)) break;
  }
  outcome.consumed = done;
  if (state_of(state) != start) outcome.icu_status = take_shifted_character(tables, block.encoder, state);
}

}  // namespace

bool is_shifting_block(const LaneBlock& block) {
  return is_shifting_code_page(block.decoder) || is_shifting_code_page(block.encoder);
}

void shifting_lane(const LaneBlock& block, const LaneEncodings& encodings, bool may_learn, LaneOutcome& outcome) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t decoder_holds = ucnv_toUCountPending(block.decoder, &status);
  const int32_t encoder_holds = ucnv_fromUCountPending(block.encoder, &status);
  if (U_FAILURE(status) || decoder_holds < 0 || encoder_holds != 0) return;
  const bool held = decoder_holds > 0;
  if (block.transliterating) {
    // A normalisation form from a shifting page to UTF-8 alone.
    if (block.normalizer == nullptr || held || !encodings.to_is_lane_encoding || encodings.to != LaneEncoding::utf8 ||
        !is_shifting_code_page(block.decoder)) {
      return;
    }
    ShiftingTables* const tables = shifting_tables(block.decoder, may_learn);
    if (tables != nullptr) normalize_lane(block, *tables, may_learn, outcome);
    return;
  }
  if (encodings.to_is_lane_encoding && is_shifting_code_page(block.decoder)) {
    ShiftingTables* const tables = shifting_tables(block.decoder, may_learn);
    if (tables != nullptr) decode_lane(block, *tables, encodings.to, may_learn, held, outcome);
  } else if (encodings.from_is_lane_encoding && is_shifting_code_page(block.encoder)) {
    ShiftingTables* const tables = shifting_tables(block.encoder, may_learn);
    if (tables != nullptr) encode_lane(block, *tables, encodings.from, may_learn, held, outcome);
  }
}

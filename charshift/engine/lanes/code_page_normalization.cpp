// SPDX-License-Identifier: MIT
#include "lanes/code_page_normalization.h"

#include <atomic>
#include <memory>
#include <new>

#include "lanes/byte_replacements.h"
#include "lanes/normalization_lane.h"

namespace {

// Bytes of `source` that decode, through `decoding`, to the first
// `utf8_length` bytes of their UTF-8 (a character boundary of text the
// kernels decoded): `source_length` bytes decoded to the `utf8_total` bytes
// of `utf8`.
size_t source_length_of(const CodePageDecoding& decoding, const char* source, size_t source_length, const char* utf8,
                        size_t utf8_total, size_t utf8_length) {
  if (!decoding.has_pairs) {
    // A byte a character: the characters after the first `utf8_length`
    // bytes, counted by their first bytes, are the bytes not taken.
    size_t after = 0;
    for (size_t u = utf8_length; u < utf8_total; ++u) {
      after += (static_cast<unsigned char>(utf8[u]) & 0xC0) != 0x80 ? 1 : 0;
    }
    return source_length - after;
  }
  size_t i = 0;
  size_t u = 0;
  while (u < utf8_length) {
    const auto b = static_cast<unsigned char>(source[i]);
    if (!decoding.lead[b]) {
      u += encoded_length(decoding.single_utf8[b]);
      ++i;
      continue;
    }
    const uint32_t pair =
        decoding.utf8_rows[b].load(std::memory_order_acquire)[static_cast<unsigned char>(source[i + 1])];
    if (pair != 0) {
      u += encoded_length(pair);
      i += 2;
      continue;
    }
    // A character of three or four bytes, which the kernels decoded.
    uint32_t c = 0;
    size_t unlearnt = 0;
    i += long_character(decoding, reinterpret_cast<const uint8_t*>(source + i), source_length - i, c, unlearnt);
    u += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return i;
}

// Whether the `length` bytes at `s` (1 to 3) are the first bytes of a
// character that the decoder holds for more, by what the table has learnt.
bool held_prefix(const CodePageDecoding& decoding, const uint8_t* s, size_t length) {
  if (!decoding.lead[s[0]]) return false;
  const LongCharacters* table = decoding.longer[s[0]].load(std::memory_order_acquire);
  for (size_t at = 1; at < length; ++at) {
    if (table == nullptr || table->code[s[at]] != long_longer) return false;
    if (at + 1 < length) table = table->next[s[at]].load(std::memory_order_acquire);
  }
  return true;
}

}  // namespace

void normalize_code_page_block(const LaneBlock& block, const LaneSide& from, bool may_learn, LaneOutcome& outcome) {
  TableLane lane{from, LaneSide{}};
  lane.may_learn = may_learn;
  lane.decoding = decoding_table(*from.tables, may_learn);
  if (lane.decoding == nullptr) return;
  static thread_local std::unique_ptr<char[]> text;
  static thread_local size_t text_capacity = 0;
  const size_t needed = 3 * block.length + 64;
  if (needed > text_capacity) {
    text.reset(new (std::nothrow) char[needed]);
    text_capacity = text ? needed : 0;
    if (!text) return;
  }
  bool learnt = true;
  const LaneProgress decoded = lane.convert(block.bytes, block.length, text.get(), text_capacity, learnt);
  if (decoded.consumed < block.length) {
    // Only the first bytes of a character that the next block completes
    // may be left.
    const size_t left = block.length - decoded.consumed;
    if (block.end_of_input || left > 3 ||
        !held_prefix(*lane.decoding, reinterpret_cast<const uint8_t*>(block.bytes) + decoded.consumed, left)) {
      return;
    }
  }
  LaneBlock utf8 = block;
  utf8.bytes = text.get();
  utf8.length = decoded.produced;
  if (utf8.length == 0) return;
  const ByteReplacements* const replacements = byte_replacements(*lane.decoding, *block.normalizer);
  if (replacements != nullptr) {
    normalize_single_byte_block(utf8, SingleByteSource{block.bytes, decoded.consumed, replacements}, outcome);
  } else {
    normalize_decoded_block(utf8, outcome);
  }
  outcome.consumed =
      source_length_of(*lane.decoding, block.bytes, decoded.consumed, utf8.bytes, utf8.length, outcome.consumed);
}

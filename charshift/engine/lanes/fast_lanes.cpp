// SPDX-License-Identifier: MIT
#include "lanes/fast_lanes.h"

#include <cstring>
#include <memory>
#include <new>

#include "kernels/code_page_kernels.h"
#include "kernels/lane_kernels.h"
#include "kernels/simd_tier.h"
#include "lanes/code_page_tables.h"
#include "lanes/held_character.h"
#include "lanes/lane_writer.h"
#include "lanes/normalization_lane.h"

namespace {

struct Served {
  const char* name;  // as ucnv_getName gives it
  UConverterType type;
  LaneEncoding encoding;
};

// Only these exact converters: "UTF-16" with its signature detection, the
// ",version=" variants, CESU-8, UTF-7 and everything else keep the general
// path.
const Served served[] = {
    {"UTF-8", UCNV_UTF8, LaneEncoding::utf8},
    {"UTF-16BE", UCNV_UTF16_BigEndian, LaneEncoding::utf16be},
    {"UTF-16LE", UCNV_UTF16_LittleEndian, LaneEncoding::utf16le},
    {"ISO-8859-1", UCNV_LATIN_1, LaneEncoding::latin1},
    {"US-ASCII", UCNV_US_ASCII, LaneEncoding::ascii},
};

bool served_encoding(const UConverter* converter, LaneEncoding& encoding) {
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(converter, &status);
  if (U_FAILURE(status) || name == nullptr) return false;
  const UConverterType type = ucnv_getType(converter);
  for (const Served& s : served) {
    if (type == s.type && std::strcmp(name, s.name) == 0) {
      encoding = s.encoding;
      return true;
    }
  }
  return false;
}

// Bytes the decoder holds of a character that the previous block cut, or -1
// when it cannot tell or the encoder holds anything.
int32_t held_bytes(UConverter* decoder, UConverter* encoder) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t to_pending = ucnv_toUCountPending(decoder, &status);
  if (U_FAILURE(status) || to_pending < 0) return -1;
  const int32_t from_pending = ucnv_fromUCountPending(encoder, &status);
  return U_SUCCESS(status) && from_pending == 0 ? to_pending : -1;
}

bool is_unicode(LaneEncoding encoding) {
  return encoding == LaneEncoding::utf8 || encoding == LaneEncoding::utf16be || encoding == LaneEncoding::utf16le;
}

// Where a lane converts a block to: a buffer of the thread's with room for
// all of it at four bytes a byte (up to 1 MiB), so that the kernels run
// through a block in one call, with room to spare for their widest steps;
// the block's own scratch buffer when that cannot be had.
struct LaneTarget {
  char* bytes;
  size_t capacity;
};

LaneTarget lane_target(const LaneBlock& block) {
  static thread_local std::unique_ptr<char[]> buffer;
  static thread_local size_t capacity = 0;
  constexpr size_t largest = size_t{1} << 20;
  const size_t wanted = block.length < largest / 4 ? 4 * block.length + 256 : largest;
  if (wanted > capacity) {
    buffer.reset(new (std::nothrow) char[wanted]);
    capacity = buffer ? wanted : 0;
  }
  if (capacity < block.scratch_capacity) return LaneTarget{block.scratch, block.scratch_capacity};
  return LaneTarget{buffer.get(), capacity};
}

// -x "": the kernels convert the longest prefix of complete characters that
// the decoder takes without a callback; the general steps go on from there.
//
// The destination is a Unicode encoding, which encodes every character the
// decoder can yield, so no encoding failure can follow in this block. (With
// ISO-8859-1 or US-ASCII as destination an escaping decode callback would
// cut the rest of the block into steps elsewhere than the general path
// alone does, and an unmappable supplementary character split between two
// steps is reported at a position that depends on the cut.)
//
// A character cut by the end of the previous block, whose first bytes the
// decoder holds, is completed first when this block completes it validly.
void transcode_lane(const LaneBlock& block, LaneEncoding from, LaneEncoding to, bool held, LaneOutcome& outcome) {
  const LaneKernels& kernels = lane_kernels();
  Writer writer{block.output, block.scratch, block.scratch_capacity, outcome};
  size_t done = 0;
  if (held) {
    UChar units[2];
    int32_t count = 0;
    done = held_character_end(block.decoder, block.bytes, block.length, units, count);
    if (done == 0) return;
    const UErrorCode taken = take_held_character(block.decoder, block.bytes, done, units, count);
    // The decoder has taken the bytes, whatever it answered.
    outcome.consumed = done;
    if (U_FAILURE(taken)) {
      outcome.icu_status = taken;
      return;
    }
    char utf16[4];
    char encoded[4];
    const size_t length = units_as_utf16le(units, count, utf16);
    const LaneProgress progress = kernels.transcode(LaneEncoding::utf16le, to, utf16, length, encoded, sizeof encoded);
    // A valid character that a Unicode encoding does not take: the decoder
    // and the kernels disagree.
    if (progress.consumed != length) {
      outcome.icu_status = U_INVALID_STATE_ERROR;
      return;
    }
    if (!writer.put(encoded, progress.produced)) return;
  }
  const LaneTarget target = lane_target(block);
  while (done < block.length) {
    const LaneProgress progress =
        kernels.transcode(from, to, block.bytes + done, block.length - done, target.bytes, target.capacity);
    if (progress.consumed == 0) break;
    if (!writer.put(target.bytes, progress.produced)) break;
    done += progress.consumed;
  }
  outcome.consumed = done;
}

// One side of a conversion the lanes may take: an encoding of
// lane_kernels.h, or a code page through its tables.
struct LaneSide {
  LaneEncoding encoding = LaneEncoding::utf8;
  CodePageTables* tables = nullptr;  // null: `encoding`
};

// The side of `converter`, which `encoding` is when `is_served` (a side of the
// conversion's LanePair).
bool lane_side(const UConverter* converter, bool is_served, LaneEncoding encoding, bool may_learn, LaneSide& side) {
  if (is_served) {
    side.encoding = encoding;
    return true;
  }
  side.tables = code_page_tables(converter, may_learn);
  return side.tables != nullptr;
}

// The tables a code page lane reads, with what is learnt of them.
struct TableLane {
  LaneSide from;
  LaneSide to;
  const CodePageDecoding* decoding = nullptr;
  const CodePageEncoding* encoding = nullptr;
  bool may_learn = false;
  const LaneKernels* kernels = &lane_kernels();

  LaneProgress run(const char* source, size_t length, char* target, size_t capacity, TableWant& want) const {
    if (decoding != nullptr && encoding != nullptr) {
      return kernels->recode_code_page(*decoding, *encoding, source, length, target, capacity, want);
    }
    if (decoding != nullptr)
      return kernels->decode_code_page(*decoding, to.encoding, source, length, target, capacity, want);
    return kernels->encode_code_page(from.encoding, *encoding, source, length, target, capacity, want);
  }

  // Converts as the kernels do, learning each part of a table they stop
  // for; false when ICU or memory could not teach it.
  LaneProgress convert(const char* source, size_t length, char* target, size_t capacity, bool& learnt) const {
    LaneProgress total{0, 0};
    learnt = true;
    for (;;) {
      TableWant want;
      const LaneProgress progress = run(source + total.consumed, length - total.consumed, target + total.produced,
                                        capacity - total.produced, want);
      total.consumed += progress.consumed;
      total.produced += progress.produced;
      if ((want.lead >= 0 || want.page >= 0) && !may_learn) return total;
      if (want.lead >= 0) {
        learnt = learn_pairs(*from.tables, static_cast<uint8_t>(want.lead));
      } else if (want.page >= 0) {
        learnt = learn_page(*to.tables, static_cast<uint8_t>(want.page));
      } else {
        return total;
      }
      if (!learnt) return total;
    }
  }
};

// The code point units of one character in `to`, through the lane's table
// or kernels; false when the lane cannot write it.
bool encode_character(const TableLane& lane, const UChar (&units)[2], int32_t count, char (&encoded)[4],
                      size_t& length) {
  char utf16[4];
  const size_t utf16_length = units_as_utf16le(units, count, utf16);
  LaneProgress progress{0, 0};
  if (lane.encoding != nullptr) {
    TableLane from_units = lane;
    from_units.decoding = nullptr;
    from_units.from.encoding = LaneEncoding::utf16le;
    bool learnt = false;
    progress = from_units.convert(utf16, utf16_length, encoded, sizeof encoded, learnt);
  } else {
    progress =
        lane.kernels->transcode(LaneEncoding::utf16le, lane.to.encoding, utf16, utf16_length, encoded, sizeof encoded);
  }
  length = progress.produced;
  return progress.consumed == utf16_length;
}

// -x "" where one side or both are code pages: the kernels convert the
// longest prefix of characters that both tables hold cleanly; the general
// steps go on from there. Nothing the general path would report, substitute
// or hold for a longer match is in a table, so the lane never crosses
// anything the error actions see, and leaves both converters as clean as it
// found them.
//
// A character cut by the end of the previous block, whose first bytes the
// decoder holds, is completed first when this block completes it validly and
// the destination takes it as a lane would.
void table_lane(const LaneBlock& block, const LaneSide& from, const LaneSide& to, bool may_learn, bool held,
                LaneOutcome& outcome) {
  TableLane lane{from, to};
  lane.may_learn = may_learn;
  if (from.tables != nullptr && (lane.decoding = decoding_table(*from.tables, may_learn)) == nullptr) return;
  if (to.tables != nullptr && (lane.encoding = encoding_table(*to.tables, may_learn)) == nullptr) return;
  Writer writer{block.output, block.scratch, block.scratch_capacity, outcome};
  size_t done = 0;
  if (held) {
    UChar units[2];
    int32_t count = 0;
    done = held_character_end(block.decoder, block.bytes, block.length, units, count);
    char encoded[4];
    size_t length = 0;
    if (done == 0 || !encode_character(lane, units, count, encoded, length)) return;
    UChar taken_units[2];
    int32_t taken_count = 0;
    const UErrorCode taken = take_held_character(block.decoder, block.bytes, done, taken_units, taken_count);
    // The decoder has taken the bytes, whatever it answered.
    outcome.consumed = done;
    if (U_FAILURE(taken)) {
      outcome.icu_status = taken;
      return;
    }
    if (taken_count != count || taken_units[0] != units[0] || (count == 2 && taken_units[1] != units[1])) {
      outcome.icu_status = U_INVALID_STATE_ERROR;
      return;
    }
    if (!writer.put(encoded, length)) return;
  }
  const LaneTarget target = lane_target(block);
  while (done < block.length) {
    bool learnt = true;
    const LaneProgress progress =
        lane.convert(block.bytes + done, block.length - done, target.bytes, target.capacity, learnt);
    if (progress.consumed > 0 && !writer.put(target.bytes, progress.produced)) break;
    done += progress.consumed;
    if (progress.consumed == 0 || !learnt) break;
  }
  outcome.consumed = done;
}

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
    } else {
      u += encoded_length(
          decoding.utf8_rows[b].load(std::memory_order_acquire)[static_cast<unsigned char>(source[i + 1])]);
      i += 2;
    }
  }
  return i;
}

// A normalisation form from a code page to UTF-8: when the whole block
// decodes cleanly through the table (but for a lead byte at its end, when
// more input follows), its UTF-8 goes through the UTF-8 normalisation lane,
// and what that lane took is counted back in the block's bytes. The general
// path would decode the same text, step by step, and hold the same
// paragraph back.
void normalize_code_page_lane(const LaneBlock& block, const TableLane& lane, LaneOutcome& outcome) {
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
    const auto last = static_cast<unsigned char>(block.bytes[block.length - 1]);
    if (block.end_of_input || decoded.consumed + 1 != block.length || !lane.decoding->lead[last]) return;
  }
  LaneBlock utf8 = block;
  utf8.bytes = text.get();
  utf8.length = decoded.produced;
  if (utf8.length == 0) return;
  const ByteReplacements* const replacements = byte_replacements(*lane.decoding, *block.normalizer);
  const SingleByteSource source{block.bytes, decoded.consumed, replacements};
  normalize_lane(utf8, false, outcome, true, replacements != nullptr ? &source : nullptr);
  outcome.consumed =
      source_length_of(*lane.decoding, block.bytes, decoded.consumed, utf8.bytes, utf8.length, outcome.consumed);
}

}  // namespace

LaneOutcome run_fast_lanes(const LaneBlock& block) {
  LaneOutcome outcome;
  if (block.length == 0) return outcome;
  LanePair& pair = *block.pair;
  if (!pair.known) {
    pair.from_served = served_encoding(block.decoder, pair.from);
    pair.to_served = served_encoding(block.encoder, pair.to);
    pair.known = true;
  }
  LaneSide from_side;
  LaneSide to_side;
  const bool may_learn = block.position >= code_page_learning_threshold();
  if (!lane_side(block.decoder, pair.from_served, pair.from, may_learn, from_side) ||
      !lane_side(block.encoder, pair.to_served, pair.to, may_learn, to_side)) {
    return outcome;
  }
  const int32_t held = held_bytes(block.decoder, block.encoder);
  if (held < 0) return outcome;
  if (from_side.tables != nullptr || to_side.tables != nullptr) {
    if (!block.transliterating) {
      table_lane(block, from_side, to_side, may_learn, held > 0, outcome);
    } else if (block.normalizer != nullptr && held == 0 && to_side.tables == nullptr &&
               to_side.encoding == LaneEncoding::utf8) {
      TableLane lane{from_side, to_side};
      lane.may_learn = may_learn;
      lane.decoding = decoding_table(*from_side.tables, may_learn);
      if (lane.decoding != nullptr) normalize_code_page_lane(block, lane, outcome);
    }
    return outcome;
  }
  const LaneEncoding from = from_side.encoding;
  const LaneEncoding to = to_side.encoding;
  if (!block.transliterating) {
    if (is_unicode(to)) transcode_lane(block, from, to, held > 0, outcome);
  } else if (block.normalizer != nullptr && from == LaneEncoding::utf8 && to == LaneEncoding::utf8) {
    normalize_lane(block, held > 0, outcome);
  }
  return outcome;
}

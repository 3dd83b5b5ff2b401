// SPDX-License-Identifier: MIT
#include "lanes/iso2022_lane.h"

#include <unicode/localpointer.h>

#include <string>

#include "kernels/simd_tier.h"
#include "lanes/held_character_step.h"
#include "lanes/iso2022_tables.h"
#include "lanes/lane_target.h"
#include "lanes/lane_writer.h"

namespace {

// A copy of `decoder`, in its state, that stops at anything it cannot
// convert; null when ICU fails.
UConverter* stopping_copy(UConverter* decoder) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* copy = ucnv_clone(decoder, &status);
  ucnv_setToUCallBack(copy, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_SUCCESS(status)) return copy;
  ucnv_close(copy);
  return nullptr;
}

// Gives `decoder` `bytes` (more input to follow); the status, and the units
// in `units`. U_INVALID_STATE_ERROR when it leaves bytes or holds any.
UErrorCode feed(UConverter* decoder, const std::string& bytes, std::u16string& units) {
  UChar buffer[16];
  UChar* target = buffer;
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(decoder, &target, buffer + 16, &source, bytes.data() + bytes.size(), nullptr, false, &status);
  units.assign(buffer, static_cast<size_t>(target - buffer));
  if (U_FAILURE(status)) return status;
  if (source != bytes.data() + bytes.size() || ucnv_toUCountPending(decoder, &status) != 0) {
    return U_INVALID_STATE_ERROR;
  }
  return status;
}

// The set `decoder` has in use in G0, with nothing else of a state the lane
// does not follow (a single shift to come, a set in G2, bytes held);
// iso2022_no_set when it cannot be told.
uint8_t set_in_use(const Iso2022Tables& tables, UConverter* decoder) {
  icu::LocalUConverterPointer copy(stopping_copy(decoder));
  if (copy.isNull()) return iso2022_no_set;
  std::u16string units;
  if (U_FAILURE(feed(copy.getAlias(), std::string(iso2022_probe_text, iso2022_probe_length), units))) {
    return iso2022_no_set;
  }
  const uint8_t set = iso2022_set_of(tables, units.data(), static_cast<int32_t>(units.size()));
  // A single shift with no set in G2 is an error: then G2 holds none, and
  // a LF or CR in the lane's text forgets nothing.
  if (set != iso2022_no_set && iso2022_has_g2(tables) &&
      feed(copy.getAlias(), "\x1bN", units) != U_ILLEGAL_ESCAPE_SEQUENCE) {
    return iso2022_no_set;
  }
  return set;
}

// Whether an escape sequence (or SO) has come since the decoder's last
// character, asked of a copy by another one (or SI); false when it cannot
// be told.
bool segment_told(const Iso2022Tables& tables, UConverter* decoder, bool& empty) {
  icu::LocalUConverterPointer copy(stopping_copy(decoder));
  if (copy.isNull()) return false;
  std::u16string units;
  const UErrorCode status = feed(copy.getAlias(), iso2022_designation(tables, 0), units);
  empty = status == U_ILLEGAL_ESCAPE_SEQUENCE;
  return empty || status == U_ZERO_ERROR;
}

// Puts `decoder`, in set `first` (after a character when `after_character`),
// where it would be after the lane's text, which ended after a character of
// set `last`.
UErrorCode resume(const Iso2022Tables& tables, UConverter* decoder, uint8_t first, bool after_character, uint8_t last) {
  if (first == last && after_character) return U_ZERO_ERROR;
  std::string bytes;
  std::u16string expected;
  UChar unit = 0;
  if (!after_character) {
    bytes += iso2022_sample(tables, first, unit);
    expected += unit;
  }
  if (last != first) {
    bytes += iso2022_designation(tables, last);
    bytes += iso2022_sample(tables, last, unit);
    expected += unit;
  }
  icu::LocalUConverterPointer copy(stopping_copy(decoder));
  if (copy.isNull()) return U_MEMORY_ALLOCATION_ERROR;
  std::u16string units;
  UErrorCode status = feed(copy.getAlias(), bytes, units);
  if (U_FAILURE(status) || units != expected) return U_FAILURE(status) ? status : U_INVALID_STATE_ERROR;
  status = feed(decoder, bytes, units);
  if (U_FAILURE(status)) return status;
  return units == expected ? U_ZERO_ERROR : U_INVALID_STATE_ERROR;
}

// The character that the first bytes of the block complete, written; false
// when the lane cannot take it.
bool take_held_character(const LaneBlock& block, LaneEncoding to, LaneWriter& writer, LaneOutcome& outcome) {
  HeldCharacter character;
  if (!find_held_character(block, character)) return false;
  char encoded[8];
  const LaneProgress progress = lane_kernels().transcode(LaneEncoding::utf16le, to, character.utf16le,
                                                         character.utf16le_length, encoded, sizeof encoded);
  if (progress.consumed != character.utf16le_length) return false;
  return commit_held_character(block, character, outcome) && writer.put(encoded, progress.produced);
}

// Whether the decoder holds bytes of a character or escape sequence the
// previous block cut (`held`), and the encoder nothing; false when either
// cannot be told.
bool converters_clean(const LaneBlock& block, bool& held) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t to_pending = ucnv_toUCountPending(block.decoder, &status);
  const int32_t from_pending = ucnv_fromUCountPending(block.encoder, &status);
  held = to_pending > 0;
  return U_SUCCESS(status) && to_pending >= 0 && from_pending == 0;
}

// The kernel over the block from `done`, learning the rows it stops for
// when `may_learn`; returns where it stopped, with `state` there.
size_t run_kernel(const LaneBlock& block, Iso2022Tables& tables, LaneEncoding to, bool may_learn, size_t done,
                  Iso2022State& state, LaneWriter& writer) {
  const LaneTarget target = lane_target(block);
  const Iso2022Sets& sets = iso2022_sets(tables);
  while (done < block.length) {
    Iso2022Want want;
    const LaneProgress progress =
        decode_iso2022(sets, to, state, block.bytes + done, block.length - done, target.bytes, target.capacity, want);
    if (progress.consumed > 0 && !writer.put(target.bytes, progress.produced)) break;
    done += progress.consumed;
    if (want.lead >= 0) {
      if (!may_learn || !iso2022_learn_pairs(tables, static_cast<uint8_t>(want.set), static_cast<uint8_t>(want.lead))) {
        break;
      }
    } else if (progress.consumed == 0) {
      break;
    }
  }
  return done;
}

}  // namespace

bool iso2022_lane(const LaneBlock& block, LaneEncoding to, bool may_learn, LaneOutcome& outcome) {
  Iso2022Tables* const tables = iso2022_tables(block.decoder, may_learn);
  if (tables == nullptr) return false;
  if (to != LaneEncoding::utf8 && to != LaneEncoding::utf16le && to != LaneEncoding::utf16be) return true;
  bool held = false;
  if (!converters_clean(block, held)) return true;
  LaneWriter writer{block.output, block.scratch, block.scratch_capacity, outcome};
  size_t done = 0;
  if (held) {
    if (!take_held_character(block, to, writer, outcome)) return true;
    done = outcome.consumed;
  }
  // After a character, the decoder is in no empty segment.
  bool after_character = held;
  if (done == block.length) return true;
  const uint8_t first = set_in_use(*tables, block.decoder);
  if (first == iso2022_no_set) return true;
  const char next = block.bytes[done];
  if (!after_character && iso2022_sets(*tables).empty_segment_fails &&
      (next == '\x1b' || next == '\x0e' || next == '\x0f')) {
    bool empty = true;
    if (!segment_told(*tables, block.decoder, empty) || empty) return true;
    after_character = true;
  }
  Iso2022State state;
  state.set = first;
  state.empty = !after_character;
  const size_t end = run_kernel(block, *tables, to, may_learn, done, state, writer);
  if (end == done) return true;
  outcome.consumed = end;
  const UErrorCode status = resume(*tables, block.decoder, first, after_character, state.set);
  if (U_FAILURE(status)) outcome.icu_status = status;
  return true;
}

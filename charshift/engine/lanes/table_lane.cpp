// SPDX-License-Identifier: MIT
#include "lanes/table_lane.h"

#include <cstdint>

#include "lanes/held_character_step.h"
#include "lanes/lane_target.h"
#include "lanes/lane_writer.h"

namespace {

// One call of the kernels: `want` names the part of a table they stopped for.
LaneProgress run_kernels(const TableLane& lane, const char* source, size_t length, char* target, size_t capacity,
                         TableWant& want) {
  // With both tables the text goes from code page to code page; with one, the other side is named
  // by its encoding. The last case dereferences the encoding table, so a lane needs at least one
  // of the two.
  if (lane.decoding != nullptr && lane.encoding != nullptr) {
    return lane.kernels->recode_code_page(*lane.decoding, *lane.encoding, source, length, target, capacity, want);
  }
  if (lane.decoding != nullptr) {
    return lane.kernels->decode_code_page(*lane.decoding, lane.to.encoding, source, length, target, capacity, want);
  }
  return lane.kernels->encode_code_page(lane.from.encoding, *lane.encoding, source, length, target, capacity, want);
}

// The held character in the lane's destination, through its table or
// kernels; false when the lane cannot write it.
bool encode_character(const TableLane& lane, const HeldCharacter& character, char (&encoded)[4], size_t& length) {
  LaneProgress progress{0, 0};
  if (lane.encoding != nullptr) {
    // Clearing the decoding table in a copy makes run_kernels take its encoding branch, with the
    // character's UTF-16LE units as the source. The copy keeps `may_learn`, so a missing page can
    // still be learnt here.
    TableLane from_units = lane;
    from_units.decoding = nullptr;
    from_units.from.encoding = LaneEncoding::utf16le;
    bool learnt = false;
    progress = from_units.convert(character.utf16le, character.utf16le_length, encoded, sizeof encoded, learnt);
  } else {
    progress = lane.kernels->transcode(LaneEncoding::utf16le, lane.to.encoding, character.utf16le,
                                       character.utf16le_length, encoded, sizeof encoded);
  }
  length = progress.produced;
  // A character converted only in part counts as a failure, whatever length was produced.
  return progress.consumed == character.utf16le_length;
}

}  // namespace

// Runs the kernels until they stop for something other than a missing table part, learning each
// part they ask for and resuming after the bytes already converted. `learnt` turns false only when
// learning fails; a stop because learning is not allowed leaves it true, so callers must look at
// the progress too.
LaneProgress TableLane::convert(const char* source, size_t length, char* target, size_t capacity, bool& learnt) const {
  LaneProgress total{0, 0};
  learnt = true;
  for (;;) {
    TableWant want;
    const LaneProgress progress = run_kernels(*this, source + total.consumed, length - total.consumed,
                                              target + total.produced, capacity - total.produced, want);
    total.consumed += progress.consumed;
    total.produced += progress.produced;
    // A negative lead, a negative page and a zero prefix length together mean that no table part
    // is wanted.
    if ((want.lead >= 0 || want.page >= 0 || want.prefix_length != 0) && !may_learn) return total;
    if (want.lead >= 0) {
      learnt = learn_pairs(*from.tables, static_cast<uint8_t>(want.lead));
    } else if (want.prefix_length != 0) {
      learnt = learn_long_characters(*from.tables, want.prefix, want.prefix_length);
    } else if (want.page >= 0) {
      learnt = learn_page(*to.tables, static_cast<uint16_t>(want.page));
    } else {
      return total;
    }
    if (!learnt) return total;
  }
}

void table_lane(const LaneBlock& block, const LaneSide& from, const LaneSide& to, bool may_learn, bool held,
                LaneOutcome& outcome) {
  TableLane lane{from, to};
  lane.may_learn = may_learn;
  // Returning here leaves the outcome untouched, as nothing has been converted yet.
  if (from.tables != nullptr && (lane.decoding = decoding_table(*from.tables, may_learn)) == nullptr) return;
  if (to.tables != nullptr && (lane.encoding = encoding_table(*to.tables, may_learn)) == nullptr) return;
  LaneWriter writer{block.output, block.scratch, block.scratch_capacity, outcome};
  size_t done = 0;
  if (held) {
    HeldCharacter character;
    char encoded[4];
    size_t length = 0;
    if (!find_held_character(block, character) || !encode_character(lane, character, encoded, length)) return;
    // The character is committed only once it is known to encode, so a failure before that returns
    // with nothing committed or written.
    if (!commit_held_character(block, character, outcome) || !writer.put(encoded, length)) return;
    // The block's first bytes completed the held character, so conversion starts after them.
    done = character.length;
  }
  const LaneTarget target = lane_target(block);
  while (done < block.length) {
    bool learnt = true;
    const LaneProgress progress =
        lane.convert(block.bytes + done, block.length - done, target.bytes, target.capacity, learnt);
    // Bytes count as done only after their output is written; a failed write leaves `done` before
    // this step.
    if (progress.consumed > 0 && !writer.put(target.bytes, progress.produced)) break;
    done += progress.consumed;
    // Checked after the write, so text converted before a failed learning step still counts: if
    // 600 of 1000 bytes were converted, `done` is 600. Stopping at zero progress keeps the loop
    // from repeating the same call for ever.
    if (progress.consumed == 0 || !learnt) break;
  }
  outcome.consumed = done;
}

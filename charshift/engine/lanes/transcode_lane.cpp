// SPDX-License-Identifier: MIT
#include "lanes/transcode_lane.h"

#include "kernels/simd_tier.h"
#include "lanes/held_character_step.h"
#include "lanes/lane_target.h"
#include "lanes/lane_writer.h"

// Progress is counted in `done` and reaches `outcome.consumed` only at the end, so it covers the
// held character's bytes in this block plus each stretch that was converted and put.
void transcode_lane(const LaneBlock& block, LaneEncoding from, LaneEncoding to, bool held, LaneOutcome& outcome) {
  const LaneKernels& kernels = lane_kernels();
  LaneWriter writer{block.output, block.scratch, block.scratch_capacity, outcome};
  size_t done = 0;
  if (held) {
    HeldCharacter character;
    if (!find_held_character(block, character)) return;
    // Four bytes hold any single character in UTF-8, UTF-16 or UTF-32: U+1F600 is F0 9F 98 80 in
    // UTF-8 and a surrogate pair in UTF-16.
    char encoded[4];
    const LaneProgress progress = kernels.transcode(LaneEncoding::utf16le, to, character.utf16le,
                                                    character.utf16le_length, encoded, sizeof encoded);
    // A valid character that a Unicode encoding does not take: the decoder
    // and the kernels disagree, and the general path converts it.
    if (progress.consumed != character.utf16le_length) return;
    // The order matters: nothing is put for the character unless the commit succeeds.
    if (!commit_held_character(block, character, outcome) || !writer.put(encoded, progress.produced)) return;
    done = character.length;
  }
  const LaneTarget target = lane_target(block);
  while (done < block.length) {
    const LaneProgress progress =
        kernels.transcode(from, to, block.bytes + done, block.length - done, target.bytes, target.capacity);
    // Without this stop, a character the kernels do not take would keep the loop spinning.
    if (progress.consumed == 0) break;
    if (!writer.put(target.bytes, progress.produced)) break;
    done += progress.consumed;
  }
  outcome.consumed = done;
}

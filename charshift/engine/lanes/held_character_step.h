// SPDX-License-Identifier: MIT
// A lane's first step when the decoder holds the first bytes of a character
// that the end of the previous block cut: the bytes of the block that
// complete it are found on a copy of the decoder, the lane makes sure it can
// write the character, and only then does the decoder itself take them.
#pragma once

#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>

#include "lanes/lane_block.h"

// The character that the first bytes of a block complete.
struct HeldCharacter {
  size_t length = 0;  // bytes of the block that complete it
  UChar units[2] = {0, 0};
  int32_t unit_count = 0;
  char utf16le[4] = {};  // its units as UTF-16LE bytes, for the kernels
  size_t utf16le_length = 0;
};

// Finds the character that the first bytes of `block` complete, validly:
// false when they do not, and the block is then left to the general path.
bool find_held_character(const LaneBlock& block, HeldCharacter& held);

// The decoder takes the bytes of `held`, and is then where the general
// path's decoder would be after them; outcome.consumed counts them, whatever
// the decoder answered. False, with outcome.icu_status set, when its call
// failed or it gave other units than its copy had.
bool commit_held_character(const LaneBlock& block, const HeldCharacter& held, LaneOutcome& outcome);

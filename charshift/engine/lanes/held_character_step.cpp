// SPDX-License-Identifier: MIT
#include "lanes/held_character_step.h"

#include "lanes/held_character.h"

// The search changes only `held`, while the commit moves the block's own decoder, so a caller can
// still give up between the two; the commit relies on a `held` that the search has filled.
bool find_held_character(const LaneBlock& block, HeldCharacter& held) {
  held.length = held_character_end(block.decoder, block.bytes, block.length, held.units, held.unit_count);
  if (held.length == 0) return false;
  held.utf16le_length = units_as_utf16le(held.units, held.unit_count, held.utf16le);
  return true;
}

bool commit_held_character(const LaneBlock& block, const HeldCharacter& held, LaneOutcome& outcome) {
  UChar units[2];
  int32_t count = 0;
  const UErrorCode taken = take_held_character(block.decoder, block.bytes, held.length, units, count);
  // The decoder has taken the bytes, whatever it answered.
  outcome.consumed = held.length;
  if (U_FAILURE(taken)) {
    outcome.icu_status = taken;
    return false;
  }
  // The second unit is compared only when the count is 2, as a single unit leaves that slot
  // unwritten.
  if (count != held.unit_count || units[0] != held.units[0] || (count == 2 && units[1] != held.units[1])) {
    outcome.icu_status = U_INVALID_STATE_ERROR;
    return false;
  }
  return true;
}

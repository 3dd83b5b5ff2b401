// SPDX-License-Identifier: MIT
// The lane of -x "" from the ISO-2022 Japanese and Korean forms
// (iso2022_tables.h) to UTF-8 and UTF-16. The decoder's state cannot be read or set through ICU,
// so the lane asks a copy of it, at the block's start, which set it has in
// use (by the characters a few bytes give there); converts characters and
// escape sequences through the kernel from there, up to a character after
// which the general path takes over; and then gives the decoder itself a
// few bytes that put it where it would be had it decoded the lane's text:
// a character of the set it was in (when an escape sequence or shift may
// have come last), the escape sequence or shift of the set the lane ended
// in, and a character of that set. The units they give are dropped. Nothing the error actions
// see is crossed, and the decoder is given only what a copy of it took
// cleanly.
#pragma once

#include "kernels/lane_kernels.h"
#include "lanes/lane_block.h"

// False when the decoder is not one the lane serves (or its tables are not
// learnt, and `may_learn` is false); true when the lane was offered the
// block, whatever it took of it. `to`: the encoder's lane encoding.
bool iso2022_lane(const LaneBlock& block, LaneEncoding to, bool may_learn, LaneOutcome& outcome);

// SPDX-License-Identifier: MIT
// The lane of -x "" from a shifting EBCDIC code page (IBM-930, IBM-939 and
// their kin) to an encoding of lane_kernels.h, and from one of those to a
// shifting code page, through the tables of ebcdic_shift_tables.h; and of a
// normalisation form from a shifting code page to UTF-8, its text decoded
// through the same tables for the normalisation lane.
//
// ICU keeps the converter's shift state to itself. At a block's start the
// lane asks a copy of the converter which state it is in (the general path
// may have converted the end of the previous block, callbacks and all). The
// lane converts the longest prefix that both tables hold cleanly, shift
// bytes included, and when it ends in the other state than it began in, the
// converter itself is given the last shift the lane crossed: the decoder
// takes the shift byte, the encoder encodes the character that the lane
// wrote a shift byte before (writing what the lane wrote). The converter is
// then in the state the general path's would be in, which a copy of it
// confirms. Anything else (a block that begins with a state the probes
// cannot read, an answer otherwise than its copy's) leaves the rest of the
// block to the general path, or fails the conversion with
// U_INVALID_STATE_ERROR where the converter already took bytes.
#pragma once

#include "lanes/lane_block.h"

// Whether a lane of this file is the one for `block`'s converters: one of
// them is a shifting code page. The caller then leaves the block to
// shifting_lane (which may take none of it) or to the general path.
bool is_shifting_block(const LaneBlock& block);

// Converts and writes the part of `block` that the lane can take, which may
// be none of it: its decoder is a shifting code page and its encoder an
// encoding of lane_kernels.h (UTF-8 under a normalisation form), or the
// other way round with no transliteration (`encodings` says which is
// which). The caller must have no signature left to add or remove.
void shifting_lane(const LaneBlock& block, const LaneEncodings& encodings, bool may_learn, LaneOutcome& outcome);

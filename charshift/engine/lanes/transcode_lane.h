// SPDX-License-Identifier: MIT
// The lane of -x "" between two encodings of lane_kernels.h, to a Unicode
// one.
#pragma once

#include "kernels/lane_kernels.h"
#include "lanes/lane_block.h"

// The kernels convert the longest prefix of complete characters that the
// decoder takes without a callback; the general steps go on from there.
//
// The destination `to` must be a Unicode encoding, which encodes every
// character the decoder can yield, so no encoding failure can follow in
// this block. (With ISO-8859-1 or US-ASCII as destination an escaping
// decode callback would cut the rest of the block into steps elsewhere than
// the general path alone does, and an unmappable supplementary character
// split between two steps is reported at a position that depends on the
// cut.)
//
// `held`: the decoder holds the first bytes of a character that the previous
// block cut, which is completed first when this block completes it validly.
void transcode_lane(const LaneBlock& block, LaneEncoding from, LaneEncoding to, bool held, LaneOutcome& outcome);

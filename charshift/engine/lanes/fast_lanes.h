// SPDX-License-Identifier: MIT
// The fast lanes of the block conversion: stretches of a block that the
// general decoding and encoding steps would convert with no callback,
// fallback, signature or failure involved go through direct kernels (or
// straight through the normaliser) instead, and the general steps take over
// at a clean boundary, with the same state they would have had there.
#pragma once

#include "lanes/lane_block.h"

// Converts and writes the part of `block` that a lane can take, which may be
// none of it. The caller must have no signature left to add or remove.
// `pending` may be changed (a paragraph completed by this block is written).
LaneOutcome run_fast_lanes(const LaneBlock& block);

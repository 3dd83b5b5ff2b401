// SPDX-License-Identifier: MIT
// Where a lane converts a block to before it writes it.
#pragma once

#include <cstddef>

#include "lanes/lane_block.h"

struct LaneTarget {
  char* bytes;
  size_t capacity;
};

// A buffer of the thread's with room for all of `block` at four bytes a byte
// (up to 1 MiB), so that the kernels run through a block in one call, with
// room to spare for their widest steps; the block's own scratch buffer when
// that cannot be had. Valid until the thread's next call.
LaneTarget lane_target(const LaneBlock& block);

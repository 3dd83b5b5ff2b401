// SPDX-License-Identifier: MIT
#include "lanes/lane_target.h"

#include <memory>
#include <new>

LaneTarget lane_target(const LaneBlock& block) {
  static thread_local std::unique_ptr<char[]> buffer;
  static thread_local size_t capacity = 0;
  constexpr size_t largest = size_t{1} << 20;
  // Testing against a quarter of the limit keeps 4 * length from overflowing; a block of 1000
  // bytes wants 4256.
  const size_t wanted = block.length < largest / 4 ? 4 * block.length + 256 : largest;
  if (wanted > capacity) {
    buffer.reset(new (std::nothrow) char[wanted]);
    // A failed allocation still frees the old buffer; zero capacity lets the scratch buffer win
    // below and makes the next call try again.
    capacity = buffer ? wanted : 0;
  }
  if (capacity < block.scratch_capacity) return LaneTarget{block.scratch, block.scratch_capacity};
  return LaneTarget{buffer.get(), capacity};
}

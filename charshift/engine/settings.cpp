// SPDX-License-Identifier: MIT
#include "settings.h"

#include <new>
#include <utility>

bool equip_buffers(EngineBuffers& buffers, int32_t block_size) {
  buffers = EngineBuffers{};
  if (block_size < 1 || block_size > largest_block_size) return false;
  const auto size = static_cast<size_t>(block_size);
  EngineBuffers equipped;
  equipped.input.reset(new (std::nothrow) char[size]);
  equipped.output.reset(new (std::nothrow) char[size]);
  // ICU 72's multi-byte decoders (gsm-03.38 with an escaping callback) write
  // a few offsets past those of the units that fit the target, up to its
  // error buffer's 32: room for them.
  equipped.offsets.reset(new (std::nothrow) int32_t[size + 1 + 64]);
  if (!equipped.input || !equipped.output || !equipped.offsets) return false;
  equipped.block_size = block_size;
  buffers = std::move(equipped);
  return true;
}

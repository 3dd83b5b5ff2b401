// SPDX-License-Identifier: MIT
// Block sizes beyond what one ICU conversion call takes: ucnv_toUnicode
// refuses a target of more than 0x3fffffff UTF-16 units with an
// illegal-argument status, and a decoding step may produce a block's worth of
// units. Such a size is refused up front like one whose buffers cannot be
// had, instead of failing every input as a conversion failure at position -1.
#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "run_program.h"

namespace {

TEST(BlockSizeLimit, SizesBeyondOneConversionCallAreRefusedWithStatus3) {
  for (const char* size : {"1073741824", "1500000000", "2147483647"}) {
    SCOPED_TRACE(size);
    const ProgramResult r = run_program(CHARSHIFT_PATH, {"-b", size}, "hi\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Bad block size: ") + size + ".\n");
  }
}

TEST(BlockSizeLimit, EquipBuffersTakesNothingBeyondTheLimit) {
  EngineBuffers buffers;
  ASSERT_TRUE(equip_buffers(buffers, 4096));
  EXPECT_FALSE(equip_buffers(buffers, largest_block_size + 1));
  EXPECT_EQ(buffers.input, nullptr);
  EXPECT_EQ(buffers.output, nullptr);
  EXPECT_EQ(buffers.offsets, nullptr);
  EXPECT_EQ(buffers.block_size, 0);
}

}  // namespace

// SPDX-License-Identifier: MIT
// Block sizes beyond what one ICU conversion call takes: ucnv_toUnicode
// refuses a target of more than 0x3fffffff UTF-16 units with an
// illegal-argument status, and a decoding step may produce a block's worth of
// units. Such a size is refused up front like one whose buffers cannot be
// had, instead of failing every input as a conversion failure at position -1.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"
#include "transcoder.h"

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

TEST(BlockSizeLimit, EquipTranscoderTakesNothingBeyondTheLimit) {
  Transcoder transcoder{};
  EXPECT_FALSE(equip_transcoder(transcoder, 0x40000000));
  EXPECT_EQ(transcoder.in_buffer, nullptr);
  EXPECT_EQ(transcoder.offsets, nullptr);
  EXPECT_EQ(transcoder.block_size, 0u);
  release_transcoder(transcoder);
}

}  // namespace

// SPDX-License-Identifier: MIT
// The lane of -x "" where one side of the conversion or both are code pages,
// converted through the tables of code_page_tables.h, which it learns as the
// text asks for them.
#pragma once

#include <cstddef>

#include "kernels/code_page_kernels.h"
#include "kernels/lane_kernels.h"
#include "kernels/simd_tier.h"
#include "lanes/code_page_tables.h"
#include "lanes/lane_block.h"

// One side of a conversion the lanes may take: an encoding of
// lane_kernels.h, or a code page through its tables.
struct LaneSide {
  LaneEncoding encoding = LaneEncoding::utf8;
  CodePageTables* tables = nullptr;  // null: `encoding`
};

// The tables a code page lane reads, with what is learnt of them.
struct TableLane {
  LaneSide from;
  LaneSide to;
  const CodePageDecoding* decoding = nullptr;  // of `from`'s tables, if any
  const CodePageEncoding* encoding = nullptr;  // of `to`'s tables, if any
  bool may_learn = false;
  const LaneKernels* kernels = &lane_kernels();

  // Converts as the kernels do, learning each part of a table they stop
  // for when `may_learn`; `learnt` is false when ICU or memory could not
  // teach it.
  LaneProgress convert(const char* source, size_t length, char* target, size_t capacity, bool& learnt) const;
};

// The kernels convert the longest prefix of characters that both tables hold
// cleanly; the general steps go on from there. Nothing the general path
// would report, substitute or hold for a longer match is in a table, so the
// lane never crosses anything the error actions see, and leaves both
// converters as clean as it found them.
//
// `held`: the decoder holds the first bytes of a character that the previous
// block cut, which is completed first when this block completes it validly
// and the destination takes it as a lane would. `may_learn`: the block may
// learn the parts of the tables it needs.
void table_lane(const LaneBlock& block, const LaneSide& from, const LaneSide& to, bool may_learn, bool held,
                LaneOutcome& outcome);

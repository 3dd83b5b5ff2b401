// SPDX-License-Identifier: MIT
// Direct conversion from and to the shifting EBCDIC code pages, whose text
// is single-byte characters until a shift-out byte (0x0E) and two-byte
// characters from there to a shift-in byte (0x0F): the tables of each state
// are those of code_page_table.h, learnt elsewhere
// (lanes/ebcdic_shift_tables.h). A kernel converts the longest prefix that
// both sides hold cleanly, shift bytes included, and stops before anything
// else, like the kernels of code_page_kernels.h; it says in which state the
// text is where it stopped, and where the last shift it crossed was.
//
// Built for each SIMD tier like the kernels of lane_kernels.h, in the same
// namespaces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/code_page_kernels.h"
#include "kernels/code_page_table.h"
#include "kernels/lane_kernels.h"

constexpr uint8_t shift_out_byte = 0x0E;  // to the two-byte state
constexpr uint8_t shift_in_byte = 0x0F;   // to the single-byte state

// What a shifting code page does to bytes in each of its states. Neither
// table has a character for a shift byte.
struct ShiftingDecoding {
  const CodePageDecoding* single_state;
  const CodePageDecoding* double_state;
  bool pairs_only;  // the two-byte state has no character of one byte
};

// Where a kernel is in the shifts of the code page's text: given in, and
// given back where it stopped. In an encoding table (CodePageEncoding), a
// character of one byte is one of the single-byte state, a character of two
// bytes one of the two-byte state.
struct ShiftState {
  bool double_byte = false;  // the text is in the two-byte state
  // Set when a shift byte was taken (decoding) or written (encoding) on
  // the way; the fields below are then those of the last one.
  bool shifted = false;
  size_t shift_end = 0;            // decoding: the source bytes up to and including it
  uint32_t shifted_character = 0;  // encoding: the character written after it
  uint8_t shifted_bytes[3] = {};   // encoding: the shift byte and that character's bytes
  uint8_t shifted_length = 0;      // their count
};

#define CHARSHIFT_SHIFT_KERNELS                                                                               \
  /* From the shifting code page of `from` to `to` (any LaneEncoding). */                                     \
  LaneProgress decode_shifting(const ShiftingDecoding& from, LaneEncoding to, const char* source,             \
                               size_t source_length, char* target, size_t target_capacity, ShiftState& state, \
                               TableWant& want);                                                              \
  /* From `from` (any LaneEncoding) to the shifting code page of `to`. */                                     \
  LaneProgress encode_shifting(LaneEncoding from, const CodePageEncoding& to, const char* source,             \
                               size_t source_length, char* target, size_t target_capacity, ShiftState& state, \
                               TableWant& want);

namespace lanes_portable {
CHARSHIFT_SHIFT_KERNELS
}
#if defined(__SSE2__)
namespace lanes_sse2 {
CHARSHIFT_SHIFT_KERNELS
}
namespace lanes_ssse3 {
CHARSHIFT_SHIFT_KERNELS
}
namespace lanes_avx2 {
CHARSHIFT_SHIFT_KERNELS
}
namespace lanes_avx512 {
CHARSHIFT_SHIFT_KERNELS
}
#endif
#undef CHARSHIFT_SHIFT_KERNELS

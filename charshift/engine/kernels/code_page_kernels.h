// SPDX-License-Identifier: MIT
// Direct conversion through the tables of code_page_tables.h: from a code
// page to the encodings of lane_kernels.h, from those to a code page, and
// from one code page to another. A kernel converts the longest prefix of
// complete characters (of one to four bytes, any code point) that both tables
// hold cleanly (and that the Unicode
// side takes as lane_kernels.h says), and stops before anything else: a
// byte or pair not in the decoding table, a lead byte whose trail is not
// there yet, a code point not in the encoding table, or a full target. It
// stops too where a part of a table it needs is not learnt yet, and says
// which; the caller learns it and calls again from there.
//
// Built for each SIMD tier like the kernels of lane_kernels.h, in the same
// namespaces: the ASCII runs of ASCII-compatible code pages go through the
// same tier's `transcode`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/code_page_table.h"
#include "kernels/lane_kernels.h"

// The part of a table a kernel stopped for; -1: none.
struct TableWant {
  int lead = -1;  // the pairs of this lead byte
  int page = -1;  // this page of the encoding table
  // The characters after this prefix of 2 or 3 bytes (`prefix_length`; 0:
  // none), its first byte lowest.
  uint32_t prefix = 0;
  size_t prefix_length = 0;
};

#define CHARSHIFT_CODE_PAGE_KERNELS                                                                           \
  /* From the code page of `from` to `to` (a Unicode encoding, ISO-8859-1 or US-ASCII). */                    \
  LaneProgress decode_code_page(const CodePageDecoding& from, LaneEncoding to, const char* source,            \
                                size_t source_length, char* target, size_t target_capacity, TableWant& want); \
  /* From `from` (any LaneEncoding) to the code page of `to`. */                                              \
  LaneProgress encode_code_page(LaneEncoding from, const CodePageEncoding& to, const char* source,            \
                                size_t source_length, char* target, size_t target_capacity, TableWant& want); \
  /* From the code page of `from` to the code page of `to`. */                                                \
  LaneProgress recode_code_page(const CodePageDecoding& from, const CodePageEncoding& to, const char* source, \
                                size_t source_length, char* target, size_t target_capacity, TableWant& want);

namespace lanes_portable {
CHARSHIFT_CODE_PAGE_KERNELS
}
#if defined(__SSE2__)
namespace lanes_sse2 {
CHARSHIFT_CODE_PAGE_KERNELS
}
namespace lanes_ssse3 {
CHARSHIFT_CODE_PAGE_KERNELS
}
namespace lanes_avx2 {
CHARSHIFT_CODE_PAGE_KERNELS
}
namespace lanes_avx512 {
CHARSHIFT_CODE_PAGE_KERNELS
}
#endif
#undef CHARSHIFT_CODE_PAGE_KERNELS

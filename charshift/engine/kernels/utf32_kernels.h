// SPDX-License-Identifier: MIT
// The kernels of lane_kernels.h with UTF-32BE or UTF-32LE on either side:
// `transcode` hands them every conversion from or to UTF-32, with the same
// promise (the longest convertible prefix; a UTF-32 unit that is a
// surrogate, past U+10FFFF or cut short stops them). Built once for each
// SIMD tier, like lane_kernels.cpp.
#pragma once

#include <cstddef>

#include "kernels/lane_kernels.h"

#define CHARSHIFT_UTF32_KERNELS                                                                                       \
  /* `from` or `to` is UTF-32BE or UTF-32LE. */                                                                       \
  LaneProgress transcode_utf32(LaneEncoding from, LaneEncoding to, const unsigned char* source, size_t source_length, \
                               unsigned char* target, size_t target_capacity);

namespace lanes_portable {
CHARSHIFT_UTF32_KERNELS
}
#if defined(__SSE2__)
namespace lanes_sse2 {
CHARSHIFT_UTF32_KERNELS
}
namespace lanes_ssse3 {
CHARSHIFT_UTF32_KERNELS
}
namespace lanes_avx2 {
CHARSHIFT_UTF32_KERNELS
}
namespace lanes_avx512 {
CHARSHIFT_UTF32_KERNELS
}
#endif
#undef CHARSHIFT_UTF32_KERNELS

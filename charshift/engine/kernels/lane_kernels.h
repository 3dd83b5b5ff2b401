// SPDX-License-Identifier: MIT
// Direct transcoding between the Unicode encodings, ISO-8859-1 and US-ASCII,
// over plain byte spans. A kernel converts the longest prefix made of
// complete, valid characters that the destination encodes as they are, and
// stops before anything else: an invalid or truncated sequence (UTF-8
// overlongs, encoded surrogates, code points past U+10FFFF, unpaired UTF-16
// surrogates, UTF-32 units that are surrogates or past U+10FFFF, a unit cut
// short), a character the destination cannot encode, or a full target.
// Validity is exactly Unicode's, so a prefix accepted here is one ICU's
// converters of the same names take without a callback.
//
// The kernels are built once for each SIMD tier of simd_tier.h, in a
// namespace of its own: `lanes_portable`, and where the compiler targets
// SSE2, `lanes_sse2`, `lanes_ssse3`, `lanes_avx2` and `lanes_avx512`. Every
// tier answers alike; the engine calls them through the table of the tier
// simd_tier.h chose.
#pragma once

#include <cstddef>
#include <cstdint>

enum class LaneEncoding : uint8_t { utf8, utf16be, utf16le, latin1, ascii, utf32be, utf32le };

struct LaneProgress {
  size_t consumed;  // source bytes converted
  size_t produced;  // target bytes written
};

// The maximal runs of bytes below 0x80, of at least `shortest` bytes (32 or
// more), that a scan passed; when there are more than `capacity`, the first
// ones.
struct AsciiRuns {
  static constexpr size_t capacity = 64;
  struct Run {
    size_t start;
    size_t length;
  };
  size_t shortest = 1;
  size_t count = 0;  // all the runs found, kept or not
  Run runs[capacity];
};

#define CHARSHIFT_LANE_KERNELS                                                                                       \
  /* Converts the longest convertible prefix of `source`; see above. */                                              \
  LaneProgress transcode(LaneEncoding from, LaneEncoding to, const char* source, size_t source_length, char* target, \
                         size_t target_capacity);                                                                    \
  /* Length of the longest prefix of `text` made of complete, valid UTF-8 characters. */                             \
  size_t valid_utf8_prefix(const char* text, size_t length);                                                         \
  /* valid_utf8_prefix, noting the ASCII runs of that prefix in `runs` on the way. */                                \
  size_t scan_utf8(const char* text, size_t length, AsciiRuns& runs);                                                \
  /* Length of the longest prefix of `text` whose bytes are all below 0x80. */                                       \
  size_t ascii_prefix(const char* text, size_t length);                                                              \
  /* Where the first run of at least `shortest` (1 or more) bytes below 0x80 begins in `text`, with the */           \
  /* whole run's length in `run`; `length` and 0 when there is none. */                                              \
  size_t find_ascii_run(const char* text, size_t length, size_t shortest, size_t& run);                              \
  /* Whether `text` (1 to 3 bytes) is a proper prefix of a valid UTF-8 sequence: a decoder that is */                \
  /* not told the input ends keeps it for the bytes that may complete it, and reports nothing. */                    \
  bool incomplete_utf8_sequence(const char* text, size_t length);

namespace lanes_portable {
CHARSHIFT_LANE_KERNELS
}
#if defined(__SSE2__)
namespace lanes_sse2 {
CHARSHIFT_LANE_KERNELS
}
namespace lanes_ssse3 {
CHARSHIFT_LANE_KERNELS
}
namespace lanes_avx2 {
CHARSHIFT_LANE_KERNELS
}
namespace lanes_avx512 {
CHARSHIFT_LANE_KERNELS
}
#endif
#undef CHARSHIFT_LANE_KERNELS

// SPDX-License-Identifier: MIT
#include "code_page_kernels.h"

#include <atomic>
#include <cstring>

#ifdef CHARSHIFT_LANES_SCALAR
namespace lanes_scalar {
#else
namespace lanes {
#endif

namespace {

using Byte = unsigned char;

#define LANES_INLINE inline __attribute__((always_inline))

#include "lane_characters.inc"

// Whether the 16 bytes at `s` (of `n` left) are all ASCII: then the run is
// worth a call into the SIMD run functions, which a lone ASCII byte between
// letters of a code page is not.
LANES_INLINE bool ascii_run_ahead(const Byte* s, size_t n) {
  if (n < 16) return false;
  uint64_t a;
  uint64_t b;
  std::memcpy(&a, s, 8);
  std::memcpy(&b, s + 8, 8);
  return ((a | b) & 0x8080808080808080ull) == 0;
}

// The code point of the character at `s` by the decoding table, and its
// length in bytes; 0 when the lane must stop there (`want` says whether for
// a part of the table).
LANES_INLINE size_t table_decode(const CodePageDecoding& from, const Byte* s, size_t n, uint32_t& c, TableWant& want) {
  const Byte b = s[0];
  const uint16_t single = from.single[b];
  if (single != no_character) {
    c = single;
    return 1;
  }
  if (!from.lead[b] || n < 2) return 0;
  const uint16_t* const pairs = from.pairs[b].load(std::memory_order_acquire);
  if (pairs == nullptr) {
    want.lead = b;
    return 0;
  }
  const uint16_t pair = pairs[s[1]];
  if (pair == no_character) return 0;
  c = pair;
  return 2;
}

// Writes the entry of `c` by the encoding table at `d` when it fits in
// `room`; returns the bytes written, or 0 when the lane must stop.
LANES_INLINE size_t table_encode(const CodePageEncoding& to, uint32_t c, Byte* d, size_t room, TableWant& want) {
  if (c > 0xFFFF) return 0;
  const uint32_t* const page = to.pages[c >> 8].load(std::memory_order_acquire);
  if (page == nullptr) {
    want.page = static_cast<int>(c >> 8);
    return 0;
  }
  const uint32_t entry = page[c & 0xFF];
  const size_t length = encoded_length(entry);
  if (length == 0 || length > room) return 0;
  for (size_t k = 0; k < length; ++k) d[k] = static_cast<Byte>(entry >> (8 * (length - 1 - k)));
  return length;
}

template <LaneEncoding to>
LaneProgress decode_to(const CodePageDecoding& from, const Byte* s, size_t n, Byte* d, size_t capacity,
                       TableWant& want) {
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    if (from.ascii_compatible && s[i] < 0x80 && ascii_run_ahead(s + i, n - i)) {
      const LaneProgress run = transcode(LaneEncoding::ascii, to, reinterpret_cast<const char*>(s + i), n - i,
                                         reinterpret_cast<char*>(d + o), capacity - o);
      if (run.consumed == 0) break;
      i += run.consumed;
      o += run.produced;
      continue;
    }
    uint32_t c;
    const size_t in = table_decode(from, s + i, n - i, c, want);
    if (in == 0) break;
    const size_t out = encode<to>(c, d + o, capacity - o);
    if (out == 0) break;
    i += in;
    o += out;
  }
  return LaneProgress{i, o};
}

template <LaneEncoding from>
LaneProgress encode_from(const CodePageEncoding& to, const Byte* s, size_t n, Byte* d, size_t capacity,
                         TableWant& want) {
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    if (to.ascii_compatible &&
        (from == LaneEncoding::utf8 || from == LaneEncoding::latin1 || from == LaneEncoding::ascii) && s[i] < 0x80 &&
        ascii_run_ahead(s + i, n - i)) {
      const LaneProgress run = transcode(from, LaneEncoding::ascii, reinterpret_cast<const char*>(s + i), n - i,
                                         reinterpret_cast<char*>(d + o), capacity - o);
      if (run.consumed == 0) break;
      i += run.consumed;
      o += run.produced;
      continue;
    }
    uint32_t c;
    const size_t in = decode<from>(s + i, n - i, c);
    if (in == 0) break;
    const size_t out = table_encode(to, c, d + o, capacity - o, want);
    if (out == 0) break;
    i += in;
    o += out;
  }
  return LaneProgress{i, o};
}

}  // namespace

LaneProgress decode_code_page(const CodePageDecoding& from, LaneEncoding to, const char* source, size_t source_length,
                              char* target, size_t target_capacity, TableWant& want) {
  const auto* s = reinterpret_cast<const Byte*>(source);
  auto* d = reinterpret_cast<Byte*>(target);
  switch (to) {
    case LaneEncoding::utf8:
      return decode_to<LaneEncoding::utf8>(from, s, source_length, d, target_capacity, want);
    case LaneEncoding::utf16be:
      return decode_to<LaneEncoding::utf16be>(from, s, source_length, d, target_capacity, want);
    case LaneEncoding::utf16le:
      return decode_to<LaneEncoding::utf16le>(from, s, source_length, d, target_capacity, want);
    case LaneEncoding::latin1:
      return decode_to<LaneEncoding::latin1>(from, s, source_length, d, target_capacity, want);
    case LaneEncoding::ascii:
      return decode_to<LaneEncoding::ascii>(from, s, source_length, d, target_capacity, want);
  }
  return LaneProgress{0, 0};
}

LaneProgress encode_code_page(LaneEncoding from, const CodePageEncoding& to, const char* source, size_t source_length,
                              char* target, size_t target_capacity, TableWant& want) {
  const auto* s = reinterpret_cast<const Byte*>(source);
  auto* d = reinterpret_cast<Byte*>(target);
  switch (from) {
    case LaneEncoding::utf8:
      return encode_from<LaneEncoding::utf8>(to, s, source_length, d, target_capacity, want);
    case LaneEncoding::utf16be:
      return encode_from<LaneEncoding::utf16be>(to, s, source_length, d, target_capacity, want);
    case LaneEncoding::utf16le:
      return encode_from<LaneEncoding::utf16le>(to, s, source_length, d, target_capacity, want);
    case LaneEncoding::latin1:
      return encode_from<LaneEncoding::latin1>(to, s, source_length, d, target_capacity, want);
    case LaneEncoding::ascii:
      return encode_from<LaneEncoding::ascii>(to, s, source_length, d, target_capacity, want);
  }
  return LaneProgress{0, 0};
}

LaneProgress recode_code_page(const CodePageDecoding& from, const CodePageEncoding& to, const char* source,
                              size_t source_length, char* target, size_t target_capacity, TableWant& want) {
  const auto* s = reinterpret_cast<const Byte*>(source);
  auto* d = reinterpret_cast<Byte*>(target);
  const bool ascii_both = from.ascii_compatible && to.ascii_compatible;
  size_t i = 0;
  size_t o = 0;
  while (i < source_length) {
    if (ascii_both && s[i] < 0x80 && ascii_run_ahead(s + i, source_length - i)) {
      const LaneProgress run = transcode(LaneEncoding::ascii, LaneEncoding::ascii, source + i, source_length - i,
                                         target + o, target_capacity - o);
      if (run.consumed == 0) break;
      i += run.consumed;
      o += run.produced;
      continue;
    }
    uint32_t c;
    const size_t in = table_decode(from, s + i, source_length - i, c, want);
    if (in == 0) break;
    const size_t out = table_encode(to, c, d + o, target_capacity - o, want);
    if (out == 0) break;
    i += in;
    o += out;
  }
  return LaneProgress{i, o};
}

}  // namespace lanes or lanes_scalar

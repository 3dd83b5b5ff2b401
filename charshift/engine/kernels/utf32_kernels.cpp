// SPDX-License-Identifier: MIT
#include "kernels/utf32_kernels.h"

#include "kernels/tier_prelude.inc"

namespace LANES_NAMESPACE {

// GCC 12 takes the undefined registers that its AVX-512 intrinsics start
// from for uninitialised variables.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

constexpr bool is_utf32(LaneEncoding e) { return e == LaneEncoding::utf32be || e == LaneEncoding::utf32le; }
constexpr bool is_utf16(LaneEncoding e) { return e == LaneEncoding::utf16be || e == LaneEncoding::utf16le; }
constexpr bool is_big_endian(LaneEncoding e) { return e == LaneEncoding::utf32be || e == LaneEncoding::utf16be; }

size_t least(size_t a, size_t b) { return a < b ? a : b; }

#if LANES_SSE2
// The byte order of each 16-bit or 32-bit lane reversed.
LANES_INLINE __m128i swap16(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }
LANES_INLINE __m128i swap32(__m128i v) {
#if LANES_SSSE3
  return _mm_shuffle_epi8(v, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
#else
  return swap16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1));
#endif
}

// Whether any 16-bit lane of `v` is a surrogate.
LANES_INLINE bool any_surrogate(__m128i v) {
  const __m128i top5 = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(top5, _mm_set1_epi16(static_cast<short>(0xD800)))) != 0;
}
#endif

#if LANES_AVX2
LANES_INLINE __m256i swap16(__m256i v) { return _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8)); }
LANES_INLINE __m256i swap32(__m256i v) {
  return _mm256_shuffle_epi8(v, _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                                                 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}
LANES_INLINE bool any_surrogate(__m256i v) {
  const __m256i top5 = _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xF800)));
  const __m256i found = _mm256_cmpeq_epi16(top5, _mm256_set1_epi16(static_cast<short>(0xD800)));
  return !_mm256_testz_si256(found, found);
}
#endif

// 16 UTF-32 units at `s` as UTF-16 units at `d`, when they are all
// characters of the BMP; false (nothing written) when they are not.
template <bool big_in, bool big_out>
LANES_INLINE bool bmp_units_to_utf16(const Byte* s, Byte* d) {
#if LANES_AVX512
  __m512i v = _mm512_loadu_si512(s);
  if (big_in)
    v = _mm512_shuffle_epi8(
        v, _mm512_broadcast_i32x4(_mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12)));
  const __mmask16 outside = _mm512_test_epi32_mask(v, _mm512_set1_epi32(static_cast<int>(0xFFFF0000u)));
  const __mmask16 surrogate =
      _mm512_cmpeq_epi32_mask(_mm512_and_si512(v, _mm512_set1_epi32(0xF800)), _mm512_set1_epi32(0xD800));
  if ((outside | surrogate) != 0) return false;
  __m256i units = _mm512_cvtepi32_epi16(v);
  if (big_out) units = swap16(units);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), units);
  return true;
#elif LANES_AVX2
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
  if (big_in) {
    a = swap32(a);
    b = swap32(b);
  }
  const __m256i high = _mm256_srli_epi32(_mm256_or_si256(a, b), 16);
  if (!_mm256_testz_si256(high, high)) return false;
  // Below 0x10000, x - 0x8000 is a signed 16-bit value: the signed packing
  // keeps it, and the sign bit flipped back gives x. The packing works in
  // 128-bit lanes: the 64-bit parts back in order.
  const __m256i bias = _mm256_set1_epi32(0x8000);
  __m256i units = _mm256_packs_epi32(_mm256_sub_epi32(a, bias), _mm256_sub_epi32(b, bias));
  units = _mm256_xor_si256(_mm256_permute4x64_epi64(units, 0xD8), _mm256_set1_epi16(static_cast<short>(0x8000)));
  if (any_surrogate(units)) return false;
  if (big_out) units = swap16(units);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), units);
  return true;
#elif LANES_SSE2
  __m128i v[4];
  for (size_t k = 0; k < 4; ++k) {
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    if (big_in) v[k] = swap32(v[k]);
  }
  const __m128i high = _mm_srli_epi32(_mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3])), 16);
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF) return false;
  // As in the AVX2 form.
  const __m128i bias = _mm_set1_epi32(0x8000);
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  __m128i low = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(v[0], bias), _mm_sub_epi32(v[1], bias)), flip);
  __m128i next = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(v[2], bias), _mm_sub_epi32(v[3], bias)), flip);
  if (any_surrogate(low) || any_surrogate(next)) return false;
  if (big_out) {
    low = swap16(low);
    next = swap16(next);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), next);
  return true;
#else
  static_cast<void>(s);
  static_cast<void>(d);
  return false;
#endif
}

// 16 UTF-16 units at `s` as UTF-32 at `d`, when none is a surrogate; false
// (nothing written) when one is.
template <bool big_in, bool big_out>
LANES_INLINE bool bmp_units_to_utf32(const Byte* s, Byte* d) {
#if LANES_AVX512
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  if (big_in) v = swap16(v);
  if (any_surrogate(v)) return false;
  __m512i units = _mm512_cvtepu16_epi32(v);
  if (big_out) {
    units = _mm512_shuffle_epi8(
        units, _mm512_broadcast_i32x4(_mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12)));
  }
  _mm512_storeu_si512(d, units);
  return true;
#elif LANES_AVX2
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  if (big_in) v = swap16(v);
  if (any_surrogate(v)) return false;
  __m256i low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
  __m256i high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
  if (big_out) {
    low = swap32(low);
    high = swap32(high);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), high);
  return true;
#elif LANES_SSE2
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  if (big_in) {
    a = swap16(a);
    b = swap16(b);
  }
  if (any_surrogate(a) || any_surrogate(b)) return false;
  const __m128i zero = _mm_setzero_si128();
  __m128i w[4] = {_mm_unpacklo_epi16(a, zero), _mm_unpackhi_epi16(a, zero), _mm_unpacklo_epi16(b, zero),
                  _mm_unpackhi_epi16(b, zero)};
  for (size_t k = 0; k < 4; ++k) {
    if (big_out) w[k] = swap32(w[k]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * k), w[k]);
  }
  return true;
#else
  static_cast<void>(s);
  static_cast<void>(d);
  return false;
#endif
}

// UTF-32 to UTF-16: converts the `units` units at `s` while they are
// characters, writing at `d` + `o` (room for 4 bytes a unit) and counting
// the bytes in `o`; returns the units taken.
template <bool big_in, bool big_out>
size_t utf32_to_utf16(const Byte* s, size_t units, Byte* d, size_t& o) {
  constexpr LaneEncoding to = big_out ? LaneEncoding::utf16be : LaneEncoding::utf16le;
  size_t i = 0;
  size_t out = o;  // kept here, not behind the reference
  while (i < units) {
#if LANES_SSE2
    while (i + 16 <= units && bmp_units_to_utf16<big_in, big_out>(s + 4 * i, d + out)) {
      i += 16;
      out += 32;
    }
#endif
    // The 16 units the vectors did not take, one by one.
    for (const size_t end = least(units, i + 16); i < end; ++i) {
      uint32_t c = 0;
      if (decode_utf32(s + 4 * i, 4, big_in, c) == 0) {
        o = out;
        return i;
      }
      out += encode<to>(c, d + out, 4);
    }
  }
  o = out;
  return i;
}

// UTF-16 to UTF-32: converts the `n` bytes at `s` while they make whole,
// valid characters, writing at `d` + `o` (room for 2 bytes a byte) and
// counting the bytes in `o`; returns the bytes taken.
template <bool big_in, bool big_out>
size_t utf16_to_utf32(const Byte* s, size_t n, Byte* d, size_t& o) {
  constexpr LaneEncoding to = big_out ? LaneEncoding::utf32be : LaneEncoding::utf32le;
  size_t i = 0;
  size_t out = o;
  while (i < n) {
#if LANES_SSE2
    while (i + 32 <= n && bmp_units_to_utf32<big_in, big_out>(s + i, d + out)) {
      i += 32;
      out += 64;
    }
#endif
    for (const size_t end = least(n, i + 32); i < end;) {
      uint32_t c = 0;
      const size_t in = decode_utf16(s + i, n - i, big_in, c);
      if (in == 0) {
        o = out;
        return i;
      }
      out += encode<to>(c, d + out, 4);
      i += in;
    }
  }
  o = out;
  return i;
}

#if LANES_AVX512
// UTF-32 to UTF-8 16 characters at a time, with no branch on their lengths:
// each 32-bit lane gets its character's 1 to 4 bytes, the first lowest, and
// one byte compression keeps those. Goes on from `i` and `o` while the
// input holds 16 units more and the room 64 bytes; stops before 16 units
// among which one is no character.
template <bool big_in>
void utf32_to_utf8_64(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i, size_t& o) {
  const __m512i swap = _mm512_broadcast_i32x4(_mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
  const __m512i low6 = _mm512_set1_epi32(0x3F);
  const __m512i trail = _mm512_set1_epi32(0x80);
  size_t in = i;
  size_t out = o;  // kept here, not behind the reference
  while (n - in >= 64 && capacity - out >= 64) {
    __m512i u = _mm512_loadu_si512(s + in);
    if (big_in) u = _mm512_shuffle_epi8(u, swap);
    const __mmask16 beyond = _mm512_cmpgt_epu32_mask(u, _mm512_set1_epi32(0x10FFFF));
    const __mmask16 surrogate = _mm512_cmpeq_epi32_mask(
        _mm512_and_si512(u, _mm512_set1_epi32(static_cast<int>(0xFFFFF800u))), _mm512_set1_epi32(0xD800));
    if ((beyond | surrogate) != 0) break;
    const __mmask16 two = _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x80));
    in += 64;
    if (two == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + out), _mm512_cvtepi32_epi8(u));
      out += 16;
      continue;
    }
    const __mmask16 three = _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x800));
    const __mmask16 four = _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x10000));
    // The trail bytes from the last one back, and the leads of each length.
    const __m512i t0 = _mm512_or_si512(_mm512_and_si512(u, low6), trail);
    const __m512i t1 = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(u, 6), low6), trail);
    const __m512i t2 = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(u, 12), low6), trail);
    const __m512i form2 =
        _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(u, 6), _mm512_set1_epi32(0xC0)), _mm512_slli_epi32(t0, 8));
    const __m512i form3 = _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(u, 12), _mm512_set1_epi32(0xE0)),
                                          _mm512_or_si512(_mm512_slli_epi32(t1, 8), _mm512_slli_epi32(t0, 16)));
    const __m512i form4 =
        _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(u, 18), _mm512_set1_epi32(0xF0)),
                        _mm512_or_si512(_mm512_slli_epi32(t2, 8),
                                        _mm512_or_si512(_mm512_slli_epi32(t1, 16), _mm512_slli_epi32(t0, 24))));
    __m512i bytes = _mm512_mask_mov_epi32(u, two, form2);
    bytes = _mm512_mask_mov_epi32(bytes, three, form3);
    bytes = _mm512_mask_mov_epi32(bytes, four, form4);
    // Byte 4k of the lanes always, 4k + 1 from two bytes on, and so on.
    const uint64_t keep = 0x1111111111111111ull | _pdep_u64(two, 0x2222222222222222ull) |
                          _pdep_u64(three, 0x4444444444444444ull) | _pdep_u64(four, 0x8888888888888888ull);
    _mm512_storeu_si512(d + out, _mm512_maskz_compress_epi8(keep, bytes));
    out += static_cast<size_t>(_mm_popcnt_u64(keep));
  }
  i = in;
  o = out;
}
#endif

// The characters in the first `n` bytes of the valid UTF-16LE at `s`.
size_t utf16le_characters(const Byte* s, size_t n) {
  size_t count = 0;
  for (size_t k = 0; k < n; k += 2) count += (s[k + 1] & 0xFC) != 0xDC;
  return count;
}

// The UTF-16 that goes between UTF-32 and the encodings other than UTF-16:
// the kernels of lane_kernels.h take it from there, or give it.
constexpr size_t buffer_bytes = 4096;

// From UTF-32 through the buffer: at most 1024 units, each of which writes
// 4 bytes or fewer at `d`, so the room is there.
template <LaneEncoding from, LaneEncoding to>
void utf32_through_buffer(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i, size_t& o) {
  alignas(64) Byte units[buffer_bytes];
  const size_t count = least(least((n - i) / 4, buffer_bytes / 4), (capacity - o) / 4);
  size_t produced = 0;
  const size_t taken = utf32_to_utf16<is_big_endian(from), false>(s + i, count, units, produced);
  if constexpr (is_utf32(to)) {
    utf16_to_utf32<false, is_big_endian(to)>(units, produced, d, o);
    i += 4 * taken;
  } else {
    const LaneProgress p = transcode(LaneEncoding::utf16le, to, reinterpret_cast<const char*>(units), produced,
                                     reinterpret_cast<char*>(d + o), capacity - o);
    o += p.produced;
    i += 4 * (p.consumed == produced ? taken : utf16le_characters(units, p.consumed));
  }
}

// To UTF-32 through the buffer, from UTF-8, ISO-8859-1 or US-ASCII: a byte
// makes one unit at most, and writes 4 bytes or fewer at `d`.
template <LaneEncoding from, LaneEncoding to>
void utf32_from_buffer(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i, size_t& o) {
  alignas(64) Byte units[buffer_bytes];
  const size_t bytes = least(least(n - i, buffer_bytes / 2), (capacity - o) / 4);
  const LaneProgress p = transcode(from, LaneEncoding::utf16le, reinterpret_cast<const char*>(s + i), bytes,
                                   reinterpret_cast<char*>(units), sizeof units);
  utf16_to_utf32<false, is_big_endian(to)>(units, p.produced, d, o);
  i += p.consumed;
}

// Goes on from `i` and `o` as far as a step of the vector kernels takes it
// (possibly nowhere: where the room is short, before a character cut by the
// step's end, or before one that cannot be converted).
template <LaneEncoding from, LaneEncoding to>
void utf32_step(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i, size_t& o) {
  if constexpr (is_utf32(from) && is_utf16(to)) {
    const size_t units = least((n - i) / 4, (capacity - o) / 4);
    i += 4 * utf32_to_utf16<is_big_endian(from), is_big_endian(to)>(s + i, units, d, o);
  } else if constexpr (is_utf16(from)) {
    const size_t bytes = least(n - i, (capacity - o) / 2) & ~size_t{1};
    i += utf16_to_utf32<is_big_endian(from), is_big_endian(to)>(s + i, bytes, d, o);
  } else if constexpr (is_utf32(from)) {
#if LANES_AVX512
    if constexpr (to == LaneEncoding::utf8) {
      const size_t before = i;
      utf32_to_utf8_64<is_big_endian(from)>(s, n, d, capacity, i, o);
      if (i != before) return;
    }
#endif
    utf32_through_buffer<from, to>(s, n, d, capacity, i, o);
  } else {
    utf32_from_buffer<from, to>(s, n, d, capacity, i, o);
  }
}

template <LaneEncoding from, LaneEncoding to>
LaneProgress utf32_pair(const Byte* s, size_t n, Byte* d, size_t capacity) {
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    const size_t before = i;
    utf32_step<from, to>(s, n, d, capacity, i, o);
    if (i != before) continue;
    // A character the step could not take: one by one, as far as it goes.
    uint32_t c = 0;
    const size_t in = decode<from>(s + i, n - i, c);
    if (in == 0) break;
    const size_t out = encode<to>(c, d + o, capacity - o);
    if (out == 0) break;
    i += in;
    o += out;
  }
  return LaneProgress{i, o};
}

template <LaneEncoding from>
LaneProgress utf32_from(LaneEncoding to, const Byte* s, size_t n, Byte* d, size_t capacity) {
  switch (to) {
    case LaneEncoding::utf8:
      return utf32_pair<from, LaneEncoding::utf8>(s, n, d, capacity);
    case LaneEncoding::utf16be:
      return utf32_pair<from, LaneEncoding::utf16be>(s, n, d, capacity);
    case LaneEncoding::utf16le:
      return utf32_pair<from, LaneEncoding::utf16le>(s, n, d, capacity);
    case LaneEncoding::latin1:
      return utf32_pair<from, LaneEncoding::latin1>(s, n, d, capacity);
    case LaneEncoding::ascii:
      return utf32_pair<from, LaneEncoding::ascii>(s, n, d, capacity);
    case LaneEncoding::utf32be:
      return utf32_pair<from, LaneEncoding::utf32be>(s, n, d, capacity);
    case LaneEncoding::utf32le:
      return utf32_pair<from, LaneEncoding::utf32le>(s, n, d, capacity);
  }
  return LaneProgress{0, 0};
}

template <LaneEncoding to>
LaneProgress utf32_to(LaneEncoding from, const Byte* s, size_t n, Byte* d, size_t capacity) {
  switch (from) {
    case LaneEncoding::utf8:
      return utf32_pair<LaneEncoding::utf8, to>(s, n, d, capacity);
    case LaneEncoding::utf16be:
      return utf32_pair<LaneEncoding::utf16be, to>(s, n, d, capacity);
    case LaneEncoding::utf16le:
      return utf32_pair<LaneEncoding::utf16le, to>(s, n, d, capacity);
    case LaneEncoding::latin1:
      return utf32_pair<LaneEncoding::latin1, to>(s, n, d, capacity);
    case LaneEncoding::ascii:
      return utf32_pair<LaneEncoding::ascii, to>(s, n, d, capacity);
    case LaneEncoding::utf32be:
    case LaneEncoding::utf32le:
      break;  // utf32_from's
  }
  return LaneProgress{0, 0};
}

}  // namespace

LaneProgress transcode_utf32(LaneEncoding from, LaneEncoding to, const unsigned char* source, size_t source_length,
                             unsigned char* target, size_t target_capacity) {
  if (from == LaneEncoding::utf32be)
    return utf32_from<LaneEncoding::utf32be>(to, source, source_length, target, target_capacity);
  if (from == LaneEncoding::utf32le)
    return utf32_from<LaneEncoding::utf32le>(to, source, source_length, target, target_capacity);
  if (to == LaneEncoding::utf32be)
    return utf32_to<LaneEncoding::utf32be>(from, source, source_length, target, target_capacity);
  return utf32_to<LaneEncoding::utf32le>(from, source, source_length, target, target_capacity);
}

#pragma GCC diagnostic pop

}  // namespace LANES_NAMESPACE

LANES_TIER_END

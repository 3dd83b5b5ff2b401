// SPDX-License-Identifier: MIT
#include "kernels/lane_kernels.h"

#include "kernels/lane_tier.inc"

namespace LANES_NAMESPACE {

namespace {

// The ASCII runs: each copies, widens or narrows the longest run of ASCII
// characters within `n` of them and returns how many it took.

size_t copy_ascii(const Byte* s, Byte* d, size_t n) {
  size_t i = 0;
#if LANES_SSE2
  for (; i + 32 <= n; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(a) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
  }
#endif
  while (i < n && s[i] < 0x80) {
    d[i] = s[i];
    ++i;
  }
  return i;
}

size_t count_ascii(const Byte* s, size_t n) {
  size_t i = 0;
#if LANES_SSE2
  for (; i + 32 <= n; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
  }
  for (; i + 16 <= n; i += 16) {
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// `n` counts characters: n bytes in, 2n bytes out.
size_t widen_ascii(const Byte* s, Byte* d, size_t n, bool big_endian) {
  size_t i = 0;
#if LANES_SSE2
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(a) != 0) break;
    const __m128i low = big_endian ? _mm_unpacklo_epi8(zero, a) : _mm_unpacklo_epi8(a, zero);
    const __m128i high = big_endian ? _mm_unpackhi_epi8(zero, a) : _mm_unpackhi_epi8(a, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i + 16), high);
  }
#endif
  while (i < n && s[i] < 0x80) {
    put_unit(d + 2 * i, s[i], big_endian);
    ++i;
  }
  return i;
}

// `n` counts characters: 2n bytes in, n bytes out.
size_t narrow_ascii(const Byte* s, Byte* d, size_t n, bool big_endian) {
  size_t i = 0;
#if LANES_SSE2
  // A unit is ASCII when its high byte is 0 and its low byte below 0x80;
  // read as a little-endian 16-bit lane, big-endian units are byte-swapped.
  const __m128i non_ascii =
      big_endian ? _mm_set1_epi16(static_cast<short>(0x80FF)) : _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i + 16));
    const __m128i bits = _mm_and_si128(_mm_or_si128(a, b), non_ascii);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bits, zero)) != 0xFFFF) break;
    if (big_endian) {
      a = _mm_srli_epi16(a, 8);
      b = _mm_srli_epi16(b, 8);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n; ++i) {
    const uint32_t unit = unit_at(s + 2 * i, big_endian);
    if (unit >= 0x80) break;
    d[i] = static_cast<Byte>(unit);
  }
  return i;
}

size_t min_size(size_t a, size_t b) { return a < b ? a : b; }

// Latin-1 letters take two bytes in UTF-8; text with many of them has ASCII
// runs too short for copy_ascii, so 16 bytes at a time go through without a
// branch per byte. Each byte writes two bytes and advances by one or two:
// the room for 32 must be there.
size_t latin1_to_utf8_blocks(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& o) {
  size_t i = 0;
  while (i + 16 <= n && o + 32 <= capacity) {
#if LANES_SSE2
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(a) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), a);
      i += 16;
      o += 16;
      continue;
    }
#endif
    for (size_t k = 0; k < 16; ++k) {
      const unsigned b = s[i + k];
      const unsigned high = b >> 7;
      d[o] = static_cast<Byte>(high != 0 ? 0xC0 | (b >> 6) : b);
      d[o + 1] = static_cast<Byte>(0x80 | (b & 0x3F));
      o += 1 + high;
    }
    i += 16;
  }
  return i;
}

#if LANES_SSSE3
// With SSSE3 (SSE2 alone has no byte shuffle), 16 bytes
// at a time without a branch per byte: each byte becomes the pair (lead or
// itself, trail), and a shuffle per 8 pairs drops the trails of the ASCII
// bytes. The table gives the shuffle and the length for each 8-bit mask of
// bytes of 0x80 or more.
struct PairCompaction {
  alignas(16) Byte shuffles[256][16];
  Byte lengths[256];
};

PairCompaction make_pair_compaction() {
  PairCompaction table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned length = 0;
    for (unsigned k = 0; k < 8; ++k) {
      table.shuffles[mask][length++] = static_cast<Byte>(2 * k);
      if ((mask >> k) & 1) table.shuffles[mask][length++] = static_cast<Byte>(2 * k + 1);
    }
    table.lengths[mask] = static_cast<Byte>(length);
    while (length < 16) table.shuffles[mask][length++] = 0x80;
  }
  return table;
}

__attribute__((target("ssse3"))) size_t latin1_to_utf8_ssse3(const Byte* s, size_t n, Byte* d, size_t capacity,
                                                             size_t& o) {
  static const PairCompaction table = make_pair_compaction();
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  while (i + 16 <= n && o + 32 <= capacity) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), v);
      i += 16;
      o += 16;
      continue;
    }
    const __m128i high = _mm_cmplt_epi8(v, zero);
    const __m128i lead =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), _mm_set1_epi8(0x03)), _mm_set1_epi8(static_cast<char>(0xC0)));
    const __m128i first = _mm_or_si128(_mm_and_si128(high, lead), _mm_andnot_si128(high, v));
    const __m128i trail = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi8(0x3F)), _mm_set1_epi8(static_cast<char>(0x80)));
    const unsigned low_mask = mask & 0xFF;
    const unsigned high_mask = mask >> 8;
    const __m128i low_pairs = _mm_unpacklo_epi8(first, trail);
    const __m128i high_pairs = _mm_unpackhi_epi8(first, trail);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(d + o),
        _mm_shuffle_epi8(low_pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(table.shuffles[low_mask]))));
    o += table.lengths[low_mask];
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(d + o),
        _mm_shuffle_epi8(high_pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(table.shuffles[high_mask]))));
    o += table.lengths[high_mask];
    i += 16;
  }
  return i;
}

// UTF-16 to UTF-8 with SSSE3, 8 units at a time while they are all below
// U+D800 or above U+DFFF (surrogates go one by one): all ASCII narrows
// directly, all below U+0800 forms one (lead or itself, trail) pair per unit
// and drops the trails of the ASCII units with the pair table above, and the
// rest takes each half of 4 units as 32-bit lanes holding the unit's 1 to 3
// bytes, packed by a table indexed by which lanes need 2 or more and 3.
struct TripleCompaction {
  alignas(16) Byte shuffles[256][16];
  Byte lengths[256];
};

TripleCompaction make_triple_compaction() {
  TripleCompaction table{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned length = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned bytes = 1 + ((index >> k) & 1) + ((index >> (k + 4)) & 1);
      for (unsigned j = 0; j < bytes; ++j) table.shuffles[index][length++] = static_cast<Byte>(4 * k + j);
    }
    table.lengths[index] = static_cast<Byte>(length);
    while (length < 16) table.shuffles[index][length++] = 0x80;
  }
  return table;
}

const PairCompaction& pair_compaction() {
  static const PairCompaction table = make_pair_compaction();
  return table;
}

const TripleCompaction& triple_compaction() {
  static const TripleCompaction table = make_triple_compaction();
  return table;
}

LANES_INLINE __m128i select_bits(__m128i mask, __m128i if_set, __m128i if_clear) {
  return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

LANES_INLINE __m128i swap_bytes_16(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }

// Returns true when it stops at 8 units it cannot take (a surrogate among
// them), false when the input or the room runs out.
template <bool big_endian>
__attribute__((target("ssse3"))) bool utf16_to_utf8_ssse3(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i,
                                                          size_t& o) {
  const PairCompaction& pairs = pair_compaction();
  const TripleCompaction& triples = triple_compaction();
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n && o + 32 <= capacity) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (big_endian) v = swap_bytes_16(v);
    const __m128i top5 = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(top5, _mm_set1_epi16(static_cast<short>(0xD800)))) != 0) return true;
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(top5, zero)) == 0xFFFF) {
      const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
      const __m128i trail = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
      const __m128i both = _mm_or_si128(select_bits(ascii, v, lead), _mm_slli_epi16(trail, 8));
      const unsigned two = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, zero))) ^ 0xFFu;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o),
                       _mm_shuffle_epi8(both, _mm_load_si128(reinterpret_cast<const __m128i*>(pairs.shuffles[two]))));
      o += pairs.lengths[two];
      i += 16;
      continue;
    }
    for (int half = 0; half < 2; ++half) {
      const __m128i u = half == 0 ? _mm_unpacklo_epi16(v, zero) : _mm_unpackhi_epi16(v, zero);
      const __m128i two = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
      const __m128i three = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7FF));
      const __m128i last = _mm_or_si128(_mm_and_si128(u, _mm_set1_epi32(0x3F)), _mm_set1_epi32(0x80));
      const __m128i middle =
          _mm_or_si128(_mm_and_si128(_mm_srli_epi32(u, 6), _mm_set1_epi32(0x3F)), _mm_set1_epi32(0x80));
      const __m128i form2 =
          _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 6), _mm_set1_epi32(0xC0)), _mm_slli_epi32(last, 8));
      const __m128i form3 = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 12), _mm_set1_epi32(0xE0)),
                                         _mm_or_si128(_mm_slli_epi32(middle, 8), _mm_slli_epi32(last, 16)));
      const __m128i bytes = select_bits(three, form3, select_bits(two, form2, u));
      const unsigned index = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(two))) |
                             static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(three))) << 4;
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(d + o),
          _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(triples.shuffles[index]))));
      o += triples.lengths[index];
    }
    i += 16;
  }
  return false;
}
#endif

#if LANES_SSE2
// Which of 16 (or, from two vectors, 32) bytes are continuation bytes, leads
// of each length, and which exclude an E0 or ED before them; bit k is byte k.
struct Utf8Classes {
  uint32_t high;  // 0x80 or more
  uint32_t continuation;
  uint32_t lead2;     // C0 to DF: C0 and C1 are refused separately
  uint32_t lead3;     // E0 to EF
  uint32_t lead4_up;  // F0 to FF: left to the scalar decoder
  uint32_t from_a0;   // A0 or more
  uint32_t c0_c1;     // overlong two-byte leads
  uint32_t e0;        // the second byte must be A0 or more
  uint32_t ed;        // the second byte must be below A0
};

LANES_INLINE uint32_t mask_of(__m128i v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }

LANES_INLINE void classify_utf8(__m128i b, Utf8Classes& c, unsigned shift) {
  const uint32_t high = mask_of(b);
  const uint32_t from_c0 = mask_of(_mm_cmpgt_epi8(b, _mm_set1_epi8(static_cast<char>(0xBF)))) & high;
  const uint32_t from_e0 = mask_of(_mm_cmpgt_epi8(b, _mm_set1_epi8(static_cast<char>(0xDF)))) & high;
  const uint32_t from_f0 = mask_of(_mm_cmpgt_epi8(b, _mm_set1_epi8(static_cast<char>(0xEF)))) & high;
  c.high |= high << shift;
  c.continuation |= (high & ~from_c0) << shift;
  c.lead2 |= (from_c0 & ~from_e0) << shift;
  c.lead3 |= (from_e0 & ~from_f0) << shift;
  c.lead4_up |= from_f0 << shift;
  c.from_a0 |= (mask_of(_mm_cmpgt_epi8(b, _mm_set1_epi8(static_cast<char>(0x9F)))) & high) << shift;
  c.c0_c1 |= mask_of(_mm_cmpeq_epi8(_mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xFE))),
                                    _mm_set1_epi8(static_cast<char>(0xC0))))
             << shift;
  c.e0 |= mask_of(_mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(0xE0)))) << shift;
  c.ed |= mask_of(_mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(0xED)))) << shift;
}

// Checks the characters that start in the bytes of `starts` (a mask of the
// low bytes; the text begins at a character boundary, and at most 2 bytes
// past the mask are needed to complete them): every one is a valid sequence
// of 1 to 3 bytes. Returns how many bytes those characters take, or 0.
LANES_INLINE size_t checked_utf8_span(const Utf8Classes& c, uint32_t starts, unsigned width) {
  const uint32_t lead2 = c.lead2 & starts;
  const uint32_t lead3 = c.lead3 & starts;
  const uint32_t needed = lead2 << 1 | lead3 << 1 | lead3 << 2;
  const uint32_t beyond = needed & ~starts;
  const uint32_t bad = ((c.continuation ^ needed) & starts) | (beyond & ~c.continuation) |
                       ((c.lead4_up | c.c0_c1) & starts) | ((c.e0 & starts) << 1 & ~c.from_a0) |
                       ((c.ed & starts) << 1 & c.from_a0);
  if (bad != 0) return 0;
  return width + ((beyond >> width) & 1) + ((beyond >> (width + 1)) & 1);
}
#endif

#if LANES_SSSE3
struct UnitCompaction {
  alignas(16) Byte little[256][16];
  alignas(16) Byte big[256][16];
  Byte lengths[256];  // in bytes
};

UnitCompaction make_unit_compaction() {
  UnitCompaction table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned length = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if (((mask >> k) & 1) == 0) continue;
      table.little[mask][length] = static_cast<Byte>(2 * k);
      table.little[mask][length + 1] = static_cast<Byte>(2 * k + 1);
      table.big[mask][length] = static_cast<Byte>(2 * k + 1);
      table.big[mask][length + 1] = static_cast<Byte>(2 * k);
      length += 2;
    }
    table.lengths[mask] = static_cast<Byte>(length);
    for (; length < 16; ++length) table.little[mask][length] = table.big[mask][length] = 0x80;
  }
  return table;
}

const UnitCompaction& unit_compaction() {
  static const UnitCompaction table = make_unit_compaction();
  return table;
}

// Each of the first 8 positions of `b` decoded as if a 1- to 3-byte
// character started there (16-bit lanes); only the lanes where one does
// mean anything.
LANES_INLINE __m128i decode_utf8_positions(__m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i x0 = _mm_unpacklo_epi8(b, zero);
  const __m128i x1 = _mm_unpacklo_epi8(_mm_srli_si128(b, 1), zero);
  const __m128i x2 = _mm_unpacklo_epi8(_mm_srli_si128(b, 2), zero);
  const __m128i low6 = _mm_set1_epi16(0x3F);
  const __m128i t1 = _mm_and_si128(x1, low6);
  const __m128i t2 = _mm_and_si128(x2, low6);
  const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x0, _mm_set1_epi16(0x1F)), 6), t1);
  const __m128i three = _mm_or_si128(_mm_slli_epi16(x0, 12), _mm_or_si128(_mm_slli_epi16(t1, 6), t2));
  const __m128i is2 = _mm_cmpgt_epi16(x0, _mm_set1_epi16(0x7F));
  const __m128i is3 = _mm_cmpgt_epi16(x0, _mm_set1_epi16(0xDF));
  return select_bits(is3, three, select_bits(is2, two, x0));
}

template <bool big_endian>
LANES_INLINE void widen_ascii_16(__m128i a, Byte* d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = big_endian ? _mm_unpacklo_epi8(zero, a) : _mm_unpacklo_epi8(a, zero);
  const __m128i high = big_endian ? _mm_unpackhi_epi8(zero, a) : _mm_unpackhi_epi8(a, zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), high);
}

// Writes the lanes of `decoded` that `starts` marks.
template <bool big_endian>
__attribute__((target("ssse3"))) LANES_INLINE void put_units(const UnitCompaction& units, Byte* d, size_t& o,
                                                             __m128i decoded, unsigned starts) {
  const Byte* shuffle = big_endian ? units.big[starts] : units.little[starts];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o),
                   _mm_shuffle_epi8(decoded, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle))));
  o += units.lengths[starts];
}

// UTF-8 to UTF-16 with SSSE3: the characters that start in the first 16 (or
// 8) bytes of 32 (or 16), when they are all of 1 to 3 bytes and valid, are
// decoded at once, and a table keeps the lanes where one starts. Returns as
// utf16_to_utf8_ssse3 does.
template <bool big_endian>
__attribute__((target("ssse3"))) bool utf8_to_utf16_ssse3(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i,
                                                          size_t& o) {
  const UnitCompaction& units = unit_compaction();
  while (i + 16 <= n && o + 32 <= capacity) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Only 32 ASCII bytes take the branch for ASCII: 16 are too common in
    // mixed text for the branch to be predicted.
    if (i + 32 <= n) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
      if (_mm_movemask_epi8(_mm_or_si128(a, b)) == 0 && o + 64 <= capacity) {
        widen_ascii_16<big_endian>(a, d + o);
        widen_ascii_16<big_endian>(b, d + o + 32);
        i += 32;
        o += 64;
        continue;
      }
      Utf8Classes c{};
      classify_utf8(a, c, 0);
      classify_utf8(b, c, 16);
      const size_t span = checked_utf8_span(c, 0xFFFF, 16);
      if (span != 0) {
        const unsigned starts = ~c.continuation & 0xFFFFu;
        put_units<big_endian>(units, d, o, decode_utf8_positions(a), starts & 0xFF);
        put_units<big_endian>(units, d, o,
                              decode_utf8_positions(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8))),
                              starts >> 8);
        i += span;
        continue;
      }
    }
    Utf8Classes c{};
    classify_utf8(a, c, 0);
    const size_t span = checked_utf8_span(c, 0xFF, 8);
    if (span == 0) return true;
    put_units<big_endian>(units, d, o, decode_utf8_positions(a), ~c.continuation & 0xFFu);
    i += span;
  }
  return false;
}
#endif

#if LANES_AVX512_TIER
// With AVX-512's word compression, UTF-8 of characters of one to three
// bytes goes to UTF-16 64 bytes at a time: the bytes' kinds are masks, the
// units of every position are worked out at once from each byte and the two
// after it, and the positions where characters begin are compressed out.

// GCC 12 takes the undefined registers that its AVX-512 intrinsics start
// from for uninitialised variables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define LANES_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt")))

// The units of 32 positions, from their bytes and the two after each.
template <bool big_endian>
LANES_AVX512 LANES_INLINE void put_utf16_half(__m256i first, __m256i second, __m256i third, __mmask32 two,
                                              __mmask32 three, __mmask32 starts, Byte* d, size_t& o) {
  const __m512i x = _mm512_cvtepu8_epi16(first);
  const __m512i y = _mm512_and_si512(_mm512_cvtepu8_epi16(second), _mm512_set1_epi16(0x3F));
  const __m512i z = _mm512_and_si512(_mm512_cvtepu8_epi16(third), _mm512_set1_epi16(0x3F));
  const __m512i of_two = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(x, _mm512_set1_epi16(0x1F)), 6), y);
  const __m512i of_three = _mm512_or_si512(_mm512_slli_epi16(x, 12), _mm512_or_si512(_mm512_slli_epi16(y, 6), z));
  __m512i units = _mm512_mask_blend_epi16(two, x, of_two);
  units = _mm512_mask_blend_epi16(three, units, of_three);
  if (big_endian) units = _mm512_or_si512(_mm512_slli_epi16(units, 8), _mm512_srli_epi16(units, 8));
  _mm512_storeu_si512(d + o, _mm512_maskz_compress_epi16(starts, units));
  o += 2 * static_cast<size_t>(_mm_popcnt_u32(starts));
}

// Goes on from `i` and `o` while 64 bytes at a time (with 2 more readable)
// are valid characters of one to three bytes, but for the last ones, which
// go on into the next step; stops at the first 64 that are not.
template <bool big_endian>
LANES_AVX512 void utf8_to_utf16_64(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i, size_t& o) {
  constexpr uint64_t before_last_two = ~uint64_t{0} >> 2;
  while (n - i >= 66 && capacity - o >= 128) {
    const __m512i v = _mm512_loadu_si512(s + i);
    const __mmask64 high = _mm512_movepi8_mask(v);
    if (high == 0) {
      _mm512_storeu_si512(d + o, big_endian ? _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)), 8)
                                            : _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
      _mm512_storeu_si512(d + o + 64, big_endian
                                          ? _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)), 8)
                                          : _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
      i += 64;
      o += 128;
      continue;
    }
    const __m512i next = _mm512_loadu_si512(s + i + 1);
    const __m512i after = _mm512_loadu_si512(s + i + 2);
    const __mmask64 continuation = _mm512_cmpeq_epi8_mask(
        _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xC0))), _mm512_set1_epi8(static_cast<char>(0x80)));
    // Lead bytes anywhere, and of the characters this step takes.
    const __mmask64 two_anywhere = _mm512_cmpeq_epi8_mask(
        _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xE0))), _mm512_set1_epi8(static_cast<char>(0xC0)));
    const __mmask64 three_anywhere = _mm512_cmpeq_epi8_mask(
        _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xF0))), _mm512_set1_epi8(static_cast<char>(0xE0)));
    const __mmask64 two = two_anywhere & before_last_two;
    const __mmask64 three = three_anywhere & before_last_two;
    // Every continuation byte where a character expects one, and no other;
    // no lead byte of four bytes or of none in this step; no overlong
    // two-byte form (C0, C1), no overlong three-byte form (E0 before A0)
    // and no surrogate (ED before A0 or more).
    const __mmask64 expected = (two_anywhere << 1) | (three_anywhere << 1) | (three_anywhere << 2);
    const __mmask64 starts = ~continuation;
    const __mmask64 leads = starts & high & before_last_two;
    const __mmask64 overlong_two = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC2))) & two;
    const __mmask64 overlong_three = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xE0))) &
                                     _mm512_cmplt_epu8_mask(next, _mm512_set1_epi8(static_cast<char>(0xA0))) & three;
    const __mmask64 surrogate = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xED))) &
                                _mm512_cmpge_epu8_mask(next, _mm512_set1_epi8(static_cast<char>(0xA0))) & three;
    if (continuation != expected || leads != (two | three) || (overlong_two | overlong_three | surrogate) != 0) {
      return;
    }
    // The characters that begin in the last two bytes go on in the next
    // step, which begins at the first of them (or past the step).
    const __mmask64 kept = starts & before_last_two;
    const uint64_t later = starts & ~before_last_two;
    put_utf16_half<big_endian>(_mm512_castsi512_si256(v), _mm512_castsi512_si256(next), _mm512_castsi512_si256(after),
                               static_cast<__mmask32>(two), static_cast<__mmask32>(three), static_cast<__mmask32>(kept),
                               d, o);
    put_utf16_half<big_endian>(_mm512_extracti64x4_epi64(v, 1), _mm512_extracti64x4_epi64(next, 1),
                               _mm512_extracti64x4_epi64(after, 1), static_cast<__mmask32>(two >> 32),
                               static_cast<__mmask32>(three >> 32), static_cast<__mmask32>(kept >> 32), d, o);
    i += later != 0 ? static_cast<size_t>(__builtin_ctzll(later)) : 64;
  }
}
#pragma GCC diagnostic pop
#endif

template <LaneEncoding from>
LANES_INLINE bool ascii_at(const Byte* s, size_t n) {
  if constexpr (from == LaneEncoding::utf16be || from == LaneEncoding::utf16le) {
    return n >= 2 && unit_at(s, from == LaneEncoding::utf16be) < 0x80;
  } else {
    return n >= 1 && s[0] < 0x80;
  }
}

// Converts characters one by one while they start before `limit`; false
// when one cannot be converted.
template <LaneEncoding from, LaneEncoding to>
LANES_INLINE bool convert_characters(const Byte* s, size_t limit, size_t n, Byte* d, size_t capacity, size_t& i,
                                     size_t& o) {
  while (i < limit) {
    uint32_t c = 0;
    const size_t in = decode<from>(s + i, n - i, c);
    if (in == 0) return false;
    const size_t out = encode<to>(c, d + o, capacity - o);
    if (out == 0) return false;
    i += in;
    o += out;
  }
  return true;
}

// Whether the next few characters are all ASCII: a run shorter than that is
// not worth a call to the run functions.
template <LaneEncoding from>
LANES_INLINE bool ascii_ahead(const Byte* s, size_t n) {
  uint64_t word = 0;
  if (n < sizeof word) return ascii_at<from>(s, n);
  std::memcpy(&word, s, sizeof word);
  // Read as little-endian: a UTF-16 unit's high byte is its first byte in
  // big-endian order and its second in little-endian order.
  if constexpr (from == LaneEncoding::utf16be) {
    return (word & 0x80FF80FF80FF80FFull) == 0;
  } else if constexpr (from == LaneEncoding::utf16le) {
    return (word & 0xFF80FF80FF80FF80ull) == 0;
  } else {
    return (word & 0x8080808080808080ull) == 0;
  }
}

template <LaneEncoding from, LaneEncoding to>
LaneProgress transcode_pair(const Byte* s, size_t source_length, Byte* d, size_t target_capacity) {
  constexpr bool narrow_in = from != LaneEncoding::utf16be && from != LaneEncoding::utf16le;
  constexpr bool narrow_out = to != LaneEncoding::utf16be && to != LaneEncoding::utf16le;
  constexpr bool big_endian_in = from == LaneEncoding::utf16be;
  constexpr bool big_endian_out = to == LaneEncoding::utf16be;
  size_t i = 0;
  size_t o = 0;
  if constexpr (from == LaneEncoding::latin1 && to == LaneEncoding::utf8) {
#if LANES_SSSE3
    i = latin1_to_utf8_ssse3(s, source_length, d, target_capacity, o);
#endif
    i += latin1_to_utf8_blocks(s + i, source_length - i, d, target_capacity, o);
  }
#if LANES_SSSE3
  // The vector kernels stop at 16 bytes they cannot take whole; those go
  // character by character, and then the kernels again.
  if constexpr (from == LaneEncoding::utf8 && !narrow_out) {
#if LANES_AVX512_TIER
    // 16 bytes the wide steps cannot take go character by character.
    for (;;) {
      utf8_to_utf16_64<big_endian_out>(s, source_length, d, target_capacity, i, o);
      if (source_length - i < 66 || target_capacity - o < 128) break;
      if (!convert_characters<from, to>(s, i + 16, source_length, d, target_capacity, i, o)) return {i, o};
    }
#endif
    while (utf8_to_utf16_ssse3<big_endian_out>(s, source_length, d, target_capacity, i, o)) {
      if (!convert_characters<from, to>(s, i + 16, source_length, d, target_capacity, i, o)) return {i, o};
    }
  } else if constexpr (!narrow_in && to == LaneEncoding::utf8) {
    while (utf16_to_utf8_ssse3<big_endian_in>(s, source_length, d, target_capacity, i, o)) {
      if (!convert_characters<from, to>(s, i + 16, source_length, d, target_capacity, i, o)) return {i, o};
    }
  }
#endif
  for (;;) {
    // Every encoding here writes ASCII as itself, one unit per character.
    if constexpr (narrow_in && narrow_out) {
      const size_t run = copy_ascii(s + i, d + o, min_size(source_length - i, target_capacity - o));
      i += run;
      o += run;
    } else if constexpr (narrow_in) {
      const size_t run =
          widen_ascii(s + i, d + o, min_size(source_length - i, (target_capacity - o) / 2), big_endian_out);
      i += run;
      o += 2 * run;
    } else if constexpr (narrow_out) {
      const size_t run =
          narrow_ascii(s + i, d + o, min_size((source_length - i) / 2, target_capacity - o), big_endian_in);
      i += 2 * run;
      o += run;
    }
    // Then characters one by one up to the next ASCII one, which the run
    // above takes faster.
    bool ascii_next = false;
    while (i < source_length && !ascii_next) {
      uint32_t c = 0;
      const size_t in = decode<from>(s + i, source_length - i, c);
      if (in == 0) return {i, o};
      const size_t out = encode<to>(c, d + o, target_capacity - o);
      if (out == 0) return {i, o};
      i += in;
      o += out;
      // A few ASCII characters between words of other scripts stay here; a
      // longer run is worth the run functions above.
      ascii_next = c < 0x80 && ascii_ahead<from>(s + i, source_length - i);
    }
    if (i >= source_length) return {i, o};
  }
}

template <LaneEncoding from>
LaneProgress transcode_from(LaneEncoding to, const Byte* s, size_t n, Byte* d, size_t capacity) {
  switch (to) {
    case LaneEncoding::utf8:
      return transcode_pair<from, LaneEncoding::utf8>(s, n, d, capacity);
    case LaneEncoding::utf16be:
      return transcode_pair<from, LaneEncoding::utf16be>(s, n, d, capacity);
    case LaneEncoding::utf16le:
      return transcode_pair<from, LaneEncoding::utf16le>(s, n, d, capacity);
    case LaneEncoding::latin1:
      return transcode_pair<from, LaneEncoding::latin1>(s, n, d, capacity);
    case LaneEncoding::ascii:
      return transcode_pair<from, LaneEncoding::ascii>(s, n, d, capacity);
  }
  return {0, 0};
}

}  // namespace

LaneProgress transcode(LaneEncoding from, LaneEncoding to, const char* source, size_t source_length, char* target,
                       size_t target_capacity) {
  const Byte* const s = reinterpret_cast<const Byte*>(source);
  Byte* const d = reinterpret_cast<Byte*>(target);
  switch (from) {
    case LaneEncoding::utf8:
      return transcode_from<LaneEncoding::utf8>(to, s, source_length, d, target_capacity);
    case LaneEncoding::utf16be:
      return transcode_from<LaneEncoding::utf16be>(to, s, source_length, d, target_capacity);
    case LaneEncoding::utf16le:
      return transcode_from<LaneEncoding::utf16le>(to, s, source_length, d, target_capacity);
    case LaneEncoding::latin1:
      return transcode_from<LaneEncoding::latin1>(to, s, source_length, d, target_capacity);
    case LaneEncoding::ascii:
      return transcode_from<LaneEncoding::ascii>(to, s, source_length, d, target_capacity);
  }
  return {0, 0};
}

namespace {

// The validator, noting the runs of ASCII bytes as it passes them when
// `runs` is given: the bytes of 0x80 or more are in its masks anyway. Only
// the first and the last of them in a step of at most 18 bytes count, so the
// gaps between them, shorter than 32 bytes, are never noted.
template <bool noting>
size_t scan_valid_utf8(const Byte* s, size_t length, AsciiRuns* runs) {
  size_t i = 0;
  size_t run_start = 0;  // just past the last byte of 0x80 or more
  // A byte of 0x80 or more at `high`, the last one before `next`.
  const auto note = [&](size_t high, size_t next) {
    if constexpr (noting) {
      if (high - run_start >= runs->shortest) {
        if (runs->count < AsciiRuns::capacity) runs->runs[runs->count] = {run_start, high - run_start};
        ++runs->count;
      }
      run_start = next;
    } else {
      static_cast<void>(high);
      static_cast<void>(next);
    }
  };
#if LANES_SSE2
  // 32 bytes at a time: the characters that start in the first 16 are
  // checked with bit masks; 16 bytes with a 4-byte sequence or an invalid
  // one go to the decoder, which stops at the latter.
  while (i + 32 <= length) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) == 0) {
      i += 32;
      continue;
    }
    Utf8Classes c{};
    classify_utf8(a, c, 0);
    classify_utf8(b, c, 16);
    const size_t span = checked_utf8_span(c, 0xFFFF, 16);
    if (span != 0) {
      const uint32_t high = c.high & ((1u << span) - 1);
      if (high != 0) {
        note(i + static_cast<size_t>(__builtin_ctz(high)), i + 32 - static_cast<size_t>(__builtin_clz(high)));
      }
      i += span;
      continue;
    }
    for (const size_t end = i + 16; i < end;) {
      uint32_t code_point = 0;
      const size_t in = decode_utf8(s + i, length - i, code_point);
      if (in == 0) {
        length = i;
        break;
      }
      if (in > 1) note(i, i + in);
      i += in;
    }
  }
#endif
  while (i < length) {
    i += count_ascii(s + i, length - i);
    while (i < length && s[i] >= 0x80) {
      uint32_t c = 0;
      const size_t in = decode_utf8(s + i, length - i, c);
      if (in == 0) {
        length = i;
        break;
      }
      note(i, i + in);
      i += in;
    }
  }
  note(i, i);
  return i;
}

}  // namespace

size_t valid_utf8_prefix(const char* text, size_t length) {
  return scan_valid_utf8<false>(reinterpret_cast<const Byte*>(text), length, nullptr);
}

size_t scan_utf8(const char* text, size_t length, AsciiRuns& runs) {
  runs.count = 0;
  return scan_valid_utf8<true>(reinterpret_cast<const Byte*>(text), length, &runs);
}

size_t ascii_prefix(const char* text, size_t length) {
  return count_ascii(reinterpret_cast<const Byte*>(text), length);
}

size_t find_ascii_run(const char* text, size_t length, size_t shortest, size_t& run) {
  const Byte* const s = reinterpret_cast<const Byte*>(text);
  size_t start = 0;  // just past the last byte of 0x80 or more seen
  size_t i = 0;
  bool found = false;
#if LANES_SSE2
  // A run of 16 or more either ends at the first high byte of a block or
  // goes on past the block's end; shorter ones are left to the loop below.
  for (; shortest >= 16 && i + 16 <= length && !found; i += 16) {
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
    if (mask != 0) {
      found = i + static_cast<size_t>(__builtin_ctz(mask)) - start >= shortest;
      if (!found) start = i + 32 - static_cast<size_t>(__builtin_clz(mask));
    } else {
      found = i + 16 - start >= shortest;
    }
  }
#endif
  for (; i < length && !found; ++i) {
    if (s[i] >= 0x80) start = i + 1;
    found = i + 1 - start >= shortest;
  }
  if (!found) {
    run = 0;
    return length;
  }
  run = count_ascii(s + start, length - start);
  return start;
}

bool incomplete_utf8_sequence(const char* text, size_t length) {
  if (length == 0 || length > 3) return false;
  // Completed with the smallest continuation bytes that could follow, the
  // sequence is valid exactly when its start is a proper prefix of one.
  Byte sequence[4] = {0x80, 0x80, 0x80, 0x80};
  std::memcpy(sequence, text, length);
  if (length == 1 && sequence[0] == 0xE0) sequence[1] = 0xA0;
  if (length == 1 && sequence[0] == 0xF0) sequence[1] = 0x90;
  uint32_t c = 0;
  const size_t full = decode_utf8(sequence, 4, c);
  return full > length;
}

}  // namespace LANES_NAMESPACE

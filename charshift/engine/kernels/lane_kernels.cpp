// SPDX-License-Identifier: MIT
#include "kernels/lane_kernels.h"

#include "kernels/utf32_kernels.h"
// (the prelude last)
#include "kernels/tier_prelude.inc"

namespace LANES_NAMESPACE {

namespace {

// The ASCII runs: each copies (copy_ascii, in the prelude), widens or
// narrows the longest run of ASCII characters within `n` of them and
// returns how many it took.

#if LANES_SSE2
// The `vector_bytes` ASCII bytes of `a` as UTF-16 units at `d`.
template <bool big_endian>
LANES_INLINE void widen_ascii_vector(Vector a, Byte* d) {
#if LANES_AVX2
  __m256i low = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(a));
  __m256i high = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(a, 1));
  if (big_endian) {
    low = _mm256_slli_epi16(low, 8);
    high = _mm256_slli_epi16(high, 8);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), high);
#else
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), big_endian ? _mm_unpacklo_epi8(zero, a) : _mm_unpacklo_epi8(a, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                   big_endian ? _mm_unpackhi_epi8(zero, a) : _mm_unpackhi_epi8(a, zero));
#endif
}

// The `vector_bytes` UTF-16 units of `a` and `b` as bytes at `d`, when they
// are all ASCII; false (nothing written) when they are not.
template <bool big_endian>
LANES_INLINE bool narrow_ascii_vector(Vector a, Vector b, Byte* d) {
  // A unit is ASCII when its high byte is 0 and its low byte below 0x80;
  // read as a little-endian 16-bit lane, big-endian units are byte-swapped.
  constexpr uint16_t non_ascii = big_endian ? 0x80FF : 0xFF80;
#if LANES_AVX2
  const __m256i bits = _mm256_and_si256(_mm256_or_si256(a, b), _mm256_set1_epi16(static_cast<short>(non_ascii)));
  if (!_mm256_testz_si256(bits, bits)) return false;
  if (big_endian) {
    a = _mm256_srli_epi16(a, 8);
    b = _mm256_srli_epi16(b, 8);
  }
  // The packing works in 128-bit lanes: the 64-bit parts back in order.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
#else
  const __m128i bits = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(non_ascii)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bits, _mm_setzero_si128())) != 0xFFFF) return false;
  if (big_endian) {
    a = _mm_srli_epi16(a, 8);
    b = _mm_srli_epi16(b, 8);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(a, b));
#endif
  return true;
}
#endif

// `n` counts characters: n bytes in, 2n bytes out.
template <bool big_endian>
size_t widen_ascii(const Byte* s, Byte* d, size_t n) {
  size_t i = 0;
#if LANES_SSE2
  for (; i + vector_bytes <= n; i += vector_bytes) {
    const Vector a = load_vector(s + i);
    if (top_bits(a) != 0) break;
    widen_ascii_vector<big_endian>(a, d + 2 * i);
  }
#endif
  while (i < n && s[i] < 0x80) {
    put_unit(d + 2 * i, s[i], big_endian);
    ++i;
  }
  return i;
}

// `n` counts characters: 2n bytes in, n bytes out.
template <bool big_endian>
size_t narrow_ascii(const Byte* s, Byte* d, size_t n) {
  size_t i = 0;
#if LANES_SSE2
  for (; i + vector_bytes <= n; i += vector_bytes) {
    if (!narrow_ascii_vector<big_endian>(load_vector(s + 2 * i), load_vector(s + 2 * i + vector_bytes), d + i)) break;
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
    if (ascii_run_ahead(s + i, n - i)) {
      std::memcpy(d + o, s + i, 16);
      i += 16;
      o += 16;
      continue;
    }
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
// Latin-1 to UTF-8 a vector at a time, as the pairs of the prelude.
size_t latin1_to_utf8_vectors(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& o) {
  size_t out = o;  // kept here, not behind the reference (see put_pairs)
  const PairCompaction& table = pair_compaction;
  size_t i = 0;
  while (i + vector_bytes <= n && out + 2 * vector_bytes <= capacity) {
    const Vector v = load_vector(s + i);
    const uint32_t mask = top_bits(v);
    if (mask == 0) {
      store_vector(d + out, v);
      i += vector_bytes;
      out += vector_bytes;
      continue;
    }
#if LANES_AVX2
    const __m256i lead = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 6), _mm256_set1_epi8(0x03)),
                                         _mm256_set1_epi8(static_cast<char>(0xC0)));
    const __m256i first = _mm256_blendv_epi8(v, lead, v);
    const __m256i trail =
        _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi8(0x3F)), _mm256_set1_epi8(static_cast<char>(0x80)));
    // Unpacked in 128-bit lanes: bytes 0-7 and 16-23, then 8-15 and 24-31.
    const __m256i low_pairs = _mm256_unpacklo_epi8(first, trail);
    const __m256i high_pairs = _mm256_unpackhi_epi8(first, trail);
    put_pairs(table, _mm256_castsi256_si128(low_pairs), mask & 0xFF, d, out);
    put_pairs(table, _mm256_castsi256_si128(high_pairs), (mask >> 8) & 0xFF, d, out);
    put_pairs(table, _mm256_extracti128_si256(low_pairs, 1), (mask >> 16) & 0xFF, d, out);
    put_pairs(table, _mm256_extracti128_si256(high_pairs, 1), mask >> 24, d, out);
#else
    const __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
    const __m128i lead =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), _mm_set1_epi8(0x03)), _mm_set1_epi8(static_cast<char>(0xC0)));
    const __m128i first = _mm_or_si128(_mm_and_si128(high, lead), _mm_andnot_si128(high, v));
    const __m128i trail = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi8(0x3F)), _mm_set1_epi8(static_cast<char>(0x80)));
    put_pairs(table, _mm_unpacklo_epi8(first, trail), mask & 0xFF, d, out);
    put_pairs(table, _mm_unpackhi_epi8(first, trail), mask >> 8, d, out);
#endif
    i += vector_bytes;
  }
  o = out;
  return i;
}

// UTF-16 to UTF-8 a vector at a time while its units are all below U+D800
// or above U+DFFF (surrogates go one by one): units all below U+0800 form
// one (lead or itself, trail) pair each, the trails of the ASCII ones
// dropped with the pair table of the prelude; otherwise each group of 4 units takes
// 32-bit lanes holding each unit's 1 to 3 bytes, packed with the triple
// table of the prelude.
LANES_INLINE __m128i select_bits(__m128i mask, __m128i if_set, __m128i if_clear) {
  return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

// The UTF-8 of 4 units (32-bit lanes of `u`) as triples, and their index.
LANES_INLINE __m128i utf8_triples(__m128i u, unsigned& index) {
  const __m128i two = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
  const __m128i three = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7FF));
  const __m128i last = _mm_or_si128(_mm_and_si128(u, _mm_set1_epi32(0x3F)), _mm_set1_epi32(0x80));
  const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(u, 6), _mm_set1_epi32(0x3F)), _mm_set1_epi32(0x80));
  const __m128i form2 = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 6), _mm_set1_epi32(0xC0)), _mm_slli_epi32(last, 8));
  const __m128i form3 = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 12), _mm_set1_epi32(0xE0)),
                                     _mm_or_si128(_mm_slli_epi32(middle, 8), _mm_slli_epi32(last, 16)));
  index = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(two))) |
          static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(three))) << 4;
  return select_bits(three, form3, select_bits(two, form2, u));
}

// Whether any of the 8 units of `v` is a surrogate.
LANES_INLINE bool has_surrogate(__m128i v) {
  const __m128i top5 = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(top5, _mm_set1_epi16(static_cast<short>(0xD800)))) != 0;
}

// Writes the UTF-8 of the 8 units of `v`, none a surrogate.
LANES_INLINE void put_utf8_of_units(__m128i v, Byte* d, size_t& out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top5 = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(top5, zero)) == 0xFFFF) {
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
    const __m128i trail = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
    const __m128i both = _mm_or_si128(select_bits(ascii, v, lead), _mm_slli_epi16(trail, 8));
    put_pairs(pair_compaction, both, static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, zero))) ^ 0xFFu, d,
              out);
    return;
  }
  unsigned low_index = 0;
  unsigned high_index = 0;
  const __m128i low = utf8_triples(_mm_unpacklo_epi16(v, zero), low_index);
  const __m128i high = utf8_triples(_mm_unpackhi_epi16(v, zero), high_index);
  put_triples(triple_compaction, low, low_index, d, out);
  put_triples(triple_compaction, high, high_index, d, out);
}

#if LANES_AVX2
LANES_INLINE __m256i select_bits(__m256i mask, __m256i if_set, __m256i if_clear) {
  return _mm256_blendv_epi8(if_clear, if_set, mask);
}

// The 16 units of `v` below U+0800 as pairs (see above).
LANES_INLINE void put_units_below_800(const PairCompaction& pairs, __m256i v, __m256i ascii, Byte* d, size_t& o) {
  const __m256i lead = _mm256_or_si256(_mm256_srli_epi16(v, 6), _mm256_set1_epi16(0xC0));
  const __m256i trail = _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi16(0x3F)), _mm256_set1_epi16(0x80));
  const __m256i both = _mm256_or_si256(select_bits(ascii, v, lead), _mm256_slli_epi16(trail, 8));
  // Packed in 128-bit lanes: the units 0-7 in bits 0-7, 8-15 in bits 16-23.
  const unsigned two = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(ascii, ascii)));
  put_pairs(pairs, _mm256_castsi256_si128(both), two & 0xFF, d, o);
  put_pairs(pairs, _mm256_extracti128_si256(both, 1), (two >> 16) & 0xFF, d, o);
}

// The UTF-8 of 8 units, 4 in each 128-bit lane of `u` (as 32-bit lanes),
// as two groups of triples; `first` and `second` get their index.
LANES_INLINE __m256i utf8_triples(__m256i u, unsigned& first, unsigned& second) {
  const __m256i two = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7F));
  const __m256i three = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7FF));
  const __m256i last = _mm256_or_si256(_mm256_and_si256(u, _mm256_set1_epi32(0x3F)), _mm256_set1_epi32(0x80));
  const __m256i middle =
      _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(u, 6), _mm256_set1_epi32(0x3F)), _mm256_set1_epi32(0x80));
  const __m256i form2 =
      _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(u, 6), _mm256_set1_epi32(0xC0)), _mm256_slli_epi32(last, 8));
  const __m256i form3 = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(u, 12), _mm256_set1_epi32(0xE0)),
                                        _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(last, 16)));
  const auto twos = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(two)));
  const auto threes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three)));
  first = (twos & 0xF) | (threes & 0xF) << 4;
  second = (twos >> 4) | (threes >> 4) << 4;
  return select_bits(three, form3, select_bits(two, form2, u));
}

// Returns true when it stops at 16 units it cannot take (a surrogate among
// them), false when the input or the room runs out.
template <bool big_endian>
bool utf16_to_utf8_vectors(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i, size_t& o) {
  size_t out = o;  // kept here, not behind the reference (see put_pairs)
  const PairCompaction& pairs = pair_compaction;
  const TripleCompaction& triples = triple_compaction;
  const __m256i zero = _mm256_setzero_si256();
  while (i + 32 <= n && out + 64 <= capacity) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    if (big_endian) v = _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
    const __m256i top5 = _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xF800)));
    if (!_mm256_testz_si256(_mm256_cmpeq_epi16(top5, _mm256_set1_epi16(static_cast<short>(0xD800))),
                            _mm256_set1_epi8(-1))) {
      // The first 8 units alone, when the surrogate is among the last.
      if (has_surrogate(_mm256_castsi256_si128(v))) {
        o = out;
        return true;
      }
      put_utf8_of_units(_mm256_castsi256_si128(v), d, out);
      i += 16;
      continue;
    }
    if (_mm256_testz_si256(top5, top5)) {
      const __m256i ascii =
          _mm256_cmpeq_epi16(_mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xFF80))), zero);
      put_units_below_800(pairs, v, ascii, d, out);
      i += 32;
      continue;
    }
    // Unpacked in 128-bit lanes: units 0-3 and 8-11, then 4-7 and 12-15.
    unsigned index[4];
    const __m256i low = utf8_triples(_mm256_unpacklo_epi16(v, zero), index[0], index[2]);
    const __m256i high = utf8_triples(_mm256_unpackhi_epi16(v, zero), index[1], index[3]);
    put_triples(triples, _mm256_castsi256_si128(low), index[0], d, out);
    put_triples(triples, _mm256_castsi256_si128(high), index[1], d, out);
    put_triples(triples, _mm256_extracti128_si256(low, 1), index[2], d, out);
    put_triples(triples, _mm256_extracti128_si256(high, 1), index[3], d, out);
    i += 32;
  }
  o = out;
  return false;
}
#else
// Returns true when it stops at 8 units it cannot take (a surrogate among
// them), false when the input or the room runs out.
template <bool big_endian>
bool utf16_to_utf8_vectors(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i, size_t& o) {
  size_t out = o;  // kept here, not behind the reference (see put_pairs)
  while (i + 16 <= n && out + 32 <= capacity) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (big_endian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    if (has_surrogate(v)) {
      o = out;
      return true;
    }
    put_utf8_of_units(v, d, out);
    i += 16;
  }
  o = out;
  return false;
}
#endif

// UTF-8 to UTF-16: the characters that start in the first half of 2 (or 1)
// vectors, when they are all of 1 to 3 bytes and valid, are decoded at
// once, and a table keeps the 16-bit lanes where one starts.
struct UnitCompaction {
  alignas(16) Byte little[256][16];
  alignas(16) Byte big[256][16];
  Byte lengths[256];  // in bytes
};

constexpr UnitCompaction make_unit_compaction() {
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

constexpr UnitCompaction unit_compaction = make_unit_compaction();

// Each of the first `vector_bytes` / 2 positions at `s` decoded as if a 1-
// to 3-byte character started there (16-bit lanes); only the lanes where
// one does mean anything. Reads 2 bytes past those positions.
LANES_INLINE Vector decode_utf8_positions(const Byte* s) {
#if LANES_AVX2
  const __m256i x0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  const __m256i x1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1)));
  const __m256i x2 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2)));
  const __m256i low6 = _mm256_set1_epi16(0x3F);
  const __m256i t1 = _mm256_and_si256(x1, low6);
  const __m256i t2 = _mm256_and_si256(x2, low6);
  const __m256i two = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(x0, _mm256_set1_epi16(0x1F)), 6), t1);
  const __m256i three = _mm256_or_si256(_mm256_slli_epi16(x0, 12), _mm256_or_si256(_mm256_slli_epi16(t1, 6), t2));
  const __m256i is2 = _mm256_cmpgt_epi16(x0, _mm256_set1_epi16(0x7F));
  const __m256i is3 = _mm256_cmpgt_epi16(x0, _mm256_set1_epi16(0xDF));
  return select_bits(is3, three, select_bits(is2, two, x0));
#else
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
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
#endif
}

// Writes the lanes of 8 decoded positions that `starts` marks.
template <bool big_endian>
LANES_INLINE void put_units(const UnitCompaction& units, __m128i decoded, unsigned starts, Byte* d, size_t& o) {
  const Byte* shuffle = big_endian ? units.big[starts] : units.little[starts];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o),
                   _mm_shuffle_epi8(decoded, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle))));
  o += units.lengths[starts];
}

// The positions decode_utf8_positions decoded at `s`, those `starts`
// marks kept.
template <bool big_endian>
LANES_INLINE void put_decoded(const UnitCompaction& units, const Byte* s, uint64_t starts, Byte* d, size_t& o) {
  const Vector decoded = decode_utf8_positions(s);
#if LANES_AVX2
  put_units<big_endian>(units, _mm256_castsi256_si128(decoded), starts & 0xFF, d, o);
  put_units<big_endian>(units, _mm256_extracti128_si256(decoded, 1), (starts >> 8) & 0xFF, d, o);
#else
  put_units<big_endian>(units, decoded, starts & 0xFF, d, o);
#endif
}

// Goes on from `i` and `o`; returns true when it stops at a vector whose
// characters it cannot take, false when the input or the room runs out.
template <bool big_endian>
bool utf8_to_utf16_vectors(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i, size_t& o) {
  size_t out = o;  // kept here, not behind the reference (see put_pairs)
  constexpr size_t half = vector_bytes / 2;
  const UnitCompaction& units = unit_compaction;
  while (i + vector_bytes <= n && out + 2 * vector_bytes <= capacity) {
    // Only two vectors of ASCII bytes take the branch for ASCII: one is
    // too common in mixed text for the branch to be predicted.
    Utf8Classes c{};
    if (i + 2 * vector_bytes <= n) {
      const Vector a = load_vector(s + i);
      const Vector b = load_vector(s + i + vector_bytes);
      if (top_bits(vector_or(a, b)) == 0 && out + 4 * vector_bytes <= capacity) {
        widen_ascii_vector<big_endian>(a, d + out);
        widen_ascii_vector<big_endian>(b, d + out + 2 * vector_bytes);
        i += 2 * vector_bytes;
        out += 4 * vector_bytes;
        continue;
      }
      c = classify_utf8_at(s + i);
      const size_t span = checked_utf8_span(c, vector_bytes);
      if (span != 0) {
        const uint64_t starts = ~c.continuation;
        put_decoded<big_endian>(units, s + i, starts, d, out);
        put_decoded<big_endian>(units, s + i + half, starts >> half, d, out);
        i += span;
        continue;
      }
    } else {
      classify_utf8(load_vector(s + i), c, 0);
    }
    // Fewer characters at once, up to the one that stopped the wider step.
    size_t span = checked_utf8_span(c, half);
    if (span != 0) {
      put_decoded<big_endian>(units, s + i, ~c.continuation, d, out);
      i += span;
      continue;
    }
#if LANES_AVX2
    span = checked_utf8_span(c, 8);
    if (span != 0) {
      put_units<big_endian>(units, _mm256_castsi256_si128(decode_utf8_positions(s + i)), ~c.continuation & 0xFF, d,
                            out);
      i += span;
      continue;
    }
#endif
    o = out;
    return true;
  }
  o = out;
  return false;
}
#endif

#if LANES_AVX512
// With AVX-512's word compression, UTF-8 of characters of one to three
// bytes goes to UTF-16 64 bytes at a time: the bytes' kinds are masks, the
// units of every position are worked out at once from each byte and the two
// after it, and the positions where characters begin are compressed out.

// GCC 12 takes the undefined registers that its AVX-512 intrinsics start
// from for uninitialised variables.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The units of 32 positions, from their bytes and the two after each.
template <bool big_endian>
LANES_INLINE void put_utf16_half(__m256i first, __m256i second, __m256i third, __mmask32 two, __mmask32 three,
                                 __mmask32 starts, Byte* d, size_t& o) {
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

// The 64 ASCII bytes of `v` as UTF-16 units at `d`.
template <bool big_endian>
LANES_INLINE void widen_ascii_64(__m512i v, Byte* d) {
  __m512i low = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v));
  __m512i high = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1));
  if (big_endian) {
    low = _mm512_slli_epi16(low, 8);
    high = _mm512_slli_epi16(high, 8);
  }
  _mm512_storeu_si512(d, low);
  _mm512_storeu_si512(d + 64, high);
}

// One step of utf8_to_utf16_64: the characters that begin at the bytes of
// `within` (none of the last two) among the 64 bytes of `v` (`next` and
// `after`: the 64 from one and two bytes later), when each one is a valid
// character of one to three bytes and the continuation bytes among those of
// `checked` are exactly those the characters before them expect; false
// (nothing written) when not.
template <bool big_endian>
LANES_INLINE bool utf8_step_to_utf16(__m512i v, __m512i next, __m512i after, __mmask64 continuation, __mmask64 within,
                                     __mmask64 checked, Byte* d, size_t& o) {
  const __mmask64 high = _mm512_movepi8_mask(v);
  // Lead bytes anywhere, and of the characters this step takes.
  const __mmask64 two_anywhere = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xE0))),
                                                        _mm512_set1_epi8(static_cast<char>(0xC0)));
  const __mmask64 three_anywhere = _mm512_cmpeq_epi8_mask(
      _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xF0))), _mm512_set1_epi8(static_cast<char>(0xE0)));
  const __mmask64 two = two_anywhere & within;
  const __mmask64 three = three_anywhere & within;
  // Every continuation byte where a character expects one, and no other;
  // no lead byte of four bytes or of none in this step; no overlong
  // two-byte form (C0, C1), no overlong three-byte form (E0 before A0)
  // and no surrogate (ED before A0 or more).
  const __mmask64 expected = (two_anywhere << 1) | (three_anywhere << 1) | (three_anywhere << 2);
  const __mmask64 starts = ~continuation;
  const __mmask64 leads = starts & high & within;
  const __mmask64 overlong_two = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC2))) & two;
  const __mmask64 overlong_three = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xE0))) &
                                   _mm512_cmplt_epu8_mask(next, _mm512_set1_epi8(static_cast<char>(0xA0))) & three;
  const __mmask64 surrogate = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xED))) &
                              _mm512_cmpge_epu8_mask(next, _mm512_set1_epi8(static_cast<char>(0xA0))) & three;
  if (((continuation ^ expected) & checked) != 0 || leads != (two | three) ||
      (overlong_two | overlong_three | surrogate) != 0) {
    return false;
  }
  const __mmask64 kept = starts & within;
  put_utf16_half<big_endian>(_mm512_castsi512_si256(v), _mm512_castsi512_si256(next), _mm512_castsi512_si256(after),
                             static_cast<__mmask32>(two), static_cast<__mmask32>(three), static_cast<__mmask32>(kept),
                             d, o);
  put_utf16_half<big_endian>(_mm512_extracti64x4_epi64(v, 1), _mm512_extracti64x4_epi64(next, 1),
                             _mm512_extracti64x4_epi64(after, 1), static_cast<__mmask32>(two >> 32),
                             static_cast<__mmask32>(three >> 32), static_cast<__mmask32>(kept >> 32), d, o);
  return true;
}

// Goes on from `i` and `o` while 64 bytes at a time (with 2 more readable)
// are valid characters of one to three bytes, but for the last ones, which
// go on into the next step, and for a character of four bytes, which is
// taken alone (the next step begins after it); stops at the first 64 that
// are not.
template <bool big_endian>
void utf8_to_utf16_64(const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i, size_t& o) {
  constexpr uint64_t before_last_two = ~uint64_t{0} >> 2;
  while (n - i >= 66 && capacity - o >= 128) {
    const __m512i v = _mm512_loadu_si512(s + i);
    if (_mm512_movepi8_mask(v) == 0) {
      widen_ascii_64<big_endian>(v, d + o);
      i += 64;
      o += 128;
      continue;
    }
    const __m512i next = _mm512_loadu_si512(s + i + 1);
    const __m512i after = _mm512_loadu_si512(s + i + 2);
    const __mmask64 continuation = _mm512_cmpeq_epi8_mask(
        _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xC0))), _mm512_set1_epi8(static_cast<char>(0x80)));
    if (utf8_step_to_utf16<big_endian>(v, next, after, continuation, before_last_two, ~uint64_t{0}, d, o)) {
      // The characters that begin in the last two bytes go on in the next
      // step, which begins at the first of them (or past the step).
      const uint64_t later = ~continuation & ~before_last_two;
      i += later != 0 ? static_cast<size_t>(__builtin_ctzll(later)) : 64;
      continue;
    }
    // The characters before the first lead byte of four bytes, then that
    // character alone (as a surrogate pair), when both are valid.
    const __mmask64 four =
        ~continuation & _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xF8))),
                                               _mm512_set1_epi8(static_cast<char>(0xF0)));
    const auto at = static_cast<size_t>(__builtin_ctzll(four | (uint64_t{1} << 63)));
    if (at >= 62) return;
    const uint64_t before = (uint64_t{1} << at) - 1;
    if (!utf8_step_to_utf16<big_endian>(v, next, after, continuation, before, before | (before + 1), d, o)) return;
    i += at;
    uint32_t c = 0;
    if (decode_utf8(s + i, n - i, c) != 4) return;
    put_unit(d + o, 0xD800 | ((c - 0x10000) >> 10), big_endian);
    put_unit(d + o + 2, 0xDC00 | (c & 0x3FF), big_endian);
    i += 4;
    o += 4;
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
    i = latin1_to_utf8_vectors(s, source_length, d, target_capacity, o);
#endif
    i += latin1_to_utf8_blocks(s + i, source_length - i, d, target_capacity, o);
  }
#if LANES_SSSE3
  // The vector kernels stop at bytes they cannot take whole; the next 16
  // go character by character, and then the kernels again.
  if constexpr (from == LaneEncoding::utf8 && !narrow_out) {
#if LANES_AVX512
    for (;;) {
      utf8_to_utf16_64<big_endian_out>(s, source_length, d, target_capacity, i, o);
      if (source_length - i < 66 || target_capacity - o < 128) break;
      if (!convert_characters<from, to>(s, i + 16, source_length, d, target_capacity, i, o)) return {i, o};
    }
#endif
    while (utf8_to_utf16_vectors<big_endian_out>(s, source_length, d, target_capacity, i, o)) {
      if (!convert_characters<from, to>(s, i + 16, source_length, d, target_capacity, i, o)) return {i, o};
    }
  } else if constexpr (!narrow_in && to == LaneEncoding::utf8) {
    while (utf16_to_utf8_vectors<big_endian_in>(s, source_length, d, target_capacity, i, o)) {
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
          widen_ascii<big_endian_out>(s + i, d + o, min_size(source_length - i, (target_capacity - o) / 2));
      i += run;
      o += 2 * run;
    } else if constexpr (narrow_out) {
      const size_t run =
          narrow_ascii<big_endian_in>(s + i, d + o, min_size((source_length - i) / 2, target_capacity - o));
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
    case LaneEncoding::utf32be:
    case LaneEncoding::utf32le:
      return transcode_utf32(from, to, s, n, d, capacity);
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
    case LaneEncoding::utf32be:
    case LaneEncoding::utf32le:
      return transcode_utf32(from, to, s, source_length, d, target_capacity);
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
  // Two vectors at a time: the characters that start in the first are
  // checked with bit masks; a vector with a 4-byte sequence or an invalid
  // one goes to the decoder, which stops at the latter.
  while (i + 2 * vector_bytes <= length) {
    if (top_bits(vector_or(load_vector(s + i), load_vector(s + i + vector_bytes))) == 0) {
      i += 2 * vector_bytes;
      continue;
    }
    const Utf8Classes c = classify_utf8_at(s + i);
    const size_t span = checked_utf8_span(c, vector_bytes);
    if (span != 0) {
      const uint64_t high = c.high & ((uint64_t{1} << span) - 1);
      if (high != 0) {
        note(i + static_cast<size_t>(__builtin_ctzll(high)), i + 64 - static_cast<size_t>(__builtin_clzll(high)));
      }
      i += span;
      continue;
    }
    for (const size_t end = i + vector_bytes; i < end;) {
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
  // A run of a vector's length or more either ends at the first high byte
  // of a vector or goes on past its end; shorter ones are left to the loop
  // below.
  for (; shortest >= vector_bytes && i + vector_bytes <= length && !found; i += vector_bytes) {
    const uint32_t mask = top_bits(load_vector(s + i));
    if (mask != 0) {
      found = i + static_cast<size_t>(__builtin_ctz(mask)) - start >= shortest;
      if (!found) start = i + 32 - static_cast<size_t>(__builtin_clz(mask));
    } else {
      found = i + vector_bytes - start >= shortest;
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

LANES_TIER_END

// SPDX-License-Identifier: MIT
#include "kernels/code_page_kernels.h"

#include <atomic>

#include "kernels/tier_prelude.inc"

namespace LANES_NAMESPACE {

namespace {

// Stores an encoded character (see code_page_tables.h) at `d`, which has
// room for four bytes; returns its length.
LANES_INLINE size_t put_entry(Byte* d, uint32_t entry) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(d, &entry, 4);
#else
  d[0] = static_cast<Byte>(entry);
  d[1] = static_cast<Byte>(entry >> 8);
  d[2] = static_cast<Byte>(entry >> 16);
#endif
  return encoded_length(entry);
}

// Writes the character of the code point `c` from `page`, its page of the
// encoding table, at `d`, which has room for four bytes; returns its
// length, 0 for none.
LANES_INLINE size_t put_page_entry(const uint32_t* page, uint32_t c, Byte* d) {
  const size_t length = put_entry(d, page[c & 0xFF]);
  // The rare fourth byte, kept after the page's entries.
  if (length == 4) d[3] = reinterpret_cast<const Byte*>(page + 256)[c & 0xFF];
  return length;
}

// The same when it fits in `room`; 0 when not.
LANES_INLINE size_t put_page_entry_within(const uint32_t* page, uint32_t c, Byte* d, size_t room) {
  if (room >= 4) return put_page_entry(page, c, d);
  const uint32_t entry = page[c & 0xFF];
  const size_t length = encoded_length(entry);
  if (length > room) return 0;
  for (size_t k = 0; k < length; ++k) d[k] = static_cast<Byte>(entry >> (8 * k));
  return length;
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
  if (pair != no_character) {
    c = pair;
    return 2;
  }
  // A character of three or four bytes, or none.
  size_t unlearnt = 0;
  const size_t length = long_character(from, s, n, c, unlearnt);
  if (unlearnt != 0) {
    want.prefix_length = unlearnt;
    for (size_t k = 0; k < unlearnt; ++k) want.prefix |= static_cast<uint32_t>(s[k]) << (8 * k);
  }
  return length;
}

// The page of the code point `c` (at most U+10FFFF) in `to`, or null when it
// is not learnt yet (`want` then names it).
LANES_INLINE const uint32_t* code_page_of(const CodePageEncoding& to, uint32_t c, TableWant& want) {
  const uint32_t* const page = to.pages[c >> 8].load(std::memory_order_acquire);
  if (page == nullptr) want.page = static_cast<int>(c >> 8);
  return page;
}

// The encoding table's pages, the last one looked up kept at hand.
struct PageCache {
  const CodePageEncoding& table;
  uint32_t number = code_point_pages;  // none yet
  const uint32_t* page = nullptr;

  // Writes the character of `c` at `d` when it fits in `room`; returns its
  // length, or 0 (with `want` set when its page is not learnt).
  LANES_INLINE size_t put(uint32_t c, Byte* d, size_t room, TableWant& want) {
    if ((c >> 8) != number) {
      page = table.pages[c >> 8].load(std::memory_order_acquire);
      if (page == nullptr) {
        want.page = static_cast<int>(c >> 8);
        return 0;
      }
      number = c >> 8;
    }
    return put_page_entry_within(page, c, d, room);
  }
};

// The code page's single bytes to UTF-8, 16 at a time: each byte stores its
// encoded character whole and moves on by its length, with no branch per
// byte. False (nothing kept) when one of them is no single character.
LANES_INLINE bool singles_to_utf8(const CodePageDecoding& from, const Byte* s, Byte* d, size_t& o) {
  size_t out = o;
  uint32_t missing = 0;
  for (size_t k = 0; k < 16; ++k) {
    const uint32_t entry = from.single_utf8[s[k]];
    missing |= entry == 0 ? 1u : 0u;
    out += put_entry(d + out, entry);
  }
  if (missing != 0) return false;
  o = out;
  return true;
}

// The same to UTF-16, four units to a store.
template <bool big_endian>
LANES_INLINE bool singles_to_utf16(const CodePageDecoding& from, const Byte* s, Byte* d) {
  uint32_t missing = 0;
  for (size_t k = 0; k < 16; k += 4) {
    uint64_t units = 0;
    for (size_t j = 0; j < 4; ++j) {
      uint64_t unit = from.single[s[k + j]];
      missing |= unit == no_character ? 1u : 0u;
      if (big_endian) unit = ((unit & 0xFF) << 8) | (unit >> 8);
      units |= unit << (16 * j);
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(d + 2 * k, &units, 8);
#else
    for (size_t j = 0; j < 8; ++j) d[2 * k + j] = static_cast<Byte>(units >> (8 * j));
#endif
  }
  return missing == 0;
}

// Which of the 64 bytes at `s` have values that begin a two-byte character.
LANES_INLINE uint64_t lead_values(const CodePageDecoding& from, const Byte* s) {
#if LANES_SSE2
  if (from.lead_ranges != 0) {
    uint64_t bits = 0;
    for (size_t k = 0; k < 64; k += vector_bytes) {
      const Vector v = load_vector(s + k);
      Vector in = within(v, from.lead_first[0], from.lead_last[0]);
      for (unsigned r = 1; r < from.lead_ranges; ++r)
        in = vector_or(in, within(v, from.lead_first[r], from.lead_last[r]));
      bits |= static_cast<uint64_t>(top_bits(in)) << k;
    }
    return bits;
  }
#endif
  uint64_t bits = 0;
  for (size_t k = 0; k < 64; ++k) bits |= static_cast<uint64_t>(from.lead[s[k]]) << k;
  return bits;
}

// Where characters begin among 64 bytes whose first byte begins one, given
// which bytes have lead values: a byte is a trail when the character before
// it began with a lead. In each run of lead values the characters begin at
// the run's first byte and every second byte after it, and the byte after
// the run is a trail when the run's last byte begins a character. Adding a
// run's lowest bit to the run carries past its end, so `runs ^ (runs +
// starts)` marks each run with the byte after it, separately for the runs
// that begin at even and at odd positions; the trails are the bytes of
// those marks at the other parity. No branch, and no step waits on the
// character before.
LANES_INLINE uint64_t character_starts(uint64_t leads) {
  constexpr uint64_t even = 0x5555555555555555ull;
  const uint64_t run_starts = leads & ~(leads << 1);
  const uint64_t from_even = leads ^ (leads + (run_starts & even));
  const uint64_t from_odd = leads ^ (leads + (run_starts & ~even));
  return ~((from_even & ~even) | (from_odd & even));
}

#if LANES_AVX512
// With AVX-512's byte permutes, a table of 256 bytes is four registers, and
// 64 bytes are looked up in it with two permutes and a blend. The single
// bytes of a code page without pairs then go 64 at a time.

// GCC 12 takes the undefined registers that its AVX-512 intrinsics start
// from for uninitialised variables.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

struct ByteTable {
  __m512i quarters[4];
};

LANES_INLINE ByteTable byte_table(const uint8_t* table) {
  ByteTable t;
  for (int k = 0; k < 4; ++k) t.quarters[k] = _mm512_loadu_si512(table + 64 * k);
  return t;
}

// The table's entries for the 64 bytes of `v`; `high` marks those of 0x80 or more.
LANES_INLINE __m512i look_up(const ByteTable& t, __m512i v, __mmask64 high) {
  const __m512i below = _mm512_permutex2var_epi8(t.quarters[0], v, t.quarters[1]);
  const __m512i above = _mm512_permutex2var_epi8(t.quarters[2], v, t.quarters[3]);
  return _mm512_mask_blend_epi8(high, below, above);
}

// The single bytes to UTF-16, 64 at a time while each is a character.
template <bool big_endian>
void singles_to_utf16_64(const CodePageDecoding& from, const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i,
                         size_t& o) {
  const ByteTable low = byte_table(from.single_low);
  const ByteTable high = byte_table(from.single_high);
  const ByteTable length = byte_table(from.utf8_length);
  // The 128-bit lanes of the two unpacked halves, back in the order of the bytes.
  const __m512i first_order = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
  const __m512i second_order = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
  while (n - i >= 64 && capacity - o >= 128) {
    const __m512i v = _mm512_loadu_si512(s + i);
    const __mmask64 upper = _mm512_movepi8_mask(v);
    if (_mm512_testn_epi8_mask(look_up(length, v, upper), look_up(length, v, upper)) != 0) return;
    const __m512i lows = look_up(low, v, upper);
    const __m512i highs = look_up(high, v, upper);
    const __m512i first = big_endian ? highs : lows;
    const __m512i second = big_endian ? lows : highs;
    const __m512i a = _mm512_unpacklo_epi8(first, second);
    const __m512i b = _mm512_unpackhi_epi8(first, second);
    _mm512_storeu_si512(d + o, _mm512_permutex2var_epi64(a, first_order, b));
    _mm512_storeu_si512(d + o + 64, _mm512_permutex2var_epi64(a, second_order, b));
    i += 64;
    o += 128;
  }
}

// The UTF-8 of 16 of the characters: each one's three bytes in a 32-bit
// word, and the bytes it has picked out of them.
template <int quarter>
LANES_INLINE void put_utf8_quarter(__m512i first, __m512i second, __m512i third, __mmask64 two, __mmask64 three,
                                   Byte* d, size_t& o) {
  const __m512i words = _mm512_or_si512(
      _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(first, quarter)),
      _mm512_or_si512(_mm512_slli_epi32(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(second, quarter)), 8),
                      _mm512_slli_epi32(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(third, quarter)), 16)));
  const uint64_t keep = 0x1111111111111111ull | _pdep_u64((two >> (16 * quarter)) & 0xFFFF, 0x2222222222222222ull) |
                        _pdep_u64((three >> (16 * quarter)) & 0xFFFF, 0x4444444444444444ull);
  _mm512_storeu_si512(d + o, _mm512_maskz_compress_epi8(keep, words));
  o += static_cast<size_t>(_mm_popcnt_u64(keep));
}

// The single bytes to UTF-8, 64 at a time while each is a character.
void singles_to_utf8_64(const CodePageDecoding& from, const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i,
                        size_t& o) {
  const ByteTable first = byte_table(from.utf8_first);
  const ByteTable second = byte_table(from.utf8_second);
  const ByteTable third = byte_table(from.utf8_third);
  const ByteTable length = byte_table(from.utf8_length);
  while (n - i >= 64 && capacity - o >= 64 * 3 + 64) {
    const __m512i v = _mm512_loadu_si512(s + i);
    const __mmask64 upper = _mm512_movepi8_mask(v);
    const __m512i lengths = look_up(length, v, upper);
    if (_mm512_testn_epi8_mask(lengths, lengths) != 0) return;
    if (upper == 0) {
      // ASCII bytes of an ASCII-compatible code page are themselves.
      if (from.ascii_compatible) {
        _mm512_storeu_si512(d + o, v);
        i += 64;
        o += 64;
        continue;
      }
    }
    const __m512i firsts = look_up(first, v, upper);
    const __m512i seconds = look_up(second, v, upper);
    const __m512i thirds = look_up(third, v, upper);
    const __mmask64 two = _mm512_cmpge_epu8_mask(lengths, _mm512_set1_epi8(2));
    const __mmask64 three = _mm512_cmpeq_epi8_mask(lengths, _mm512_set1_epi8(3));
    put_utf8_quarter<0>(firsts, seconds, thirds, two, three, d, o);
    put_utf8_quarter<1>(firsts, seconds, thirds, two, three, d, o);
    put_utf8_quarter<2>(firsts, seconds, thirds, two, three, d, o);
    put_utf8_quarter<3>(firsts, seconds, thirds, two, three, d, o);
    i += 64;
  }
}
#pragma GCC diagnostic pop
#elif LANES_AVX2
// With AVX2, half a table (128 bytes) is 8 rows of 16, looked up by byte
// shuffles: each row less the row before (by exclusive or), shuffled by each
// byte less the row's start, and the 8 added up by exclusive or, leave for
// each byte the entry of its own row, as the rows past it shuffle in zeros
// (the byte less their start is negative). A table of 256 bytes is two
// halves; in an ASCII-compatible code page only the upper one is looked up,
// the bytes below 0x80 being themselves. The single bytes of a code page
// without pairs then go 32 at a time.

// The rows of half a table, each less the row before, in both 128-bit lanes.
struct HalfTable {
  __m256i deltas[8];
};

LANES_INLINE void half_table(const uint8_t* half, HalfTable& t) {
  __m256i before = _mm256_setzero_si256();
  for (size_t r = 0; r < 8; ++r) {
    const __m256i row = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(half + 16 * r)));
    t.deltas[r] = _mm256_xor_si256(row, before);
    before = row;
  }
}

// The entries of `t` for the bytes of `x` below 0x80; any value for the others.
LANES_INLINE __m256i look_up(const HalfTable& t, __m256i x) {
  __m256i found = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (size_t r = 0; r < 8; ++r) {
    const __m256i place = _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(16 * r)));
    found = _mm256_xor_si256(found, _mm256_shuffle_epi8(t.deltas[r], place));
  }
  return found;
}

struct ByteTable {
  HalfTable below;  // of the bytes below 0x80; not made for an ASCII-compatible code page
  HalfTable above;
};

template <bool ascii_compatible>
LANES_INLINE void byte_table(const uint8_t* table, ByteTable& t) {
  if (!ascii_compatible) half_table(table, t.below);
  half_table(table + 128, t.above);
}

// The entries of `t` for the bytes of `v`; in an ASCII-compatible code page,
// those of `ascii` for the bytes below 0x80.
template <bool ascii_compatible>
LANES_INLINE __m256i look_up(const ByteTable& t, __m256i v, __m256i ascii) {
  const __m256i above = look_up(t.above, _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(0x80))));
  return _mm256_blendv_epi8(ascii_compatible ? ascii : look_up(t.below, v), above, v);
}

// The single bytes to UTF-16, 32 at a time while each is a character.
template <bool big_endian, bool ascii_compatible>
void singles_to_utf16_32(const CodePageDecoding& from, const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i,
                         size_t& o) {
  const __m256i zero = _mm256_setzero_si256();
  ByteTable low;
  ByteTable high;
  byte_table<ascii_compatible>(from.single_low, low);
  byte_table<ascii_compatible>(from.single_high, high);
  while (n - i >= 32 && capacity - o >= 64) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i lows = look_up<ascii_compatible>(low, v, v);
    const __m256i highs = look_up<ascii_compatible>(high, v, zero);
    // No character: FFFF.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(lows, highs), _mm256_set1_epi8(-1))) != 0) return;
    const __m256i first = big_endian ? highs : lows;
    const __m256i second = big_endian ? lows : highs;
    // Unpacked in 128-bit lanes: bytes 0-7 and 16-23, then 8-15 and 24-31.
    const __m256i a = _mm256_unpacklo_epi8(first, second);
    const __m256i b = _mm256_unpackhi_epi8(first, second);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + o), _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + o + 32), _mm256_permute2x128_si256(a, b, 0x31));
    i += 32;
    o += 64;
  }
}

// The UTF-8 of 32 characters, a 32-bit word each (bytes first to last,
// lowest first) in `words` by 128-bit lanes: characters 0-3 and 16-19, 4-7
// and 20-23, 8-11 and 24-27, 12-15 and 28-31; packed with the triple table.
// `two` and `three` mark the characters of 2 bytes or more and of 3.
LANES_INLINE void put_utf8_words(const __m256i (&words)[4], uint32_t two, uint32_t three, Byte* d, size_t& o) {
  size_t out = o;  // kept here, not behind the reference (see pairs_to_utf8)
#pragma GCC unroll 8
  for (unsigned group = 0; group < 8; ++group) {
    const __m256i& w = words[group % 4];
    const unsigned index = ((two >> (4 * group)) & 0xF) | ((three >> (4 * group)) & 0xF) << 4;
    put_triples(triple_compaction, group < 4 ? _mm256_castsi256_si128(w) : _mm256_extracti128_si256(w, 1), index, d,
                out);
  }
  o = out;
}

// The UTF-8 of 32 characters of 1 or 2 bytes, as pairs of bytes in 128-bit
// lanes (characters 0-7 and 16-23 in `low`, 8-15 and 24-31 in `high`),
// those of `two` with their second byte.
LANES_INLINE void put_utf8_pairs(__m256i low, __m256i high, uint32_t two, Byte* d, size_t& o) {
  size_t out = o;  // kept here, not behind the reference (see pairs_to_utf8)
  put_pairs(pair_compaction, _mm256_castsi256_si128(low), two & 0xFF, d, out);
  put_pairs(pair_compaction, _mm256_castsi256_si128(high), (two >> 8) & 0xFF, d, out);
  put_pairs(pair_compaction, _mm256_extracti128_si256(low, 1), (two >> 16) & 0xFF, d, out);
  put_pairs(pair_compaction, _mm256_extracti128_si256(high, 1), two >> 24, d, out);
  o = out;
}

// The single bytes to UTF-8, 32 at a time while each is a character.
template <bool ascii_compatible>
void singles_to_utf8_32(const CodePageDecoding& from, const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i,
                        size_t& o) {
  const __m256i zero = _mm256_setzero_si256();
  ByteTable first;
  ByteTable second;
  ByteTable third;
  ByteTable length;
  byte_table<ascii_compatible>(from.utf8_first, first);
  byte_table<ascii_compatible>(from.utf8_second, second);
  byte_table<ascii_compatible>(from.utf8_third, third);
  if (!ascii_compatible) byte_table<ascii_compatible>(from.utf8_length, length);
  while (n - i >= 32 && capacity - o >= 32 * 3 + 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    if (ascii_compatible && _mm256_movemask_epi8(v) == 0) {
      // ASCII bytes of an ASCII-compatible code page are themselves.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + o), v);
      i += 32;
      o += 32;
      continue;
    }
    const __m256i firsts = look_up<ascii_compatible>(first, v, v);
    // No character: no length, which in an ASCII-compatible code page shows
    // in the first byte, as no character above 0x7F begins with 0 (a byte
    // that stands for U+0000 is left to the steps after this one).
    const __m256i none = ascii_compatible ? _mm256_and_si256(_mm256_cmpeq_epi8(firsts, zero), v)
                                          : _mm256_cmpeq_epi8(look_up<ascii_compatible>(length, v, zero), zero);
    if (_mm256_movemask_epi8(none) != 0) return;
    const __m256i seconds = look_up<ascii_compatible>(second, v, zero);
    const __m256i low_pairs = _mm256_unpacklo_epi8(firsts, seconds);
    const __m256i high_pairs = _mm256_unpackhi_epi8(firsts, seconds);
    // Only the characters of 3 bytes, whose first byte is E0 or more, have
    // a third; without them, pairs of bytes as from Latin-1.
    const __m256i from_e0 =
        _mm256_cmpeq_epi8(_mm256_max_epu8(firsts, _mm256_set1_epi8(static_cast<char>(0xE0))), firsts);
    if (_mm256_movemask_epi8(from_e0) == 0) {
      put_utf8_pairs(low_pairs, high_pairs,
                     ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(seconds, zero))), d, o);
      i += 32;
      continue;
    }
    const __m256i thirds = look_up<ascii_compatible>(third, v, zero);
    const __m256i low_thirds = _mm256_unpacklo_epi8(thirds, zero);
    const __m256i high_thirds = _mm256_unpackhi_epi8(thirds, zero);
    const __m256i words[4] = {
        _mm256_unpacklo_epi16(low_pairs, low_thirds), _mm256_unpackhi_epi16(low_pairs, low_thirds),
        _mm256_unpacklo_epi16(high_pairs, high_thirds), _mm256_unpackhi_epi16(high_pairs, high_thirds)};
    const auto two = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(seconds, zero)));
    const auto three = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(thirds, zero)));
    put_utf8_words(words, two, three, d, o);
    i += 32;
  }
}
#endif

// The ASCII characters into a code page in which each is one byte, but not
// itself (the EBCDIC code pages), 64 at a time: AVX-512's byte permutes
// look up 64 bytes in the 128 of the table at once; byte shuffles (SSSE3,
// AVX2) look them up in its 8 rows of 16 as the AVX2 steps above look up
// half a table; other tiers look up a byte at a time.
struct AsciiBytes {
  const uint8_t* bytes;
#if LANES_AVX512
  __m512i low;
  __m512i high;
#elif LANES_SSSE3
  Vector deltas[8];  // each row less the row before, in every 128-bit lane
#endif
};

LANES_INLINE AsciiBytes ascii_bytes_of(const CodePageEncoding& to) {
  AsciiBytes t;
  t.bytes = to.ascii_bytes;
#if LANES_AVX512
  t.low = _mm512_loadu_si512(to.ascii_bytes);
  t.high = _mm512_loadu_si512(to.ascii_bytes + 64);
#elif LANES_SSSE3
  __m128i before = _mm_setzero_si128();
  for (size_t r = 0; r < 8; ++r) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to.ascii_bytes + 16 * r));
#if LANES_AVX2
    t.deltas[r] = _mm256_broadcastsi128_si256(_mm_xor_si128(row, before));
#else
    t.deltas[r] = _mm_xor_si128(row, before);
#endif
    before = row;
  }
#endif
  return t;
}

// The 64 bytes at `s` through the table, at `d`: the ASCII ones as the
// code page has them, the others as anything. Returns which of them are
// not ASCII (bit k: byte k).
LANES_INLINE uint64_t put_ascii_bytes_64(const AsciiBytes& t, const Byte* s, Byte* d) {
#if LANES_AVX512
  const __m512i v = _mm512_loadu_si512(s);
  _mm512_storeu_si512(d, _mm512_permutex2var_epi8(t.low, v, t.high));
  return _mm512_movepi8_mask(v);
#elif LANES_SSSE3
  uint64_t high = 0;
  for (size_t k = 0; k < 64; k += vector_bytes) {
    const Vector v = load_vector(s + k);
    Vector found = all_bytes(0);
#pragma GCC unroll 8
    for (size_t r = 0; r < 8; ++r) {
      // The rows past the byte's own shuffle in zeros: the byte less
      // their start is negative.
#if LANES_AVX2
      const Vector place = _mm256_sub_epi8(v, all_bytes(static_cast<Byte>(16 * r)));
      found = _mm256_xor_si256(found, _mm256_shuffle_epi8(t.deltas[r], place));
#else
      const Vector place = _mm_sub_epi8(v, all_bytes(static_cast<Byte>(16 * r)));
      found = _mm_xor_si128(found, _mm_shuffle_epi8(t.deltas[r], place));
#endif
    }
    store_vector(d + k, found);
    high |= static_cast<uint64_t>(top_bits(v)) << k;
  }
  return high;
#else
  uint64_t high = 0;
  for (size_t k = 0; k < 64; ++k) {
    d[k] = t.bytes[s[k] & 0x7F];
    high |= static_cast<uint64_t>(s[k] >> 7) << k;
  }
  return high;
#endif
}

// The ASCII bytes at the start of the `n` at `s`, as many as fit in `room`,
// through the table at `d`; returns how many.
LANES_INLINE size_t put_ascii_run(const AsciiBytes& t, const Byte* s, size_t n, Byte* d, size_t room) {
  const size_t most = n < room ? n : room;
  size_t i = 0;
  for (; most - i >= 64; i += 64) {
    const uint64_t high = put_ascii_bytes_64(t, s + i, d + i);
    if (high != 0) return i + static_cast<size_t>(__builtin_ctzll(high));
  }
  for (; i < most && s[i] < 0x80; ++i) d[i] = t.bytes[s[i]];
  return i;
}

// Characters of one or two bytes to UTF-8, through the UTF-8 tables, with
// no branch on which: every byte has a row of pairs. Goes on from `i` and
// `o` until the lane must stop, or until an ASCII run is worth the SIMD run
// functions; returns how many characters it took.
LANES_INLINE size_t pairs_to_utf8(const CodePageDecoding& from, const Byte* s, size_t n, Byte* d, size_t capacity,
                                  size_t& i, size_t& o, TableWant& want) {
  size_t count = 0;
  // 64 bytes at a time: where the characters begin is worked out for all of
  // them first, from which bytes have lead values, so that the table
  // lookups of the characters do not wait on one another. A character that
  // begins at the last byte with a lead waits for the next 64.
  while (n - i >= 65 && capacity - o >= 64 * 3 + 4) {
    const uint64_t leads = lead_values(from, s + i);
    uint64_t starts = character_starts(leads);
    const uint64_t cut = starts & leads & (1ull << 63);
    starts ^= cut;
    const Byte* const group = s + i;
    // The output position is kept here: through the reference, every byte
    // stored might change it, and each step would wait for it in memory.
    size_t out = o;
    size_t end = cut != 0 ? 63 : 64;  // where the next group begins
    while (starts != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctzll(starts));
      starts &= starts - 1;
      const Byte b = group[at];
      const uint32_t entry = from.utf8_rows[b].load(std::memory_order_acquire)[group[at + 1]];
      if (__builtin_expect(entry != 0, 1)) {
        out += put_entry(d + out, entry);
        ++count;
        continue;
      }
      // A character of three or four bytes, taken here; the group ends
      // after it, as the characters after it may begin elsewhere. Anything
      // else stops the lane (a table not learnt yet is asked for by the
      // step that takes the character alone).
      uint32_t c = 0;
      size_t unlearnt = 0;
      const size_t length = from.lead[b] ? long_character(from, group + at, n - i - at, c, unlearnt) : 0;
      if (length == 0) {
        if (from.lead[b] && from.pairs[b].load(std::memory_order_acquire) == nullptr) want.lead = b;
        i += at;
        o = out;
        return count;
      }
      out += encode<LaneEncoding::utf8>(c, d + out, 4);
      ++count;
      end = at + length;
      break;
    }
    o = out;
    i += end;
    if (i < n && from.ascii_compatible && s[i] < 0x80 && ascii_run_ahead(s + i, n - i)) return count;
  }
  while (n - i >= 2 && capacity - o >= 4) {
    const Byte b = s[i];
    const uint32_t entry = from.utf8_rows[b].load(std::memory_order_acquire)[s[i + 1]];
    if (entry == 0) {
      if (from.lead[b] && from.pairs[b].load(std::memory_order_acquire) == nullptr) want.lead = b;
      break;
    }
    o += put_entry(d + o, entry);
    i += from.lead[b] ? 2 : 1;
    ++count;
    // Now and then, whether an ASCII run begins here.
    if ((count & 31) == 0 && i < n && from.ascii_compatible && s[i] < 0x80 && ascii_run_ahead(s + i, n - i)) break;
  }
  if (count == 0 && n - i == 1 && capacity - o >= 4 && from.single_utf8[s[i]] != 0) {
    // The last byte, a character alone.
    o += put_entry(d + o, from.single_utf8[s[i]]);
    ++i;
    ++count;
  }
  return count;
}

#if LANES_AVX2
// The single bytes to `to` in the widest steps of the tier, while each is
// a character; nothing for the other encodings.
template <LaneEncoding to>
LANES_INLINE void singles_wide(const CodePageDecoding& from, const Byte* s, size_t n, Byte* d, size_t capacity,
                               size_t& i, size_t& o) {
#if LANES_AVX512
  if constexpr (to == LaneEncoding::utf8) singles_to_utf8_64(from, s, n, d, capacity, i, o);
  if constexpr (to == LaneEncoding::utf16be) singles_to_utf16_64<true>(from, s, n, d, capacity, i, o);
  if constexpr (to == LaneEncoding::utf16le) singles_to_utf16_64<false>(from, s, n, d, capacity, i, o);
#else
  if (from.ascii_compatible) {
    if constexpr (to == LaneEncoding::utf8) singles_to_utf8_32<true>(from, s, n, d, capacity, i, o);
    if constexpr (to == LaneEncoding::utf16be) singles_to_utf16_32<true, true>(from, s, n, d, capacity, i, o);
    if constexpr (to == LaneEncoding::utf16le) singles_to_utf16_32<false, true>(from, s, n, d, capacity, i, o);
  } else {
    if constexpr (to == LaneEncoding::utf8) singles_to_utf8_32<false>(from, s, n, d, capacity, i, o);
    if constexpr (to == LaneEncoding::utf16be) singles_to_utf16_32<true, false>(from, s, n, d, capacity, i, o);
    if constexpr (to == LaneEncoding::utf16le) singles_to_utf16_32<false, false>(from, s, n, d, capacity, i, o);
  }
#endif
}
#endif

template <LaneEncoding to>
LaneProgress decode_to(const CodePageDecoding& from, const Byte* s, size_t n, Byte* d, size_t capacity,
                       TableWant& want) {
  size_t i = 0;
  size_t o = 0;
  // Where the 16-byte steps may be tried again after one failed.
  size_t retry = 0;
#if LANES_AVX2
  // Where the wide steps may be tried again after they stopped.
  size_t wide_retry = 0;
#endif
  while (i < n) {
#if LANES_AVX2
    if (!from.has_pairs && i >= wide_retry) {
      singles_wide<to>(from, s, n, d, capacity, i, o);
      wide_retry = i + 64;
      if (i == n) break;
    }
#endif
    if (from.ascii_compatible && s[i] < 0x80 && ascii_run_ahead(s + i, n - i)) {
      const LaneProgress run = transcode(LaneEncoding::ascii, to, reinterpret_cast<const char*>(s + i), n - i,
                                         reinterpret_cast<char*>(d + o), capacity - o);
      if (run.consumed == 0) break;
      i += run.consumed;
      o += run.produced;
      continue;
    }
    if (!from.has_pairs && i >= retry && n - i >= 16 && capacity - o >= 64) {
      bool whole = false;
      if (to == LaneEncoding::utf8) {
        whole = singles_to_utf8(from, s + i, d, o);
      } else if (to == LaneEncoding::utf16le || to == LaneEncoding::utf16be) {
        whole = singles_to_utf16<to == LaneEncoding::utf16be>(from, s + i, d + o);
        if (whole) o += 32;
      }
      if (whole) {
        i += 16;
        continue;
      }
      retry = i + 128;
    }
    if (to == LaneEncoding::utf8 && from.has_pairs) {
      if (pairs_to_utf8(from, s, n, d, capacity, i, o, want) != 0) continue;
      // A pair not learnt yet; else a character of three or four bytes, or
      // none, found by the step below.
      if (want.lead >= 0) break;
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

// The length of the UTF-8 character a byte begins; 0 for a continuation
// byte and for a byte that begins no valid character (C0, C1, F5 to FF).
constexpr Byte utf8_lead_length(unsigned b) {
  return b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
}

struct Utf8LeadLengths {
  Byte of[256];
};

constexpr Utf8LeadLengths make_utf8_lead_lengths() {
  Utf8LeadLengths lengths{};
  for (unsigned b = 0; b < 256; ++b) lengths.of[b] = utf8_lead_length(b);
  return lengths;
}

constexpr Utf8LeadLengths utf8_lead_lengths = make_utf8_lead_lengths();

// The least code point of each length that is no overlong form.
constexpr uint32_t utf8_least_code_point[5] = {0, 0, 0x80, 0x800, 0x10000};

// The bits of the code point that a character's second byte from the end
// (the first of three) gives, by length: four of the first byte of three,
// six of the second byte of four.
constexpr uint32_t utf8_third_bits[5] = {0, 0, 0, 0xF000, 0x3F000};

// UTF-8 to the code page of `to`, 64 bytes at a time, for text that is
// mostly not ASCII: every byte that is no continuation byte begins a
// character, so each character's length is known before its bytes are
// read, and its code point comes from one unaligned word with no branch on
// that length. A character is valid when its first byte declares that
// length and its code point is no overlong form and no surrogate; the lane
// stops before any other, and before a supplementary one. The character
// that begins last among the 64 waits for the next step. `s` holds at
// least 68 bytes and `d` room for 64 * 3 + 4. Goes on from `i` and `o`;
// false where the lane must stop (`i` at the character it stops before).
LANES_INLINE bool utf8_character_to_code_page(const CodePageEncoding& to, const Byte* s, size_t length, Byte* d,
                                              size_t& o, TableWant& want) {
  uint32_t word;
  std::memcpy(&word, s, 4);
  // The character's bytes, first byte highest, in the low bits.
  // (A run of continuation bytes makes a longer one, which is invalid.)
  const size_t shown = length < 4 ? length : 4;
  const uint32_t bytes = __builtin_bswap32(word) >> (32 - 8 * shown);
  // The payload bits of each byte: bit 6 of a continuation byte is 0, and
  // an ASCII byte alone keeps all of its seven.
  const uint32_t c =
      (bytes & 0x7F) | ((bytes >> 2) & 0xFC0) | ((bytes >> 4) & utf8_third_bits[shown]) | ((bytes >> 6) & 0x1C0000);
  // A surrogate has no entry in any page.
  if ((utf8_lead_lengths.of[s[0]] != length) | (c < utf8_least_code_point[shown]) | (c > 0x10FFFF)) return false;
  const uint32_t* const page = code_page_of(to, c, want);
  if (page == nullptr) return false;
  const size_t out = put_page_entry(page, c, d + o);
  o += out;
  return out != 0;
}

LANES_INLINE bool utf8_group_to_code_page(const CodePageEncoding& to, const Byte* s, uint64_t continuation, Byte* d,
                                          size_t& i, size_t& o, TableWant& want) {
  const uint64_t starts = ~continuation;
  uint64_t later = starts & (starts - 1);  // every start after the first, at 0
  size_t at = 0;
  size_t out = o;  // kept here, not behind the reference (see pairs_to_utf8)
  bool stopped = false;
  while (later != 0) {
    const auto next = static_cast<size_t>(__builtin_ctzll(later));
    later &= later - 1;
    if (!utf8_character_to_code_page(to, s + at, next - at, d, out, want)) {
      stopped = true;
      break;
    }
    at = next;
  }
  o = out;
  i += at;
  return !stopped && at != 0;
}

// The same for a code page in which every ASCII character is one byte, for
// text with fewer multi-byte characters: the ASCII bytes between them are
// copied from `ascii`, the group's bytes with the ASCII ones as the code
// page has them (`s` itself in an ASCII-compatible one; `vector_bytes`
// past the group may be read), and the steps go from one multi-byte
// character to the next. The lane stops at the group's first ASCII byte
// followed by a continuation byte, or at a continuation byte at its start;
// the step then goes character by character, as above, and stops there.
// `s` holds at least 128 bytes and `d` room for 64 * 4 + `vector_bytes`.
LANES_INLINE bool utf8_group_with_ascii_to_code_page(const CodePageEncoding& to, const Byte* s, const Byte* ascii,
                                                     uint64_t high, uint64_t continuation, Byte* d, size_t& i,
                                                     size_t& o, TableWant& want) {
  const uint64_t starts = ~continuation;
  if ((continuation & 1) != 0 || (continuation & ((starts & ~high) << 1)) != 0) {
    return utf8_group_to_code_page(to, s, continuation, d, i, o, want);
  }
  // The group ends before its last character when that one may go on
  // past it.
  const auto last = static_cast<size_t>(63 - __builtin_clzll(starts));
  const size_t end = ((high >> last) & 1) != 0 ? last : 64;
  uint64_t multi = starts & high & (end == 64 ? ~uint64_t{0} : (uint64_t{1} << end) - 1);
  size_t at = 0;   // the bytes before this are converted
  size_t out = o;  // kept here, not behind the reference (see pairs_to_utf8)
  while (multi != 0) {
    const auto first = static_cast<size_t>(__builtin_ctzll(multi));
    multi &= multi - 1;
    copy_with_overrun(ascii + at, first - at, d + out);
    out += first - at;
    at = first;
    const auto next = static_cast<size_t>(__builtin_ctzll(starts & (~uint64_t{0} << (first + 1))));
    if (!utf8_character_to_code_page(to, s + first, next - first, d, out, want)) {
      o = out;
      i += at;
      return false;
    }
    at = next;
  }
  copy_with_overrun(ascii + at, end - at, d + out);
  o = out + (end - at);
  i += end;
  return end != 0;
}

// UTF-8 text of mostly multi-byte characters to the code page of `to` in
// two passes of up to 2 KiB: the UTF-8 kernel of lane_kernels.h decodes it to
// UTF-16 (exactly the valid prefix), and each character (a unit, or a pair
// of surrogates) is then looked up with no decoding left to do. A character
// the table lacks stops the lane there, at its first byte. Goes on from `i`
// and `o` (with room for four bytes a unit, and four to spare); false where
// the lane must stop.
LANES_INLINE bool utf8_through_units_to_code_page(const CodePageEncoding& to, const Byte* s, size_t n, Byte* d,
                                                  size_t& i, size_t& o, TableWant& want) {
  constexpr size_t most = 2048;
  uint16_t units[most];
  const LaneProgress decoded =
      transcode(LaneEncoding::utf8, LaneEncoding::utf16le, reinterpret_cast<const char*>(s + i),
                n - i < most ? n - i : most, reinterpret_cast<char*>(units), sizeof units);
  const size_t count = decoded.produced / 2;
  // Little-endian units, whatever the machine's order.
  const auto unit = [&units](size_t k) {
    const auto* const bytes = reinterpret_cast<const Byte*>(units + k);
    return bytes[0] | static_cast<uint32_t>(bytes[1]) << 8;
  };
  size_t out = o;
  size_t k = 0;
  size_t pairs = 0;  // characters of two units among the first k units
  while (k < count) {
    const uint32_t c = unit(k);
    const uint32_t* const page = code_page_of(to, c, want);
    if (page == nullptr) break;
    const uint32_t entry = page[c & 0xFF];
    if (__builtin_expect(encoded_length(entry) - 1 < 3, 1)) {
      // One to three bytes: nearly every character.
      out += put_entry(d + out, entry);
      ++k;
      continue;
    }
    if (encoded_length(entry) == 4) {
      out += put_page_entry(page, c, d + out);
      ++k;
      continue;
    }
    // A surrogate, which has no entry: the first of a pair (the decoded
    // text is valid), or the last unit, whose pair was cut.
    if ((c & 0xFC00) != 0xD800 || k + 1 == count) break;
    const uint32_t supplementary = 0x10000 + ((c - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
    const uint32_t* const its_page = code_page_of(to, supplementary, want);
    if (its_page == nullptr) break;
    const size_t length = put_page_entry(its_page, supplementary, d + out);
    if (length == 0) break;
    out += length;
    k += 2;
    ++pairs;
  }
  o = out;
  if (k == count) {
    i += decoded.consumed;
    return decoded.consumed != 0;
  }
  // Where the character that stopped the lane began: past the characters
  // before it.
  for (size_t taken = 0; taken < k - pairs; ++taken) i += utf8_lead_lengths.of[s[i]];
  return false;
}

// The ASCII bytes from `s` + `i` (where one is), into a code page in which
// each is one byte: as they are into an ASCII-compatible one, else through
// `t`. Goes on from `i` and `o`; false when there is no room.
template <LaneEncoding from>
LANES_INLINE bool put_ascii(const CodePageEncoding& to, const AsciiBytes& t, const Byte* s, size_t n, Byte* d,
                            size_t capacity, size_t& i, size_t& o) {
  if (!to.ascii_compatible) {
    const size_t run = put_ascii_run(t, s + i, n - i, d + o, capacity - o);
    i += run;
    o += run;
    return run != 0;
  }
  if (n - i >= vector_bytes && capacity - o >= vector_bytes) {
    // The ASCII bytes before the next other one, a vector at a time; a
    // long run goes to the SIMD run functions.
    const uint32_t high = high_bytes(s + i);
    const size_t ascii = high == 0 ? vector_bytes : static_cast<size_t>(__builtin_ctz(high));
    if (high == 0 && ascii_run_ahead(s + i + vector_bytes, n - i - vector_bytes)) {
      const LaneProgress run = transcode(from, LaneEncoding::ascii, reinterpret_cast<const char*>(s + i), n - i,
                                         reinterpret_cast<char*>(d + o), capacity - o);
      i += run.consumed;
      o += run.produced;
      return true;
    }
    std::memcpy(d + o, s + i, vector_bytes);
    i += ascii;
    o += ascii;
    return true;
  }
  if (o == capacity) return false;
  d[o++] = s[i++];
  return true;
}

template <LaneEncoding from>
LaneProgress encode_from(const CodePageEncoding& to, const Byte* s, size_t n, Byte* d, size_t capacity,
                         TableWant& want) {
  constexpr bool bytewise = from == LaneEncoding::utf8 || from == LaneEncoding::latin1 || from == LaneEncoding::ascii;
  const bool single_ascii = to.ascii_compatible || to.ascii_single_bytes;
  const AsciiBytes ascii_bytes = ascii_bytes_of(to);
  size_t i = 0;
  size_t o = 0;
  size_t retry = 0;       // where 64-byte steps may be tried again, after text that did not repay them
  bool grouping = false;  // the last step was one
  while (i < n) {
    if constexpr (from == LaneEncoding::utf8) {
      // Where a multi-byte character begins, the 64 bytes from it choose
      // the way: with a third or more of their characters multi-byte, two
      // passes through UTF-16 (or, short of room, 64 bytes at a time); with
      // fewer, into a code page of single-byte ASCII, 64 bytes at a time
      // with the ASCII between them copied; else the per-character steps
      // below.
      if (s[i] >= 0x80 && i >= retry && n - i >= 68 && capacity - o >= 64 * 3 + 4) {
        uint64_t high;
        uint64_t continuation;
        utf8_byte_kinds(s + i, high, continuation);
        const uint64_t starts = ~continuation;
        const bool dense = grouping || 3 * __builtin_popcountll(starts & high) >= __builtin_popcountll(starts);
        if (!dense && single_ascii && n - i >= 128 && capacity - o >= 64 * 4 + vector_bytes) {
          Byte translated[64 + vector_bytes] = {};
          if (!to.ascii_compatible) put_ascii_bytes_64(ascii_bytes, s + i, translated);
          const Byte* const ascii = to.ascii_compatible ? s + i : translated;
          if (!utf8_group_with_ascii_to_code_page(to, s + i, ascii, high, continuation, d, i, o, want)) break;
          continue;
        }
        if (dense && capacity - o >= 4 * 2048 + 4) {
          if (!utf8_through_units_to_code_page(to, s, n, d, i, o, want)) break;
          grouping = true;
          continue;
        }
        if (dense) {
          if (!utf8_group_to_code_page(to, s + i, continuation, d, i, o, want)) break;
          grouping = true;
          continue;
        }
        retry = i + 512;
      }
    }
    grouping = false;
    if (bytewise && single_ascii && s[i] < 0x80) {
      if (!put_ascii<from>(to, ascii_bytes, s, n, d, capacity, i, o)) break;
      continue;
    }
    uint32_t c;
    const size_t in = decode<from>(s + i, n - i, c);
    if (in == 0) break;
    // Every page is looked up afresh: in CJK text the page changes from
    // one character to the next.
    const uint32_t* const page = code_page_of(to, c, want);
    if (page == nullptr) break;
    const size_t out = put_page_entry_within(page, c, d + o, capacity - o);
    if (out == 0) break;
    i += in;
    o += out;
  }
  return LaneProgress{i, o};
}

// The bytes at `s` that are ASCII characters alone in the code page of
// `from`, as many as fit in `room`, into the code page of `to`, in which
// every ASCII character is one byte; returns how many.
LANES_INLINE size_t put_ascii_characters(const CodePageDecoding& from, const CodePageEncoding& to, const Byte* s,
                                         size_t n, Byte* d, size_t room) {
  const size_t most = n < room ? n : room;
  size_t i = 0;
  for (; i < most; ++i) {
    const uint16_t c = from.single[s[i]];
    if (c >= 0x80) break;
    d[i] = to.ascii_bytes[c];
  }
  return i;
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
    case LaneEncoding::utf32be:
      return decode_to<LaneEncoding::utf32be>(from, s, source_length, d, target_capacity, want);
    case LaneEncoding::utf32le:
      return decode_to<LaneEncoding::utf32le>(from, s, source_length, d, target_capacity, want);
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
    case LaneEncoding::utf32be:
      return encode_from<LaneEncoding::utf32be>(to, s, source_length, d, target_capacity, want);
    case LaneEncoding::utf32le:
      return encode_from<LaneEncoding::utf32le>(to, s, source_length, d, target_capacity, want);
  }
  return LaneProgress{0, 0};
}

LaneProgress recode_code_page(const CodePageDecoding& from, const CodePageEncoding& to, const char* source,
                              size_t source_length, char* target, size_t target_capacity, TableWant& want) {
  const auto* s = reinterpret_cast<const Byte*>(source);
  auto* d = reinterpret_cast<Byte*>(target);
  const bool ascii_both = from.ascii_compatible && to.ascii_compatible;
  // ASCII into a code page in which each character is another single byte.
  const bool ascii_mapped = from.ascii_compatible && !to.ascii_compatible && to.ascii_single_bytes;
  const AsciiBytes ascii_bytes = ascii_bytes_of(to);
  PageCache pages{to};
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
    if (ascii_mapped && s[i] < 0x80 && ascii_run_ahead(s + i, source_length - i)) {
      const size_t run = put_ascii_run(ascii_bytes, s + i, source_length - i, d + o, target_capacity - o);
      if (run == 0) break;
      i += run;
      o += run;
      continue;
    }
    if (to.ascii_single_bytes && from.single[s[i]] < 0x80) {
      // The ASCII characters of any other code page (one EBCDIC page to
      // another, or to an ASCII-compatible one), a byte at a time.
      const size_t run = put_ascii_characters(from, to, s + i, source_length - i, d + o, target_capacity - o);
      if (run == 0) break;
      i += run;
      o += run;
      continue;
    }
    uint32_t c;
    const size_t in = table_decode(from, s + i, source_length - i, c, want);
    if (in == 0) break;
    const size_t out = pages.put(c, d + o, target_capacity - o, want);
    if (out == 0) break;
    i += in;
    o += out;
  }
  return LaneProgress{i, o};
}

}  // namespace LANES_NAMESPACE

LANES_TIER_END

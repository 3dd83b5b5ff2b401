// SPDX-License-Identifier: MIT
#include "kernels/shift_kernels.h"

#include <atomic>

#include "kernels/tier_prelude.inc"

namespace LANES_NAMESPACE {

namespace {

// Stores an encoded character (code_page_table.h) at `d`, which has room
// for four bytes; returns its length.
LANES_INLINE size_t put_utf8_entry(Byte* d, uint32_t entry) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(d, &entry, 4);
#else
  d[0] = static_cast<Byte>(entry);
  d[1] = static_cast<Byte>(entry >> 8);
  d[2] = static_cast<Byte>(entry >> 16);
#endif
  return encoded_length(entry);
}

// One character of `table` at `s` + `i` in `to` at `d` + `o`, moving both
// on; false where the lane must stop: a byte or pair that is no character
// (a shift byte among them), a lead byte whose pairs are not learnt (named
// in `want`), or a full target.
template <LaneEncoding to>
LANES_INLINE bool table_character(const CodePageDecoding& table, const Byte* s, size_t n, Byte* d, size_t capacity,
                                  size_t& i, size_t& o, TableWant& want) {
  const Byte b = s[i];
  uint32_t c = table.single[b];
  size_t length = 1;
  if (c == no_character) {
    if (!table.lead[b] || n - i < 2) return false;
    const uint16_t* const pairs = table.pairs[b].load(std::memory_order_acquire);
    if (pairs == nullptr) {
      want.lead = b;
      return false;
    }
    c = pairs[s[i + 1]];
    if (c == no_character) return false;
    length = 2;
  }
  const size_t written = encode<to>(c, d + o, capacity - o);
  if (written == 0) return false;
  i += length;
  o += written;
  return true;
}

// The pairs of a two-byte state that has no single-byte characters, from
// `i` and `o` on, while there is room for four bytes: a pair the table
// lacks (a shift byte among its first bytes, or a pair not learnt) stops
// them. UTF-8 and UTF-16 only.
template <LaneEncoding to>
LANES_INLINE void pairs_run(const CodePageDecoding& table, const Byte* s, size_t n, Byte* d, size_t capacity, size_t& i,
                            size_t& o) {
  size_t in = i;
  size_t out = o;  // kept here: through the reference, every store might change it
  while (n - in >= 2 && capacity - out >= 4) {
    if constexpr (to == LaneEncoding::utf8) {
      const uint32_t entry = table.utf8_rows[s[in]].load(std::memory_order_acquire)[s[in + 1]];
      if (entry == 0) break;
      out += put_utf8_entry(d + out, entry);
    } else {
      const uint16_t* const pairs = table.pairs[s[in]].load(std::memory_order_acquire);
      if (pairs == nullptr || pairs[s[in + 1]] == no_character) break;
      put_unit(d + out, pairs[s[in + 1]], to == LaneEncoding::utf16be);
      out += 2;
    }
    in += 2;
  }
  i = in;
  o = out;
}

// The single bytes of a state without lead bytes, the same way.
template <LaneEncoding to>
LANES_INLINE void singles_run(const CodePageDecoding& table, const Byte* s, size_t n, Byte* d, size_t capacity,
                              size_t& i, size_t& o) {
  size_t in = i;
  size_t out = o;
  while (in < n && capacity - out >= 4) {
    if constexpr (to == LaneEncoding::utf8) {
      const uint32_t entry = table.single_utf8[s[in]];
      if (entry == 0) break;
      out += put_utf8_entry(d + out, entry);
    } else {
      const uint16_t c = table.single[s[in]];
      if (c == no_character) break;
      put_unit(d + out, c, to == LaneEncoding::utf16be);
      out += 2;
    }
    ++in;
  }
  i = in;
  o = out;
}

template <LaneEncoding to>
LaneProgress decode_shifting_to(const ShiftingDecoding& from, const Byte* s, size_t n, Byte* d, size_t capacity,
                                ShiftState& state, TableWant& want) {
  constexpr bool runs = to == LaneEncoding::utf8 || to == LaneEncoding::utf16le || to == LaneEncoding::utf16be;
  size_t i = 0;
  size_t o = 0;
  bool double_byte = state.double_byte;
  while (i < n) {
    const CodePageDecoding& table = double_byte ? *from.double_state : *from.single_state;
    if constexpr (runs) {
      if (double_byte && from.pairs_only) {
        pairs_run<to>(table, s, n, d, capacity, i, o);
      } else if (!double_byte && !from.single_state->has_pairs) {
        singles_run<to>(table, s, n, d, capacity, i, o);
      }
      if (i == n) break;
    }
    const Byte b = s[i];
    if (b == shift_out_byte || b == shift_in_byte) {
      double_byte = b == shift_out_byte;
      ++i;
      state.shifted = true;
      state.shift_end = i;
      continue;
    }
    if (!table_character<to>(table, s, n, d, capacity, i, o, want)) break;
  }
  state.double_byte = double_byte;
  return LaneProgress{i, o};
}

// Notes in `state` the shift byte written at `d` before the character `c`
// of `entry` (its bytes after the shift byte).
LANES_INLINE void note_shift(ShiftState& state, const Byte* d, uint32_t c, uint32_t entry) {
  const size_t length = encoded_length(entry);
  state.shifted = true;
  state.shifted_character = c;
  state.shifted_bytes[0] = d[0];
  for (size_t k = 0; k < length; ++k) state.shifted_bytes[1 + k] = static_cast<uint8_t>(entry >> (8 * k));
  state.shifted_length = static_cast<uint8_t>(1 + length);
}

template <LaneEncoding from>
LaneProgress encode_shifting_from(const CodePageEncoding& to, const Byte* s, size_t n, Byte* d, size_t capacity,
                                  ShiftState& state, TableWant& want) {
  size_t i = 0;
  size_t o = 0;
  bool double_byte = state.double_byte;
  while (i < n) {
    uint32_t c;
    const size_t in = decode<from>(s + i, n - i, c);
    if (in == 0 || c > 0xFFFF) break;
    // In CJK text the page changes from one character to the next.
    const uint32_t* const page = to.pages[c >> 8].load(std::memory_order_acquire);
    if (page == nullptr) {
      want.page = static_cast<int>(c >> 8);
      break;
    }
    const uint32_t entry = page[c & 0xFF];
    const size_t length = encoded_length(entry);
    if (length == 0 || length > 2) break;
    const bool wide = length == 2;
    if (wide != double_byte) {
      if (capacity - o < 1 + length) break;
      d[o] = wide ? shift_out_byte : shift_in_byte;
      note_shift(state, d + o, c, entry);
      double_byte = wide;
      ++o;
    } else if (capacity - o < length) {
      break;
    }
    d[o] = static_cast<Byte>(entry);
    if (wide) d[o + 1] = static_cast<Byte>(entry >> 8);
    o += length;
    i += in;
  }
  state.double_byte = double_byte;
  return LaneProgress{i, o};
}

}  // namespace

LaneProgress decode_shifting(const ShiftingDecoding& from, LaneEncoding to, const char* source, size_t source_length,
                             char* target, size_t target_capacity, ShiftState& state, TableWant& want) {
  const auto* s = reinterpret_cast<const Byte*>(source);
  auto* d = reinterpret_cast<Byte*>(target);
  switch (to) {
    case LaneEncoding::utf8:
      return decode_shifting_to<LaneEncoding::utf8>(from, s, source_length, d, target_capacity, state, want);
    case LaneEncoding::utf16be:
      return decode_shifting_to<LaneEncoding::utf16be>(from, s, source_length, d, target_capacity, state, want);
    case LaneEncoding::utf16le:
      return decode_shifting_to<LaneEncoding::utf16le>(from, s, source_length, d, target_capacity, state, want);
    case LaneEncoding::latin1:
      return decode_shifting_to<LaneEncoding::latin1>(from, s, source_length, d, target_capacity, state, want);
    case LaneEncoding::ascii:
      return decode_shifting_to<LaneEncoding::ascii>(from, s, source_length, d, target_capacity, state, want);
    case LaneEncoding::utf32be:
      return decode_shifting_to<LaneEncoding::utf32be>(from, s, source_length, d, target_capacity, state, want);
    case LaneEncoding::utf32le:
      return decode_shifting_to<LaneEncoding::utf32le>(from, s, source_length, d, target_capacity, state, want);
  }
  return LaneProgress{0, 0};
}

LaneProgress encode_shifting(LaneEncoding from, const CodePageEncoding& to, const char* source, size_t source_length,
                             char* target, size_t target_capacity, ShiftState& state, TableWant& want) {
  const auto* s = reinterpret_cast<const Byte*>(source);
  auto* d = reinterpret_cast<Byte*>(target);
  switch (from) {
    case LaneEncoding::utf8:
      return encode_shifting_from<LaneEncoding::utf8>(to, s, source_length, d, target_capacity, state, want);
    case LaneEncoding::utf16be:
      return encode_shifting_from<LaneEncoding::utf16be>(to, s, source_length, d, target_capacity, state, want);
    case LaneEncoding::utf16le:
      return encode_shifting_from<LaneEncoding::utf16le>(to, s, source_length, d, target_capacity, state, want);
    case LaneEncoding::latin1:
      return encode_shifting_from<LaneEncoding::latin1>(to, s, source_length, d, target_capacity, state, want);
    case LaneEncoding::ascii:
      return encode_shifting_from<LaneEncoding::ascii>(to, s, source_length, d, target_capacity, state, want);
    case LaneEncoding::utf32be:
      return encode_shifting_from<LaneEncoding::utf32be>(to, s, source_length, d, target_capacity, state, want);
    case LaneEncoding::utf32le:
      return encode_shifting_from<LaneEncoding::utf32le>(to, s, source_length, d, target_capacity, state, want);
  }
  return LaneProgress{0, 0};
}

}  // namespace LANES_NAMESPACE

LANES_TIER_END

// SPDX-License-Identifier: MIT
#include "kernels/iso2022_kernels.h"

#include <atomic>
#include <cstring>

namespace {

using Byte = unsigned char;

#define LANES_PAIRS_INLINE inline __attribute__((always_inline))

constexpr uint64_t ones = 0x0101010101010101ull;
constexpr uint64_t highs = 0x8080808080808080ull;

// Whether one of the eight bytes of `w` is zero.
constexpr bool has_zero_byte(uint64_t w) { return ((w - ones) & ~w & highs) != 0; }

// Whether the eight bytes of `w` are ASCII characters of the ASCII set:
// below 0x80 and none of ESC, SO and SI.
LANES_PAIRS_INLINE bool plain_ascii(uint64_t w) {
  return (w & highs) == 0 && !has_zero_byte(w ^ (0x1Bu * ones)) && !has_zero_byte((w & ~ones) ^ (0x0Eu * ones));
}

template <LaneEncoding to>
size_t put_unit(Byte* d, uint32_t c, uint32_t utf8_entry) {
  if constexpr (to == LaneEncoding::utf8) {
    std::memcpy(d, &utf8_entry, 4);
    return encoded_length(utf8_entry);
  } else if constexpr (to == LaneEncoding::utf16le) {
    d[0] = static_cast<Byte>(c);
    d[1] = static_cast<Byte>(c >> 8);
    return 2;
  } else {
    d[0] = static_cast<Byte>(c >> 8);
    d[1] = static_cast<Byte>(c);
    return 2;
  }
}

// Eight ASCII bytes at `d`, as `to` has them.
template <LaneEncoding to>
size_t put_ascii8(Byte* d, const Byte* s) {
  if constexpr (to == LaneEncoding::utf8) {
    std::memcpy(d, s, 8);
    return 8;
  } else {
    for (int k = 0; k < 8; ++k) {
      d[2 * k + (to == LaneEncoding::utf16be ? 1 : 0)] = s[k];
      d[2 * k + (to == LaneEncoding::utf16be ? 0 : 1)] = 0;
    }
    return 16;
  }
}

// The escape sequence at `s` (n bytes left, ESC first), or null.
LANES_PAIRS_INLINE const Iso2022Escape* escape_at(const Iso2022Sets& sets, const Byte* s, size_t n) {
  if (n >= 4) {
    uint32_t w;
    std::memcpy(&w, s, 4);
    for (unsigned k = 0; k < sets.escape_count; ++k) {
      const Iso2022Escape& e = sets.escapes[k];
      const uint32_t mask = e.length == 4 ? 0xFFFFFFFFu : 0xFFFFFFu;
      if ((w & mask) == e.word) return &e;
    }
    return nullptr;
  }
  for (unsigned k = 0; k < sets.escape_count; ++k) {
    const Iso2022Escape& e = sets.escapes[k];
    if (e.length <= n && std::memcmp(e.bytes, s, e.length) == 0) return &e;
  }
  return nullptr;
}

// The pairs of `table` from `s` + i while they are in it, to UTF-8: bytes
// that begin no pair have rows of zeros.
LANES_PAIRS_INLINE void pairs_to_utf8(const CodePageDecoding& table, const Byte* s, size_t n, Byte* d, size_t capacity,
                                      size_t& i, size_t& o) {
  const Byte* p = s + i;
  const Byte* const last = s + n - 1;
  Byte* q = d + o;
  Byte* const room = d + capacity - 4;
  while (p < last && q <= room) {
    const uint32_t entry = table.utf8_rows[p[0]].load(std::memory_order_acquire)[p[1]];
    if (entry == 0) break;
    std::memcpy(q, &entry, 4);
    q += encoded_length(entry);
    p += 2;
  }
  i = static_cast<size_t>(p - s);
  o = static_cast<size_t>(q - d);
}

// The same to UTF-16.
template <LaneEncoding to>
LANES_PAIRS_INLINE void pairs_to_utf16(const CodePageDecoding& table, const Byte* s, size_t n, Byte* d, size_t capacity,
                                       size_t& i, size_t& o) {
  while (n - i >= 2 && capacity - o >= 4) {
    const uint16_t* const row = table.pairs[s[i]].load(std::memory_order_acquire);
    if (row == nullptr || row[s[i + 1]] == no_character) return;
    o += put_unit<to>(d + o, row[s[i + 1]], 0);
    i += 2;
  }
}

// The single bytes of `table` from `s` + i while they are in it; eight at
// a time after eight when `ascii` (the ASCII set).
template <LaneEncoding to>
LANES_PAIRS_INLINE void singles(const CodePageDecoding& table, bool ascii, const Byte* s, size_t n, Byte* d,
                                size_t capacity, size_t& i, size_t& o) {
  unsigned count = 0;
  while (i < n && capacity - o >= 4) {
    const Byte b = s[i];
    const uint16_t single = table.single[b];
    if (single == no_character) return;
    o += put_unit<to>(d + o, single, table.single_utf8[b]);
    ++i;
    if (++count == 8 && ascii) {
      while (n - i >= 8 && capacity - o >= 16) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if (!plain_ascii(w)) break;
        o += put_ascii8<to>(d + o, s + i);
        i += 8;
      }
    }
  }
}

template <LaneEncoding to>
LaneProgress decode_to(const Iso2022Sets& sets, Iso2022State& state, const Byte* s, size_t n, Byte* d, size_t capacity,
                       Iso2022Want& want) {
  if (state.set >= iso2022_set_limit || sets.tables[state.set] == nullptr) return LaneProgress{0, 0};
  size_t i = 0;
  size_t o = 0;
  uint8_t set = state.set;
  bool empty = state.empty;
  const CodePageDecoding* table = sets.tables[set];
  // The place after the last character, where the kernel ends.
  size_t done_i = 0;
  size_t done_o = 0;
  uint8_t done_set = set;
  while (i < n) {
    const Byte b = s[i];
    if (b == 0x1B) {
      const Iso2022Escape* e = escape_at(sets, s + i, n - i);
      if (e == nullptr || (empty && sets.empty_segment_fails) || sets.tables[e->set] == nullptr) break;
      set = e->set;
      table = sets.tables[set];
      empty = true;
      i += e->length;
      continue;
    }
    if (b == 0x0E || b == 0x0F) {
      const uint8_t next = b == 0x0E ? sets.after_shift_out : sets.after_shift_in;
      if (next == iso2022_no_set || empty || sets.tables[next] == nullptr) break;
      set = next;
      table = sets.tables[set];
      empty = true;
      ++i;
      continue;
    }
    if (capacity - o < 16) break;
    const size_t before = i;
    if (!table->has_pairs) {
      singles<to>(*table, set == sets.ascii_set, s, n, d, capacity, i, o);
    } else if constexpr (to == LaneEncoding::utf8) {
      pairs_to_utf8(*table, s, n, d, capacity, i, o);
    } else {
      pairs_to_utf16<to>(*table, s, n, d, capacity, i, o);
    }
    if (i == before) {
      if (b == '\n' || b == '\r') {
        // A character, after which the set in use may be another.
        const uint8_t next = b == '\n' ? sets.after_line_feed[set] : sets.after_carriage_return[set];
        if (next == iso2022_no_set || sets.tables[next] == nullptr) break;
        o += put_unit<to>(d + o, b, (1u << 24) | b);
        ++i;
        set = next;
        table = sets.tables[set];
      } else {
        if (table->lead[b] && n - i >= 2 && table->pairs[b].load(std::memory_order_acquire) == nullptr) {
          want.set = set;
          want.lead = b;
        }
        break;
      }
    }
    empty = false;
    done_i = i;
    done_o = o;
    done_set = set;
  }
  if (done_i == 0) return LaneProgress{0, 0};
  state.set = done_set;
  state.empty = false;
  return LaneProgress{done_i, done_o};
}

}  // namespace

LaneProgress decode_iso2022(const Iso2022Sets& sets, LaneEncoding to, Iso2022State& state, const char* source,
                            size_t source_length, char* target, size_t target_capacity, Iso2022Want& want) {
  const auto* s = reinterpret_cast<const Byte*>(source);
  auto* d = reinterpret_cast<Byte*>(target);
  switch (to) {
    case LaneEncoding::utf8:
      return decode_to<LaneEncoding::utf8>(sets, state, s, source_length, d, target_capacity, want);
    case LaneEncoding::utf16le:
      return decode_to<LaneEncoding::utf16le>(sets, state, s, source_length, d, target_capacity, want);
    case LaneEncoding::utf16be:
      return decode_to<LaneEncoding::utf16be>(sets, state, s, source_length, d, target_capacity, want);
    default:
      return LaneProgress{0, 0};
  }
}

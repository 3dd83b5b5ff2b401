// SPDX-License-Identifier: MIT
#include "kernels/iso2022_kernels.h"

#include <atomic>
#include <cstring>

namespace {

using Byte = unsigned char;

constexpr uint64_t ones = 0x0101010101010101ull;
constexpr uint64_t highs = 0x8080808080808080ull;

// Whether one of the eight bytes of `w` is zero.
constexpr bool has_zero_byte(uint64_t w) { return ((w - ones) & ~w & highs) != 0; }

// Whether the eight bytes of `w` are ASCII characters of the ASCII set:
// below 0x80 and none of ESC, SO and SI.
bool plain_ascii(uint64_t w) {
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
const Iso2022Escape* escape_at(const Iso2022Sets& sets, const Byte* s, size_t n) {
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

// The decoding loop, with the place after the last character kept.
struct Decoding {
  const Iso2022Sets& sets;
  const Byte* s;
  size_t n;
  Byte* d;
  size_t capacity;
  size_t i;
  size_t o;
  uint8_t set;
  bool empty;
  size_t done_i;
  size_t done_o;
  uint8_t done_set;

  void character_done() {
    empty = false;
    done_i = i;
    done_o = o;
    done_set = set;
  }

  // An escape sequence at i; false where the kernel stops.
  bool escape() {
    const Iso2022Escape* e = escape_at(sets, s + i, n - i);
    if (e == nullptr || (empty && sets.empty_segment_fails) || sets.tables[e->set] == nullptr) return false;
    set = e->set;
    empty = true;
    i += e->length;
    return true;
  }

  // A LF or CR at i; false where the kernel stops.
  template <LaneEncoding to>
  bool line_end(Byte b) {
    const uint8_t next = b == '\n' ? sets.after_line_feed[set] : sets.after_carriage_return[set];
    if (next == iso2022_no_set || sets.tables[next] == nullptr) return false;
    o += put_unit<to>(d + o, b, (1u << 24) | b);
    ++i;
    set = next;
    character_done();
    return true;
  }

  // The pairs of the set in use from i, while they are in its table.
  template <LaneEncoding to>
  void pairs(const CodePageDecoding& table) {
    while (n - i >= 2 && capacity - o >= 4) {
      const Byte b = s[i];
      const Byte trail = s[i + 1];
      if constexpr (to == LaneEncoding::utf8) {
        // Bytes that begin no pair have rows of zeros.
        const uint32_t entry = table.utf8_rows[b].load(std::memory_order_acquire)[trail];
        if (entry == 0 || !table.lead[b]) return;
        std::memcpy(d + o, &entry, 4);
        o += encoded_length(entry);
      } else {
        const uint16_t* const row = table.pairs[b].load(std::memory_order_acquire);
        if (row == nullptr || row[trail] == no_character) return;
        o += put_unit<to>(d + o, row[trail], 0);
      }
      i += 2;
    }
  }

  // The single bytes of the set in use from i, while they are in its
  // table; eight at a time in the ASCII set.
  template <LaneEncoding to>
  void singles(const CodePageDecoding& table) {
    if (set == sets.ascii_set) {
      while (n - i >= 8 && capacity - o >= 16) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if (!plain_ascii(w)) break;
        o += put_ascii8<to>(d + o, s + i);
        i += 8;
      }
    }
    while (i < n && capacity - o >= 4) {
      const Byte b = s[i];
      const uint16_t single = table.single[b];
      if (single == no_character) return;
      o += put_unit<to>(d + o, single, table.single_utf8[b]);
      ++i;
    }
  }

  template <LaneEncoding to>
  void run(Iso2022Want& want) {
    while (i < n) {
      const Byte b = s[i];
      if (b == 0x1B) {
        if (!escape()) return;
        continue;
      }
      if (capacity - o < 16) return;
      const CodePageDecoding& table = *sets.tables[set];
      const size_t before = i;
      if (table.has_pairs) {
        pairs<to>(table);
      } else {
        singles<to>(table);
      }
      if (i != before) {
        character_done();
        continue;
      }
      if (b == '\n' || b == '\r') {
        if (!line_end<to>(b)) return;
        continue;
      }
      if (table.lead[b] && n - i >= 2 && table.pairs[b].load(std::memory_order_acquire) == nullptr) {
        want.set = set;
        want.lead = b;
      }
      return;
    }
  }
};

template <LaneEncoding to>
LaneProgress decode_to(const Iso2022Sets& sets, Iso2022State& state, const Byte* s, size_t n, Byte* d, size_t capacity,
                       Iso2022Want& want) {
  if (state.set >= iso2022_set_limit || sets.tables[state.set] == nullptr) return LaneProgress{0, 0};
  Decoding decoding{sets, s, n, d, capacity, 0, 0, state.set, state.empty, 0, 0, state.set};
  decoding.run<to>(want);
  if (decoding.done_i == 0) return LaneProgress{0, 0};
  state.set = decoding.done_set;
  state.empty = false;
  return LaneProgress{decoding.done_i, decoding.done_o};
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

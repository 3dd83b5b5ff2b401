// SPDX-License-Identifier: MIT
#include "kernels/iso2022_kernels.h"

#include <atomic>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Bit k: byte k of the 64 at `s` ends a stretch of one set: ESC, SO or SI.
// Bit k of `high`: byte k is 0x80 or above.
LANES_PAIRS_INLINE uint64_t stretch_ends(const Byte* s, uint64_t& high) {
  uint64_t ends = 0;
  high = 0;
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    const __m128i shifts = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x0F));
    const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x1B)), shifts);
    ends |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(found))) << (16 * k);
    high |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(v))) << (16 * k);
  }
#else
  for (int k = 0; k < 64; ++k) {
    const Byte b = s[k];
    ends |= static_cast<uint64_t>(b == 0x1B || (b | 1) == 0x0F) << k;
    high |= static_cast<uint64_t>(b >> 7) << k;
  }
#endif
  return ends;
}

// The characters of one stretch, `length` bytes at `s`, all in `table` (a
// LF or CR too when `line_ends`), to UTF-8 at `q`: stored with no branch on
// each, and checked as a whole. Returns the end of what it stored, or null
// when one of them is no character (or a pair is cut).
LANES_PAIRS_INLINE Byte* stretch_to_utf8(const CodePageDecoding& table, bool line_ends, const Byte* s, size_t length,
                                         Byte* q) {
  uint32_t missing = 0;
  if (table.has_pairs) {
    if ((length & 1) != 0) return nullptr;
    for (size_t k = 0; k < length; k += 2) {
      const uint32_t entry = table.utf8_rows[s[k]].load(std::memory_order_acquire)[s[k + 1]];
      missing |= static_cast<uint32_t>(entry == 0);
      std::memcpy(q, &entry, 4);
      q += encoded_length(entry);
    }
  } else {
    for (size_t k = 0; k < length; ++k) {
      const Byte b = s[k];
      const bool line_end = line_ends && (b == '\n' || b == '\r');
      const uint32_t entry = line_end ? (1u << 24) | b : table.single_utf8[b];
      missing |= static_cast<uint32_t>(entry == 0);
      std::memcpy(q, &entry, 4);
      q += encoded_length(entry);
    }
  }
  return missing == 0 ? q : nullptr;
}

// A stretch of the ASCII set (whose line ends keep it in use), `length`
// bytes at `s` below 0x80, to UTF-8 at `q`: the same bytes, copied 16 at a
// time (up to 15 bytes after the stretch are read and stored, and written
// over later).
LANES_PAIRS_INLINE Byte* ascii_to_utf8(const Byte* s, size_t length, Byte* q) {
  for (size_t k = 0; k < length; k += 16) std::memcpy(q + k, s + k, 16);
  return q + length;
}

// What the loop of stretches needs of the sets, worked out once for a call
// of the kernel.
struct StretchPlan {
  // How the stretches of each set are converted.
  enum Kind : uint8_t { ascii, pairs, singles_keeping_line_ends, singles };
  Kind kinds[iso2022_set_limit] = {};
  // The two escape sequences tried first, as words of three bytes (a word
  // of four bytes for one that is not three bytes long or whose set is
  // missing: it matches nothing).
  uint32_t first_words[2] = {};
  uint8_t first_sets[2] = {};

  explicit StretchPlan(const Iso2022Sets& sets) {
    for (unsigned k = 0; k < iso2022_set_limit; ++k) {
      const CodePageDecoding* table = sets.tables[k];
      const bool keep = sets.after_line_feed[k] == k && sets.after_carriage_return[k] == k;
      kinds[k] = k == sets.ascii_set                    ? ascii
                 : table != nullptr && table->has_pairs ? pairs
                 : keep                                 ? singles_keeping_line_ends
                                                        : singles;
    }
    for (unsigned k = 0; k < 2; ++k) {
      const Iso2022Escape& e = sets.escapes[k];
      const bool usable = k < sets.escape_count && e.length == 3 && sets.tables[e.set] != nullptr;
      first_words[k] = usable ? e.word : 0xFFFFFFFFu;
      first_sets[k] = e.set;
    }
  }
};

// Text whose stretches are short, to UTF-8, 64 bytes at a time: where the
// stretches end is found first, for all of them, so that where each one
// begins does not wait on the lookups of the one before. Takes whole
// stretches and the escape sequences and shifts after them, and leaves the
// rest (a stretch that does not end within the 64 bytes, anything the
// kernel stops at) to the loop of decode_to. Goes on from `i` and `o`, with
// `set`, `empty` and the place after the last character as that loop keeps
// them.
struct Stretches {
  const Iso2022Sets& sets;
  const StretchPlan& plan;
  const Byte* s;
  size_t n;
  Byte* d;
  size_t capacity;
  size_t& i;
  size_t& o;
  uint8_t& set;
  bool& empty;
  size_t& done_i;
  size_t& done_o;
  uint8_t& done_set;

  // The set after the escape sequence or shift at `at`, and its length; 0
  // where the kernel stops.
  size_t switch_at(const StretchPlan& local, size_t at, bool segment_empty, uint8_t& next) const {
    const Byte b = s[at];
    if (b != 0x1B) {
      next = b == 0x0E ? sets.after_shift_out : sets.after_shift_in;
      return next == iso2022_no_set || segment_empty || sets.tables[next] == nullptr ? 0 : 1;
    }
    if (segment_empty && sets.empty_segment_fails) return 0;
    uint32_t w;
    std::memcpy(&w, s + at, 4);
    w &= 0xFFFFFFu;
    // The two escape sequences tried first, at once: most text uses no other.
    if (w == local.first_words[0] || w == local.first_words[1]) {
      next = w == local.first_words[0] ? local.first_sets[0] : local.first_sets[1];
      return 3;
    }
    const Iso2022Escape* e = escape_at(sets, s + at, n - at);
    if (e == nullptr || sets.tables[e->set] == nullptr) return 0;
    next = e->set;
    return e->length;
  }

  // The stretch of `length` bytes at `from` in set `in`, to UTF-8 at `q`
  // (`high`: a bit for each of its bytes, from the first, set for one of
  // 0x80 or above); the end of what it stored, or null.
  Byte* stretch(const StretchPlan& local, uint8_t in, const Byte* from, size_t length, uint64_t high, Byte* q) const {
    const StretchPlan::Kind kind = local.kinds[in];
    if (kind == StretchPlan::ascii) {
      return (high & ((uint64_t{1} << length) - 1)) == 0 ? ascii_to_utf8(from, length, q) : nullptr;
    }
    return stretch_to_utf8(*sets.tables[in], kind == StretchPlan::singles_keeping_line_ends, from, length, q);
  }

  // Kept in locals while it runs: its stores of bytes might change any
  // variable reached through a reference.
  void run() {
    size_t at_i = i;
    Byte* q = d + o;
    uint8_t in = set;
    bool segment_empty = empty;
    size_t last_i = done_i;
    Byte* last_q = d + done_o;
    uint8_t last_set = done_set;
    const StretchPlan local = plan;
    while (n - at_i >= 80 && static_cast<size_t>(d + capacity - q) >= 64 * 4 + 16) {
      uint64_t high = 0;
      const uint64_t ends = stretch_ends(s + at_i, high);
      size_t at = 0;
      for (;;) {
        const uint64_t rest = ends >> at;
        if (rest == 0) break;
        const size_t end = at + static_cast<size_t>(__builtin_ctzll(rest));
        if (end >= 60) break;
        if (end > at) {
          Byte* const stored = stretch(local, in, s + at_i + at, end - at, high >> at, q);
          if (stored == nullptr) break;
          q = stored;
          segment_empty = false;
          last_i = at_i + end;
          last_q = q;
          last_set = in;
        }
        at = end;
        uint8_t next = in;
        const size_t length = switch_at(local, at_i + end, segment_empty, next);
        if (length == 0) break;
        in = next;
        segment_empty = true;
        at = end + length;
      }
      at_i += at;
      if (at == 0) break;
    }
    i = at_i;
    o = static_cast<size_t>(q - d);
    set = in;
    empty = segment_empty;
    done_i = last_i;
    done_o = static_cast<size_t>(last_q - d);
    done_set = last_set;
  }
};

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
  const StretchPlan plan(sets);
  while (i < n) {
    if constexpr (to == LaneEncoding::utf8) {
      const size_t before = i;
      Stretches{sets, plan, s, n, d, capacity, i, o, set, empty, done_i, done_o, done_set}.run();
      table = sets.tables[set];
      if (i != before) continue;
    }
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

// SPDX-License-Identifier: MIT
#include "lanes/byte_replacements.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "lanes/normalization_table.h"

// Turns text of a single-byte code page into normalised UTF-8 by table lookup, one entry of up to
// 16 bytes for each source byte. The table is built when a thread first asks for a pair of code
// page and normaliser, and a refusal is remembered with it. Writing gathers the entries in a
// buffer and hands that to the writer in steps. A table is overwritten in place when its thread
// asks for another pair, so a pointer to it must not be used after that.
struct ByteReplacements {
  static constexpr size_t longest = 16;
  const CodePageDecoding* decoding = nullptr;
  const icu::Normalizer2* normalizer = nullptr;
  bool usable = false;
  uint8_t lengths[256];
  char bytes[256][longest];
};

const ByteReplacements* byte_replacements(const CodePageDecoding& decoding, const icu::Normalizer2& normalizer) {
  static thread_local std::unique_ptr<ByteReplacements> kept;
  if (kept && kept->decoding == &decoding && kept->normalizer == &normalizer)
    return kept->usable ? kept.get() : nullptr;
  CharacterTable* const table = character_table(normalizer);
  if (table == nullptr) return nullptr;
  if (!kept) kept.reset(new (std::nothrow) ByteReplacements);
  if (!kept) return nullptr;
  ByteReplacements& r = *kept;
  r.decoding = &decoding;
  r.normalizer = &normalizer;
  r.usable = !decoding.has_pairs;
  for (unsigned b = 0; b < 256 && r.usable; ++b) {
    r.lengths[b] = 0;
    const uint32_t utf8 = decoding.single_utf8[b];
    if (utf8 == 0) continue;  // never in text the lane takes
    const CharacterTable::Entry entry = table->find(decoding.single[b]);
    if ((entry.flags & CharacterTable::known) == 0) {
      r.usable = false;
    } else if ((entry.flags & CharacterTable::inert) != 0) {
      r.lengths[b] = static_cast<uint8_t>(encoded_length(utf8));
      // The entry holds its UTF-8 from the lowest byte up: U+00E9 is 0x0200A9C3, giving C3, A9 and
      // a zero that the length of 2 leaves out.
      for (size_t k = 0; k < 3; ++k) r.bytes[b][k] = static_cast<char>(utf8 >> (8 * k));
    } else if (entry.length <= ByteReplacements::longest) {
      r.lengths[b] = entry.length;
      std::memcpy(r.bytes[b], table->replacement(entry), entry.length);
    } else {
      r.usable = false;
    }
  }
  return r.usable ? kept.get() : nullptr;
}

bool write_replacements(const ByteReplacements& r, const char* source, size_t length, LaneWriter& writer) {
  static thread_local std::unique_ptr<char[]> buffer;
  constexpr size_t size = 64 * 1024;
  // 4095 source bytes make at most 65520 bytes, so even the last full-width copy ends inside the
  // buffer.
  constexpr size_t step = (size - ByteReplacements::longest) / ByteReplacements::longest;
  if (!buffer) buffer.reset(new (std::nothrow) char[size]);
  if (!buffer) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(source);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const bool ascii_as_is = r.decoding->ascii_compatible;
#else
  const bool ascii_as_is = false;  // the steps below read bytes in words
#endif
  for (size_t from = 0; from < length;) {
    const size_t end = length - from < step ? length : from + step;
    char* const d = buffer.get();
    size_t o = 0;
    size_t i = from;
    while (i < end) {
      if (ascii_as_is && end - i >= 8) {
        // Eight bytes at a time: the ASCII ones before the first other
        // one are themselves, and that one is looked up.
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        std::memcpy(d + o, &word, 8);
        const uint64_t high = word & 0x8080808080808080ull;
        if (high == 0) {
          i += 8;
          o += 8;
          continue;
        }
        // The lowest set high bit marks the first byte that is not ASCII: for 41 42 C3 it is bit
        // 23, and 23 >> 3 keeps two bytes.
        const auto ascii = static_cast<size_t>(__builtin_ctzll(high) >> 3);
        i += ascii;
        o += ascii;
      }
      // Always copies all 16 bytes, a fixed size; only the entry's length is counted, and the next
      // copy overwrites the rest.
      std::memcpy(d + o, r.bytes[s[i]], ByteReplacements::longest);
      o += r.lengths[s[i]];
      ++i;
    }
    if (!writer.write(d, o)) return false;
    from = end;
  }
  return true;
}

// SPDX-License-Identifier: MIT
// What a normalisation form does to each BMP character, learnt from the
// normaliser a page of 64 characters at a time as the text needs them. A
// character with a boundary before it and one after it (its own, or one
// before the next character) normalises alone to the same text as in its
// context, so the lane writes it, changed or not, with no call into the
// normaliser, which then sees only what has no such boundaries (combining
// marks after a character they may reorder with, and supplementary
// characters). ICU's normaliser costs most where it changes a character: a
// buffer for each change, and UTF-16 on the way.
#pragma once

#include <unicode/normalizer2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CharacterTable {
 public:
  // A character with none of these goes to the normaliser.
  enum Flags : uint8_t { known = 1, inert = 2, boundary_after = 4 };
  struct Entry {
    uint8_t flags;
    uint8_t length;   // not inert: bytes of the normalised character
    uint32_t offset;  // not inert: where they are in `replacements_`
  };

  explicit CharacterTable(const icu::Normalizer2& normalizer) : normalizer_(normalizer), replacements_(padding, '\0') {}

  // Whether `c` is known to be inert: a bit each, which stays in the cache.
  bool inert_bit(UChar32 c) const { return c < 0x10000 && ((inert_bits_[c >> 6] >> (c & 0x3F)) & 1) != 0; }

  // The entry of `c`, which has a boundary before it when known.
  Entry find(UChar32 c) {
    // Supplementary characters (emoji) are asked each time: a table for
    // all of them would be too large.
    if (c >= 0x10000) return Entry{static_cast<uint8_t>(normalizer_.isInert(c) ? known | inert : 0), 0, 0};
    std::unique_ptr<Entry[]>& page = pages_[c >> 6];
    if (!page && !fill(page, c & ~0x3F)) return Entry{0, 0, 0};
    return page[c & 0x3F];
  }

  // Bytes that can be read from a replacement, past its end too.
  static constexpr size_t padding = 16;
  const char* replacement(const Entry& entry) const { return replacements_.data() + entry.offset; }

 private:
  // Learns the page of 64 characters from `first`; false when memory for it
  // cannot be had.
  bool fill(std::unique_ptr<Entry[]>& page, UChar32 first);

  const icu::Normalizer2& normalizer_;
  std::unique_ptr<Entry[]> pages_[0x10000 >> 6];
  uint64_t inert_bits_[0x10000 >> 6] = {};
  std::string replacements_;
};

// The table of `normalizer` when every ASCII character is inert in it (the
// decomposing forms), else null. Kept for the thread's last normaliser.
CharacterTable* character_table(const icu::Normalizer2& normalizer);

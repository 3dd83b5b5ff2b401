// SPDX-License-Identifier: MIT
#include "lanes/normalization_table.h"

#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <new>

using icu::UnicodeString;

// Learns what a normalisation form does to 64 consecutive characters and keeps the changed texts
// in one shared string, which entries point into by offset because it can move as it grows.
// character_table gives each thread one table, replaced when a normaliser at another address is
// asked for.
bool CharacterTable::fill(std::unique_ptr<Entry[]>& page, UChar32 first) {
  page.reset(new (std::nothrow) Entry[64]);
  if (!page) return false;
  for (UChar32 k = 0; k < 64; ++k) {
    const UChar32 c = first + k;
    Entry& entry = page[k];
    entry = Entry{0, 0, 0};
    // An entry skipped here or below keeps zero flags, which sends its character to the
    // normaliser.
    if (U_IS_SURROGATE(c) || !normalizer_.hasBoundaryBefore(c)) continue;
    if (normalizer_.isInert(c)) {
      entry.flags = known | inert | boundary_after;
      inert_bits_[c >> 6] |= uint64_t{1} << (c & 0x3F);
      continue;
    }
    UErrorCode status = U_ZERO_ERROR;
    UnicodeString result;
    normalizer_.normalize(UnicodeString(c), result, status);
    if (U_FAILURE(status) || result.isBogus()) continue;
    std::string bytes;
    result.toUTF8String(bytes);
    if (bytes.size() > 0xFF || replacements_.size() > 0xFFFFFF) continue;
    const uint8_t after = normalizer_.hasBoundaryAfter(c) ? boundary_after : 0;
    // The new text overwrites the old padding: with 16 bytes held the first offset is 0, and after
    // a 3-byte text the string has 19 and the next offset is 3.
    const size_t offset = replacements_.size() - padding;
    entry =
        Entry{static_cast<uint8_t>(known | after), static_cast<uint8_t>(bytes.size()), static_cast<uint32_t>(offset)};
    replacements_.resize(offset);
    replacements_ += bytes;
    replacements_.append(padding, '\0');
  }
  return true;
}

CharacterTable* character_table(const icu::Normalizer2& normalizer) {
  static thread_local const icu::Normalizer2* owner = nullptr;
  static thread_local std::unique_ptr<CharacterTable> table;
  if (owner != &normalizer) {
    table.reset();
    bool ascii_inert = true;
    for (UChar32 c = 0; c < 0x80 && ascii_inert; ++c) ascii_inert = normalizer.isInert(c);
    if (ascii_inert) table.reset(new (std::nothrow) CharacterTable(normalizer));
    // Set even when no table was made, so the same normaliser then gets null without another ASCII
    // scan.
    owner = &normalizer;
  }
  return table.get();
}

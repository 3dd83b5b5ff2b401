// SPDX-License-Identifier: MIT
#include "lanes/utf8_normalization.h"

#include <unicode/bytestream.h>
#include <unicode/stringpiece.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

#include "lanes/normalization_table.h"

namespace {

// The normaliser writes what it changes straight into the writer's buffer
// when there is room, which saves a copy of most of the text.
class LaneWriterSink : public icu::ByteSink {
 public:
  explicit LaneWriterSink(LaneWriter& writer) : writer_(writer) {}
  void Append(const char* bytes, int32_t n) override {
    if (bytes == writer_.buffer + writer_.used) {
      writer_.used += static_cast<size_t>(n);
    } else {
      writer_.write(bytes, static_cast<size_t>(n));
    }
  }
  char* GetAppendBuffer(int32_t min_capacity, int32_t desired_capacity_hint, char* scratch, int32_t scratch_capacity,
                        int32_t* result_capacity) override {
    const size_t least = min_capacity > 0 ? static_cast<size_t>(min_capacity) : 1;
    if (writer_.capacity - writer_.used < least && writer_.capacity >= least) writer_.flush();
    const size_t room = writer_.capacity - writer_.used;
    if (writer_.outcome.write_error == 0 && room >= least) {
      *result_capacity = static_cast<int32_t>(room < INT32_MAX ? room : INT32_MAX);
      return writer_.buffer + writer_.used;
    }
    return ByteSink::GetAppendBuffer(min_capacity, desired_capacity_hint, scratch, scratch_capacity, result_capacity);
  }

 private:
  LaneWriter& writer_;
};

// The normaliser's status.
UErrorCode normalize_with_icu(const icu::Normalizer2& normalizer, const char* text, size_t length, LaneWriter& writer) {
  if (length == 0) return U_ZERO_ERROR;
  LaneWriterSink sink(writer);
  UErrorCode status = U_ZERO_ERROR;
  normalizer.normalizeUTF8(0, icu::StringPiece(text, static_cast<int32_t>(length)), sink, nullptr, status);
  return status;
}

// Whether the valid UTF-8 `s` has a normalisation boundary before `i`, as
// far as the table knows: at its end, or before an ASCII or known character.
bool boundary_at(CharacterTable& table, const uint8_t* s, size_t i, size_t length) {
  if (i == length || s[i] < 0x80) return true;
  UChar32 c;
  U8_NEXT_UNSAFE(s, i, c);
  return (table.find(c).flags & CharacterTable::known) != 0;
}

constexpr size_t short_copy = 16;

// Past the ASCII bytes of `s` from `i`, a word at a time where bytes can be
// read that way.
inline size_t skip_ascii(const uint8_t* s, size_t i, size_t length) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, s + i, 8);
    const uint64_t high = word & 0x8080808080808080ull;
    if (high != 0) return i + static_cast<size_t>(__builtin_ctzll(high) >> 3);
  }
#endif
  while (i < length && s[i] < 0x80) ++i;
  return i;
}

}  // namespace

UErrorCode normalize_utf8(const icu::Normalizer2& normalizer, const char* text, size_t length, LaneWriter& writer) {
  CharacterTable* const table = character_table(normalizer);
  if (table == nullptr) return normalize_with_icu(normalizer, text, length, writer);
  const uint8_t* const s = reinterpret_cast<const uint8_t*>(text);
  size_t copied = 0;  // the text before this is written
  size_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      i = skip_ascii(s, i, length);
      continue;
    }
    size_t next = i;
    UChar32 c;
    U8_NEXT_UNSAFE(s, next, c);
    if (table->inert_bit(c)) {
      i = next;
      continue;
    }
    const CharacterTable::Entry entry = table->find(c);
    if ((entry.flags & CharacterTable::inert) != 0) {
      i = next;
      continue;
    }
    if (i - copied <= short_copy && length - copied >= short_copy && writer.capacity - writer.used >= short_copy) {
      // A short stretch between two changed characters: one fixed-size
      // copy, whose bytes past the stretch are overwritten next.
      std::memcpy(writer.buffer + writer.used, text + copied, short_copy);
      writer.used += i - copied;
    } else {
      writer.write(text + copied, i - copied);
    }
    if ((entry.flags & CharacterTable::known) != 0 &&
        ((entry.flags & CharacterTable::boundary_after) != 0 || boundary_at(*table, s, next, length))) {
      const char* replacement = table->replacement(entry);
      if (writer.capacity - writer.used >= CharacterTable::padding && entry.length <= CharacterTable::padding) {
        // Most replacements are a few bytes: one fixed-size copy, of which
        // the bytes past the replacement are overwritten later or unused.
        std::memcpy(writer.buffer + writer.used, replacement, CharacterTable::padding);
        writer.used += entry.length;
      } else {
        writer.write(replacement, entry.length);
      }
      copied = i = next;
      continue;
    }
    // From here to the next boundary the table knows of, the normaliser.
    size_t end = next;
    while (!boundary_at(*table, s, end, length)) U8_FWD_1_UNSAFE(s, end);
    const UErrorCode status = normalize_with_icu(normalizer, text + i, end - i, writer);
    if (U_FAILURE(status)) return status;
    copied = i = end;
  }
  writer.write(text + copied, length - copied);
  return U_ZERO_ERROR;
}

// SPDX-License-Identifier: MIT
#include "stream/paragraphs.h"

#include <algorithm>

#include "lanes/normalization_pieces.h"

using icu::Normalizer2;
using icu::Transliterator;
using icu::UnicodeString;

namespace {

constexpr char16_t line_feed = 0x000A;
constexpr char16_t carriage_return = 0x000D;
constexpr char16_t next_line = 0x0085;
constexpr char16_t line_separator = 0x2028;
constexpr char16_t paragraph_separator = 0x2029;

// A unit that ends a paragraph by itself; CR, which may pair with a following
// LF, is told apart by each caller.
bool ends_paragraph_alone(char16_t unit) {
  return unit == line_feed || unit == next_line || unit == line_separator || unit == paragraph_separator;
}

// Index just past the last paragraph end that find_paragraph_end, asked
// again and again from the start of `text`, would take; -1 when it would
// take none.
int32_t find_last_paragraph_end(const UnicodeString& pending, const UnicodeString& text) {
  const int32_t length = text.length();
  const char16_t* const units = text.getBuffer();
  for (int32_t i = length - 1; i >= 0; --i) {
    if (ends_paragraph_alone(units[i])) return i + 1;
    // A CR followed by an LF was found at the LF; one that ends the text
    // waits for the LF that may follow it.
    if (units[i] == carriage_return && i + 1 < length) return i + 1;
  }
  // No paragraph end of its own, but it may complete a pending CR.
  return find_paragraph_end(pending, text, 0);
}

// Appends units [start, limit) of `text` to `pending`. Its buffer grows by
// half at least, so that a paragraph held back over many steps is copied a
// bounded number of times; ICU's strings, when their own growth cannot be
// had, take the exact size, and then copy the whole paragraph at every
// step near the end of memory. False when memory for it cannot be had.
bool hold_back(UnicodeString& pending, const UnicodeString& text, int32_t start, int32_t limit) {
  const int32_t length = pending.length();
  const int32_t more = limit - start;
  if (pending.isBogus()) return false;
  if (pending.getCapacity() - length < more) {
    const int64_t needed = int64_t{length} + more;
    const int64_t wanted = std::min<int64_t>(std::max<int64_t>(needed, int64_t{length} + length / 2), INT32_MAX - 1);
    if (needed > wanted) return false;
    if (pending.getBuffer(static_cast<int32_t>(wanted)) == nullptr) return false;
    pending.releaseBuffer(length);
  }
  pending.append(text, start, more);
  return !pending.isBogus();
}

}  // namespace

int32_t find_paragraph_end(const UnicodeString& pending, const UnicodeString& text, int32_t start) {
  const int32_t length = text.length();
  if (!pending.isEmpty() && pending.charAt(pending.length() - 1) == carriage_return) {
    if (start >= length) return -1;
    return text.charAt(start) == line_feed ? start + 1 : start;
  }
  for (int32_t i = start; i < length; ++i) {
    const char16_t unit = text.charAt(i);
    if (ends_paragraph_alone(unit)) return i + 1;
    if (unit == carriage_return) {
      if (i + 1 == length) return -1;
      return text.charAt(i + 1) == line_feed ? i + 2 : i + 1;
    }
  }
  return -1;
}

void transliterate_piece(const Transliterator& transliterator, UnicodeString& piece) {
  transliterator.transliterate(piece);
}

bool transliterate_paragraphs(const Transliterator& transliterator, UnicodeString& pending, const UnicodeString& text,
                              bool at_end, UnicodeString& result) {
  result.remove();
  const int32_t length = text.length();
  int32_t start = 0;
  // Pieces are taken by index, so the work stays proportional to the text.
  do {
    int32_t limit = find_paragraph_end(pending, text, start);
    if (limit < 0) {
      if (!at_end) return hold_back(pending, text, start, length);
      limit = length;
    }
    if (!hold_back(pending, text, start, limit)) return false;
    start = limit;
    transliterate_piece(transliterator, pending);
    result.append(pending);
    if (result.isBogus()) return false;
    pending.remove();
  } while (start < length);
  return true;
}

namespace {

// Normalises the text of `pending` before its last cut at least `piece`
// units before its end into `result` (appended) and drops it from
// `pending`; the cuts from `lowest` down are known not to be there.
UErrorCode give_out_piece(const Normalizer2& normalizer, UnicodeString& pending, int32_t piece, int32_t lowest,
                          UnicodeString& result) {
  const int32_t cut = last_piece_cut(normalizer, pending, piece, std::max(lowest, 1));
  if (cut == 0) return U_ZERO_ERROR;
  UErrorCode status = U_ZERO_ERROR;
  UnicodeString normalized;
  normalizer.normalize(pending.tempSubString(0, cut), normalized, status);
  if (U_FAILURE(status)) return status;
  result.append(normalized);
  pending.remove(0, cut);
  return normalized.isBogus() || result.isBogus() || pending.isBogus() ? U_MEMORY_ALLOCATION_ERROR : U_ZERO_ERROR;
}

}  // namespace

UErrorCode normalize_paragraphs(const Normalizer2& normalizer, UnicodeString& pending, const UnicodeString& text,
                                bool at_end, UnicodeString& result, int32_t piece) {
  result.remove();
  const int32_t length = text.length();
  const int32_t limit = at_end ? length : find_last_paragraph_end(pending, text);
  // Up to this the paragraph held back has no cut far enough from its end
  // (the search stopped there last time): it resumes above. (The lanes add
  // a character to a paragraph held back only when it is empty.)
  const int32_t searched = pending.length() - std::max(piece, 2) + 1;
  if (limit < 0) {
    if (!hold_back(pending, text, 0, length)) return U_MEMORY_ALLOCATION_ERROR;
    return give_out_piece(normalizer, pending, piece, searched, result);
  }
  UErrorCode status = U_ZERO_ERROR;
  if (pending.isEmpty()) {
    normalizer.normalize(text.tempSubString(0, limit), result, status);
  } else {
    if (!hold_back(pending, text, 0, limit)) return U_MEMORY_ALLOCATION_ERROR;
    normalizer.normalize(pending, result, status);
    pending.remove();
  }
  if (U_FAILURE(status)) return status;
  if (result.isBogus()) return U_MEMORY_ALLOCATION_ERROR;
  if (!hold_back(pending, text, limit, length)) return U_MEMORY_ALLOCATION_ERROR;
  return give_out_piece(normalizer, pending, piece, 1, result);
}

void hold_back_normalization_piece(const Normalizer2& normalizer, UnicodeString& paragraph, int32_t piece) {
  const int32_t cut = last_piece_cut(normalizer, paragraph, piece, 1);
  if (cut > 0) paragraph.remove(0, cut);
}

// SPDX-License-Identifier: MIT
#include "paragraphs.h"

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
      if (!at_end) {
        pending.append(text, start, length - start);
        return !pending.isBogus();
      }
      limit = length;
    }
    pending.append(text, start, limit - start);
    if (pending.isBogus()) return false;
    start = limit;
    transliterate_piece(transliterator, pending);
    result.append(pending);
    if (result.isBogus()) return false;
    pending.remove();
  } while (start < length);
  return true;
}

UErrorCode normalize_paragraphs(const Normalizer2& normalizer, UnicodeString& pending, const UnicodeString& text,
                                bool at_end, UnicodeString& result) {
  result.remove();
  const int32_t length = text.length();
  const int32_t limit = at_end ? length : find_last_paragraph_end(pending, text);
  if (limit < 0) {
    pending.append(text);
    return pending.isBogus() ? U_MEMORY_ALLOCATION_ERROR : U_ZERO_ERROR;
  }
  UErrorCode status = U_ZERO_ERROR;
  if (pending.isEmpty()) {
    normalizer.normalize(text.tempSubString(0, limit), result, status);
  } else {
    pending.append(text, 0, limit);
    if (pending.isBogus()) return U_MEMORY_ALLOCATION_ERROR;
    normalizer.normalize(pending, result, status);
    pending.remove();
  }
  if (U_FAILURE(status)) return status;
  if (result.isBogus()) return U_MEMORY_ALLOCATION_ERROR;
  pending.append(text, limit, length - limit);
  return pending.isBogus() ? U_MEMORY_ALLOCATION_ERROR : U_ZERO_ERROR;
}

/*
 * Cuts text that arrives in chunks into paragraphs and transliterates each one whole, so that the
 * rules see a paragraph's full context wherever the chunks were cut. The caller keeps one pending
 * string across the calls, which holds the unfinished paragraph. Each call appends to it up to the
 * next paragraph end, transliterates it into the result and empties it. The last call must set
 * at_end, which flushes a paragraph without an end mark.
 */
#include "paragraphs.h"

using icu::Transliterator;
using icu::UnicodeString;

namespace {

constexpr char16_t line_feed = 0x000A;
constexpr char16_t carriage_return = 0x000D;
constexpr char16_t next_line = 0x0085;
constexpr char16_t line_separator = 0x2028;
constexpr char16_t paragraph_separator = 0x2029;

}  // namespace

int32_t find_paragraph_end(const UnicodeString& pending, const UnicodeString& text, int32_t start) {
  const int32_t length = text.length();
  // The held text ends in a return whose successor was not known yet: a line feed here belongs to
  // it, anything else starts the next paragraph, so the end may be start itself.
  if (!pending.isEmpty() && pending.charAt(pending.length() - 1) == carriage_return) {
    if (start >= length) return -1;
    return text.charAt(start) == line_feed ? start + 1 : start;
  }
  for (int32_t i = start; i < length; ++i) {
    switch (text.charAt(i)) {
      case line_feed:
      case next_line:
      case line_separator:
      case paragraph_separator:
        return i + 1;
      case carriage_return:
        // With the return last in the chunk, a line feed may still follow in the next one, so the
        // paragraph stays open.
        if (i + 1 == length) return -1;
        return text.charAt(i + 1) == line_feed ? i + 2 : i + 1;
      default:
        break;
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

// SPDX-License-Identifier: MIT
#include "quoted_name.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <cstring>

namespace {

bool ascii_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Characters a shell never treats specially, anywhere in a word.
bool plain_ascii(char c) { return ascii_alphanumeric(c) || std::strchr("%+,-./:@_]", c) != nullptr; }

// What a shell would not take as text: printed as an escape.
bool unprintable(UChar32 c) {
  // Control characters here include U+0080 to U+009F, which next_piece's test for single bytes
  // does not see.
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SURROGATE:
    case U_UNASSIGNED:
      return true;
    default:
      return false;
  }
}

// One piece of the name: `length` bytes that are one character, shown
// as it is (`escaped` false) or as escapes.
struct Piece {
  size_t length;
  bool escaped;
};

// Takes the piece that starts at `at`, which must be below the size. The length is at least 1, so
// the loops over a name always advance.
Piece next_piece(const std::string& name, size_t at, bool utf8) {
  const auto byte = static_cast<unsigned char>(name[at]);
  if (byte < 0x80) return Piece{1, byte < 0x20 || byte == 0x7f};
  if (!utf8) return Piece{1, true};
  const auto* const bytes = reinterpret_cast<const uint8_t*>(name.data());
  int32_t i = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(bytes, i, static_cast<int32_t>(name.size()), c);
  // The macro gives U+FFFD both for ill-formed bytes and for a real U+FFFD in the name. Only the
  // latter is spelled EF BF BD, so everything else becomes -1 and is escaped.
  if (c == 0xfffd && !(name.compare(at, 3, "\xef\xbf\xbd") == 0)) c = -1;
  const size_t length = static_cast<size_t>(i) - at;
  return Piece{length, c < 0 || unprintable(c)};
}

// Whether `c`, a character shown as it is at `at` of a name of `size`
// bytes, makes the name need quotes.
bool needs_quotes(char c, size_t at, size_t size) {
  if (static_cast<unsigned char>(c) >= 0x80 || plain_ascii(c)) return false;
  // A shell gives these two a meaning only at the start of a word: "#a" needs quotes, "a#" does
  // not.
  if (c == '~' || c == '#') return at == 0;
  // A brace needs quotes only when it is the whole name.
  if (c == '{' || c == '}') return size == 1;
  return true;
}

void append_escape(std::string& out, unsigned char byte) {
  static const char letters[] = "\a\b\t\n\v\f\r";
  static const char names[] = "abtnvfr";
  // strchr would find a zero byte at the terminator of `letters`, so zero is kept out and written
  // as \000.
  const char* found = byte != 0 ? std::strchr(letters, byte) : nullptr;
  out += '\\';
  if (found != nullptr) {
    out += names[found - letters];
  } else {
    // Three octal digits, the top one from the two high bits: 0x1b gives \033 and 0xc3 gives \303.
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
  }
}

}  // namespace

// Goes over the name twice with next_piece: first to learn which style it needs, then, if neither
// early return applies, to write it in single quotes with escaped parts between.
std::string quoted_name(const std::string& name, bool utf8) {
  if (name.empty()) return "''";
  bool quotes = false;
  bool escapes = false;
  bool single_quote = false;
  bool expanded_in_double_quotes = false;
  for (size_t at = 0; at < name.size();) {
    const Piece piece = next_piece(name, at, utf8);
    if (piece.escaped) {
      escapes = true;
    } else if (piece.length == 1) {
      const char c = name[at];
      quotes = quotes || needs_quotes(c, at, name.size());
      single_quote = single_quote || c == '\'';
      expanded_in_double_quotes = expanded_in_double_quotes || std::strchr("$`\\\"!", c) != nullptr;
    }
    at += piece.length;
  }
  if (!quotes && !escapes) return name;
  // The short form for a name like it's, which becomes "it's". An escape rules it out, since
  // $'...' is not recognized within double quotes.
  if (!escapes && single_quote && !expanded_in_double_quotes) return '"' + name + '"';

  std::string out = "'";
  bool in_escape = false;
  for (size_t at = 0; at < name.size();) {
    const Piece piece = next_piece(name, at, utf8);
    if (piece.escaped) {
      // Closes the single quotes and opens $'...'. A run of escaped pieces shares one such part:
      // a, line feed, b comes out as 'a'$'\n''b'.
      if (!in_escape) out += "'$'";
      in_escape = true;
      for (size_t i = 0; i < piece.length; ++i) append_escape(out, static_cast<unsigned char>(name[at + i]));
    } else {
      if (in_escape) out += "''";
      in_escape = false;
      if (name[at] == '\'') {
        // A single quote cannot stand within single quotes: they are closed, the quote is written
        // with a backslash, and they are opened again.
        out += "'\\''";
      } else {
        out.append(name, at, piece.length);
      }
    }
    at += piece.length;
  }
  // Ends whichever part is open, plain or $'...'.
  out += '\'';
  return out;
}

std::string quoted_name(const std::string& name) {
  // Worked out at the first call and kept, so a later change of ICU's default converter has no
  // effect here. The comparison ignores case and hyphens, so "utf8" matches too.
  static const bool utf8 = ucnv_compareNames(ucnv_getDefaultName(), "UTF-8") == 0;
  return quoted_name(name, utf8);
}

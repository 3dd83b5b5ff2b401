// SPDX-License-Identifier: MIT
#include "bundle_source.h"

#include <cstdint>
#include <utility>

namespace {

// A recursive-descent parser that works straight on the bytes of the source text, with no separate
// token step. One cursor is handed by reference through all the readers: each starts at the
// current position and, on success, leaves the cursor just behind what it took. Blanks and
// comments are skipped between tokens, never inside names or strings. The first failure writes the
// message and returns false, and every caller passes that false straight up, so no reader runs
// after an error. String contents are turned from UTF-8 into UTF-16 on the way.
struct Cursor {
  // The text, file name and error string are references to the caller's objects, so a cursor must
  // not outlive the parse call.
  const std::string& text;
  size_t at = 0;
  int line = 1;
  const std::string& file_name;
  std::string& error;
};

// Always returns false, so a reader can report and leave in one statement. The line is a separate
// argument because some errors point to where a construct began, not to where the cursor stands.
bool fail(Cursor& cursor, int line, const std::string& what) {
  cursor.error = cursor.file_name + ":" + std::to_string(line) + ": " + what;
  return false;
}

bool at_end(const Cursor& cursor) { return cursor.at >= cursor.text.size(); }

// The end of the text reads as a zero byte, which a real zero byte in the text also gives; code
// that must tell them apart asks at_end.
char peek(const Cursor& cursor) { return at_end(cursor) ? '\0' : cursor.text[cursor.at]; }

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Blanks, line ends and `//` comments between tokens.
void skip_space(Cursor& cursor) {
  while (!at_end(cursor)) {
    char c = peek(cursor);
    if (c == '\n') {
      // The only place that counts lines. This is enough because a string may not contain a raw
      // line end, and the comment branch below stops in front of it.
      ++cursor.line;
      ++cursor.at;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++cursor.at;
    } else if (c == '/' && cursor.at + 1 < cursor.text.size() && cursor.text[cursor.at + 1] == '/') {
      while (!at_end(cursor) && peek(cursor) != '\n') ++cursor.at;
    } else {
      return;
    }
  }
}

std::string describe_next(const Cursor& cursor) {
  if (at_end(cursor)) return "end of file";
  auto c = static_cast<unsigned char>(peek(cursor));
  if (c >= 0x21 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  static const char digits[] = "0123456789abcdef";
  return std::string("byte 0x") + digits[c >> 4] + digits[c & 15];
}

// A key or a locale name; false when none starts here or it is not plain ASCII.
bool read_name(Cursor& cursor, const char* what, std::string& name) {
  size_t start = cursor.at;
  // Bytes of 0x80 and above are taken in as well, so that a word with an accented letter is
  // reported as non-ASCII as a whole instead of being cut in the middle with a misleading message
  // about the next token.
  while (!at_end(cursor) && (is_name_char(peek(cursor)) || static_cast<unsigned char>(peek(cursor)) >= 0x80)) {
    ++cursor.at;
  }
  name = cursor.text.substr(start, cursor.at - start);
  if (name.empty()) {
    return fail(cursor, cursor.line, std::string("expected ") + what + ", found " + describe_next(cursor));
  }
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return fail(cursor, cursor.line, std::string(what) + " contains a non-ASCII character");
    }
  }
  return true;
}

bool expect_char(Cursor& cursor, char wanted, const std::string& context) {
  skip_space(cursor);
  if (peek(cursor) != wanted) {
    return fail(cursor, cursor.line,
                std::string("expected '") + wanted + "' " + context + ", found " + describe_next(cursor));
  }
  ++cursor.at;
  return true;
}

// Above U+FFFF the character becomes a surrogate pair. 0xD7C0 is 0xD800 less 0x40, which takes off
// the 0x10000 bias after the shift: U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 | 0x200 =
// 0xDE00.
void append_code_point(std::u16string& out, uint32_t c) {
  if (c >= 0x10000) {
    out += static_cast<char16_t>(0xD7C0 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

// One UTF-8 sequence starting at the cursor; rejects overlong forms,
// surrogates and values above U+10FFFF.
bool read_utf8(Cursor& cursor, uint32_t& code_point) {
  auto lead = static_cast<unsigned char>(cursor.text[cursor.at]);
  int trail_count = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  uint32_t minimum = trail_count == 3 ? 0x10000 : trail_count == 2 ? 0x800 : 0x80;
  // The lead range shuts out stray trail bytes, the always overlong 0xC0 and 0xC1, and leads
  // beyond U+10FFFF. The size test must come before the loop, which reads up to trail_count bytes
  // ahead.
  bool ok = lead >= 0xC2 && lead <= 0xF4 && cursor.at + trail_count < cursor.text.size();
  // Keeps the payload bits of the lead: five, four or three for one, two or three trail bytes. E2
  // 82 AC starts as 2, becomes 0x82, then 0x20AC.
  code_point = lead & (0x3F >> trail_count);
  for (int i = 1; ok && i <= trail_count; ++i) {
    auto trail = static_cast<unsigned char>(cursor.text[cursor.at + i]);
    ok = (trail & 0xC0) == 0x80;
    code_point = (code_point << 6) | (trail & 0x3F);
  }
  ok = ok && code_point >= minimum && code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
  if (!ok) return fail(cursor, cursor.line, "invalid UTF-8 in string");
  cursor.at += trail_count + 1;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The cursor stands just after the backslash; read_string has already ruled out the end of the
// text and a line end there.
bool read_escape(Cursor& cursor, std::u16string& out) {
  char c = peek(cursor);
  ++cursor.at;
  switch (c) {
    case 'n':
      out += u'\n';
      return true;
    case '"':
    case '\\':
      out += static_cast<char16_t>(c);
      return true;
    case 'u': {
      uint32_t unit = 0;
      for (int i = 0; i < 4; ++i) {
        int digit = hex_value(peek(cursor));
        if (digit < 0) return fail(cursor, cursor.line, "\\u needs four hexadecimal digits");
        unit = (unit << 4) | static_cast<uint32_t>(digit);
        ++cursor.at;
      }
      // Stored as a bare code unit, so a character above U+FFFF takes two escapes, and zero or a
      // lone surrogate can enter the text. The block builder gives texts a length prefix where
      // such units need it.
      out += static_cast<char16_t>(unit);
      return true;
    }
    default:
      if (static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f) {
        return fail(cursor, cursor.line, std::string("unknown escape \\") + c);
      }
      // Steps back onto the character after the backslash, so that describe_next names that one.
      --cursor.at;
      return fail(cursor, cursor.line, "unknown escape: backslash before " + describe_next(cursor));
  }
}

// A quoted string, the cursor on its opening quote; appended to `out`.
bool read_string(Cursor& cursor, std::u16string& out) {
  int start_line = cursor.line;
  ++cursor.at;
  for (;;) {
    if (at_end(cursor) || peek(cursor) == '\n') return fail(cursor, start_line, "unterminated string");
    auto c = static_cast<unsigned char>(peek(cursor));
    if (c == '"') {
      ++cursor.at;
      return true;
    }
    if (c == '\\') {
      ++cursor.at;
      if (at_end(cursor) || peek(cursor) == '\n') return fail(cursor, start_line, "unterminated string");
      if (!read_escape(cursor, out)) return false;
    } else if (c >= 0x80) {
      uint32_t code_point = 0;
      if (!read_utf8(cursor, code_point)) return false;
      append_code_point(out, code_point);
    } else if (c < 0x20 && c != '\t') {
      return fail(cursor, cursor.line, "control character in string (write it as an escape)");
    } else {
      out += static_cast<char16_t>(c);
      ++cursor.at;
    }
  }
}

// `{ "text" "more" }`, the cursor after the key.
bool read_value(Cursor& cursor, const std::string& key, int key_line, std::u16string& text) {
  if (!expect_char(cursor, '{', "after key \"" + key + "\"")) return false;
  skip_space(cursor);
  // At least one string is required: an empty text is written as "", while empty braces are an
  // error.
  if (peek(cursor) != '"') {
    if (is_name_char(peek(cursor))) {
      return fail(cursor, cursor.line, "\"" + key + "\" holds a nested table; only strings are supported");
    }
    // Points to the key, since the last line of the file would not show which brace is open.
    if (at_end(cursor)) return fail(cursor, key_line, "missing '}' for \"" + key + "\"");
    return fail(cursor, cursor.line, "expected a string for \"" + key + "\", found " + describe_next(cursor));
  }
  while (!at_end(cursor) && peek(cursor) == '"') {
    if (!read_string(cursor, text)) return false;
    skip_space(cursor);
  }
  if (at_end(cursor)) return fail(cursor, key_line, "missing '}' for \"" + key + "\"");
  return expect_char(cursor, '}', "after the string of \"" + key + "\"");
}

}  // namespace

bool parse_bundle_source(const std::string& file_name, const std::string& text, BundleSource& bundle,
                         std::string& error) {
  Cursor cursor{text, 0, 1, file_name, error};
  // Skips a UTF-8 byte order mark, which would otherwise be read as part of the locale name.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) cursor.at = 3;
  bundle = BundleSource{};
  skip_space(cursor);
  bundle.locale_line = cursor.line;
  if (!read_name(cursor, "a locale name", bundle.locale)) return false;
  int table_line = cursor.line;
  if (!expect_char(cursor, '{', "after the locale name")) return false;
  for (;;) {
    skip_space(cursor);
    if (at_end(cursor)) return fail(cursor, table_line, "missing '}' for \"" + bundle.locale + "\"");
    if (peek(cursor) == '}') break;
    BundleEntry entry;
    entry.line = cursor.line;
    if (!read_name(cursor, "a key", entry.key)) return false;
    // Keeps the keys distinct, which the block builder relies on when it sorts them.
    for (const BundleEntry& earlier : bundle.entries) {
      if (earlier.key == entry.key) {
        return fail(cursor, entry.line,
                    "duplicate key \"" + entry.key + "\" (first at line " + std::to_string(earlier.line) + ")");
      }
    }
    if (!read_value(cursor, entry.key, entry.line, entry.text)) return false;
    bundle.entries.push_back(std::move(entry));
  }
  // Steps over the closing brace; only blanks and comments may follow, so a file holds exactly one
  // table.
  ++cursor.at;
  skip_space(cursor);
  if (!at_end(cursor)) return fail(cursor, cursor.line, "unexpected " + describe_next(cursor) + " after the bundle");
  return true;
}

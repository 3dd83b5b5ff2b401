// SPDX-License-Identifier: MIT
#include "fast_lanes.h"

#include <unicode/bytestream.h>
#include <unicode/stringpiece.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "code_page_kernels.h"
#include "code_page_tables.h"
#include "lane_kernels.h"

using icu::Normalizer2;
using icu::UnicodeString;

namespace {

struct Served {
  const char* name;  // as ucnv_getName gives it
  UConverterType type;
  LaneEncoding encoding;
};

// Only these exact converters: "UTF-16" with its signature detection, the
// ",version=" variants, CESU-8, UTF-7 and everything else keep the general
// path.
const Served served[] = {
    {"UTF-8", UCNV_UTF8, LaneEncoding::utf8},
    {"UTF-16BE", UCNV_UTF16_BigEndian, LaneEncoding::utf16be},
    {"UTF-16LE", UCNV_UTF16_LittleEndian, LaneEncoding::utf16le},
    {"ISO-8859-1", UCNV_LATIN_1, LaneEncoding::latin1},
    {"US-ASCII", UCNV_US_ASCII, LaneEncoding::ascii},
};

bool served_encoding(const UConverter* converter, LaneEncoding& encoding) {
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(converter, &status);
  if (U_FAILURE(status) || name == nullptr) return false;
  const UConverterType type = ucnv_getType(converter);
  for (const Served& s : served) {
    if (type == s.type && std::strcmp(name, s.name) == 0) {
      encoding = s.encoding;
      return true;
    }
  }
  return false;
}

// Bytes the decoder holds of a character that the previous block cut, or -1
// when it cannot tell or the encoder holds anything.
int32_t held_bytes(UConverter* decoder, UConverter* encoder) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t to_pending = ucnv_toUCountPending(decoder, &status);
  if (U_FAILURE(status) || to_pending < 0) return -1;
  const int32_t from_pending = ucnv_fromUCountPending(encoder, &status);
  return U_SUCCESS(status) && from_pending == 0 ? to_pending : -1;
}

// How many of the first bytes of `bytes` complete, validly, the character
// whose first bytes the decoder holds; 0 when they do not. A copy of the
// decoder that stops at any failure tries them, so that the decoder itself
// is given only bytes that none of its callbacks would see. The character's
// units, as the copy gives them, go to `units` and `unit_count`.
size_t held_character_end(UConverter* decoder, const char* bytes, size_t length, UChar (&units)[2],
                          int32_t& unit_count) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer trial(ucnv_clone(decoder, &status));
  if (U_FAILURE(status)) return 0;
  ucnv_setToUCallBack(trial.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return 0;
  UChar* target = units;
  size_t taken = 0;
  while (target == units && taken < 4 && taken < length) {
    const char* source = bytes + taken;
    ++taken;
    ucnv_toUnicode(trial.getAlias(), &target, units + 2, &source, bytes + taken, nullptr, false, &status);
    if (U_FAILURE(status)) return 0;
  }
  unit_count = static_cast<int32_t>(target - units);
  return target == units ? 0 : taken;
}

// The decoder takes the `length` bytes that held_character_end found: it is
// then where the general path's decoder would be after them. The character's
// units go to `units`; false if the decoder answers otherwise than its copy.
bool take_held_character(UConverter* decoder, const char* bytes, size_t length, UChar (&units)[2],
                         int32_t& unit_count) {
  UErrorCode status = U_ZERO_ERROR;
  UChar* target = units;
  const char* source = bytes;
  ucnv_toUnicode(decoder, &target, units + 2, &source, bytes + length, nullptr, false, &status);
  unit_count = static_cast<int32_t>(target - units);
  return U_SUCCESS(status) && unit_count > 0 && source == bytes + length;
}

// The units of one character as UTF-16LE bytes, for the kernels.
size_t units_as_utf16le(const UChar (&units)[2], int32_t count, char (&bytes)[4]) {
  for (int32_t k = 0; k < count; ++k) {
    bytes[2 * k] = static_cast<char>(units[k] & 0xFF);
    bytes[2 * k + 1] = static_cast<char>(units[k] >> 8);
  }
  return static_cast<size_t>(2 * count);
}

bool is_unicode(LaneEncoding encoding) {
  return encoding == LaneEncoding::utf8 || encoding == LaneEncoding::utf16be || encoding == LaneEncoding::utf16le;
}

// Gathers what the normalisation lane writes in the scratch buffer, which
// takes many small appends from the normaliser, and writes large pieces
// as they are. Flushed before the lane ends: the general path uses the
// scratch buffer too.
struct Writer {
  const OutputSink* output;
  char* buffer;
  size_t capacity;
  LaneOutcome& outcome;
  size_t used = 0;

  bool write(const char* bytes, size_t length) {
    if (outcome.write_error != 0) return false;
    if (length <= capacity - used) {
      std::memcpy(buffer + used, bytes, length);
      used += length;
      return true;
    }
    if (!flush()) return false;
    if (length >= capacity) return put(bytes, length);
    std::memcpy(buffer, bytes, length);
    used = length;
    return true;
  }

  bool flush() {
    const size_t length = used;
    used = 0;
    return put(buffer, length);
  }

  bool put(const char* bytes, size_t length) {
    if (outcome.write_error != 0) return false;
    if (length == 0) return true;
    const WriteResult done = write_output(*output, bytes, length);
    outcome.written += static_cast<int64_t>(done.written);
    if (done.error_number == 0) return true;
    outcome.write_error = done.error_number;
    outcome.write_kind = write_failure_kind(done);
    return false;
  }
};

// The normaliser writes what it changes straight into the writer's buffer
// when there is room, which saves a copy of most of the text.
class WriterSink : public icu::ByteSink {
 public:
  explicit WriterSink(Writer& writer) : writer_(writer) {}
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
  Writer& writer_;
};

// Where a lane converts a block to: a buffer of the thread's with room for
// all of it at four bytes a byte (up to 1 MiB), so that the kernels run
// through a block in one call, with room to spare for their widest steps;
// the block's own scratch buffer when that cannot be had.
struct LaneTarget {
  char* bytes;
  size_t capacity;
};

LaneTarget lane_target(const LaneBlock& block) {
  static thread_local std::unique_ptr<char[]> buffer;
  static thread_local size_t capacity = 0;
  constexpr size_t largest = size_t{1} << 20;
  const size_t wanted = block.length < largest / 4 ? 4 * block.length + 256 : largest;
  if (wanted > capacity) {
    buffer.reset(new (std::nothrow) char[wanted]);
    capacity = buffer ? wanted : 0;
  }
  if (capacity < block.scratch_capacity) return LaneTarget{block.scratch, block.scratch_capacity};
  return LaneTarget{buffer.get(), capacity};
}

// -x "": the kernels convert the longest prefix of complete characters that
// the decoder takes without a callback; the general steps go on from there.
//
// The destination is a Unicode encoding, which encodes every character the
// decoder can yield, so no encoding failure can follow in this block. (With
// ISO-8859-1 or US-ASCII as destination an escaping decode callback would
// cut the rest of the block into steps elsewhere than the general path
// alone does, and an unmappable supplementary character split between two
// steps is reported at a position that depends on the cut.)
//
// A character cut by the end of the previous block, whose first bytes the
// decoder holds, is completed first when this block completes it validly.
void transcode_lane(const LaneBlock& block, LaneEncoding from, LaneEncoding to, bool held, LaneOutcome& outcome) {
  Writer writer{block.output, block.scratch, block.scratch_capacity, outcome};
  size_t done = 0;
  if (held) {
    UChar units[2];
    int32_t count = 0;
    done = held_character_end(block.decoder, block.bytes, block.length, units, count);
    if (done == 0) return;
    const bool taken = take_held_character(block.decoder, block.bytes, done, units, count);
    // The decoder has taken the bytes, whatever it answered.
    outcome.consumed = done;
    char utf16[4];
    char encoded[4];
    const size_t length = units_as_utf16le(units, count, utf16);
    const LaneProgress progress = lanes::transcode(LaneEncoding::utf16le, to, utf16, length, encoded, sizeof encoded);
    if (!taken || progress.consumed != length) {
      outcome.out_of_memory = true;
      return;
    }
    if (!writer.put(encoded, progress.produced)) return;
  }
  const LaneTarget target = lane_target(block);
  while (done < block.length) {
    const LaneProgress progress =
        lanes::transcode(from, to, block.bytes + done, block.length - done, target.bytes, target.capacity);
    if (progress.consumed == 0) break;
    if (!writer.put(target.bytes, progress.produced)) break;
    done += progress.consumed;
  }
  outcome.consumed = done;
}

bool ends_paragraph_alone(const char* text, size_t i) {
  const unsigned char b = static_cast<unsigned char>(text[i]);
  if (b == 0x0A) return true;
  // NEL is C2 85, LS and PS are E2 80 A8 and E2 80 A9; in valid UTF-8 neither
  // C2 nor E2 is ever a continuation byte.
  if (b == 0x85) return i >= 1 && static_cast<unsigned char>(text[i - 1]) == 0xC2;
  if (b == 0xA8 || b == 0xA9) {
    return i >= 2 && static_cast<unsigned char>(text[i - 1]) == 0x80 && static_cast<unsigned char>(text[i - 2]) == 0xE2;
  }
  return false;
}

// Byte index just past the first paragraph end of the valid `text` that the
// general path would take after `pending`; 0 when it completes a pending
// CR with something other than LF; -1 when there is none yet. A CR that is
// the last byte waits for a possible LF.
int64_t first_paragraph_end(const UnicodeString& pending, const char* text, size_t length) {
  // (Only a character completed from bytes the decoder held can end it.)
  const UChar last = pending.isEmpty() ? 0 : pending.charAt(pending.length() - 1);
  if (last == 0x85 || last == 0x2028 || last == 0x2029) return 0;
  if (last == u'\r') {
    if (length == 0) return -1;
    return text[0] == '\n' ? 1 : 0;
  }
  for (size_t i = 0; i < length; ++i) {
    if (ends_paragraph_alone(text, i)) return static_cast<int64_t>(i + 1);
    if (text[i] == '\r') {
      if (i + 1 == length) return -1;
      return static_cast<int64_t>(text[i + 1] == '\n' ? i + 2 : i + 1);
    }
  }
  return -1;
}

// Byte index just past the last paragraph end of the valid `text`, under the
// same rules; 0 when there is none.
size_t last_paragraph_end(const char* text, size_t length) {
  for (size_t i = length; i-- > 0;) {
    if (ends_paragraph_alone(text, i)) return i + 1;
    if (text[i] == '\r' && i + 1 < length) return i + 1;
  }
  return 0;
}

// Whether the lane may copy ASCII characters as they are and cut the text
// for the normaliser before any of them: every ASCII character normalises
// to itself and has a normalisation boundary before it.
bool ascii_is_inert(const Normalizer2& normalizer) {
  static thread_local const Normalizer2* checked = nullptr;
  static thread_local bool answer = false;
  if (checked == &normalizer) return answer;
  answer = true;
  for (UChar32 c = 0; c < 0x80 && answer; ++c) {
    UErrorCode status = U_ZERO_ERROR;
    const UnicodeString alone(c);
    answer = normalizer.hasBoundaryBefore(c) && normalizer.isNormalized(alone, status) && U_SUCCESS(status);
  }
  checked = &normalizer;
  return answer;
}

// Shorter ASCII runs stay inside the text handed to the normaliser, which
// crosses them quickly itself; a call per short run would cost more.
constexpr size_t shortest_copied_run = 64;

bool normalize_with_icu(const Normalizer2& normalizer, const char* text, size_t length, Writer& writer) {
  if (length == 0) return true;
  WriterSink sink(writer);
  UErrorCode status = U_ZERO_ERROR;
  normalizer.normalizeUTF8(0, icu::StringPiece(text, static_cast<int32_t>(length)), sink, nullptr, status);
  return U_SUCCESS(status);
}

// What a normalisation form does to each BMP character, learnt from the
// normaliser a page of 64 characters at a time as the text needs them. A
// character with a boundary before it and one after it (its own, or one
// before the next character) normalises alone to the same text as in its
// context, so the lane writes it, changed or not, with no call into the
// normaliser, which then sees only what has no such boundaries (combining
// marks after a character they may reorder with, and supplementary
// characters). ICU's normaliser costs most where it changes a character: a
// buffer for each change, and UTF-16 on the way.
class CharacterTable {
 public:
  // A character with none of these goes to the normaliser.
  enum Flags : uint8_t { known = 1, inert = 2, boundary_after = 4 };
  struct Entry {
    uint8_t flags;
    uint8_t length;   // not inert: bytes of the normalised character
    uint32_t offset;  // not inert: where they are in `replacements_`
  };

  explicit CharacterTable(const Normalizer2& normalizer) : normalizer_(normalizer), replacements_(padding, '\0') {}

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
  bool fill(std::unique_ptr<Entry[]>& page, UChar32 first) {
    page.reset(new (std::nothrow) Entry[64]);
    if (!page) return false;
    for (UChar32 k = 0; k < 64; ++k) {
      const UChar32 c = first + k;
      Entry& entry = page[k];
      entry = Entry{0, 0, 0};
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
      const size_t offset = replacements_.size() - padding;
      entry =
          Entry{static_cast<uint8_t>(known | after), static_cast<uint8_t>(bytes.size()), static_cast<uint32_t>(offset)};
      replacements_.resize(offset);
      replacements_ += bytes;
      replacements_.append(padding, '\0');
    }
    return true;
  }

  const Normalizer2& normalizer_;
  std::unique_ptr<Entry[]> pages_[0x10000 >> 6];
  uint64_t inert_bits_[0x10000 >> 6] = {};
  std::string replacements_;
};

// The table of `normalizer` when every ASCII character is inert in it (the
// decomposing forms), else null. Kept for the thread's last normaliser.
CharacterTable* character_table(const Normalizer2& normalizer) {
  static thread_local const Normalizer2* owner = nullptr;
  static thread_local std::unique_ptr<CharacterTable> table;
  if (owner != &normalizer) {
    table.reset();
    bool ascii_inert = true;
    for (UChar32 c = 0; c < 0x80 && ascii_inert; ++c) ascii_inert = normalizer.isInert(c);
    if (ascii_inert) table.reset(new (std::nothrow) CharacterTable(normalizer));
    owner = &normalizer;
  }
  return table.get();
}

// What a normalisation form makes of each byte of a single-byte code page,
// when every character of the code page has a boundary before it and the
// form's table knows it: each one then normalises alone, whatever is around
// it, and a byte's text is written with no look at its neighbours.
struct ByteReplacements {
  static constexpr size_t longest = 16;
  const CodePageDecoding* decoding = nullptr;
  const Normalizer2* normalizer = nullptr;
  bool usable = false;
  uint8_t lengths[256];
  char bytes[256][longest];
};

// The replacements of `decoding` under `normalizer`, or null when they do
// not serve. Kept for the thread's last pair.
const ByteReplacements* byte_replacements(const CodePageDecoding& decoding, const Normalizer2& normalizer) {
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

// Writes the normalised text of the code page's `source`.
bool write_replacements(const ByteReplacements& r, const char* source, size_t length, Writer& writer) {
  static thread_local std::unique_ptr<char[]> buffer;
  constexpr size_t size = 64 * 1024;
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
        const auto ascii = static_cast<size_t>(__builtin_ctzll(high) >> 3);
        i += ascii;
        o += ascii;
      }
      std::memcpy(d + o, r.bytes[s[i]], ByteReplacements::longest);
      o += r.lengths[s[i]];
      ++i;
    }
    if (!writer.write(d, o)) return false;
    from = end;
  }
  return true;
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

// Normalises the valid UTF-8 `text`, which starts and ends at normalisation
// boundaries, and writes it.
bool normalize_utf8(const Normalizer2& normalizer, const char* text, size_t length, Writer& writer) {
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
    if (!normalize_with_icu(normalizer, text + i, end - i, writer)) return false;
    copied = i = end;
  }
  writer.write(text + copied, length - copied);
  return true;
}

// The runs the scan of the block noted, met in order by a piece of its text.
struct NotedRuns {
  const AsciiRuns& runs;
  int64_t shift;  // where the runs' positions are in the piece: add this
  size_t next = 0;

  // The next run of at least shortest_copied_run bytes within [from, length)
  // of the piece `text`: its start and, in `run`, its length (0 if none).
  size_t find(const char* text, size_t from, size_t length, size_t& run) {
    const size_t kept = runs.count < AsciiRuns::capacity ? runs.count : AsciiRuns::capacity;
    int64_t searched = static_cast<int64_t>(from);
    for (; next < kept; ++next) {
      const int64_t start = static_cast<int64_t>(runs.runs[next].start) + shift;
      const int64_t end = start + static_cast<int64_t>(runs.runs[next].length);
      const int64_t b = start > searched ? start : searched;
      const int64_t e = end < static_cast<int64_t>(length) ? end : static_cast<int64_t>(length);
      if (e - b >= static_cast<int64_t>(shortest_copied_run)) {
        ++next;
        run = static_cast<size_t>(e - b);
        return static_cast<size_t>(b);
      }
      if (end > searched) searched = end;
    }
    if (runs.count > kept && searched < static_cast<int64_t>(length)) {
      // More runs than were kept: the rest is searched again.
      const size_t resume = static_cast<size_t>(searched);
      return resume + lanes::find_ascii_run(text + resume, length - resume, shortest_copied_run, run);
    }
    run = 0;
    return length;
  }
};

// Normalises the valid UTF-8 `text` (complete paragraphs, nothing pending)
// and writes it: long ASCII runs are written as they are, every other
// stretch goes through the normaliser, starting at the last ASCII
// character before it, which may combine with what follows.
// `known_ascii`: the length of a prefix of `text` already found to be
// ASCII, which is not scanned again; `noted`: the runs after it.
bool normalize_lane_text(const Normalizer2& normalizer, const char* text, size_t length, size_t known_ascii,
                         NotedRuns& noted, Writer& writer) {
  size_t piece = 0;  // start of the text not yet written
  size_t i = 0;
  if (known_ascii >= shortest_copied_run || (known_ascii > 0 && known_ascii == length)) {
    piece = known_ascii == length ? length : known_ascii - 1;
    writer.write(text, piece);
    i = known_ascii;
  }
  while (i < length) {
    size_t run = 0;
    const size_t start = noted.find(text, i, length, run);
    if (run == 0) break;
    if (!normalize_utf8(normalizer, text + piece, start - piece, writer)) return false;
    const size_t end = start + run;
    const size_t copied_end = end == length ? end : end - 1;
    writer.write(text + start, copied_end - start);
    piece = copied_end;
    i = end;
  }
  return normalize_utf8(normalizer, text + piece, length - piece, writer);
}

// Notes the ASCII runs of `text` in `runs` as lanes::scan_utf8 does, for
// text known to be valid; returns its length.
size_t note_ascii_runs(const char* text, size_t length, AsciiRuns& runs) {
  runs.count = 0;
  size_t from = 0;
  while (from < length && runs.count <= AsciiRuns::capacity) {
    size_t run = 0;
    const size_t start = from + lanes::find_ascii_run(text + from, length - from, runs.shortest, run);
    if (run == 0) break;
    if (runs.count < AsciiRuns::capacity) runs.runs[runs.count] = {start, run};
    ++runs.count;
    from = start + run;
  }
  return length;
}

// A normalisation form on UTF-8 to UTF-8. The general path drops the whole
// text of a step in which decoding fails, so the lane takes a block only
// when all of it decodes (but for an incomplete sequence at its end, when
// more input follows). It writes what the general path would write for the
// paragraphs the block completes, and leaves it the rest of the block, whose
// text the general path then holds back exactly as it would have.
//
// A character cut by the end of the previous block, whose first bytes the
// decoder holds, is completed first and joins the held-back paragraph, as
// the general path would decode it.
// The bytes of a single-byte code page that a block of UTF-8 was decoded
// from, with what a normalisation form makes of each.
struct SingleByteSource {
  const char* bytes;
  size_t length;  // decoded to the whole block
  const ByteReplacements* replacements;
};

//
// `known_valid`: the block is valid UTF-8 as it stands (decoded by the
// lanes), which is then not checked again. `source`: the block was decoded
// from it, and its paragraphs are written from there.
void normalize_lane(const LaneBlock& whole, bool held, LaneOutcome& outcome, bool known_valid = false,
                    const SingleByteSource* source = nullptr) {
  const Normalizer2& normalizer = *whole.normalizer;
  if (!ascii_is_inert(normalizer)) return;
  UnicodeString& pending = *whole.pending;
  // A held-back CR would end its paragraph before the completed character,
  // which the general path then writes; that is left to it.
  if (held && !pending.isEmpty() && pending.charAt(pending.length() - 1) == u'\r') return;
  UChar held_units[2];
  int32_t held_count = 0;
  const size_t base = held ? held_character_end(whole.decoder, whole.bytes, whole.length, held_units, held_count) : 0;
  if (held && base == 0) return;
  LaneBlock block = whole;
  block.bytes += base;
  block.length -= base;
  const size_t ascii_end = lanes::ascii_prefix(block.bytes, block.length);
  // The runs are noted as the validator passes them: the text is read once.
  AsciiRuns runs;
  runs.shortest = shortest_copied_run;
  const size_t valid = source != nullptr ? block.length
                       : known_valid
                           ? ascii_end + note_ascii_runs(block.bytes + ascii_end, block.length - ascii_end, runs)
                           : ascii_end + lanes::scan_utf8(block.bytes + ascii_end, block.length - ascii_end, runs);
  if (valid < block.length) {
    if (block.end_of_input || !lanes::incomplete_utf8_sequence(block.bytes + valid, block.length - valid)) return;
  }
  if (held) {
    UChar units[2];
    int32_t count = 0;
    const bool taken = take_held_character(block.decoder, whole.bytes, base, units, count);
    outcome.consumed = base;
    if (taken) pending.append(units, 0, count);
    if (!taken || pending.isBogus()) {
      outcome.out_of_memory = true;
      return;
    }
  }
  const bool final_text = block.end_of_input && valid == block.length;
  size_t start = 0;
  size_t limit = final_text ? valid : last_paragraph_end(block.bytes, valid);
  Writer writer{block.output, block.scratch, block.scratch_capacity, outcome};
  if (!pending.isEmpty()) {
    // The held-back paragraph and the rest of it from this block, through
    // UTF-16 as the general path does it; a paragraph end is a boundary of
    // every form, so normalising it apart gives the same text.
    int64_t first = first_paragraph_end(pending, block.bytes, valid);
    if (first < 0) {
      if (!final_text) return;
      first = static_cast<int64_t>(valid);
    }
    start = static_cast<size_t>(first);
    pending.append(UnicodeString::fromUTF8(icu::StringPiece(block.bytes, static_cast<int32_t>(start))));
    UnicodeString result;
    UErrorCode status = U_ZERO_ERROR;
    if (!pending.isBogus()) normalizer.normalize(pending, result, status);
    if (pending.isBogus() || U_FAILURE(status) || result.isBogus()) {
      outcome.out_of_memory = true;
      return;
    }
    pending.remove();
    std::string bytes;
    result.toUTF8String(bytes);
    outcome.consumed = base + start;
    if (!writer.write(bytes.data(), bytes.size())) return;
  }
  if (limit > start && source != nullptr) {
    // A byte a character: the characters before `start` and after
    // `limit`, counted by their first bytes, place them in the source.
    const auto characters = [&](size_t from, size_t to) {
      size_t count = 0;
      for (size_t u = from; u < to; ++u) count += (static_cast<unsigned char>(block.bytes[u]) & 0xC0) != 0x80 ? 1 : 0;
      return count;
    };
    const size_t source_start = characters(0, start);
    const size_t source_limit = source->length - characters(limit, block.length);
    if (write_replacements(*source->replacements, source->bytes + source_start, source_limit - source_start, writer)) {
      outcome.consumed = base + limit;
    } else {
      outcome.out_of_memory = true;
    }
  } else if (limit > start) {
    const size_t known_ascii = ascii_end > start ? (ascii_end < limit ? ascii_end : limit) - start : 0;
    NotedRuns noted{runs, static_cast<int64_t>(ascii_end) - static_cast<int64_t>(start)};
    if (normalize_lane_text(normalizer, block.bytes + start, limit - start, known_ascii, noted, writer)) {
      outcome.consumed = base + limit;
    } else {
      outcome.out_of_memory = true;
    }
  }
  writer.flush();
}

// One side of a conversion the lanes may take: an encoding of
// lane_kernels.h, or a code page through its tables.
struct LaneSide {
  LaneEncoding encoding = LaneEncoding::utf8;
  CodePageTables* tables = nullptr;  // null: `encoding`
};

bool lane_side(const UConverter* converter, bool may_learn, LaneSide& side) {
  if (served_encoding(converter, side.encoding)) return true;
  side.tables = code_page_tables(converter, may_learn);
  return side.tables != nullptr;
}

// The tables a code page lane reads, with what is learnt of them.
struct TableLane {
  LaneSide from;
  LaneSide to;
  const CodePageDecoding* decoding = nullptr;
  const CodePageEncoding* encoding = nullptr;
  bool may_learn = false;

  LaneProgress run(const char* source, size_t length, char* target, size_t capacity, TableWant& want) const {
    if (decoding != nullptr && encoding != nullptr) {
      return lanes::recode_code_page(*decoding, *encoding, source, length, target, capacity, want);
    }
    if (decoding != nullptr)
      return lanes::decode_code_page(*decoding, to.encoding, source, length, target, capacity, want);
    return lanes::encode_code_page(from.encoding, *encoding, source, length, target, capacity, want);
  }

  // Converts as the kernels do, learning each part of a table they stop
  // for; false when ICU or memory could not teach it.
  LaneProgress convert(const char* source, size_t length, char* target, size_t capacity, bool& learnt) const {
    LaneProgress total{0, 0};
    learnt = true;
    for (;;) {
      TableWant want;
      const LaneProgress progress = run(source + total.consumed, length - total.consumed, target + total.produced,
                                        capacity - total.produced, want);
      total.consumed += progress.consumed;
      total.produced += progress.produced;
      if ((want.lead >= 0 || want.page >= 0) && !may_learn) return total;
      if (want.lead >= 0) {
        learnt = learn_pairs(*from.tables, static_cast<uint8_t>(want.lead));
      } else if (want.page >= 0) {
        learnt = learn_page(*to.tables, static_cast<uint8_t>(want.page));
      } else {
        return total;
      }
      if (!learnt) return total;
    }
  }
};

// The code point units of one character in `to`, through the lane's table
// or kernels; false when the lane cannot write it.
bool encode_character(const TableLane& lane, const UChar (&units)[2], int32_t count, char (&encoded)[4],
                      size_t& length) {
  char utf16[4];
  const size_t utf16_length = units_as_utf16le(units, count, utf16);
  LaneProgress progress{0, 0};
  if (lane.encoding != nullptr) {
    TableLane from_units = lane;
    from_units.decoding = nullptr;
    from_units.from.encoding = LaneEncoding::utf16le;
    bool learnt = false;
    progress = from_units.convert(utf16, utf16_length, encoded, sizeof encoded, learnt);
  } else {
    progress = lanes::transcode(LaneEncoding::utf16le, lane.to.encoding, utf16, utf16_length, encoded, sizeof encoded);
  }
  length = progress.produced;
  return progress.consumed == utf16_length;
}

// -x "" where one side or both are code pages: the kernels convert the
// longest prefix of characters that both tables hold cleanly; the general
// steps go on from there. Nothing the general path would report, substitute
// or hold for a longer match is in a table, so the lane never crosses
// anything the error actions see, and leaves both converters as clean as it
// found them.
//
// A character cut by the end of the previous block, whose first bytes the
// decoder holds, is completed first when this block completes it validly and
// the destination takes it as a lane would.
void table_lane(const LaneBlock& block, const LaneSide& from, const LaneSide& to, bool may_learn, bool held,
                LaneOutcome& outcome) {
  TableLane lane{from, to};
  lane.may_learn = may_learn;
  if (from.tables != nullptr && (lane.decoding = decoding_table(*from.tables, may_learn)) == nullptr) return;
  if (to.tables != nullptr && (lane.encoding = encoding_table(*to.tables, may_learn)) == nullptr) return;
  Writer writer{block.output, block.scratch, block.scratch_capacity, outcome};
  size_t done = 0;
  if (held) {
    UChar units[2];
    int32_t count = 0;
    done = held_character_end(block.decoder, block.bytes, block.length, units, count);
    char encoded[4];
    size_t length = 0;
    if (done == 0 || !encode_character(lane, units, count, encoded, length)) return;
    UChar taken_units[2];
    int32_t taken_count = 0;
    const bool taken = take_held_character(block.decoder, block.bytes, done, taken_units, taken_count);
    // The decoder has taken the bytes, whatever it answered.
    outcome.consumed = done;
    if (!taken || taken_count != count || taken_units[0] != units[0] || (count == 2 && taken_units[1] != units[1])) {
      outcome.out_of_memory = true;
      return;
    }
    if (!writer.put(encoded, length)) return;
  }
  const LaneTarget target = lane_target(block);
  while (done < block.length) {
    bool learnt = true;
    const LaneProgress progress =
        lane.convert(block.bytes + done, block.length - done, target.bytes, target.capacity, learnt);
    if (progress.consumed > 0 && !writer.put(target.bytes, progress.produced)) break;
    done += progress.consumed;
    if (progress.consumed == 0 || !learnt) break;
  }
  outcome.consumed = done;
}

// Bytes of `source` that decode, through `decoding`, to the first
// `utf8_length` bytes of their UTF-8 (a character boundary of text the
// kernels decoded): `source_length` bytes decoded to the `utf8_total` bytes
// of `utf8`.
size_t source_length_of(const CodePageDecoding& decoding, const char* source, size_t source_length, const char* utf8,
                        size_t utf8_total, size_t utf8_length) {
  if (!decoding.has_pairs) {
    // A byte a character: the characters after the first `utf8_length`
    // bytes, counted by their first bytes, are the bytes not taken.
    size_t after = 0;
    for (size_t u = utf8_length; u < utf8_total; ++u) {
      after += (static_cast<unsigned char>(utf8[u]) & 0xC0) != 0x80 ? 1 : 0;
    }
    return source_length - after;
  }
  size_t i = 0;
  size_t u = 0;
  while (u < utf8_length) {
    const auto b = static_cast<unsigned char>(source[i]);
    const uint32_t single = decoding.single_utf8[b];
    if (single != 0) {
      u += encoded_length(single);
      ++i;
    } else {
      u += encoded_length(
          decoding.pairs_utf8[b].load(std::memory_order_acquire)[static_cast<unsigned char>(source[i + 1])]);
      i += 2;
    }
  }
  return i;
}

// A normalisation form from a code page to UTF-8: when the whole block
// decodes cleanly through the table (but for a lead byte at its end, when
// more input follows), its UTF-8 goes through the UTF-8 normalisation lane,
// and what that lane took is counted back in the block's bytes. The general
// path would decode the same text, step by step, and hold the same
// paragraph back.
void normalize_code_page_lane(const LaneBlock& block, const TableLane& lane, LaneOutcome& outcome) {
  static thread_local std::unique_ptr<char[]> text;
  static thread_local size_t text_capacity = 0;
  const size_t needed = 3 * block.length + 64;
  if (needed > text_capacity) {
    text.reset(new (std::nothrow) char[needed]);
    text_capacity = text ? needed : 0;
    if (!text) return;
  }
  bool learnt = true;
  const LaneProgress decoded = lane.convert(block.bytes, block.length, text.get(), text_capacity, learnt);
  if (decoded.consumed < block.length) {
    const auto last = static_cast<unsigned char>(block.bytes[block.length - 1]);
    if (block.end_of_input || decoded.consumed + 1 != block.length || !lane.decoding->lead[last]) return;
  }
  LaneBlock utf8 = block;
  utf8.bytes = text.get();
  utf8.length = decoded.produced;
  if (utf8.length == 0) return;
  const ByteReplacements* const replacements = byte_replacements(*lane.decoding, *block.normalizer);
  const SingleByteSource source{block.bytes, decoded.consumed, replacements};
  normalize_lane(utf8, false, outcome, true, replacements != nullptr ? &source : nullptr);
  outcome.consumed =
      source_length_of(*lane.decoding, block.bytes, decoded.consumed, utf8.bytes, utf8.length, outcome.consumed);
}

}  // namespace

LaneOutcome run_fast_lanes(const LaneBlock& block) {
  LaneOutcome outcome;
  if (block.length == 0) return outcome;
  LaneSide from_side;
  LaneSide to_side;
  const bool may_learn = block.position >= code_page_learning_threshold();
  if (!lane_side(block.decoder, may_learn, from_side) || !lane_side(block.encoder, may_learn, to_side)) return outcome;
  const int32_t held = held_bytes(block.decoder, block.encoder);
  if (held < 0) return outcome;
  if (from_side.tables != nullptr || to_side.tables != nullptr) {
    if (!block.transliterating) {
      table_lane(block, from_side, to_side, may_learn, held > 0, outcome);
    } else if (block.normalizer != nullptr && held == 0 && to_side.tables == nullptr &&
               to_side.encoding == LaneEncoding::utf8) {
      TableLane lane{from_side, to_side};
      lane.may_learn = may_learn;
      lane.decoding = decoding_table(*from_side.tables, may_learn);
      if (lane.decoding != nullptr) normalize_code_page_lane(block, lane, outcome);
    }
    return outcome;
  }
  const LaneEncoding from = from_side.encoding;
  const LaneEncoding to = to_side.encoding;
  if (!block.transliterating) {
    if (is_unicode(to)) transcode_lane(block, from, to, held > 0, outcome);
  } else if (block.normalizer != nullptr && from == LaneEncoding::utf8 && to == LaneEncoding::utf8) {
    normalize_lane(block, held > 0, outcome);
  }
  return outcome;
}

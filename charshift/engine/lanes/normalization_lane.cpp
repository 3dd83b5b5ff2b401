// SPDX-License-Identifier: MIT
#include "lanes/normalization_lane.h"

#include <unicode/bytestream.h>
#include <unicode/stringpiece.h>
#include <unicode/utf8.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "kernels/simd_tier.h"
#include "lanes/held_character.h"
#include "lanes/lane_writer.h"

using icu::Normalizer2;
using icu::UnicodeString;

namespace {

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
// general path would take after a held-back paragraph whose last unit is
// `last` (0: none); 0 when it completes a pending CR with something other
// than LF; -1 when there is none yet. A CR that is the last byte waits for
// a possible LF. (Only a character completed from bytes the decoder held
// can end the held-back paragraph.)
int64_t first_paragraph_end(UChar last, const char* text, size_t length) {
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

// The normaliser's status.
UErrorCode normalize_with_icu(const Normalizer2& normalizer, const char* text, size_t length, Writer& writer) {
  if (length == 0) return U_ZERO_ERROR;
  WriterSink sink(writer);
  UErrorCode status = U_ZERO_ERROR;
  normalizer.normalizeUTF8(0, icu::StringPiece(text, static_cast<int32_t>(length)), sink, nullptr, status);
  return status;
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

}  // namespace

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

namespace {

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
// boundaries, and writes it. Returns the status of a normaliser call that
// failed, else U_ZERO_ERROR.
UErrorCode normalize_utf8(const Normalizer2& normalizer, const char* text, size_t length, Writer& writer) {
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
      return resume + lane_kernels().find_ascii_run(text + resume, length - resume, shortest_copied_run, run);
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
// ASCII, which is not scanned again; `noted`: the runs after it. Returns
// the status of a normaliser call that failed, else U_ZERO_ERROR.
UErrorCode normalize_lane_text(const Normalizer2& normalizer, const char* text, size_t length, size_t known_ascii,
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
    const UErrorCode status = normalize_utf8(normalizer, text + piece, start - piece, writer);
    if (U_FAILURE(status)) return status;
    const size_t end = start + run;
    const size_t copied_end = end == length ? end : end - 1;
    writer.write(text + start, copied_end - start);
    piece = copied_end;
    i = end;
  }
  return normalize_utf8(normalizer, text + piece, length - piece, writer);
}

// Notes the ASCII runs of `text` in `runs` as scan_utf8 does, for
// text known to be valid; returns its length.
size_t note_ascii_runs(const char* text, size_t length, AsciiRuns& runs) {
  runs.count = 0;
  size_t from = 0;
  while (from < length && runs.count <= AsciiRuns::capacity) {
    size_t run = 0;
    const size_t start = from + lane_kernels().find_ascii_run(text + from, length - from, runs.shortest, run);
    if (run == 0) break;
    if (runs.count < AsciiRuns::capacity) runs.runs[runs.count] = {start, run};
    ++runs.count;
    from = start + run;
  }
  return length;
}

}  // namespace

void normalize_lane(const LaneBlock& whole, bool held, LaneOutcome& outcome, bool known_valid,
                    const SingleByteSource* source) {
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
  const LaneKernels& kernels = lane_kernels();
  block.bytes += base;
  block.length -= base;
  const size_t ascii_end = kernels.ascii_prefix(block.bytes, block.length);
  // The runs are noted as the validator passes them: the text is read once.
  AsciiRuns runs;
  runs.shortest = shortest_copied_run;
  const size_t valid = source != nullptr ? block.length
                       : known_valid
                           ? ascii_end + note_ascii_runs(block.bytes + ascii_end, block.length - ascii_end, runs)
                           : ascii_end + kernels.scan_utf8(block.bytes + ascii_end, block.length - ascii_end, runs);
  if (valid < block.length) {
    if (block.end_of_input || !kernels.incomplete_utf8_sequence(block.bytes + valid, block.length - valid)) return;
  }
  const bool final_text = block.end_of_input && valid == block.length;
  // A paragraph held back that this block does not end is left to the
  // general path, which adds the held character to it in a step of its own
  // and looks for a cut there: a normalisation form gives out a long
  // paragraph in pieces.
  if (!pending.isEmpty() && !final_text) {
    const UChar last = held ? held_units[held_count - 1] : pending.charAt(pending.length() - 1);
    if (first_paragraph_end(last, block.bytes, valid) < 0) return;
  }
  if (held) {
    UChar units[2];
    int32_t count = 0;
    const UErrorCode taken = take_held_character(block.decoder, whole.bytes, base, units, count);
    outcome.consumed = base;
    if (U_FAILURE(taken)) {
      outcome.icu_status = taken;
      return;
    }
    pending.append(units, 0, count);
    if (pending.isBogus()) {
      outcome.icu_status = U_MEMORY_ALLOCATION_ERROR;
      return;
    }
  }
  size_t start = 0;
  size_t limit = final_text ? valid : last_paragraph_end(block.bytes, valid);
  Writer writer{block.output, block.scratch, block.scratch_capacity, outcome};
  if (!pending.isEmpty()) {
    // The held-back paragraph and the rest of it from this block, through
    // UTF-16 as the general path does it; a paragraph end is a boundary of
    // every form, so normalising it apart gives the same text.
    int64_t first = first_paragraph_end(pending.charAt(pending.length() - 1), block.bytes, valid);
    if (first < 0) {
      if (!final_text) return;
      first = static_cast<int64_t>(valid);
    }
    start = static_cast<size_t>(first);
    pending.append(UnicodeString::fromUTF8(icu::StringPiece(block.bytes, static_cast<int32_t>(start))));
    UnicodeString result;
    UErrorCode status = U_ZERO_ERROR;
    if (!pending.isBogus()) normalizer.normalize(pending, result, status);
    if (U_FAILURE(status)) {
      outcome.icu_status = status;
      return;
    }
    if (pending.isBogus() || result.isBogus()) {
      outcome.icu_status = U_MEMORY_ALLOCATION_ERROR;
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
    if (!write_replacements(*source->replacements, source->bytes + source_start, source_limit - source_start, writer)) {
      // The buffer could not be had, or a write failed (which the outcome
      // says already); nothing further is written.
      outcome.icu_status = U_MEMORY_ALLOCATION_ERROR;
      return;
    }
    outcome.consumed = base + limit;
  } else if (limit > start) {
    const size_t known_ascii = ascii_end > start ? (ascii_end < limit ? ascii_end : limit) - start : 0;
    NotedRuns noted{runs, static_cast<int64_t>(ascii_end) - static_cast<int64_t>(start)};
    const UErrorCode status =
        normalize_lane_text(normalizer, block.bytes + start, limit - start, known_ascii, noted, writer);
    if (U_FAILURE(status)) {
      // What the writer gathers of a text that could not be normalised
      // whole is not written.
      outcome.icu_status = status;
      return;
    }
    outcome.consumed = base + limit;
  }
  writer.flush();
}

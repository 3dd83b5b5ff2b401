// SPDX-License-Identifier: MIT
#include "lanes/code_page_tables.h"

#include <unicode/localpointer.h>
#include <unicode/utf16.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

struct CodePageTables {
  std::string name;    // as ucnv_getName gives it, options included
  bool fallback;       // the converter's fallback switch
  bool served = true;  // ICU's offsets for its characters can be trusted
  // The copy of the converter that answers the questions, which stops at
  // anything it cannot convert; used under learning_lock only.
  icu::LocalUConverterPointer probe;
  CodePageDecoding decoding{};
  CodePageEncoding encoding{};
  // The tables above once they may be read: set under learning_lock, with
  // a release store, when learnt (and never changed after, but for rows
  // and pages added through their own pointers), so that a reader that
  // finds them set reads them without the lock.
  std::atomic<const CodePageDecoding*> learnt_decoding{nullptr};
  std::atomic<const CodePageEncoding*> ready_encoding{nullptr};
  bool decoding_failed = false;  // under learning_lock
  // The learnt rows and pages, owned here and read through the tables.
  std::vector<std::unique_ptr<uint16_t[]>> rows;
  std::vector<std::unique_ptr<uint32_t[]>> rows_utf8;
  std::vector<std::unique_ptr<uint32_t[]>> pages;
  std::unique_ptr<uint32_t[]> single_rows;  // the rows of utf8_rows for bytes that are no lead
  // The tables of the characters of three or four bytes, and their links.
  std::vector<std::unique_ptr<LongCharacters[]>> long_tables;
  std::vector<std::unique_ptr<std::atomic<const LongCharacters*>[]>> long_links;
  // The bytes after a prefix of 2 (0) or 3 (1) bytes that were seen to
  // follow one in a character or a longer prefix, in the tables learnt by
  // asking about every byte; once `sampled` such tables found some, later
  // ones ask only about these bytes and take the others for none.
  bool follows[2][256] = {};
  int sampled[2] = {0, 0};
};

namespace {

// Guards the list of tables and every table's learning; reading what is
// learnt needs no lock.
std::mutex learning_lock;
std::atomic<int64_t> learning_threshold{int64_t{1} << 17};
std::vector<std::unique_ptr<CodePageTables>>* all_tables = nullptr;

bool served_kind(const UConverter* converter) {
  switch (ucnv_getType(converter)) {
    case UCNV_SBCS:
    case UCNV_DBCS:
    case UCNV_MBCS:
      // Stateful multi-byte converters report UCNV_EBCDIC_STATEFUL; the
      // ISO-2022 family, HZ, ISCII, LMBCS and the Unicode encodings report
      // kinds of their own.
      return true;
    default:
      return false;
  }
}

// What the probe decodes `bytes` to, given as a whole with more input
// possibly to follow: one code point that takes all the bytes with nothing
// held (returned), a state that holds the bytes for more (`held`), or
// neither (long_none).
uint32_t decode_code_point(UConverter* probe, const char* bytes, size_t length, bool& held) {
  held = false;
  ucnv_resetToUnicode(probe);
  UChar units[4];
  UChar* target = units;
  const char* source = bytes;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(probe, &target, units + 4, &source, bytes + length, nullptr, false, &status);
  if (U_FAILURE(status) || source != bytes + length) return long_none;
  const int32_t pending = ucnv_toUCountPending(probe, &status);
  if (U_FAILURE(status)) return long_none;
  if (target == units) {
    held = pending == static_cast<int32_t>(length);
    return long_none;
  }
  if (pending != 0) return long_none;
  if (target == units + 1 && !U16_IS_SURROGATE(units[0])) return units[0];
  if (target == units + 2 && U16_IS_LEAD(units[0]) && U16_IS_TRAIL(units[1])) {
    return U16_GET_SUPPLEMENTARY(units[0], units[1]);
  }
  return long_none;
}

// The same for a character of one or two bytes, which the tables keep only
// when it is a BMP code point: that code point, or no_character.
uint16_t decode_probe(UConverter* probe, const char* bytes, size_t length, bool& held) {
  const uint32_t c = decode_code_point(probe, bytes, length, held);
  return c < no_character ? static_cast<uint16_t>(c) : no_character;
}

// The entry of `c` (a code point, not a surrogate): the bytes the probe
// gives for it with nothing held for a longer match, or 0; the fourth byte
// of four goes to `fourth`.
uint32_t encode_probe(UConverter* probe, UChar32 c, uint8_t& fourth) {
  ucnv_resetFromUnicode(probe);
  UChar units[2];
  int32_t count = 0;
  UBool failed = false;
  U16_APPEND(units, count, 2, c, failed);
  if (failed) return 0;
  char bytes[8];
  char* target = bytes;
  const UChar* source = units;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(probe, &target, bytes + sizeof bytes, &source, units + count, nullptr, false, &status);
  if (U_FAILURE(status) || source != units + count) return 0;
  const int32_t pending = ucnv_fromUCountPending(probe, &status);
  const auto length = static_cast<uint32_t>(target - bytes);
  if (U_FAILURE(status) || pending != 0 || length == 0 || length > 4) return 0;
  uint32_t entry = length << 24;
  for (uint32_t k = 0; k < length && k < 3; ++k) {
    entry |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])) << (8 * k);
  }
  fourth = length == 4 ? static_cast<uint8_t>(bytes[3]) : 0;
  return entry;
}

uint32_t encode_probe(UConverter* probe, UChar32 c) {
  uint8_t fourth = 0;
  return encode_probe(probe, c, fourth);
}

// `c` (a BMP code point, or no_character for none) as an encoded character
// in UTF-8.
uint32_t utf8_entry(uint16_t c) {
  if (c == no_character) return 0;
  if (c < 0x80) return (1u << 24) | c;
  if (c < 0x800) return (2u << 24) | (0xC0u | c >> 6) | (0x80u | (c & 0x3Fu)) << 8;
  return (3u << 24) | (0xE0u | c >> 12) | (0x80u | ((c >> 6) & 0x3Fu)) << 8 | (0x80u | (c & 0x3Fu)) << 16;
}

// The row of a lead byte whose pairs are not learnt yet (and of every byte
// of a code page without lead bytes, which no kernel reads).
const uint32_t no_pairs[256] = {};

bool learn_singles(CodePageTables& t) {
  CodePageDecoding& d = t.decoding;
  d.ascii_compatible = true;
  d.has_pairs = false;
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    bool held = false;
    d.single[b] = decode_probe(t.probe.getAlias(), &byte, 1, held);
    d.single_utf8[b] = utf8_entry(d.single[b]);
    d.lead[b] = held;
    d.has_pairs = d.has_pairs || held;
    d.pairs[b].store(nullptr, std::memory_order_relaxed);
    d.longer[b].store(nullptr, std::memory_order_relaxed);
    d.utf8_rows[b].store(no_pairs, std::memory_order_relaxed);
    d.single_low[b] = static_cast<uint8_t>(d.single[b] & 0xFF);
    d.single_high[b] = static_cast<uint8_t>(d.single[b] >> 8);
    d.utf8_first[b] = static_cast<uint8_t>(d.single_utf8[b]);
    d.utf8_second[b] = static_cast<uint8_t>(d.single_utf8[b] >> 8);
    d.utf8_third[b] = static_cast<uint8_t>(d.single_utf8[b] >> 16);
    d.utf8_length[b] = static_cast<uint8_t>(encoded_length(d.single_utf8[b]));
    if (b < 0x80 && d.single[b] != b) d.ascii_compatible = false;
  }
  if (d.has_pairs) {
    std::unique_ptr<uint32_t[]> rows(new (std::nothrow) uint32_t[256 * 256]);
    if (!rows) return false;
    for (unsigned b = 0; b < 256; ++b) {
      if (d.lead[b]) continue;
      for (unsigned next = 0; next < 256; ++next) rows[256 * b + next] = d.single_utf8[b];
      d.utf8_rows[b].store(&rows[256 * b], std::memory_order_relaxed);
    }
    t.single_rows = std::move(rows);
  }
  // The kernels test a byte against a few ranges faster than they look it up.
  d.lead_ranges = 0;
  unsigned ranges = 0;
  for (unsigned b = 0; b < 256; ++b) {
    if (!d.lead[b] || (b > 0 && d.lead[b - 1])) continue;
    unsigned last = b;
    while (last < 255 && d.lead[last + 1]) ++last;
    if (ranges == 4) return true;
    d.lead_first[ranges] = static_cast<uint8_t>(b);
    d.lead_last[ranges] = static_cast<uint8_t>(last);
    ++ranges;
  }
  d.lead_ranges = static_cast<uint8_t>(ranges);
  return true;
}

// Whether ICU gives the decoder's characters offsets that can be trusted: a
// decoder that writes offsets past the units it gives (ICU 72's gsm-03.38,
// with an escaping callback and a small target) gives positions that
// depend on where its calls begin, which a lane would change. Asked of a
// copy, on every byte and pairs of them, eight bytes and units a call.
bool offsets_hold(const UConverter* converter) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer trial(ucnv_clone(converter, &status));
  ucnv_setToUCallBack(trial.getAlias(), UCNV_TO_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return false;
  char input[512];
  for (int k = 0; k < 256; ++k) {
    input[2 * k] = static_cast<char>(k);
    input[2 * k + 1] = static_cast<char>(k * 7);
  }
  constexpr int32_t capacity = 8;
  constexpr int32_t canary = -12345;
  const char* source = input;
  const char* const limit = input + sizeof input;
  for (;;) {
    UChar units[capacity];
    int32_t offsets[capacity + 64];
    for (int32_t& offset : offsets) offset = canary;
    UChar* target = units;
    const char* const call_limit = limit - source > capacity ? source + capacity : limit;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(trial.getAlias(), &target, units + capacity, &source, call_limit, offsets, call_limit == limit,
                   &status);
    const auto written = static_cast<int32_t>(target - units);
    for (int32_t k = written; k < capacity + 64; ++k) {
      if (offsets[k] != canary) return false;
    }
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) return false;
    if (source == limit) return true;
  }
}

// The byte of each ASCII character in the encoding table, when every one
// of them is a single byte.
void learn_ascii_bytes(UConverter* probe, CodePageEncoding& e) {
  e.ascii_single_bytes = true;
  for (UChar32 c = 0; c < 0x80; ++c) {
    const uint32_t entry = encode_probe(probe, c);
    e.ascii_bytes[c] = static_cast<uint8_t>(entry);
    e.ascii_single_bytes = e.ascii_single_bytes && encoded_length(entry) == 1;
  }
}

// Gives `part` to `owner`; false, `part` freed, when memory for the list
// cannot be had.
template <typename T>
bool keep(std::vector<std::unique_ptr<T[]>>& owner, std::unique_ptr<T[]> part) {
  try {
    owner.push_back(std::move(part));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Gives `table` links for its codes of long_longer, none learnt yet, owned
// by `t`; none when it has no such code. False when memory fails.
bool add_links(CodePageTables& t, LongCharacters& table) {
  table.next = nullptr;
  bool longer = false;
  for (const uint32_t code : table.code) longer = longer || code == long_longer;
  if (!longer) return true;
  std::unique_ptr<std::atomic<const LongCharacters*>[]> links(new (std::nothrow)
                                                                  std::atomic<const LongCharacters*>[256]);
  if (!links) return false;
  for (unsigned b = 0; b < 256; ++b) links[b].store(nullptr, std::memory_order_relaxed);
  table.next = links.get();
  return keep(t.long_links, std::move(links));
}

// The characters after the `length` (2 or 3) bytes of `prefix`, as the
// probe decodes each byte after them: a code point, a longer prefix (of at
// most three bytes: no character is longer than four), or none.
void probe_long_characters(CodePageTables& t, const char* prefix, size_t length, LongCharacters& table) {
  const size_t depth = length - 2;
  const bool sampling = t.sampled[depth] < 4;
  char bytes[4] = {};
  std::memcpy(bytes, prefix, length);
  bool found = false;
  for (unsigned b = 0; b < 256; ++b) {
    table.code[b] = long_none;
    if (!sampling && !t.follows[depth][b]) continue;
    bytes[length] = static_cast<char>(b);
    bool held = false;
    const uint32_t c = decode_code_point(t.probe.getAlias(), bytes, length + 1, held);
    if (held && length + 1 < 4) table.code[b] = long_longer;
    if (c != long_none) table.code[b] = c;
    if (table.code[b] == long_none) continue;
    found = true;
    if (sampling) t.follows[depth][b] = true;
  }
  if (sampling && found) ++t.sampled[depth];
}

}  // namespace

int64_t code_page_learning_threshold() { return learning_threshold.load(std::memory_order_relaxed); }

void set_code_page_learning_threshold(int64_t bytes) { learning_threshold.store(bytes, std::memory_order_relaxed); }

CodePageTables* code_page_tables(const UConverter* converter, bool may_learn) {
  if (!served_kind(converter)) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(converter, &status);
  if (U_FAILURE(status) || name == nullptr) return nullptr;
  const bool fallback = ucnv_usesFallback(converter) != 0;
  // Most blocks ask for the tables they asked for last.
  static thread_local CodePageTables* last[2] = {nullptr, nullptr};
  for (CodePageTables* t : last) {
    if (t != nullptr && t->fallback == fallback && t->name == name) return t;
  }
  CodePageTables* found = nullptr;
  {
    const std::lock_guard<std::mutex> hold(learning_lock);
    if (all_tables == nullptr) {
      // Kept for the life of the process, as the tables are.
      all_tables = new (std::nothrow) std::vector<std::unique_ptr<CodePageTables>>;
      if (all_tables == nullptr) return nullptr;
    }
    for (const auto& t : *all_tables) {
      if (t->fallback == fallback && t->name == name) found = t.get();
    }
    if (found == nullptr && !may_learn) return nullptr;
    if (found != nullptr && !found->served) return nullptr;
    if (found == nullptr) {
      std::unique_ptr<CodePageTables> made(new (std::nothrow) CodePageTables);
      if (!made) return nullptr;
      made->name = name;
      made->fallback = fallback;
      made->probe.adoptInstead(ucnv_clone(converter, &status));
      if (U_FAILURE(status)) return nullptr;
      ucnv_setToUCallBack(made->probe.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
      ucnv_setFromUCallBack(made->probe.getAlias(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
      if (U_FAILURE(status)) return nullptr;
      made->served = offsets_hold(converter);
      found = made.get();
      all_tables->push_back(std::move(made));
      if (!found->served) return nullptr;
    }
  }
  last[1] = last[0];
  last[0] = found;
  return found;
}

const CodePageDecoding* decoding_table(CodePageTables& t, bool may_learn) {
  const CodePageDecoding* learnt = t.learnt_decoding.load(std::memory_order_acquire);
  if (learnt != nullptr || !may_learn) return learnt;
  const std::lock_guard<std::mutex> hold(learning_lock);
  learnt = t.learnt_decoding.load(std::memory_order_relaxed);
  if (learnt == nullptr && !t.decoding_failed) {
    if (learn_singles(t)) {
      learnt = &t.decoding;
      t.learnt_decoding.store(learnt, std::memory_order_release);
    } else {
      t.decoding_failed = true;
    }
  }
  return learnt;
}

const CodePageEncoding* encoding_table(CodePageTables& t, bool may_learn) {
  const CodePageEncoding* ready = t.ready_encoding.load(std::memory_order_acquire);
  if (ready != nullptr || !may_learn) return ready;
  const std::lock_guard<std::mutex> hold(learning_lock);
  ready = t.ready_encoding.load(std::memory_order_relaxed);
  if (ready == nullptr) {
    t.encoding.ascii_compatible = true;
    for (auto& page : t.encoding.pages) page.store(nullptr, std::memory_order_relaxed);
    for (UChar32 c = 0; c < 0x80 && t.encoding.ascii_compatible; ++c) {
      t.encoding.ascii_compatible = encode_probe(t.probe.getAlias(), c) == ((1u << 24) | c);
    }
    learn_ascii_bytes(t.probe.getAlias(), t.encoding);
    ready = &t.encoding;
    t.ready_encoding.store(ready, std::memory_order_release);
  }
  return ready;
}

bool learn_pairs(CodePageTables& t, uint8_t lead) {
  const std::lock_guard<std::mutex> hold(learning_lock);
  if (t.decoding.pairs[lead].load(std::memory_order_relaxed) != nullptr) return true;
  std::unique_ptr<uint16_t[]> row(new (std::nothrow) uint16_t[256]);
  std::unique_ptr<uint32_t[]> row_utf8(new (std::nothrow) uint32_t[256]);
  std::unique_ptr<LongCharacters[]> longer(new (std::nothrow) LongCharacters[1]);
  if (!row || !row_utf8 || !longer) return false;
  char bytes[2] = {static_cast<char>(lead), 0};
  bool any_held = false;
  for (unsigned trail = 0; trail < 256; ++trail) {
    bytes[1] = static_cast<char>(trail);
    bool held = false;
    row[trail] = decode_probe(t.probe.getAlias(), bytes, 2, held);
    row_utf8[trail] = utf8_entry(row[trail]);
    longer[0].code[trail] = held ? long_longer : long_none;
    any_held = any_held || held;
  }
  // Owned before published: a row the table could not take is freed before
  // any thread has seen it.
  const uint16_t* const published = row.get();
  const uint32_t* const published_utf8 = row_utf8.get();
  if (!keep(t.rows, std::move(row)) || !keep(t.rows_utf8, std::move(row_utf8))) return false;
  if (any_held) {
    // Before the pairs: a kernel that finds them finds this too.
    const LongCharacters* const published_longer = longer.get();
    if (!add_links(t, longer[0]) || !keep(t.long_tables, std::move(longer))) return false;
    t.decoding.longer[lead].store(published_longer, std::memory_order_release);
  }
  // A kernel that finds the UTF-8 row finds the other one too.
  t.decoding.pairs[lead].store(published, std::memory_order_release);
  t.decoding.utf8_rows[lead].store(published_utf8, std::memory_order_release);
  return true;
}

bool learn_page(CodePageTables& t, uint16_t page) {
  if (page >= code_point_pages) return false;
  const std::lock_guard<std::mutex> hold(learning_lock);
  if (t.encoding.pages[page].load(std::memory_order_relaxed) != nullptr) return true;
  // The entries, then the fourth bytes.
  std::unique_ptr<uint32_t[]> entries(new (std::nothrow) uint32_t[256 + 64]);
  if (!entries) return false;
  auto* const fourth = reinterpret_cast<uint8_t*>(entries.get() + 256);
  const UChar32 first = static_cast<UChar32>(page) << 8;
  for (UChar32 k = 0; k < 256; ++k) {
    const UChar32 c = first + k;
    fourth[k] = 0;
    entries[k] = U_IS_SURROGATE(c) ? 0 : encode_probe(t.probe.getAlias(), c, fourth[k]);
  }
  const uint32_t* const published = entries.get();
  if (!keep(t.pages, std::move(entries))) return false;
  t.encoding.pages[page].store(published, std::memory_order_release);
  return true;
}

bool learn_long_characters(CodePageTables& t, uint32_t prefix, size_t length) {
  if (length < 2 || length > 3) return false;
  char bytes[3];
  for (size_t k = 0; k < length; ++k) bytes[k] = static_cast<char>(prefix >> (8 * k));
  const std::lock_guard<std::mutex> hold(learning_lock);
  // The link to the table, from the table of the prefix one byte shorter.
  const LongCharacters* above = t.decoding.longer[static_cast<uint8_t>(bytes[0])].load(std::memory_order_relaxed);
  for (size_t k = 1; k + 1 < length && above != nullptr; ++k) {
    const auto b = static_cast<uint8_t>(bytes[k]);
    above = above->code[b] == long_longer ? above->next[b].load(std::memory_order_relaxed) : nullptr;
  }
  const auto last = static_cast<uint8_t>(bytes[length - 1]);
  if (above == nullptr || above->code[last] != long_longer) return false;
  std::atomic<const LongCharacters*>& link = above->next[last];
  if (link.load(std::memory_order_relaxed) != nullptr) return true;
  std::unique_ptr<LongCharacters[]> table(new (std::nothrow) LongCharacters[1]);
  if (!table) return false;
  probe_long_characters(t, bytes, length, table[0]);
  const LongCharacters* const published = table.get();
  if (!add_links(t, table[0]) || !keep(t.long_tables, std::move(table))) return false;
  link.store(published, std::memory_order_release);
  return true;
}

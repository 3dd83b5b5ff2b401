// SPDX-License-Identifier: MIT
#include "lanes/iso2022_tables.h"

#include <unicode/localpointer.h>
#include <unicode/utf16.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The sets of G0 of the Japanese forms, by index, each with the escape
// sequence that designates it; JIS X 0208 has a second one (its 1978
// form), which ICU takes alike.
const char* const japanese_sets[] = {
    "\x1b(B",   // ASCII
    "\x1b(J",   // JIS X 0201 Roman
    "\x1b$B",   // JIS X 0208
    "\x1b(I",   // JIS X 0201 Katakana
    "\x1b$(D",  // JIS X 0212
    "\x1b$A",   // GB 2312
    "\x1b$(C",  // KS C 5601
};
constexpr unsigned jis_x_0208 = 2;
constexpr char jis_x_0208_1978[] = "\x1b$@";
// The Korean form's: ASCII after SI, KS C 5601 (in G1) after SO.
const char* const korean_sets[] = {"\x0f", "\x0e"};

// The forms the lane serves: ICU's names up to the version, and the sets.
struct Family {
  const char* name_prefix;
  char last_version;
  const char* const* designations;
  unsigned set_count;
  bool escapes;  // the designations are escape sequences (else SI and SO)
};

const Family families[] = {
    {"ISO_2022,locale=ja,version=", '2', japanese_sets, sizeof japanese_sets / sizeof japanese_sets[0], true},
    {"ISO_2022,locale=ko,version=", '1', korean_sets, sizeof korean_sets / sizeof korean_sets[0], false},
};

}  // namespace

struct Iso2022Tables {
  std::string name;  // as ucnv_getName gives it
  bool fallback;     // the converter's fallback switch
  const Family* family = nullptr;
  bool has_g2 = false;
  bool usable = false;  // ICU answered every question
  // The copy of the converter that answers the questions; it stops at
  // anything it cannot convert. Used under learning_lock only.
  icu::LocalUConverterPointer probe;
  Iso2022Sets sets;
  CodePageDecoding tables[iso2022_set_limit]{};
  std::string designation[iso2022_set_limit];
  std::string sample[iso2022_set_limit];
  UChar sample_unit[iso2022_set_limit] = {};
  std::u16string probe_units[iso2022_set_limit];  // empty: the set cannot be told
  std::vector<std::unique_ptr<uint16_t[]>> rows;
  std::vector<std::unique_ptr<uint32_t[]>> rows_utf8;
};

namespace {

std::mutex learning_lock;
std::vector<std::unique_ptr<Iso2022Tables>>* all_tables = nullptr;

const uint32_t no_pairs[256] = {};

// What the probe decodes `bytes` to, from its initial state, with more
// input possibly to follow; false when it fails or does not take them all.
bool decode(UConverter* probe, const std::string& bytes, std::u16string& units, int32_t& pending) {
  ucnv_resetToUnicode(probe);
  UChar buffer[16];
  UChar* target = buffer;
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(probe, &target, buffer + 16, &source, bytes.data() + bytes.size(), nullptr, false, &status);
  if (U_FAILURE(status) || source != bytes.data() + bytes.size()) return false;
  pending = ucnv_toUCountPending(probe, &status);
  units.assign(buffer, static_cast<size_t>(target - buffer));
  return U_SUCCESS(status);
}

// The character `bytes` are in a set designated by `designation`: one BMP
// code point, nothing held; no_character otherwise. `held`: no character,
// and the bytes all held for more.
uint16_t character(UConverter* probe, const std::string& designation, const std::string& bytes, bool& held) {
  held = false;
  std::u16string units;
  int32_t pending = 0;
  if (!decode(probe, designation + bytes, units, pending)) return no_character;
  if (units.empty()) {
    held = pending == static_cast<int32_t>(bytes.size());
    return no_character;
  }
  if (pending != 0 || units.size() != 1 || U16_IS_SURROGATE(units[0]) || units[0] == no_character) {
    return no_character;
  }
  return units[0];
}

uint32_t utf8_entry(uint16_t c) {
  if (c == no_character) return 0;
  if (c < 0x80) return (1u << 24) | c;
  if (c < 0x800) return (2u << 24) | (0xC0u | c >> 6) | (0x80u | (c & 0x3Fu)) << 8;
  return (3u << 24) | (0xE0u | c >> 12) | (0x80u | ((c >> 6) & 0x3Fu)) << 8 | (0x80u | (c & 0x3Fu)) << 16;
}

// The single bytes and lead bytes of `set`. LF and CR are left out: they
// may change the set in use (after_line_feed, after_carriage_return); and
// ESC, which the decoder holds as it holds a lead byte, begins an escape
// sequence.
void learn_singles(Iso2022Tables& t, unsigned set) {
  CodePageDecoding& d = t.tables[set];
  d.has_pairs = false;
  d.ascii_compatible = false;
  d.lead_ranges = 0;
  for (unsigned b = 0; b < 256; ++b) {
    bool held = false;
    const bool other = b == '\n' || b == '\r' || b == 0x1B;
    d.single[b] = other ? no_character
                        : character(t.probe.getAlias(), t.designation[set], std::string(1, static_cast<char>(b)), held);
    d.single_utf8[b] = utf8_entry(d.single[b]);
    d.lead[b] = held && !other;
    d.has_pairs = d.has_pairs || d.lead[b];
    d.pairs[b].store(nullptr, std::memory_order_relaxed);
    d.utf8_rows[b].store(no_pairs, std::memory_order_relaxed);
  }
}

// What the probe text decodes to in `set`, and after a LF or CR there.
bool probe_units(Iso2022Tables& t, unsigned set, const std::string& before, std::u16string& units) {
  int32_t pending = 0;
  const std::string text = t.designation[set] + before + std::string(iso2022_probe_text, iso2022_probe_length);
  return decode(t.probe.getAlias(), text, units, pending) && pending == 0;
}

// The set the converter is in after a `line_end` in `set`.
uint8_t set_after(Iso2022Tables& t, unsigned set, char line_end) {
  std::u16string units;
  if (!probe_units(t, set, std::string(1, line_end), units) || units.empty() ||
      units[0] != static_cast<UChar>(line_end)) {
    return iso2022_no_set;
  }
  return iso2022_set_of(t, units.data() + 1, static_cast<int32_t>(units.size() - 1));
}

// Whether `set` is ASCII but ESC, SO and SI, with LF and CR keeping it.
bool plain_ascii_set(const Iso2022Tables& t, unsigned set) {
  const CodePageDecoding& d = t.tables[set];
  for (unsigned b = 0; b < 256; ++b) {
    const bool excluded = b >= 0x80 || b == 0x1B || b == 0x0E || b == 0x0F || b == '\n' || b == '\r';
    if (d.lead[b] || d.single[b] != (excluded ? no_character : b)) return false;
  }
  return t.sets.after_line_feed[set] == set && t.sets.after_carriage_return[set] == set;
}

void add_escape(Iso2022Sets& sets, const char* bytes, unsigned set) {
  Iso2022Escape& e = sets.escapes[sets.escape_count++];
  e.length = static_cast<uint8_t>(std::strlen(bytes));
  std::memcpy(e.bytes, bytes, e.length);
  e.set = static_cast<uint8_t>(set);
  e.word = iso2022_escape_word(e.bytes, e.length);
}

// Learns what the converter does with each set it has.
bool learn_sets(Iso2022Tables& t) {
  const unsigned set_count = t.family->set_count;
  for (unsigned set = 0; set < set_count; ++set) {
    t.designation[set] = t.family->designations[set];
    std::u16string units;
    int32_t pending = 0;
    if (!decode(t.probe.getAlias(), t.designation[set], units, pending) || pending != 0 || !units.empty()) continue;
    learn_singles(t, set);
    for (const char* candidate : {"0", "\x30\x21"}) {
      bool held = false;
      const uint16_t c = character(t.probe.getAlias(), t.designation[set], candidate, held);
      if (c == no_character || !t.sample[set].empty()) continue;
      t.sample[set] = candidate;
      t.sample_unit[set] = c;
    }
    if (t.sample[set].empty()) continue;
    if (!probe_units(t, set, "", units)) units.clear();
    t.probe_units[set] = units;
    t.sets.tables[set] = &t.tables[set];
  }
  if (t.family->escapes) {
    // The kernel tries them in this order: the most frequent first.
    for (const unsigned set : {0u, jis_x_0208, 1u, 3u, 4u, 5u, 6u}) {
      if (t.sets.tables[set] != nullptr) add_escape(t.sets, japanese_sets[set], set);
    }
    if (t.sets.tables[jis_x_0208] != nullptr) add_escape(t.sets, jis_x_0208_1978, jis_x_0208);
  } else {
    if (t.sets.tables[0] != nullptr) t.sets.after_shift_in = 0;
    if (t.sets.tables[1] != nullptr) t.sets.after_shift_out = 1;
  }
  // Sets that the probe text cannot tell apart cannot be told at all.
  for (unsigned a = 0; a < set_count; ++a) {
    for (unsigned b = a + 1; b < set_count; ++b) {
      if (!t.probe_units[a].empty() && t.probe_units[a] == t.probe_units[b]) {
        t.probe_units[a].clear();
        t.probe_units[b].clear();
      }
    }
  }
  for (unsigned set = 0; set < set_count; ++set) {
    if (t.sets.tables[set] == nullptr) continue;
    t.sets.after_line_feed[set] = set_after(t, set, '\n');
    t.sets.after_carriage_return[set] = set_after(t, set, '\r');
  }
  for (unsigned set = 0; set < set_count; ++set) {
    if (t.sets.tables[set] != nullptr && plain_ascii_set(t, set)) {
      t.sets.ascii_set = static_cast<uint8_t>(set);
      break;
    }
  }
  return t.sets.tables[0] != nullptr;
}

template <typename T>
bool keep(std::vector<std::unique_ptr<T[]>>& owner, std::unique_ptr<T[]> part) {
  try {
    owner.push_back(std::move(part));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The family of `converter`, with its name, or null.
const Family* served(const UConverter* converter, const char*& name) {
  if (ucnv_getType(converter) != UCNV_ISO_2022) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  name = ucnv_getName(converter, &status);
  if (U_FAILURE(status) || name == nullptr) return nullptr;
  for (const Family& family : families) {
    const size_t prefix = std::strlen(family.name_prefix);
    if (std::strncmp(name, family.name_prefix, prefix) == 0 && name[prefix] >= '0' &&
        name[prefix] <= family.last_version && name[prefix + 1] == '\0') {
      return &family;
    }
  }
  return nullptr;
}

// New tables for `converter`, learnt; null when ICU or memory fails.
std::unique_ptr<Iso2022Tables> made_tables(const UConverter* converter, const Family* family, const char* name,
                                           bool fallback) {
  std::unique_ptr<Iso2022Tables> made(new (std::nothrow) Iso2022Tables);
  if (!made) return nullptr;
  made->name = name;
  made->fallback = fallback;
  made->family = family;
  UErrorCode status = U_ZERO_ERROR;
  made->probe.adoptInstead(ucnv_clone(converter, &status));
  ucnv_setToUCallBack(made->probe.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  // ISO-2022-JP refuses an escape sequence right after another one; the
  // Korean form, SI right after SO.
  const char version = name[std::strlen(family->name_prefix)];
  made->sets.empty_segment_fails = !family->escapes || version == '0';
  made->has_g2 = family->escapes && version == '2';
  made->usable = learn_sets(*made);
  return made;
}

}  // namespace

Iso2022Tables* iso2022_tables(const UConverter* converter, bool may_learn) {
  const char* name = nullptr;
  const Family* const family = served(converter, name);
  if (family == nullptr) return nullptr;
  const bool fallback = ucnv_usesFallback(converter) != 0;
  static thread_local Iso2022Tables* last = nullptr;
  if (last != nullptr && last->fallback == fallback && last->name == name) return last;
  Iso2022Tables* found = nullptr;
  {
    const std::lock_guard<std::mutex> hold(learning_lock);
    if (all_tables == nullptr) {
      // Kept for the life of the process, as the tables are.
      all_tables = new (std::nothrow) std::vector<std::unique_ptr<Iso2022Tables>>;
      if (all_tables == nullptr) return nullptr;
    }
    for (const auto& t : *all_tables) {
      if (t->fallback == fallback && t->name == name) found = t.get();
    }
    if (found == nullptr) {
      if (!may_learn) return nullptr;
      std::unique_ptr<Iso2022Tables> made = made_tables(converter, family, name, fallback);
      if (!made) return nullptr;
      found = made.get();
      try {
        all_tables->push_back(std::move(made));
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
  }
  if (!found->usable) return nullptr;
  last = found;
  return found;
}

const Iso2022Sets& iso2022_sets(const Iso2022Tables& t) { return t.sets; }

bool iso2022_has_g2(const Iso2022Tables& t) { return t.has_g2; }

bool iso2022_learn_pairs(Iso2022Tables& t, uint8_t set, uint8_t lead) {
  if (set >= iso2022_set_limit || t.sets.tables[set] == nullptr || !t.tables[set].lead[lead]) return false;
  const std::lock_guard<std::mutex> hold(learning_lock);
  CodePageDecoding& d = t.tables[set];
  if (d.pairs[lead].load(std::memory_order_relaxed) != nullptr) return true;
  std::unique_ptr<uint16_t[]> row(new (std::nothrow) uint16_t[256]);
  std::unique_ptr<uint32_t[]> row_utf8(new (std::nothrow) uint32_t[256]);
  if (!row || !row_utf8) return false;
  std::string pair(2, static_cast<char>(lead));
  for (unsigned trail = 0; trail < 256; ++trail) {
    pair[1] = static_cast<char>(trail);
    bool held = false;
    row[trail] = character(t.probe.getAlias(), t.designation[set], pair, held);
    row_utf8[trail] = utf8_entry(row[trail]);
  }
  const uint16_t* const published = row.get();
  const uint32_t* const published_utf8 = row_utf8.get();
  if (!keep(t.rows, std::move(row)) || !keep(t.rows_utf8, std::move(row_utf8))) return false;
  // A kernel that finds the row of code points finds the UTF-8 one too.
  d.utf8_rows[lead].store(published_utf8, std::memory_order_release);
  d.pairs[lead].store(published, std::memory_order_release);
  return true;
}

uint8_t iso2022_set_of(const Iso2022Tables& t, const UChar* units, int32_t count) {
  for (unsigned set = 0; set < iso2022_set_limit; ++set) {
    const std::u16string& expected = t.probe_units[set];
    if (!expected.empty() && expected.size() == static_cast<size_t>(count) &&
        std::memcmp(expected.data(), units, expected.size() * sizeof(UChar)) == 0) {
      return static_cast<uint8_t>(set);
    }
  }
  return iso2022_no_set;
}

const std::string& iso2022_designation(const Iso2022Tables& t, uint8_t set) { return t.designation[set]; }

const std::string& iso2022_sample(const Iso2022Tables& t, uint8_t set, UChar& unit) {
  unit = t.sample_unit[set];
  return t.sample[set];
}

// SPDX-License-Identifier: MIT
#include "lanes/ebcdic_shift_tables.h"

#include <unicode/localpointer.h>
#include <unicode/utf16.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

struct ShiftingTables {
  std::string name;  // as ucnv_getName gives it, options included
  bool fallback;     // the converter's fallback switch
  bool served = false;
  // The copy of the converter that answers the questions, which stops at
  // anything it cannot convert; used under shifting_lock only.
  icu::LocalUConverterPointer probe;
  // The probe of a decoder's state: two `probe_byte`s are two characters
  // `single_answer` in the single-byte state, one `double_answer` in the
  // two-byte state.
  char probe_byte = 0;
  UChar single_answer = 0;
  UChar double_answer = 0;
  // The probe of an encoder's state: `probe_character` is the byte
  // `probe_character_byte` in the single-byte state, with a shift-in byte
  // before it in the two-byte state.
  UChar probe_character = 0;
  char probe_character_byte = 0;
  CodePageDecoding single_state{};
  CodePageDecoding double_state{};
  ShiftingDecoding decoding{&single_state, &double_state, false};
  CodePageEncoding encoding{};
  // Set under shifting_lock with a release store once learnt (see
  // code_page_tables.cpp), then read without the lock.
  std::atomic<const ShiftingDecoding*> learnt_decoding{nullptr};
  std::atomic<const CodePageEncoding*> ready_encoding{nullptr};
  bool decoding_failed = false;  // under shifting_lock
  std::vector<std::unique_ptr<uint16_t[]>> rows;
  std::vector<std::unique_ptr<uint32_t[]>> rows_utf8;
  std::vector<std::unique_ptr<uint32_t[]>> pages;
  std::unique_ptr<uint32_t[]> single_rows[2];  // the UTF-8 rows of the bytes of each state that are no lead
};

namespace {

// Guards the list of tables and every table's learning.
std::mutex shifting_lock;
std::vector<std::unique_ptr<ShiftingTables>>* all_tables = nullptr;

const uint32_t no_pairs[256] = {};

// What `converter` (reset, in the single-byte state) decodes `bytes` to, as
// a whole, with more input possibly to follow: the units (at most 4) and
// how many, or -1 when it fails, leaves bytes, or holds any.
int32_t decode_units(UConverter* converter, const char* bytes, size_t length, UChar (&units)[4]) {
  UChar* target = units;
  const char* source = bytes;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(converter, &target, units + 4, &source, bytes + length, nullptr, false, &status);
  if (U_FAILURE(status) || source != bytes + length) return -1;
  const int32_t pending = ucnv_toUCountPending(converter, &status);
  if (U_FAILURE(status) || pending != 0) return -1;
  return static_cast<int32_t>(target - units);
}

// What the probe decodes `bytes` (one or two) to in a state, given as a
// whole with more input possibly to follow: one BMP code point that takes
// all the bytes with nothing held (returned), a state that holds the bytes
// for more (`held`), or neither (no_character).
uint16_t decode_in_state(UConverter* probe, bool double_byte, const char* bytes, size_t length, bool& held) {
  held = false;
  ucnv_resetToUnicode(probe);
  char input[3] = {static_cast<char>(shift_out_byte), 0, 0};
  const size_t shift = double_byte ? 1 : 0;
  std::memcpy(input + shift, bytes, length);
  UChar units[4];
  UChar* target = units;
  const char* source = input;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(probe, &target, units + 4, &source, input + shift + length, nullptr, false, &status);
  if (U_FAILURE(status) || source != input + shift + length) return no_character;
  const int32_t pending = ucnv_toUCountPending(probe, &status);
  if (U_FAILURE(status)) return no_character;
  if (target == units) {
    held = pending == static_cast<int32_t>(length);
    return no_character;
  }
  if (pending != 0 || target != units + 1 || U16_IS_SURROGATE(units[0]) || units[0] == no_character) {
    return no_character;
  }
  return units[0];
}

// The bytes the probe writes for `units` from the single-byte state, with
// nothing held for a longer match; their count, or -1.
int32_t encode_units(UConverter* probe, const UChar* units, int32_t count, char (&bytes)[8]) {
  ucnv_resetFromUnicode(probe);
  char* target = bytes;
  const UChar* source = units;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(probe, &target, bytes + sizeof bytes, &source, units + count, nullptr, false, &status);
  if (U_FAILURE(status) || source != units + count) return -1;
  const int32_t pending = ucnv_fromUCountPending(probe, &status);
  if (U_FAILURE(status) || pending != 0) return -1;
  return static_cast<int32_t>(target - bytes);
}

// The entry of `c` (a BMP code point, not a surrogate): its byte in the
// single-byte state, or its two bytes in the two-byte state; 0 for
// anything else.
uint32_t encode_entry(UConverter* probe, UChar c) {
  char bytes[8];
  const int32_t length = encode_units(probe, &c, 1, bytes);
  const auto byte = [&bytes](int k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  if (length == 1 && byte(0) != shift_out_byte && byte(0) != shift_in_byte) return (1u << 24) | byte(0);
  if (length == 3 && byte(0) == shift_out_byte) return (2u << 24) | byte(1) | byte(2) << 8;
  return 0;
}

uint32_t utf8_entry(uint16_t c) {
  if (c == no_character) return 0;
  if (c < 0x80) return (1u << 24) | c;
  if (c < 0x800) return (2u << 24) | (0xC0u | c >> 6) | (0x80u | (c & 0x3Fu)) << 8;
  return (3u << 24) | (0xE0u | c >> 12) | (0x80u | ((c >> 6) & 0x3Fu)) << 8 | (0x80u | (c & 0x3Fu)) << 16;
}

// Whether the converter shifts as the kernels do: a shift-out byte and a
// shift-in byte that write nothing and put it in their state from either
// state. Finds the probes of the states on the way.
bool find_decoder_probe(ShiftingTables& t) {
  UConverter* const probe = t.probe.getAlias();
  for (unsigned b = 0x40; b < 0x140 && t.probe_byte == 0; ++b) {
    const char byte = static_cast<char>(b & 0xFF);
    const char pair[2] = {byte, byte};
    bool held = false;
    const uint16_t single = decode_in_state(probe, false, &byte, 1, held);
    const uint16_t pair_character = decode_in_state(probe, true, pair, 2, held);
    if (single == no_character || pair_character == no_character) continue;
    t.probe_byte = byte;
    t.single_answer = single;
    t.double_answer = pair_character;
  }
  if (t.probe_byte == 0) return false;
  const char so = static_cast<char>(shift_out_byte);
  const char si = static_cast<char>(shift_in_byte);
  // Each sequence of shifts, then the probe: whether it reads the state of
  // the last shift (none: the single-byte state).
  const char* const shifts[] = {"", "O", "OO", "I", "OI", "OIO", "IO", "II", "OOII"};
  for (const char* sequence : shifts) {
    char input[8];
    size_t length = 0;
    for (const char* k = sequence; *k != '\0'; ++k) input[length++] = *k == 'O' ? so : si;
    const bool double_byte = length > 0 && input[length - 1] == so;
    input[length++] = t.probe_byte;
    input[length++] = t.probe_byte;
    ucnv_resetToUnicode(probe);
    UChar units[4];
    const int32_t count = decode_units(probe, input, length, units);
    const bool as_expected = double_byte ? count == 1 && units[0] == t.double_answer
                                         : count == 2 && units[0] == t.single_answer && units[1] == t.single_answer;
    if (!as_expected) return false;
  }
  return true;
}

// Finds the probe of an encoder's state: a character of the single-byte
// state that comes out after one of the two-byte state with a shift-in
// byte before it.
bool find_encoder_probe(ShiftingTables& t) {
  UConverter* const probe = t.probe.getAlias();
  UChar single = 0;
  UChar wide = 0;
  uint32_t single_entry = 0;
  uint32_t wide_entry = 0;
  for (UChar c = 0x20; c < 0x3100 && (single == 0 || wide == 0); ++c) {
    if (U16_IS_SURROGATE(c)) continue;
    const uint32_t entry = encode_entry(probe, c);
    if (single == 0 && encoded_length(entry) == 1) {
      single = c;
      single_entry = entry;
    } else if (wide == 0 && encoded_length(entry) == 2) {
      wide = c;
      wide_entry = entry;
    }
  }
  if (single == 0 || wide == 0) return false;
  const UChar units[2] = {wide, single};
  char bytes[8];
  const char expected[5] = {static_cast<char>(shift_out_byte), static_cast<char>(wide_entry & 0xFF),
                            static_cast<char>((wide_entry >> 8) & 0xFF), static_cast<char>(shift_in_byte),
                            static_cast<char>(single_entry & 0xFF)};
  if (encode_units(probe, units, 2, bytes) != 5 || std::memcmp(bytes, expected, 5) != 0) return false;
  t.probe_character = single;
  t.probe_character_byte = expected[4];
  return true;
}

// Fills what the kernels read of a state's table from its single bytes
// and lead bytes, as code_page_tables.cpp does for a stateless one.
bool fill_singles(ShiftingTables& t, bool double_byte) {
  CodePageDecoding& d = double_byte ? t.double_state : t.single_state;
  d.ascii_compatible = true;
  d.has_pairs = false;
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    bool held = false;
    d.single[b] = decode_in_state(t.probe.getAlias(), double_byte, &byte, 1, held);
    // A character of one byte in the two-byte state, or of two in the
    // single-byte state, might move the converter to the other state too
    // (none does in ICU 72's converters): the lanes stop before it.
    if (double_byte) {
      d.single[b] = no_character;
    } else {
      held = false;
    }
    d.single_utf8[b] = utf8_entry(d.single[b]);
    d.lead[b] = held;
    d.has_pairs = d.has_pairs || held;
    d.pairs[b].store(nullptr, std::memory_order_relaxed);
    d.utf8_rows[b].store(no_pairs, std::memory_order_relaxed);
    d.single_low[b] = static_cast<uint8_t>(d.single[b] & 0xFF);
    d.single_high[b] = static_cast<uint8_t>(d.single[b] >> 8);
    d.utf8_first[b] = static_cast<uint8_t>(d.single_utf8[b]);
    d.utf8_second[b] = static_cast<uint8_t>(d.single_utf8[b] >> 8);
    d.utf8_third[b] = static_cast<uint8_t>(d.single_utf8[b] >> 16);
    d.utf8_length[b] = static_cast<uint8_t>(encoded_length(d.single_utf8[b]));
    if (b < 0x80 && d.single[b] != b) d.ascii_compatible = false;
  }
  // Neither state has a character for a shift byte, which the kernels
  // take for a shift.
  for (const uint8_t shift : {shift_out_byte, shift_in_byte}) {
    if (d.single[shift] != no_character || d.lead[shift]) return false;
  }
  d.lead_ranges = 0;  // the kernels of this page do not read them
  if (!d.has_pairs) return true;
  std::unique_ptr<uint32_t[]> rows(new (std::nothrow) uint32_t[256 * 256]);
  if (!rows) return false;
  for (unsigned b = 0; b < 256; ++b) {
    if (d.lead[b]) continue;
    for (unsigned next = 0; next < 256; ++next) rows[256 * b + next] = d.single_utf8[b];
    d.utf8_rows[b].store(&rows[256 * b], std::memory_order_relaxed);
  }
  t.single_rows[double_byte ? 1 : 0] = std::move(rows);
  return true;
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

// New tables for `converter`, with their probes found; null when memory
// or ICU fails. Under shifting_lock.
std::unique_ptr<ShiftingTables> make_tables(const UConverter* converter, const char* name, bool fallback) {
  std::unique_ptr<ShiftingTables> made(new (std::nothrow) ShiftingTables);
  if (!made) return nullptr;
  made->name = name;
  made->fallback = fallback;
  UErrorCode status = U_ZERO_ERROR;
  made->probe.adoptInstead(ucnv_clone(converter, &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(made->probe.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(made->probe.getAlias(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  made->served = find_decoder_probe(*made) && find_encoder_probe(*made);
  return made;
}

// A copy of `converter` that stops at any failure; null when it cannot
// be had.
UConverter* stopping_copy(const UConverter* converter) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* copy = ucnv_clone(converter, &status);
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(copy, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(copy, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    ucnv_close(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace

bool is_shifting_code_page(const UConverter* converter) { return ucnv_getType(converter) == UCNV_EBCDIC_STATEFUL; }

ShiftingTables* shifting_tables(const UConverter* converter, bool may_learn) {
  if (!is_shifting_code_page(converter)) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(converter, &status);
  if (U_FAILURE(status) || name == nullptr) return nullptr;
  const bool fallback = ucnv_usesFallback(converter) != 0;
  static thread_local ShiftingTables* last = nullptr;
  if (last != nullptr && last->fallback == fallback && last->name == name) return last;
  ShiftingTables* found = nullptr;
  {
    const std::lock_guard<std::mutex> hold(shifting_lock);
    if (all_tables == nullptr) {
      // Kept for the life of the process, as the tables are.
      all_tables = new (std::nothrow) std::vector<std::unique_ptr<ShiftingTables>>;
      if (all_tables == nullptr) return nullptr;
    }
    for (const auto& t : *all_tables) {
      if (t->fallback == fallback && t->name == name) found = t.get();
    }
    if (found == nullptr && !may_learn) return nullptr;
    if (found == nullptr) {
      std::unique_ptr<ShiftingTables> made = make_tables(converter, name, fallback);
      if (!made) return nullptr;
      found = made.get();
      try {
        all_tables->push_back(std::move(made));
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    if (!found->served) return nullptr;
  }
  last = found;
  return found;
}

const ShiftingDecoding* shifting_decoding(ShiftingTables& t, bool may_learn) {
  const ShiftingDecoding* learnt = t.learnt_decoding.load(std::memory_order_acquire);
  if (learnt != nullptr || !may_learn) return learnt;
  const std::lock_guard<std::mutex> hold(shifting_lock);
  learnt = t.learnt_decoding.load(std::memory_order_relaxed);
  if (learnt == nullptr && !t.decoding_failed) {
    if (fill_singles(t, false) && fill_singles(t, true)) {
      t.decoding.pairs_only = true;
      for (const uint16_t c : t.double_state.single) t.decoding.pairs_only = t.decoding.pairs_only && c == no_character;
      learnt = &t.decoding;
      t.learnt_decoding.store(learnt, std::memory_order_release);
    } else {
      t.decoding_failed = true;
    }
  }
  return learnt;
}

bool learn_shifting_pairs(ShiftingTables& t, uint8_t lead) {
  const std::lock_guard<std::mutex> hold(shifting_lock);
  CodePageDecoding& d = t.double_state;
  if (!d.lead[lead]) return false;
  if (d.pairs[lead].load(std::memory_order_relaxed) != nullptr) return true;
  std::unique_ptr<uint16_t[]> row(new (std::nothrow) uint16_t[256]);
  std::unique_ptr<uint32_t[]> row_utf8(new (std::nothrow) uint32_t[256]);
  if (!row || !row_utf8) return false;
  char bytes[2] = {static_cast<char>(lead), 0};
  for (unsigned trail = 0; trail < 256; ++trail) {
    bytes[1] = static_cast<char>(trail);
    bool held = false;
    row[trail] = decode_in_state(t.probe.getAlias(), true, bytes, 2, held);
    row_utf8[trail] = utf8_entry(row[trail]);
  }
  const uint16_t* const published = row.get();
  const uint32_t* const published_utf8 = row_utf8.get();
  if (!keep(t.rows, std::move(row)) || !keep(t.rows_utf8, std::move(row_utf8))) return false;
  d.pairs[lead].store(published, std::memory_order_release);
  d.utf8_rows[lead].store(published_utf8, std::memory_order_release);
  return true;
}

const CodePageEncoding* shifting_encoding(ShiftingTables& t, bool may_learn) {
  const CodePageEncoding* ready = t.ready_encoding.load(std::memory_order_acquire);
  if (ready != nullptr || !may_learn) return ready;
  const std::lock_guard<std::mutex> hold(shifting_lock);
  ready = t.ready_encoding.load(std::memory_order_relaxed);
  if (ready == nullptr) {
    for (auto& page : t.encoding.pages) page.store(nullptr, std::memory_order_relaxed);
    // The kernels of this page read the pages alone.
    t.encoding.ascii_compatible = false;
    t.encoding.ascii_single_bytes = false;
    ready = &t.encoding;
    t.ready_encoding.store(ready, std::memory_order_release);
  }
  return ready;
}

bool learn_shifting_page(ShiftingTables& t, uint8_t page) {
  const std::lock_guard<std::mutex> hold(shifting_lock);
  if (t.encoding.pages[page].load(std::memory_order_relaxed) != nullptr) return true;
  std::unique_ptr<uint32_t[]> entries(new (std::nothrow) uint32_t[256]);
  if (!entries) return false;
  const UChar32 first = static_cast<UChar32>(page) << 8;
  for (UChar32 k = 0; k < 256; ++k) {
    const UChar32 c = first + k;
    entries[k] = U_IS_SURROGATE(c) ? 0 : encode_entry(t.probe.getAlias(), static_cast<UChar>(c));
  }
  const uint32_t* const published = entries.get();
  if (!keep(t.pages, std::move(entries))) return false;
  t.encoding.pages[page].store(published, std::memory_order_release);
  return true;
}

ShiftedState decoder_shift_state(const ShiftingTables& t, const UConverter* decoder) {
  icu::LocalUConverterPointer copy(stopping_copy(decoder));
  if (copy.isNull()) return ShiftedState::unknown;
  const char input[2] = {t.probe_byte, t.probe_byte};
  UChar units[4];
  const int32_t count = decode_units(copy.getAlias(), input, 2, units);
  if (count == 1 && units[0] == t.double_answer) return ShiftedState::double_byte;
  if (count == 2 && units[0] == t.single_answer && units[1] == t.single_answer) return ShiftedState::single_byte;
  return ShiftedState::unknown;
}

ShiftedState encoder_shift_state(const ShiftingTables& t, const UConverter* encoder) {
  icu::LocalUConverterPointer copy(stopping_copy(encoder));
  if (copy.isNull()) return ShiftedState::unknown;
  char bytes[8];
  char* target = bytes;
  const UChar* source = &t.probe_character;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUnicode(copy.getAlias(), &target, bytes + sizeof bytes, &source, source + 1, nullptr, false, &status);
  if (U_FAILURE(status) || source != &t.probe_character + 1) return ShiftedState::unknown;
  const int32_t pending = ucnv_fromUCountPending(copy.getAlias(), &status);
  if (U_FAILURE(status) || pending != 0) return ShiftedState::unknown;
  const auto length = target - bytes;
  if (length == 1 && bytes[0] == t.probe_character_byte) return ShiftedState::single_byte;
  if (length == 2 && bytes[0] == static_cast<char>(shift_in_byte) && bytes[1] == t.probe_character_byte) {
    return ShiftedState::double_byte;
  }
  return ShiftedState::unknown;
}

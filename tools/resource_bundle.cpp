// SPDX-License-Identifier: MIT
#include "resource_bundle.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "byte_order.h"

namespace {

// Keys start after the root word and the seven index words.
constexpr uint32_t keys_start = 32;
// Longer texts get a length prefix, so a lookup need not count their units.
constexpr size_t implicit_length_limit = 40;
// The type sits in the top four bits of the root word; the low 28 bits hold the table's unit
// offset.
constexpr uint32_t table16_type = 5u << 28;

// One distinct non-empty text; entries with equal texts share it, and copies counts them.
struct StoredText {
  std::u16string text;
  int copies = 0;
  uint32_t offset = 0;  // unit offset in the 16-bit area, prefix included
};

// Without a prefix the loader reads a leading trail surrogate as a length and
// stops at the first zero unit.
bool needs_length_prefix(const std::u16string& text) {
  return text.size() > implicit_length_limit || (text[0] >= 0xDC00 && text[0] <= 0xDFFF) ||
         text.find(u'\0') != std::u16string::npos;
}

// The first unit tells the form: up to 0xDFEE the length is in it, 0xDFEF to 0xDFFE carry the high
// bits with one more unit, and 0xDFFF announces two more. 70000 is 0x11170 and gives 0xDFF0,
// 0x1170.
void append_length_prefix(std::vector<uint16_t>& units, size_t length) {
  if (length <= 1006) {
    units.push_back(static_cast<uint16_t>(0xDC00 + length));
  } else if (length <= 0xFFFFF) {
    units.push_back(static_cast<uint16_t>(0xDFEF + (length >> 16)));
    units.push_back(static_cast<uint16_t>(length & 0xFFFF));
  } else {
    units.push_back(0xDFFF);
    units.push_back(static_cast<uint16_t>(length >> 16));
    units.push_back(static_cast<uint16_t>(length & 0xFFFF));
  }
}

// Units taken by prefix, text and closing zero: 41 for a plain text of 40, 43 for one of 41. The
// limits must agree with append_length_prefix.
size_t stored_size(const StoredText& stored) {
  size_t length = stored.text.size();
  size_t prefix = !needs_length_prefix(stored.text) ? 0 : length <= 1006 ? 1 : length <= 0xFFFFF ? 2 : 3;
  return prefix + length + 1;
}

// Shorter texts first; among equal lengths the one that saves most by being
// shared, then code-unit order.
bool stored_before(const StoredText& a, const StoredText& b) {
  if (a.text.size() != b.text.size()) return a.text.size() < b.text.size();
  // copies is at least 1 by the time of sorting, so this cannot go below zero. Three copies of a
  // plain five-unit text save 2 * 6 = 12 units.
  size_t savings_a = static_cast<size_t>(a.copies - 1) * stored_size(a);
  size_t savings_b = static_cast<size_t>(b.copies - 1) * stored_size(b);
  if (savings_a != savings_b) return savings_a > savings_b;
  return a.text < b.text;
}

}  // namespace

bool build_resource_bundle(const BundleSource& bundle, std::string& block, std::string& error) {
  const std::vector<BundleEntry>& entries = bundle.entries;
  if (entries.size() > 0xFFFF) {
    error = "too many entries for one table";
    return false;
  }

  std::string keys;
  std::vector<uint32_t> key_offsets;
  for (const BundleEntry& entry : entries) {
    // Offsets count from the root word, not from the data header: keys "ok" and "no" get 32 and
    // 35.
    key_offsets.push_back(keys_start + static_cast<uint32_t>(keys.size()));
    keys += entry.key;
    keys += '\0';
  }
  pad_to(keys, 4, '\xAA');
  // Offsets only grow, so checking the last one covers all.
  if (!key_offsets.empty() && key_offsets.back() > 0xFFFF) {
    error = "keys exceed the 64 KiB that table offsets can reach";
    return false;
  }

  std::map<std::u16string, size_t> text_index;
  std::vector<StoredText> texts;
  for (const BundleEntry& entry : entries) {
    if (entry.text.empty()) continue;
    // A text seen before keeps its old index, and the count below goes up either way.
    auto found = text_index.emplace(entry.text, texts.size());
    if (found.second) texts.push_back(StoredText{entry.text, 0, 0});
    ++texts[found.first->second].copies;
  }
  // Sorting makes the indexes in text_index stale; from here on texts are found through
  // text_offset.
  std::sort(texts.begin(), texts.end(), stored_before);

  // Unit 0 is the shared empty string.
  std::vector<uint16_t> units{0};
  std::map<std::u16string, uint32_t> text_offset;
  for (StoredText& stored : texts) {
    stored.offset = static_cast<uint32_t>(units.size());
    if (needs_length_prefix(stored.text)) append_length_prefix(units, stored.text.size());
    units.insert(units.end(), stored.text.begin(), stored.text.end());
    units.push_back(0);
    text_offset[stored.text] = stored.offset;
  }

  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes instead of entries, so that key_offsets still matches entries. The keys
  // themselves stay in source order; only the table is sorted.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return entries[a].key < entries[b].key; });

  uint32_t table_offset = static_cast<uint32_t>(units.size());
  units.push_back(static_cast<uint16_t>(entries.size()));
  for (size_t i : order) units.push_back(static_cast<uint16_t>(key_offsets[i]));
  for (size_t i : order) {
    uint32_t value = entries[i].text.empty() ? 0 : text_offset[entries[i].text];
    // Only the start of a text must be within reach; its units may run past the limit. Placing
    // short texts first lets more of them start below it.
    if (value > 0xFFFF) {
      error = "texts exceed the 65536 units that table values can reach";
      return false;
    }
    units.push_back(static_cast<uint16_t>(value));
  }
  // Fills up to a whole 32-bit word, since the tops below are counted in words.
  if (units.size() % 2 != 0) units.push_back(0xAAAA);

  uint32_t keys_top = static_cast<uint32_t>((keys_start + keys.size()) / 4);
  uint32_t units_top = keys_top + static_cast<uint32_t>(units.size() / 2);

  const uint8_t format_version[4] = {2, 0, 0, 0};
  const uint8_t data_version[4] = {1, 4, 0, 0};
  // The block is first touched here, after every error return, so a failed build leaves it as it
  // was.
  block.clear();
  append_data_header(block, "ResB", format_version, data_version);
  append_u32(block, table16_type | table_offset);
  // With the root word these seven make the 32 bytes of keys_start. units_top appears three times
  // because nothing follows the 16-bit area.
  const uint32_t indexes[7] = {7, keys_top, units_top, units_top, static_cast<uint32_t>(entries.size()), 0, units_top};
  for (uint32_t index : indexes) append_u32(block, index);
  block += keys;
  for (uint16_t unit : units) append_u16(block, unit);
  return true;
}

// SPDX-License-Identifier: MIT
#include "common_data_package.h"

#include <algorithm>
#include <cstdint>

#include "byte_order.h"

// Lays out the whole package on paper first, then writes it. The first two loops compute where
// each name and block will land; the later ones emit bytes in that same order with the same
// rounding. Change one side and the offsets no longer match.
std::string build_common_data_package(std::vector<PackageItem> items) {
  // The loader finds items by binary search over the names.
  std::sort(items.begin(), items.end(), [](const PackageItem& a, const PackageItem& b) { return a.name < b.name; });

  constexpr size_t toc_base = 32;
  std::string names;
  std::vector<uint32_t> name_offsets;
  size_t names_start = 4 + 8 * items.size();
  for (const PackageItem& item : items) {
    name_offsets.push_back(static_cast<uint32_t>(names_start + names.size()));
    names += item.name;
    names += '\0';
  }

  std::vector<uint32_t> data_offsets;
  size_t next = toc_base + names_start + names.size();
  for (const PackageItem& item : items) {
    // Rounds the position in the whole package, header included, while the stored offset leaves
    // the header out: 75 becomes 80 and is stored as 48.
    next = (next + 15) / 16 * 16;
    data_offsets.push_back(static_cast<uint32_t>(next - toc_base));
    next += item.block.size();
  }

  std::string package;
  const uint8_t format_version[4] = {1, 0, 0, 0};
  const uint8_t data_version[4] = {3, 0, 0, 0};
  append_data_header(package, "CmnD", format_version, data_version);
  append_u32(package, static_cast<uint32_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    append_u32(package, name_offsets[i]);
    append_u32(package, data_offsets[i]);
  }
  package += names;
  for (const PackageItem& item : items) {
    pad_to(package, 16, '\xAA');
    package += item.block;
  }
  pad_to(package, 16, '\xAA');
  return package;
}

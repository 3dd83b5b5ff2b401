// SPDX-License-Identifier: MIT
// The common-data package (CmnD, format 1.0) that carries several data
// blocks under their item names.
#pragma once

#include <string>
#include <vector>

struct PackageItem {
  std::string name;   // e.g. "charshiftmsg/root.res"
  std::string block;  // a complete data block, header included
};

// The package bytes: header, table of contents sorted by item name, the
// names, then each block starting on a 16-byte boundary. The package length
// is a multiple of 16.
std::string build_common_data_package(std::vector<PackageItem> items);

// SPDX-License-Identifier: MIT
// Reading a resource-bundle source text: one table of strings named for its
// locale.
#pragma once

#include <string>
#include <vector>

struct BundleEntry {
  std::string key;  // ASCII letters, digits and '_'
  std::u16string text;
  int line = 0;  // where the key stands in the source
};

struct BundleSource {
  std::string locale;  // the name of the top-level table
  int locale_line = 0;
  std::vector<BundleEntry> entries;  // in source order, keys distinct
};

// Parses UTF-8 source text of the form
//   locale { key { "text" "more text" } ... }
// with `//` comments, adjacent strings joined, and the escapes \n, \", \\ and
// \uXXXX. Returns false on malformed text, with `error` set to
// "<file_name>:<line>: <what is wrong>"; `bundle` is then not to be used.
bool parse_bundle_source(const std::string& file_name, const std::string& text, BundleSource& bundle,
                         std::string& error);

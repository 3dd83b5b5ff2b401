// SPDX-License-Identifier: MIT
// The package as C++ source, to be compiled into the program.
#pragma once

#include <string>

// A translation unit that defines `symbol`, a read-only array of `bytes`
// aligned to 16 bytes, and `symbol`_size, its length, both with external
// linkage. `origin` names the sources in the leading comment.
std::string package_source(const std::string& symbol, const std::string& bytes, const std::string& origin);

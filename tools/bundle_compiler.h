// SPDX-License-Identifier: MIT
// The command of the package compiler.
#pragma once

#include <cstdio>

// bundle_compiler --package NAME --symbol SYMBOL --output FILE.cpp
//                 [--binary FILE] SOURCE...
// Compiles each bundle source into the item NAME/<locale>.res of one package
// and writes it as C++ source (and, with --binary, as raw bytes). Writes
// nothing when any source is malformed. Diagnostics go to `diagnostics`.
// Returns the exit status: 0 on success, 1 on any failure.
int run_bundle_compiler(int argc, const char* const* argv, FILE* diagnostics);

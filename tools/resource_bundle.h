// SPDX-License-Identifier: MIT
// The binary form of one bundle: a resource bundle (ResB, format 2.0) whose
// root is a table of strings.
#pragma once

#include <string>

#include "bundle_source.h"

// Lays out `bundle` as a complete data block (header and body) in the
// canonical layout: keys stored in source order, the table sorted by key
// bytes, each distinct non-empty text stored once, shorter texts first, and a
// length prefix on texts longer than 40 units or unreadable without one.
// Returns false, with `error` set, when the bundle exceeds the 16-bit offsets
// of the layout.
bool build_resource_bundle(const BundleSource& bundle, std::string& block, std::string& error);

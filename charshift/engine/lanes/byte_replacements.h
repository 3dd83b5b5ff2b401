// SPDX-License-Identifier: MIT
// What a normalisation form makes of each byte of a single-byte code page,
// when every character of the code page has a boundary before it and the
// form's table knows it: each one then normalises alone, whatever is around
// it, and a byte's text is written with no look at its neighbours.
#pragma once

#include <unicode/normalizer2.h>

#include <cstddef>

#include "kernels/code_page_table.h"
#include "lanes/lane_writer.h"

struct ByteReplacements;

// The replacements of `decoding` under `normalizer`, or null when they
// cannot be used: every character of the code page must have a boundary
// before it and be known to the form's table. Kept for the thread's last
// pair.
const ByteReplacements* byte_replacements(const CodePageDecoding& decoding, const icu::Normalizer2& normalizer);

// The bytes of a single-byte code page that a block of UTF-8 was decoded
// from, with what a normalisation form makes of each.
struct SingleByteSource {
  const char* bytes;
  size_t length;  // decoded to the whole block
  const ByteReplacements* replacements;
};

// Writes the normalised text of the `length` bytes of the code page at
// `source`. False when a buffer for it cannot be had, or a write failed
// (which the writer's outcome says).
bool write_replacements(const ByteReplacements& r, const char* source, size_t length, LaneWriter& writer);

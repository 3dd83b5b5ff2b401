// SPDX-License-Identifier: MIT
// The fast lanes of the block conversion: stretches of a block that the
// general decoding and encoding steps would convert with no callback,
// fallback, signature or failure involved go through direct kernels (or
// straight through the normaliser) instead, and the general steps take over
// at a clean boundary, with the same state they would have had there.
#pragma once

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "output_sink.h"

// One block as the general conversion is about to decode it.
struct LaneBlock {
  UConverter* decoder;
  UConverter* encoder;
  bool transliterating;                // a transliterator is in use
  const icu::Normalizer2* normalizer;  // the normaliser that does its work, or null
  icu::UnicodeString* pending;         // the paragraph held back for transliteration
  const char* bytes;
  size_t length;
  int64_t position;   // bytes of the input before the block
  bool end_of_input;  // no block follows this one
  char* scratch;      // room for converted bytes on their way to `output`
  size_t scratch_capacity;
  const OutputSink* output;
};

struct LaneOutcome {
  size_t consumed = 0;                          // bytes at the start of the block converted and written
  int64_t written = 0;                          // output bytes written
  int write_error = 0;                          // errno of a short write; nothing further should be written
  FailureKind write_kind = FailureKind::write;  // what the short write is reported as
  bool out_of_memory = false;                   // a text could not grow; nothing further should be written
};

// Converts and writes the part of `block` that a lane can take, which may be
// none of it. The caller must have no signature left to add or remove.
// `pending` may be changed (a paragraph completed by this block is written).
LaneOutcome run_fast_lanes(const LaneBlock& block);

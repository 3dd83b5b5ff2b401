// SPDX-License-Identifier: MIT
// Conversion of one input from the original to the destination encoding.
#pragma once

#include <unicode/ucnv.h>

#include <cstdint>
#include <cstdio>

// +1: add a U+FEFF signature; -1: remove one; 0: leave the text unchanged.
using SignatureMode = int8_t;

// The run's conversion buffers, shared by every input of a run.
struct Transcoder {
  char* in_buffer = nullptr;   // one allocation of 2 * block_size bytes
  char* out_buffer = nullptr;  // in_buffer + block_size; never freed by itself
  int32_t* offsets = nullptr;  // block_size + 1 entries
  uint64_t block_size = 0;
  SignatureMode signature = 0;
  // Whether blocks may go through the fast lanes, which give the same bytes,
  // reports and status as the general conversion; off only to compare.
  bool fast_lanes = true;
};

// Allocates the buffers for `block_size` (at least 1). Returns false, with
// nothing allocated, when they cannot be had or when the size exceeds what
// one ICU conversion call takes (0x3fffffff UTF-16 units).
bool equip_transcoder(Transcoder& transcoder, int32_t block_size);

// Frees whatever equip_transcoder allocated; safe on an empty Transcoder.
void release_transcoder(Transcoder& transcoder);

// Converts one input (a file name; null or "-" for standard input) and
// appends the converted bytes to `output`. Reports every failure once, as a
// keyed message on standard error, and returns false; true when the whole
// input was converted and written. Releases everything it created; never
// flushes or closes `output`.
bool transcode_file(Transcoder& transcoder, const char* program_name, const char* from_code,
                    UConverterToUCallback from_callback, const void* from_context, const char* to_code,
                    UConverterFromUCallback to_callback, const void* to_context, bool use_fallback,
                    const char* transliteration, const char* input, FILE* output, bool verbose);

// SPDX-License-Identifier: MIT
// What the engine needs to know to convert a stream, and the buffers it
// converts in.
#pragma once

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// ICU takes at most this many UTF-16 units in one conversion call, and a
// decoding step may produce a whole block's worth of units.
constexpr int32_t largest_block_size = 0x3fffffff;

// Under a normalisation form, the units of an unfinished paragraph held
// back past the last place where the form allows a cut: a longer paragraph
// is normalised in pieces, so that memory stays bounded on any line.
constexpr int32_t default_normalization_piece = 1 << 14;

enum class SignatureMode {
  keep,    // the text as it is
  add,     // a U+FEFF before the text, where the destination can carry one
  remove,  // drop a U+FEFF that begins the decoded text
};

struct EngineSettings {
  const char* from_code = "UTF-8";  // ICU converter names, already resolved
  const char* to_code = "UTF-8";
  UConverterToUCallback from_callback = UCNV_TO_U_CALLBACK_STOP;
  const void* from_context = nullptr;
  UConverterFromUCallback to_callback = UCNV_FROM_U_CALLBACK_STOP;
  const void* to_context = nullptr;
  bool use_fallback = false;
  // An id, or rules when it holds ':', '<' or '>'; empty or null for none.
  // Bytes in the platform's default encoding.
  const char* transliteration = "NFKD";
  SignatureMode signature = SignatureMode::keep;
  int32_t block_size = 4096;
  bool fast_lanes = true;
  // Workers that convert chunks of one large input at once, at most
  // (threads, or processes for a rule-based transliteration), started as
  // chunks need them: never more than the chunks the input was cut into.
  // 1: the calling thread converts everything and no worker is started.
  int threads = 1;
  // Input bytes of a chunk, at least (whole blocks). The calling thread
  // converts the first few chunks' worth itself.
  size_t chunk_size = size_t{1} << 17;
  // See default_normalization_piece (at least 2). Only the tests change it,
  // to cut paragraphs at every place the forms allow.
  int32_t normalization_piece = default_normalization_piece;
};

// The CPUs this process may run on (sched_getaffinity), which taskset and
// the CPU set of a container narrow; 1 when they cannot be told.
int usable_cpus();

// The buffers of a run, shared by its inputs.
struct EngineBuffers {
  std::unique_ptr<char[]> input;       // block_size bytes read at a time
  std::unique_ptr<char[]> output;      // block_size bytes encoded at a time
  std::unique_ptr<int32_t[]> offsets;  // block_size + 1 source offsets, and room for stray ones
  int32_t block_size = 0;
};

// Allocates the buffers for `block_size`. Returns false, leaving `buffers`
// empty, when the size is below 1 or above largest_block_size or the memory
// cannot be had.
bool equip_buffers(EngineBuffers& buffers, int32_t block_size);

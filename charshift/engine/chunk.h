// SPDX-License-Identifier: MIT
// A stretch of one input, cut where the conversion may restart afresh, and
// its conversion from a fresh state into memory by a worker of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "block.h"
#include "conversion_tools.h"
#include "outcome.h"
#include "output_sink.h"
#include "settings.h"

// A worker's own conversion: its ICU objects, its buffers and the state of
// the stream as far as it has converted.
struct ThreadConversion {
  ConversionTools tools;
  EngineBuffers buffers;
  std::unique_ptr<Conversion> conversion;
};

// Opens the objects and buffers `settings` ask for. Returns null when they
// cannot be had.
std::unique_ptr<ThreadConversion> open_thread_conversion(const EngineSettings& settings);

// Whole blocks of the input from a block boundary on, as read from the
// stream, and what a worker made of them.
struct Chunk {
  int64_t offset = 0;  // input position of its first byte
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  bool ends_input = false;   // its last block, maybe short or empty, is the input's last
  bool read_failed = false;  // the read of the block after it failed
  int read_error = 0;

  // Set by the worker; read by the writer once the worker is done with it.
  bool converted = false;  // converted from a clean state, all in memory
  BlockEnd end = BlockEnd::more;
  OutputRecording recording;
  std::vector<Failure> failures;
  bool clean_end = false;
  std::unique_ptr<ThreadConversion> continuation;  // the state at its end, when not clean
  bool done = false;                               // guarded by whoever hands chunks to workers
};

// Makes a written chunk ready for the next stretch of input, keeping its
// memory.
void clear_for_reuse(Chunk& chunk);

// Converts the chunk's blocks as the stream's own reads would have given
// them: whole blocks, and at the end of the input the short rest, maybe
// empty. `abandon`, when given, stops it between blocks.
BlockEnd convert_chunk(Conversion& c, const Chunk& chunk, const std::atomic<bool>* abandon);

// Converts `chunk` into its recording with `c`, which stands at a clean cut,
// and sets what a worker sets. Returns whether `c` stands at a clean cut
// again, ready for another chunk.
bool convert_from_clean_cut(Conversion& c, Chunk& chunk, const std::atomic<bool>* abandon);

// Converts `chunk` from a fresh state into its recording with `mine`,
// opened when null, and sets what a worker sets. A chunk whose end is not a
// clean cut takes `mine` along as its continuation; `mine` is dropped when
// its state is of no further use.
void convert_afresh(const EngineSettings& settings, std::unique_ptr<ThreadConversion>& mine, Chunk& chunk,
                    const std::atomic<bool>* abandon);

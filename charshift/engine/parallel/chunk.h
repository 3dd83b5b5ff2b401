// SPDX-License-Identifier: MIT
// A stretch of one input, cut where the conversion may restart afresh, and
// its conversion from a fresh state into memory by a worker of its own.
#pragma once

#include <unicode/unistr.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outcome.h"
#include "settings.h"
#include "sink/output_sink.h"
#include "stream/block.h"
#include "stream/conversion_tools.h"

// A worker's own conversion: its ICU objects and its buffers, reused from
// one chunk to the next.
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
  size_t capacity = 0;  // of `bytes`: the longest a chunk may grow
  size_t size = 0;
  bool ends_input = false;   // its last block, maybe short or empty, is the input's last
  bool read_failed = false;  // the read of the block after it failed
  int read_error = 0;
  // With a transliteration, the bytes since the last line feed before the
  // chunk: what they decode to is likely the paragraph held back where the
  // chunk begins.
  std::string seed;

  // Set by the worker; read by the writer once the worker is done with it.
  // `converted`: the recording may stand for the chunk, which it can only
  // where the conversion after it needs nothing of the worker's state: the
  // chunk ended at a cut, or ended the conversion (finished or failed).
  bool converted = false;
  BlockEnd end = BlockEnd::more;
  OutputRecording recording;
  std::vector<Failure> failures;
  icu::UnicodeString start_pending;  // held back when it began
  bool cut_end = false;              // it ended at a cut (see at_cut)
  icu::UnicodeString end_pending;    // held back at its end, then
  bool done = false;                 // guarded by whoever hands chunks to workers
};

// Sets `to` to a copy of `from` in a buffer of its own: text that one
// thread hands to another shares no buffer (ICU counts a shared buffer's
// users in memory no race detector sees). Returns false when memory cannot
// be had.
bool copy_text(icu::UnicodeString& to, const icu::UnicodeString& from);

// Makes a written chunk ready for the next stretch of input, keeping its
// memory.
void clear_for_reuse(Chunk& chunk);

// Converts the chunk's blocks as the stream's own reads would have given
// them: whole blocks, and at the end of the input the short rest, maybe
// empty. `abandon`, when given, stops it between blocks.
BlockEnd convert_chunk(Conversion& c, const Chunk& chunk, const std::atomic<bool>* abandon);

// Converts `chunk` into its recording with `c`, whatever state `c` was left
// in, as a conversion at a cut holding back the paragraph the chunk's seed
// decodes to, and sets what a worker sets. Returns false when memory ran
// short: `c` may hold a text that cannot grow, and should not be used again.
bool record_chunk(Conversion& c, Chunk& chunk, const std::atomic<bool>* abandon);

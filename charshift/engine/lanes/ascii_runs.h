// SPDX-License-Identifier: MIT
// The long ASCII runs of the text the normalisation lane takes: noted as the
// block is scanned, and written as they are, with no call into the
// normaliser. Shorter runs stay inside the text handed to the normaliser,
// which crosses them quickly itself; a call per short run would cost more.
#pragma once

#include <unicode/normalizer2.h>

#include <cstddef>
#include <cstdint>

#include "kernels/lane_kernels.h"
#include "lanes/lane_writer.h"

// The shortest ASCII run written as it is.
constexpr size_t shortest_copied_run = 64;

// Notes the ASCII runs of `text` in `runs` as the kernels' scan_utf8 does,
// for text known to be valid UTF-8; returns its length.
size_t note_ascii_runs(const char* text, size_t length, AsciiRuns& runs);

// The runs the scan of a block noted, met in order by a piece of its text.
struct NotedRuns {
  const AsciiRuns& runs;
  int64_t shift;  // where the runs' positions are in the piece: add this
  size_t next = 0;

  // The next run of at least shortest_copied_run bytes within [from, length)
  // of the piece `text`: its start and, in `run`, its length (0 if none).
  size_t find(const char* text, size_t from, size_t length, size_t& run);
};

// Normalises the valid UTF-8 `text` (complete paragraphs, nothing pending)
// and writes it: long ASCII runs are written as they are, every other
// stretch goes through normalize_utf8, starting at the last ASCII character
// before it, which may combine with what follows. `known_ascii`: the length
// of a prefix of `text` already found to be ASCII, which is not scanned
// again; `noted`: the runs after it. Returns the status of a normaliser call
// that failed, else U_ZERO_ERROR.
UErrorCode normalize_between_runs(const icu::Normalizer2& normalizer, const char* text, size_t length,
                                  size_t known_ascii, NotedRuns& noted, LaneWriter& writer);

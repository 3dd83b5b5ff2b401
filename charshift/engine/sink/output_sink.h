// SPDX-License-Identifier: MIT
// Where converted bytes go: straight onto a stream, or into memory with the
// size of every write kept, so that the writes can later reach a stream in
// the very calls a conversion onto that stream would have made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "outcome.h"

// One write of a recording: `length` bytes at `offset` in its buffer.
struct RecordedWrite {
  size_t offset;
  size_t length;
  size_t failures_before;  // failures the conversion had found when it wrote
};

// The writes of one chunk's conversion: their bytes one after the other in
// one buffer, which keeps its memory from one chunk to the next (fresh
// memory is dear: every page of it costs a fault when first touched).
struct OutputRecording {
  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;  // of `bytes`
  size_t size = 0;      // bytes recorded
  std::vector<RecordedWrite> writes;
};

// Empties `recording`, keeping its memory.
void clear_recording(OutputRecording& recording);

// Makes room for `size` bytes in all, dropping what the recording holds.
// Returns false when memory cannot be had.
bool reserve_recording(OutputRecording& recording, size_t size);

struct OutputSink {
  FILE* stream = nullptr;                          // the bytes go here, or
  OutputRecording* recording = nullptr;            // here when there is no stream
  const std::vector<Failure>* failures = nullptr;  // the recording conversion's own
};

struct WriteResult {
  size_t written = 0;    // bytes taken
  int error_number = 0;  // 0 when all were taken
  bool memory = false;   // a recording could not grow
};

// Writes `length` bytes to the sink: one fwrite on a stream, one recorded
// write otherwise.
WriteResult write_output(const OutputSink& sink, const char* bytes, size_t length);

// What a short write is reported as.
FailureKind write_failure_kind(const WriteResult& result);

// Puts the recorded writes on `stream`, call for call, and appends
// `failures` (what the recording conversion found, in order) to `outcome`,
// each where the recording found it among the writes; encoding failures
// after a transliteration, which count output bytes, are moved on by
// `output_before`. A short write ends the replay with a write failure, as it
// would have ended the conversion. Adds the bytes written to `output_count`.
// Returns false when a failure was appended.
bool replay_recording(const OutputRecording& recording, const std::vector<Failure>& failures, FILE* stream,
                      int64_t& output_count, Outcome& outcome);

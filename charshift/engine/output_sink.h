// SPDX-License-Identifier: MIT
// Where converted bytes go: straight onto a stream, or into memory with the
// size of every write kept, so that the writes can later reach a stream in
// the very calls a conversion onto that stream would have made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "outcome.h"

struct RecordedWrite {
  const char* bytes;
  size_t length;
  size_t failures_before;  // failures the conversion had found when it wrote
};

// Memory for recordings in pieces of one size, taken by the recording
// threads and given back once the recording is written, so that the same
// few pieces serve a whole input (fresh memory is dear: every page of it
// costs a fault when first touched).
struct RecordingPool {
  static constexpr size_t piece_size = 64 * 1024;
  std::mutex mutex;
  std::vector<std::unique_ptr<char[]>> free_pieces;
};

struct RecordingPiece {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;  // piece_size, or more for a write longer than that
  size_t used = 0;
};

struct OutputRecording {
  RecordingPool* pool = nullptr;  // where pieces come from and go back to; or none
  std::vector<RecordingPiece> pieces;
  std::vector<RecordedWrite> writes;
};

// Empties `recording`, giving its pieces back to its pool.
void clear_recording(OutputRecording& recording);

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

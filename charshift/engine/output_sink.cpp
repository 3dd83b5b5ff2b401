// SPDX-License-Identifier: MIT
#include "output_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Room for `length` more bytes at the end of the recording's last piece.
// Returns null when memory cannot be had.
char* make_room(OutputRecording& recording, size_t length) {
  // Only the last piece is tried, so room left in earlier ones stays unused. Growing the vector
  // moves the owning pointers, not the bytes, so addresses already recorded stay valid.
  if (!recording.pieces.empty()) {
    RecordingPiece& last = recording.pieces.back();
    if (last.size - last.used >= length) return last.bytes.get() + last.used;
  }
  RecordingPiece piece;
  // Pooled pieces are all `piece_size` long and cannot serve a longer write. The lock covers only
  // the taking; allocation happens outside it.
  if (length <= RecordingPool::piece_size && recording.pool != nullptr) {
    std::lock_guard<std::mutex> lock(recording.pool->mutex);
    if (!recording.pool->free_pieces.empty()) {
      piece.bytes = std::move(recording.pool->free_pieces.back());
      recording.pool->free_pieces.pop_back();
    }
  }
  // A 10-byte write gets a piece of 65536 bytes, a 100000-byte write one of exactly 100000.
  piece.size = std::max(length, RecordingPool::piece_size);
  if (!piece.bytes) piece.bytes.reset(new (std::nothrow) char[piece.size]);
  if (!piece.bytes) return nullptr;
  recording.pieces.push_back(std::move(piece));
  return recording.pieces.back().bytes.get();
}

}  // namespace

void clear_recording(OutputRecording& recording) {
  if (recording.pool != nullptr) {
    std::lock_guard<std::mutex> lock(recording.pool->mutex);
    try {
      for (RecordingPiece& piece : recording.pieces) {
        // Longer pieces are freed by the clear below, since make_room assumes `piece_size` for
        // whatever it takes from the pool.
        if (piece.size == RecordingPool::piece_size) recording.pool->free_pieces.push_back(std::move(piece.bytes));
      }
    } catch (const std::bad_alloc&) {
      // The pieces not given back are freed instead.
    }
  }
  recording.pieces.clear();
  recording.writes.clear();
}

WriteResult write_output(const OutputSink& sink, const char* bytes, size_t length) {
  WriteResult result;
  if (sink.stream != nullptr) {
    result.written = fwrite(bytes, 1, length, sink.stream);
    // EIO stands in when errno is 0, so that a short write never looks like success.
    if (result.written < length) result.error_number = errno != 0 ? errno : EIO;
    return result;
  }
  try {
    OutputRecording& recording = *sink.recording;
    if (length == 0) {
      // An empty write needs no piece but is still recorded, so that the replay makes the same
      // call.
      recording.writes.push_back(RecordedWrite{"", 0, sink.failures->size()});
      return result;
    }
    char* const room = make_room(recording, length);
    if (room != nullptr) {
      // Recorded before `used` advances: if push_back throws, the piece's room still counts as
      // free.
      recording.writes.push_back(RecordedWrite{room, length, sink.failures->size()});
      std::memcpy(room, bytes, length);
      recording.pieces.back().used += length;
      result.written = length;
      return result;
    }
  } catch (const std::bad_alloc&) {
  }
  result.error_number = ENOMEM;
  result.memory = true;
  return result;
}

FailureKind write_failure_kind(const WriteResult& result) {
  return result.memory ? FailureKind::out_of_memory : FailureKind::write;
}

namespace {

// Such a position counts from the recording's own start: 20, with 1000 bytes output before it,
// becomes 1020. Other kinds keep theirs.
void append_failure(Failure failure, int64_t output_before, Outcome& outcome) {
  if (failure.kind == FailureKind::encoding_after_rules) failure.position += output_before;
  outcome.failures.push_back(std::move(failure));
}

}  // namespace

bool replay_recording(const OutputRecording& recording, const std::vector<Failure>& failures, FILE* stream,
                      int64_t& output_count, Outcome& outcome) {
  const int64_t output_before = output_count;
  size_t next_failure = 0;
  for (const RecordedWrite& write : recording.writes) {
    // With `failures_before` of 0, 2 and 2 and three failures, the first write goes out, then two
    // failures are appended, then both other writes go out, and the third failure follows after
    // the loop.
    for (; next_failure < write.failures_before; ++next_failure) {
      append_failure(failures[next_failure], output_before, outcome);
    }
    const size_t written = fwrite(write.bytes, 1, write.length, stream);
    output_count += static_cast<int64_t>(written);
    if (written < write.length) {
      Failure failure{FailureKind::write};
      failure.error_number = errno != 0 ? errno : EIO;
      // Failures the recording found after this write are dropped, as the conversion would have
      // stopped here.
      outcome.failures.push_back(failure);
      return false;
    }
  }
  for (; next_failure < failures.size(); ++next_failure) append_failure(failures[next_failure], output_before, outcome);
  return failures.empty();
}

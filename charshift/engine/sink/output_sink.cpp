// SPDX-License-Identifier: MIT
#include "sink/output_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The least a recording's buffer holds, and how it grows: to twice its
// size, so that a chunk's writes are copied few times before the buffer
// settles at what the chunks need.
constexpr size_t least_recording_capacity = 64 * 1024;

// Room for `length` more bytes at the end of the recording. Returns false
// when memory cannot be had.
bool make_room(OutputRecording& recording, size_t length) {
  // The size never exceeds the capacity, so this subtraction cannot wrap, as adding `length` to
  // the size could.
  if (recording.capacity - recording.size >= length) return true;
  const size_t needed = recording.size + length;
  if (needed < length) return false;
  // With 65536 bytes of capacity, 60000 used and 10000 more to come, 70000 are needed and doubling
  // gives 131072.
  const size_t capacity = std::max({needed, 2 * recording.capacity, least_recording_capacity});
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[capacity]);
  if (!bytes) return false;
  if (recording.size > 0) std::memcpy(bytes.get(), recording.bytes.get(), recording.size);
  // The old buffer is let go only once the new one is filled, so a failed allocation leaves the
  // recording as it was.
  recording.bytes = std::move(bytes);
  recording.capacity = capacity;
  return true;
}

}  // namespace

void clear_recording(OutputRecording& recording) {
  recording.size = 0;
  recording.writes.clear();
}

bool reserve_recording(OutputRecording& recording, size_t size) {
  // With the size at zero first, a buffer that must grow is replaced without copying the old
  // bytes.
  clear_recording(recording);
  return make_room(recording, size);
}

WriteResult write_output(const OutputSink& sink, const char* bytes, size_t length) {
  WriteResult result;
  if (sink.stream != nullptr) {
    result.written = fwrite(bytes, 1, length, sink.stream);
    // Callers tell a short write by a nonzero error number, hence EIO when errno holds none.
    if (result.written < length) result.error_number = errno != 0 ? errno : EIO;
    return result;
  }
  try {
    OutputRecording& recording = *sink.recording;
    if (length == 0) {
      recording.writes.push_back(RecordedWrite{recording.size, 0, sink.failures->size()});
      return result;
    }
    if (make_room(recording, length)) {
      // The entry goes in before the size grows: should push_back throw, the size still matches
      // the writes listed.
      recording.writes.push_back(RecordedWrite{recording.size, length, sink.failures->size()});
      std::memcpy(recording.bytes.get() + recording.size, bytes, length);
      recording.size += length;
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

void append_failure(Failure failure, int64_t output_before, Outcome& outcome) {
  // A position of 40 in a chunk replayed after 1000 output bytes becomes 1040.
  if (failure.kind == FailureKind::encoding_after_rules) failure.position += output_before;
  outcome.failures.push_back(std::move(failure));
}

}  // namespace

bool replay_recording(const OutputRecording& recording, const std::vector<Failure>& failures, FILE* stream,
                      int64_t& output_count, Outcome& outcome) {
  // Kept apart because `output_count` moves on with each write below, while positions count from
  // the chunk's start.
  const int64_t output_before = output_count;
  size_t next_failure = 0;
  for (const RecordedWrite& write : recording.writes) {
    // `failures_before` is a running total: with writes marked 0, 2 and 2, the first two failures
    // go in before the second write and none before the third.
    for (; next_failure < write.failures_before; ++next_failure) {
      append_failure(failures[next_failure], output_before, outcome);
    }
    // A recording of nothing but empty writes may have no buffer at all.
    const char* const bytes = write.length == 0 ? "" : recording.bytes.get() + write.offset;
    const size_t written = fwrite(bytes, 1, write.length, stream);
    output_count += static_cast<int64_t>(written);
    if (written < write.length) {
      Failure failure{FailureKind::write};
      failure.error_number = errno != 0 ? errno : EIO;
      outcome.failures.push_back(failure);
      return false;
    }
  }
  // Failures found after the last write.
  for (; next_failure < failures.size(); ++next_failure) append_failure(failures[next_failure], output_before, outcome);
  return failures.empty();
}

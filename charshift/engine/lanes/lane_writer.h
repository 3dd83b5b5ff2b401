// SPDX-License-Identifier: MIT
// The output of a lane: what it converts, gathered and written through the
// block's output sink, with a short write noted in the lane's outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lanes/lane_block.h"
#include "sink/output_sink.h"

// Gathers what a lane writes in the block's scratch buffer (the
// normalisation lane makes many small appends), and writes large pieces as
// they are. Flushed before the lane ends: the general path uses the scratch
// buffer too.
struct LaneWriter {
  const OutputSink* output;
  char* buffer;
  size_t capacity;
  LaneOutcome& outcome;
  size_t used = 0;

  bool write(const char* bytes, size_t length) {
    if (outcome.write_error != 0) return false;
    if (length <= capacity - used) {
      std::memcpy(buffer + used, bytes, length);
      used += length;
      return true;
    }
    if (!flush()) return false;
    if (length >= capacity) return put(bytes, length);
    std::memcpy(buffer, bytes, length);
    used = length;
    return true;
  }

  bool flush() {
    const size_t length = used;
    used = 0;
    return put(buffer, length);
  }

  bool put(const char* bytes, size_t length) {
    if (outcome.write_error != 0) return false;
    if (length == 0) return true;
    const WriteResult done = write_output(*output, bytes, length);
    outcome.written += static_cast<int64_t>(done.written);
    if (done.error_number == 0) return true;
    outcome.write_error = done.error_number;
    outcome.write_kind = write_failure_kind(done);
    return false;
  }
};

// SPDX-License-Identifier: MIT
#include "output_sink.h"

#include <cerrno>
#include <new>

WriteResult write_output(const OutputSink& sink, const char* bytes, size_t length) {
  WriteResult result;
  if (sink.stream != nullptr) {
    result.written = fwrite(bytes, 1, length, sink.stream);
    if (result.written < length) result.error_number = errno != 0 ? errno : EIO;
    return result;
  }
  try {
    sink.recording->writes.push_back(RecordedWrite{length, sink.failures->size()});
    sink.recording->bytes.append(bytes, length);
    result.written = length;
  } catch (const std::bad_alloc&) {
    result.error_number = ENOMEM;
    result.memory = true;
  }
  return result;
}

FailureKind write_failure_kind(const WriteResult& result) {
  return result.memory ? FailureKind::out_of_memory : FailureKind::write;
}

namespace {

void append_failure(Failure failure, int64_t output_before, Outcome& outcome) {
  if (failure.kind == FailureKind::encoding_after_rules) failure.position += output_before;
  outcome.failures.push_back(std::move(failure));
}

}  // namespace

bool replay_recording(const OutputRecording& recording, const std::vector<Failure>& failures, FILE* stream,
                      int64_t& output_count, Outcome& outcome) {
  const int64_t output_before = output_count;
  size_t next_failure = 0;
  size_t at = 0;
  for (const RecordedWrite& write : recording.writes) {
    for (; next_failure < write.failures_before; ++next_failure) {
      append_failure(failures[next_failure], output_before, outcome);
    }
    const size_t written = fwrite(recording.bytes.data() + at, 1, write.length, stream);
    output_count += static_cast<int64_t>(written);
    if (written < write.length) {
      Failure failure{FailureKind::write};
      failure.error_number = errno != 0 ? errno : EIO;
      outcome.failures.push_back(failure);
      return false;
    }
    at += write.length;
  }
  for (; next_failure < failures.size(); ++next_failure) append_failure(failures[next_failure], output_before, outcome);
  return failures.empty();
}

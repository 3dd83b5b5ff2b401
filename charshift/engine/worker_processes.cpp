// SPDX-License-Identifier: MIT
// ICU's rule-based transliterators share their rules between instances and
// take one process-wide lock for every transliteration, so threads only
// queue for it. Processes forked from the converting one each have their
// own copy of everything, the rules already compiled included.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "chunk_workers.h"

namespace {

// What the calling process sends a worker: the chunk's place, then its
// seed and its bytes.
struct RequestHead {
  int64_t offset;
  uint64_t seed_size;
  uint64_t size;
  uint8_t ends_input;
};

// What a worker sends back, followed by the writes' sizes, the failures,
// the paragraphs held back at the chunk's start and end, and the bytes
// written.
struct ResultHead {
  uint8_t converted;
  uint8_t end;
  uint8_t cut_end;
  uint64_t write_count;
  uint64_t failure_count;
  uint64_t start_pending_units;
  uint64_t end_pending_units;
  uint64_t byte_count;
};

struct WriteEntry {
  uint64_t length;
  uint64_t failures_before;
};

struct FailureHead {
  int32_t kind;
  int64_t position;
  int32_t status;
  int32_t error_number;
  int32_t rule_line;
  int32_t rule_offset;
  uint64_t byte_count;
  uint64_t unit_count;
};

bool send_all(int socket, const void* data, size_t length) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t sent = send(socket, at, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

bool receive_all(int socket, void* data, size_t length) {
  char* at = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t received = recv(socket, at, length, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return false;
    at += received;
    length -= static_cast<size_t>(received);
  }
  return true;
}

template <typename T>
void append_raw(std::string& message, const T& value) {
  message.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void append_units(std::string& message, const icu::UnicodeString& text) {
  message.append(reinterpret_cast<const char*>(text.getBuffer()), static_cast<size_t>(text.length()) * sizeof(UChar));
}

// Reads `count` UTF-16 units into `text`.
bool receive_units(int socket, uint64_t count, icu::UnicodeString& text) {
  text.remove();
  if (count == 0) return true;
  if (count > INT32_MAX) return false;
  const auto length = static_cast<int32_t>(count);
  UChar* const buffer = text.getBuffer(length);
  if (buffer == nullptr) return false;
  const bool received = receive_all(socket, buffer, count * sizeof(UChar));
  text.releaseBuffer(received ? length : 0);
  return received;
}

// The result of converting `chunk` as one message.
void encode_result(const Chunk& chunk, std::string& message) {
  message.clear();
  uint64_t byte_count = 0;
  for (const RecordedWrite& write : chunk.recording.writes) byte_count += write.length;
  const ResultHead head{chunk.converted,
                        static_cast<uint8_t>(chunk.end),
                        chunk.cut_end,
                        chunk.recording.writes.size(),
                        chunk.failures.size(),
                        static_cast<uint64_t>(chunk.start_pending.length()),
                        static_cast<uint64_t>(chunk.end_pending.length()),
                        byte_count};
  append_raw(message, head);
  for (const RecordedWrite& write : chunk.recording.writes) {
    append_raw(message, WriteEntry{write.length, write.failures_before});
  }
  for (const Failure& failure : chunk.failures) {
    const FailureHead failure_head{static_cast<int32_t>(failure.kind),
                                   failure.position,
                                   static_cast<int32_t>(failure.status),
                                   failure.error_number,
                                   failure.rule_line,
                                   failure.rule_offset,
                                   failure.bytes.size(),
                                   failure.characters.size()};
    append_raw(message, failure_head);
    message.append(failure.bytes);
    message.append(reinterpret_cast<const char*>(failure.characters.data()),
                   failure.characters.size() * sizeof(char16_t));
  }
  append_units(message, chunk.start_pending);
  append_units(message, chunk.end_pending);
  for (const RecordedWrite& write : chunk.recording.writes) message.append(write.bytes, write.length);
}

// Reads one result into `chunk`. Returns false, leaving the chunk
// unconverted, when the worker is gone or sent what cannot be.
bool receive_result(int socket, Chunk& chunk) {
  ResultHead head;
  if (!receive_all(socket, &head, sizeof head)) return false;
  std::vector<WriteEntry> entries(head.write_count);
  if (!receive_all(socket, entries.data(), entries.size() * sizeof(WriteEntry))) return false;
  std::vector<Failure> failures;
  for (uint64_t k = 0; k < head.failure_count; ++k) {
    FailureHead failure_head;
    if (!receive_all(socket, &failure_head, sizeof failure_head)) return false;
    Failure failure{static_cast<FailureKind>(failure_head.kind)};
    failure.position = failure_head.position;
    failure.status = static_cast<UErrorCode>(failure_head.status);
    failure.error_number = failure_head.error_number;
    failure.rule_line = failure_head.rule_line;
    failure.rule_offset = failure_head.rule_offset;
    failure.bytes.resize(failure_head.byte_count);
    failure.characters.resize(failure_head.unit_count);
    if (!receive_all(socket, &failure.bytes[0], failure.bytes.size()) ||
        !receive_all(socket, &failure.characters[0], failure.characters.size() * sizeof(char16_t))) {
      return false;
    }
    failures.push_back(std::move(failure));
  }
  if (!receive_units(socket, head.start_pending_units, chunk.start_pending) ||
      !receive_units(socket, head.end_pending_units, chunk.end_pending)) {
    return false;
  }
  RecordingPiece piece;
  piece.size = head.byte_count;
  piece.used = head.byte_count;
  piece.bytes.reset(new char[head.byte_count + 1]);
  if (!receive_all(socket, piece.bytes.get(), head.byte_count)) return false;
  OutputRecording& recording = chunk.recording;
  clear_recording(recording);
  const char* at = piece.bytes.get();
  for (const WriteEntry& entry : entries) {
    if (entry.length > static_cast<uint64_t>(piece.bytes.get() + head.byte_count - at)) return false;
    recording.writes.push_back(RecordedWrite{at, entry.length, entry.failures_before});
    at += entry.length;
  }
  recording.pieces.push_back(std::move(piece));
  chunk.failures = std::move(failures);
  chunk.end = static_cast<BlockEnd>(head.end);
  chunk.cut_end = head.cut_end != 0;
  // The state at an end that is no cut stays in the worker: the writer
  // converts the chunk again itself, from the state the chunk before left.
  chunk.converted = head.converted != 0 && (chunk.end != BlockEnd::more || chunk.cut_end);
  return true;
}

// A worker's life: chunks in, their conversion out, until the socket
// closes; then the process ends without running anything of the calling
// process's exit (its buffered output is the calling process's to write).
[[noreturn]] void serve(const EngineSettings& settings, Conversion& inherited, int socket, pid_t parent) {
  // Ends with the calling process, even one killed outright.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(0);
  // Signals are for the calling process, which reports them; this one only
  // works for it.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  try {
    RecordingPool pool;
    Chunk chunk;
    chunk.recording.pool = &pool;
    size_t capacity = 0;
    // The calling process's own conversion, at a clean cut, with all that
    // its transliterator has built so far; a fresh one after an end that is
    // no cut.
    Conversion* conversion = &inherited;
    std::unique_ptr<ThreadConversion> mine;
    std::string message;
    for (;;) {
      RequestHead head;
      if (!receive_all(socket, &head, sizeof head)) break;
      chunk.seed.resize(head.seed_size);
      if (!receive_all(socket, &chunk.seed[0], head.seed_size)) break;
      if (head.size > capacity) {
        chunk.bytes.reset(new char[head.size]);
        capacity = head.size;
      }
      if (!receive_all(socket, chunk.bytes.get(), head.size)) break;
      chunk.offset = head.offset;
      chunk.size = head.size;
      chunk.ends_input = head.ends_input != 0;
      try {
        if (conversion == nullptr) {
          mine = open_thread_conversion(settings);
          if (mine) conversion = mine->conversion.get();
        }
        if (conversion != nullptr && !convert_from_cut(*conversion, chunk, nullptr)) conversion = nullptr;
      } catch (...) {
        conversion = nullptr;
        chunk.converted = false;
      }
      if (conversion == nullptr) mine.reset();
      chunk.continuation.reset();
      if (!chunk.converted) {
        clear_recording(chunk.recording);
        chunk.failures.clear();
      }
      encode_result(chunk, message);
      if (!send_all(socket, message.data(), message.size())) break;
      clear_for_reuse(chunk);
    }
  } catch (...) {
  }
  _exit(0);
}

struct WorkerProcess {
  pid_t pid = -1;
  int socket = -1;
  Chunk* chunk = nullptr;  // handed over, not yet collected
};

// Chunks handed over per worker: each worker converts one at a time, and
// the others wait here or, converted, for their turn to be written.
constexpr size_t chunks_per_process = 6;

class WorkerProcesses : public ChunkWorkers {
 public:
  WorkerProcesses(const EngineSettings& settings, Conversion& inherited) : settings_(settings), inherited_(inherited) {}
  ~WorkerProcesses() override { stop(); }

  bool start(int count) {
    const pid_t parent = getpid();
    processes_.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
      int ends[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) break;
      const pid_t pid = fork();
      if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        break;
      }
      if (pid == 0) {
        close(ends[0]);
        for (const WorkerProcess& other : processes_) close(other.socket);
        serve(settings_, inherited_, ends[1], parent);
      }
      close(ends[1]);
      processes_.push_back(WorkerProcess{pid, ends[0], nullptr});
    }
    return !processes_.empty();
  }

  size_t in_flight_limit() const override { return chunks_per_process * processes_.size(); }

  void submit(Chunk& chunk) override {
    chunk.converted = false;
    chunk.done = false;
    waiting_.push_back(&chunk);
    hand_out();
  }

  bool finished(Chunk& chunk) override {
    if (!chunk.done) take_results(0);
    return chunk.done;
  }

  void collect(Chunk& chunk) override {
    while (!chunk.done) take_results(-1);
  }

  void stop() override {
    for (WorkerProcess& process : processes_) end(process);
    for (Chunk* chunk : waiting_) leave_unconverted(*chunk);
    waiting_.clear();
  }

 private:
  static void leave_unconverted(Chunk& chunk) {
    chunk.converted = false;
    chunk.done = true;
  }

  // Gives waiting chunks to idle workers, oldest first; with no worker
  // left, they are the writer's to convert.
  void hand_out() {
    for (WorkerProcess& process : processes_) {
      if (waiting_.empty()) return;
      if (process.chunk != nullptr || process.socket < 0) continue;
      Chunk& chunk = *waiting_.front();
      waiting_.pop_front();
      const RequestHead head{chunk.offset, chunk.seed.size(), chunk.size, chunk.ends_input};
      if (send_all(process.socket, &head, sizeof head) &&
          send_all(process.socket, chunk.seed.data(), chunk.seed.size()) &&
          send_all(process.socket, chunk.bytes.get(), chunk.size)) {
        process.chunk = &chunk;
      } else {
        leave_unconverted(chunk);
        end(process);
      }
    }
    if (std::none_of(processes_.begin(), processes_.end(), [](const WorkerProcess& p) { return p.socket >= 0; })) {
      stop();
    }
  }

  // Takes every result that has arrived, or waits up to `timeout`
  // milliseconds (-1: without end) for one, and hands out more work.
  void take_results(int timeout) {
    std::vector<pollfd> ready;
    std::vector<WorkerProcess*> busy;
    for (WorkerProcess& process : processes_) {
      if (process.chunk == nullptr) continue;
      ready.push_back(pollfd{process.socket, POLLIN, 0});
      busy.push_back(&process);
    }
    if (busy.empty()) {
      hand_out();
      return;
    }
    int count;
    do {
      count = poll(ready.data(), ready.size(), timeout);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
      stop();
      return;
    }
    for (size_t k = 0; k < busy.size(); ++k) {
      if (ready[k].revents != 0) take_result(*busy[k]);
    }
    hand_out();
  }

  void take_result(WorkerProcess& process) {
    Chunk& chunk = *process.chunk;
    bool received = false;
    try {
      received = receive_result(process.socket, chunk);
    } catch (const std::bad_alloc&) {
    }
    process.chunk = nullptr;
    chunk.done = true;
    if (!received) {
      clear_recording(chunk.recording);
      chunk.failures.clear();
      chunk.converted = false;
      end(process);
    }
  }

  // Ends the worker at once: its work is not wanted, or it cannot go on.
  static void end(WorkerProcess& process) {
    if (process.chunk != nullptr) leave_unconverted(*process.chunk);
    process.chunk = nullptr;
    if (process.socket >= 0) close(process.socket);
    process.socket = -1;
    if (process.pid > 0) {
      kill(process.pid, SIGKILL);
      while (waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    process.pid = -1;
  }

  const EngineSettings& settings_;
  Conversion& inherited_;
  std::vector<WorkerProcess> processes_;
  std::deque<Chunk*> waiting_;  // handed over, not yet given to a worker
};

}  // namespace

std::unique_ptr<ChunkWorkers> start_worker_processes(const EngineSettings& settings, Conversion& c, int count) {
  std::unique_ptr<WorkerProcesses> workers(new (std::nothrow) WorkerProcesses(settings, c));
  if (!workers || !workers->start(count)) return nullptr;
  return workers;
}

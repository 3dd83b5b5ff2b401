// SPDX-License-Identifier: MIT
// ICU's rule-based transliterators share their rules between instances and
// take one process-wide lock for every transliteration, so threads only
// queue for it. Processes forked from the converting one each have their
// own copy of everything, the rules already compiled included.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "parallel/chunk_workers.h"
#include "parallel/start_policy.h"

namespace {

// The messages between the calling process and a worker are these records
// as they lie in memory (both ends are the same program), each field eight
// bytes wide so that no padding byte, uninitialised, goes over the socket.

// What the calling process sends a worker: the chunk's place, then its
// seed and its bytes.
struct RequestHead {
  int64_t offset;
  uint64_t seed_size;
  uint64_t size;
  uint64_t ends_input;
};

// What a worker sends back, followed by the writes' sizes, the failures,
// the paragraphs held back at the chunk's start and end, and the bytes
// written.
struct ResultHead {
  uint64_t converted;
  uint64_t end;
  uint64_t cut_end;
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
  int64_t kind;
  int64_t position;
  int64_t status;
  int64_t error_number;
  int64_t rule_line;
  int64_t rule_offset;
  uint64_t byte_count;
  uint64_t unit_count;
};

static_assert(std::has_unique_object_representations_v<RequestHead> &&
                  std::has_unique_object_representations_v<ResultHead> &&
                  std::has_unique_object_representations_v<WriteEntry> &&
                  std::has_unique_object_representations_v<FailureHead>,
              "a message record with padding would send uninitialised bytes");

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
  const OutputRecording& recording = chunk.recording;
  const ResultHead head{chunk.converted,
                        static_cast<uint64_t>(chunk.end),
                        chunk.cut_end,
                        recording.writes.size(),
                        chunk.failures.size(),
                        static_cast<uint64_t>(chunk.start_pending.length()),
                        static_cast<uint64_t>(chunk.end_pending.length()),
                        recording.size};
  append_raw(message, head);
  for (const RecordedWrite& write : recording.writes) {
    append_raw(message, WriteEntry{write.length, write.failures_before});
  }
  for (const Failure& failure : chunk.failures) {
    const FailureHead failure_head{static_cast<int64_t>(failure.kind),
                                   failure.position,
                                   static_cast<int64_t>(failure.status),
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
  if (recording.size > 0) message.append(recording.bytes.get(), recording.size);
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
    failure.error_number = static_cast<int>(failure_head.error_number);
    failure.rule_line = static_cast<int32_t>(failure_head.rule_line);
    failure.rule_offset = static_cast<int32_t>(failure_head.rule_offset);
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
  OutputRecording& recording = chunk.recording;
  // As a worker's own recording: room for twice the longest chunk's input
  // at once, so that the buffer rarely moves (its pages touched afresh).
  if (!reserve_recording(recording, std::max<uint64_t>(head.byte_count, 2 * chunk.capacity))) return false;
  if (!receive_all(socket, recording.bytes.get(), head.byte_count)) return false;
  recording.size = head.byte_count;
  size_t offset = 0;
  for (const WriteEntry& entry : entries) {
    if (entry.length > recording.size - offset) return false;
    recording.writes.push_back(RecordedWrite{offset, entry.length, entry.failures_before});
    offset += entry.length;
  }
  chunk.failures = std::move(failures);
  chunk.end = static_cast<BlockEnd>(head.end);
  chunk.cut_end = head.cut_end != 0;
  chunk.converted = head.converted != 0;
  return true;
}

// A worker's life: chunks in, their conversion out, until the socket
// closes; then the process ends without running anything of the calling
// process's exit (its buffered output is the calling process's to write).
// It begins with every signal blocked, and they stay blocked: signals are
// for the calling process, which reports them (its handlers, such as the
// one that removes an in-place output's temporary file, are armed in this
// copy too and must never run here); this one only works for it, and
// SIGKILL ends it.
[[noreturn]] void serve(Conversion& inherited, int socket, pid_t parent) {
  // Ends with the calling process, even one killed outright. The signal
  // comes when the thread that forked ends; that thread is the calling
  // process's only one (start_worker_processes checks), so it comes when
  // the calling process ends.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(0);
  try {
    Chunk chunk;
    std::string message;
    for (;;) {
      RequestHead head;
      if (!receive_all(socket, &head, sizeof head)) break;
      chunk.seed.resize(head.seed_size);
      if (!receive_all(socket, &chunk.seed[0], head.seed_size)) break;
      if (head.size > chunk.capacity) {
        chunk.bytes.reset(new char[head.size]);
        chunk.capacity = head.size;
      }
      if (!receive_all(socket, chunk.bytes.get(), head.size)) break;
      chunk.offset = head.offset;
      chunk.size = head.size;
      chunk.ends_input = head.ends_input != 0;
      // The calling process's own conversion, with all that its
      // transliterator had built when this process was forked.
      // Short of memory, it sends this chunk back unconverted and ends: its
      // conversion may hold a text that cannot grow.
      bool usable = false;
      try {
        usable = record_chunk(inherited, chunk, nullptr);
      } catch (...) {
        chunk.converted = false;
      }
      if (!chunk.converted) {
        clear_recording(chunk.recording);
        chunk.failures.clear();
      }
      encode_result(chunk, message);
      if (!send_all(socket, message.data(), message.size()) || !usable) break;
      clear_for_reuse(chunk);
    }
  } catch (...) {
  }
  _exit(0);
}

// Whether this process runs no thread but the calling one, as forking
// needs: a child gets a copy of this thread alone, and any lock another
// thread held at the fork stays held in it for ever. False when that
// cannot be told.
bool single_threaded() {
  FILE* status = fopen("/proc/self/status", "re");
  if (status == nullptr) return false;
  char line[256];
  long threads = 0;
  while (fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "Threads:", 8) == 0) {
      threads = std::strtol(line + 8, nullptr, 10);
      break;
    }
  }
  fclose(status);
  return threads == 1;
}

struct WorkerProcess {
  pid_t pid = -1;
  int socket = -1;
  Chunk* chunk = nullptr;  // handed over, not yet collected
  bool delivered = false;  // it has sent a chunk back
};

// Chunks handed over per worker: each worker converts one at a time, and
// the others wait here or, converted, for their turn to be written.
constexpr size_t chunks_per_process = 6;

// Workers are forked one at a time, when none is idle, as
// start_another_process allows.
class WorkerProcesses : public ChunkWorkers {
 public:
  WorkerProcesses(Conversion& inherited, int most) : inherited_(inherited), most_(static_cast<size_t>(most)) {}
  ~WorkerProcesses() override { stop(); }

  // Grows with the workers started, so that the chunks read ahead stay in
  // proportion to them; one worker more's worth, so that one may start.
  size_t in_flight_limit() const override { return chunks_per_process * std::min(processes_.size() + 1, most_); }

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
    stopped_ = true;
    for (WorkerProcess& process : processes_) end(process);
    for (Chunk* chunk : waiting_) leave_unconverted(*chunk);
    waiting_.clear();
  }

 private:
  static void leave_unconverted(Chunk& chunk) {
    chunk.converted = false;
    chunk.done = true;
  }

  // Forks one more worker. Returns it, or null when none can be had. Every
  // signal is blocked across the fork, so that none is handled in the
  // child before it is on its own; the parent's mask is put back after.
  WorkerProcess* spawn() {
    size_t working = 0;
    size_t unproven = 0;
    for (const WorkerProcess& process : processes_) {
      if (process.socket < 0) continue;
      ++working;
      if (!process.delivered) ++unproven;
    }
    if (stopped_ || !start_another_process(processes_.size(), working, unproven, waiting_.size(), most_)) {
      return nullptr;
    }
    try {
      processes_.reserve(processes_.size() + 1);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    const pid_t parent = getpid();
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = fork();
    if (pid == 0) {
      // The output's buffer holds bytes the calling process has still to
      // write. This copy must never write them, even if something flushes
      // every stream on the way out (ThreadSanitizer's _exit does): they
      // would land in the output a second time, wherever it then stands.
      if (inherited_.output.stream != nullptr) __fpurge(inherited_.output.stream);
      __fpurge(stdout);
      close(ends[0]);
      for (const WorkerProcess& other : processes_) {
        if (other.socket >= 0) close(other.socket);
      }
      serve(inherited_, ends[1], parent);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(ends[1]);
    if (pid < 0) {
      close(ends[0]);
      return nullptr;
    }
    processes_.push_back(WorkerProcess{pid, ends[0], nullptr, false});
    return &processes_.back();
  }

  // An idle worker, forked if none is and another may be; or null.
  WorkerProcess* idle_worker() {
    for (WorkerProcess& process : processes_) {
      if (process.chunk == nullptr && process.socket >= 0) return &process;
    }
    return spawn();
  }

  // Gives waiting chunks to idle workers, oldest first; with no worker
  // left, they are the writer's to convert.
  void hand_out() {
    while (!waiting_.empty()) {
      WorkerProcess* const process = idle_worker();
      if (process == nullptr) break;
      Chunk& chunk = *waiting_.front();
      waiting_.pop_front();
      const RequestHead head{chunk.offset, chunk.seed.size(), chunk.size, chunk.ends_input};
      if (send_all(process->socket, &head, sizeof head) &&
          send_all(process->socket, chunk.seed.data(), chunk.seed.size()) &&
          send_all(process->socket, chunk.bytes.get(), chunk.size)) {
        process->chunk = &chunk;
      } else {
        leave_unconverted(chunk);
        end(*process);
      }
    }
    const bool working =
        std::any_of(processes_.begin(), processes_.end(), [](const WorkerProcess& p) { return p.socket >= 0; });
    if (!working && !waiting_.empty()) stop();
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
    process.delivered = true;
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

  Conversion& inherited_;
  const size_t most_;  // workers asked for
  std::vector<WorkerProcess> processes_;
  std::deque<Chunk*> waiting_;  // handed over, not yet given to a worker
  bool stopped_ = false;        // no worker is forked any more
};

}  // namespace

std::unique_ptr<ChunkWorkers> start_worker_processes(Conversion& c, int count) {
  if (count < 1 || !single_threaded()) return nullptr;
  return std::unique_ptr<ChunkWorkers>(new (std::nothrow) WorkerProcesses(c, count));
}

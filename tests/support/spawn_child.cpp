// SPDX-License-Identifier: MIT
#include "spawn_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// A child that closes its standard input early must not kill the test.
const bool sigpipe_ignored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

using Clock = std::chrono::steady_clock;

// The wait is cut to 60 s at most, so the result fits poll's int: a deadline 120 s away gives
// 60000. A poll that returns 0 therefore does not prove that the deadline has passed, and callers
// check the clock again.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// The -1 marks the descriptor as done: poll skips negative entries, the loop in spawn_and_wait
// ends once all three are negative, and a second call does nothing.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what is there; closes `fd` at the end of the stream or on an error.
void drain(int& fd, const std::function<void(const char*, size_t)>& sink) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    sink(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close_fd(fd);
  }
}

}  // namespace

bool holds_sanitizer_report(const std::string& err) {
  // Warnings such as "WARNING: AddressSanitizer failed to allocate", which a
  // case may provoke on purpose, are not reports.
  for (const char* mark :
       {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "UndefinedBehaviorSanitizer", "SUMMARY: AddressSanitizer",
        "runtime error:", "WARNING: ThreadSanitizer:", "SUMMARY: ThreadSanitizer"}) {
    if (err.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> with_sanitizer_options(std::vector<std::string> env) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* own = std::getenv(name);
    // An empty variable counts as unset here, whereas with_engine_settings passes an empty value
    // on.
    if (own == nullptr || *own == '\0') continue;
    const std::string prefix = std::string(name) + "=";
    bool named = false;
    for (std::string& entry : env) {
      if (entry.compare(0, prefix.size(), prefix) != 0) continue;
      entry = prefix + own + ":" + entry.substr(prefix.size());
      named = true;
    }
    if (!named) env.push_back(prefix + own);
  }
  return env;
}

std::vector<std::string> with_engine_settings(std::vector<std::string> env) {
  for (const char* name : {"CHARSHIFT_THREADS", "CHARSHIFT_CHUNK_SIZE", "CHARSHIFT_FAST_LANES", "CHARSHIFT_SIMD"}) {
    const char* own = std::getenv(name);
    if (own == nullptr) continue;
    const std::string prefix = std::string(name) + "=";
    bool named = false;
    for (const std::string& entry : env) named = named || entry.compare(0, prefix.size(), prefix) == 0;
    if (!named) env.push_back(prefix + own);
  }
  return env;
}

int wait_for_child(pid_t pid, int seconds, bool& timed_out, long* peak_kib) {
  timed_out = false;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // A pidfd becomes readable when the process ends, but polling it does not reap the child. The
  // pid thus stays reserved until wait4 below, and the kill cannot hit another process that was
  // given the same number.
  if (pidfd >= 0) {
    for (;;) {
      pollfd ready = {pidfd, POLLIN, 0};
      const int n = poll(&ready, 1, milliseconds_until(deadline));
      if (n > 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (Clock::now() >= deadline) {
        kill(pid, SIGKILL);
        timed_out = true;
        break;
      }
    }
    close(pidfd);
  }
  int wstatus = 0;
  rusage usage{};
  // Runs after a kill as well, so that no zombie is left, and starts again when a signal
  // interrupts it. wait4 also fills in the child's resource usage, whose ru_maxrss Linux counts in
  // KiB.
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  if (peak_kib != nullptr) *peak_kib = usage.ru_maxrss;
  return wstatus;
}

void check_child_run(const std::string& what, const std::string& err, bool timed_out, int seconds) {
  if (timed_out) ADD_FAILURE() << what << " ran for more than " << seconds << " s and was killed";
  if (holds_sanitizer_report(err)) ADD_FAILURE() << what << " left a sanitizer report:\n" << err;
}

SpawnResult spawn_and_wait(const SpawnRequest& request) {
  (void)sigpipe_ignored;
  SpawnResult result;
  std::vector<std::string> words = {request.argv0.empty() ? request.path : request.argv0};
  words.insert(words.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, as envp does into `env`; neither vector may change
  // between here and the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = with_engine_settings(with_sanitizer_options(request.env));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pin[2], pout[2], perr[2];
  // Close-on-exec keeps the test's own pipe ends out of the child. A child that inherited the
  // write end of its standard input would never see that input end.
  if (pipe2(pin, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  if (pipe2(pout, O_CLOEXEC) != 0 || pipe2(perr, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    close(pin[0]);
    close(pin[1]);
    return result;
  }
  // A terminal in place of the standard error pipe: its controlling side is
  // read as the pipe would be, and reports an error once the child is gone.
  if (request.err_on_terminal) {
    int controller = -1;
    int terminal = -1;
    if (openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      for (int fd : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1]}) close(fd);
      return result;
    }
    termios mode;
    // Raw mode switches off output processing, which would otherwise turn each "\n" the child
    // writes into "\r\n".
    if (tcgetattr(terminal, &mode) == 0) {
      cfmakeraw(&mode);
      tcsetattr(terminal, TCSANOW, &mode);
    }
    fcntl(controller, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    close(perr[0]);
    close(perr[1]);
    perr[0] = controller;
    perr[1] = terminal;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies that dup2 makes on 0, 1 and 2 do not carry the close-on-exec flag, so they alone
  // survive the exec while the original descriptors close.
  posix_spawn_file_actions_adddup2(&actions, pin[0], 0);
  // With both outputs on the terminal the child holds no write end of the output pipe. Once the
  // parent closes its own copy below, that pipe reports its end at once and `out` stays empty.
  posix_spawn_file_actions_adddup2(&actions, request.out_on_terminal && request.err_on_terminal ? perr[1] : pout[1], 1);
  posix_spawn_file_actions_adddup2(&actions, perr[1], 2);
  if (!request.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  // The same set serves twice, so the order matters: still empty, it becomes the signal mask, with
  // nothing blocked; with SIGPIPE added, it becomes the list of signals reset to their default.
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  // A bare name (valgrind, python3) is looked up in the test's own PATH.
  const int rc = request.path.find('/') == std::string::npos
                     ? posix_spawnp(&pid, request.path.c_str(), &actions, &attributes, argv.data(), envp.data())
                     : posix_spawn(&pid, request.path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here too: an output pipe reaches its end only when no write
  // end is left open, and a write to standard input fails with EPIPE only when no read end is.
  close(pin[0]);
  close(pout[1]);
  close(perr[1]);
  int fd_in = pin[1], fd_out = pout[0], fd_err = perr[0];
  if (rc != 0) {
    close_fd(fd_in);
    close_fd(fd_out);
    close_fd(fd_err);
    ADD_FAILURE() << "spawn " << request.path << ": " << std::strerror(rc);
    return result;
  }

  // Feed standard input while draining both outputs, so that a child blocked
  // on a full output pipe can never deadlock against a blocked write here.
  fcntl(fd_in, F_SETFL, O_NONBLOCK);
  std::string chunk;
  const std::string* pending = &request.in;
  size_t at = 0;
  bool input_done = !request.next_chunk;
  const auto out_sink = [&result, &request](const char* bytes, size_t n) {
    result.out_size += n;
    result.out.append(bytes, n);
    // Trimming after each read bounds the memory: with 64 bytes kept and 1000 more read, the first
    // 1000 of the 1064 are dropped.
    if (!request.keep_out && result.out.size() > 64) result.out.erase(0, result.out.size() - 64);
  };
  const auto err_sink = [&result](const char* bytes, size_t n) { result.err.append(bytes, n); };
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(request.seconds);
  while (fd_in >= 0 || fd_out >= 0 || fd_err >= 0) {
    // Everything pending has been written. `request.in` goes first, then one chunk after another;
    // an empty chunk only leads to the next request, and what a call leaves in `chunk` when it
    // returns false is not sent. With no input at all, the pipe closes before the first poll.
    if (fd_in >= 0 && at == pending->size()) {
      if (!input_done && request.next_chunk(chunk)) {
        pending = &chunk;
        at = 0;
        continue;
      }
      close_fd(fd_in);  // the input is complete
    }
    pollfd fds[3] = {{fd_in, POLLOUT, 0}, {fd_out, POLLIN, 0}, {fd_err, POLLIN, 0}};
    const int n = poll(fds, 3, milliseconds_until(deadline));
    if (n < 0 && errno != EINTR) break;
    if (n == 0 && Clock::now() >= deadline) {
      // Nothing is recorded here: the wait below reaps the child, and the clock check after it
      // sets `timed_out`.
      kill(pid, SIGKILL);
      break;
    }
    if (n <= 0) continue;
    // Any event counts, not just POLLOUT. When the reader has gone, poll reports POLLERR; the
    // write then fails with EPIPE and closes the descriptor, where ignoring the event would make
    // the loop spin.
    if (fd_in >= 0 && fds[0].revents != 0) {
      const ssize_t put = write(fd_in, pending->data() + at, pending->size() - at);
      if (put > 0) {
        // The pipe is non-blocking and may take only part of the data; `at` remembers where the
        // next write goes on.
        at += static_cast<size_t>(put);
        result.fed += static_cast<unsigned long long>(put);
      } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
        close_fd(fd_in);  // the child has stopped reading
      }
    }
    // A hang-up can arrive without POLLIN, and drain must still run then, because its read is what
    // finds the end of the stream and closes the descriptor.
    if (fd_out >= 0 && fds[1].revents != 0) drain(fd_out, out_sink);
    if (fd_err >= 0 && fds[2].revents != 0) drain(fd_err, err_sink);
  }
  close_fd(fd_in);
  close_fd(fd_out);
  close_fd(fd_err);

  // A child may close its outputs and go on running, so the rest of the time limit applies to the
  // wait. It is cut to whole seconds and raised to at least 1, which gives a child that has just
  // closed its streams time to exit.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
  bool killed_late = false;
  const int wstatus =
      wait_for_child(pid, static_cast<int>(std::max<long long>(1, left)), killed_late, &result.peak_kib);
  result.timed_out = killed_late || Clock::now() >= deadline;
  // At most one of the two applies: a child killed by SIGKILL keeps status -1 and gets signal 9,
  // while one that exits with 3 keeps signal 0.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  check_child_run(request.path, result.err, result.timed_out, request.seconds);
  return result;
}

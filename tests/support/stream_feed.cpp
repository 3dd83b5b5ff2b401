// SPDX-License-Identifier: MIT
#include "stream_feed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

StreamResult run_with_stream(const std::string& path, const std::vector<std::string>& args,
                             const std::vector<std::string>& env,
                             const std::function<bool(std::string& chunk)>& next_chunk) {
  // A child that exits before its input ends must not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  StreamResult result;
  std::vector<std::string> words = {path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Standard error goes to an unlinked file, so the child can never block on it
  // while this side is busy writing.
  char err_name[] = "/tmp/stream-feed-err-XXXXXX";
  const int err_fd = mkstemp(err_name);
  if (err_fd < 0) {
    ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    return result;
  }
  unlink(err_name);
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    close(err_fd);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << path << ": " << std::strerror(rc);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_fd);
    return result;
  }

  // Standard output is drained while this thread feeds the input.
  std::thread drain([&result, fd = out_pipe[0]] {
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      result.out += static_cast<unsigned long long>(n);
      result.out_tail.append(buffer, static_cast<size_t>(n));
      if (result.out_tail.size() > 64) result.out_tail.erase(0, result.out_tail.size() - 64);
    }
    close(fd);
  });

  std::string chunk;
  bool open = true;
  while (open && next_chunk(chunk)) {
    size_t at = 0;
    while (at < chunk.size()) {
      const ssize_t n = write(in_pipe[1], chunk.data() + at, chunk.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        open = false;  // the child has stopped reading
        break;
      }
      at += static_cast<size_t>(n);
    }
    result.fed += at;
  }
  close(in_pipe[1]);
  drain.join();

  int wstatus = 0;
  rusage usage{};
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  result.peak_kib = usage.ru_maxrss;

  char buffer[4096];
  lseek(err_fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(err_fd, buffer, sizeof buffer)) > 0;) result.err.append(buffer, static_cast<size_t>(n));
  close(err_fd);
  return result;
}

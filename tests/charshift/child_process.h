// SPDX-License-Identifier: MIT
// Running a piece of a test in a forked copy of the test process, so that
// process-wide state (the registered package, the opened catalogue, the
// default locale) starts fresh for each case. The wait and the checks of the
// run are spawn_child.h's, as for every other child of a test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "run_program.h"

struct ChildResult {
  int status = -1;  // exit status, or -1 when killed
  int signal = 0;
  std::string out;  // standard output, as bytes
  std::string err;  // standard error, as bytes
};

// Runs `body` in a child with LC_ALL set to `lc_all` and its standard output
// and error captured. The child exits with 0 when `body` returns; `body` may
// also end it with exit() itself. `body` must not use test assertions: it
// reports through its output, and the caller checks that. A child still
// running after `seconds` is killed and fails the test, as does a sanitizer
// report on its standard error.
inline ChildResult run_in_child(const char* lc_all, const std::function<void()>& body,
                                int seconds = default_child_seconds) {
  ScratchDir dir;
  std::string out_path = dir.file("out"), err_path = dir.file("err");
  std::fflush(nullptr);  // nothing buffered here may be written twice
  pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    setenv("LC_ALL", lc_all, 1);
    if (std::freopen(out_path.c_str(), "w", stdout) == nullptr ||
        std::freopen(err_path.c_str(), "w", stderr) == nullptr) {
      _exit(99);
    }
    body();
    std::exit(0);
  }
  ChildResult result;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  bool timed_out = false;
  const int wstatus = wait_for_child(pid, seconds, timed_out);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  check_child_run("forked test child", result.err, timed_out, seconds);
  return result;
}

// The UTF-8 form of a UTF-16 text; a length of -1 means NUL-terminated.
inline std::string utf8_of(const UChar* text, int32_t length = -1) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strToUTF8(nullptr, 0, &needed, text, length, &status);
  std::string out(static_cast<size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), needed, &needed, text, length, &status);
  if (U_FAILURE(status)) return "<" + std::string(u_errorName(status)) + ">";
  return out;
}

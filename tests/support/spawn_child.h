// SPDX-License-Identifier: MIT
// The one place where a test or a harness starts a child process and waits
// for it. run_program (run_program.h), run_with_stream (stream_feed.h) and
// run_in_child (tests/charshift/child_process.h) all end up here, so every
// run of a child has the same guards:
//   - a time limit: a child still running at its deadline is killed and the
//     run fails;
//   - SIGPIPE at its default in the child, whatever the test process does
//     with it (the test ignores it, and an ignored signal survives exec);
//   - the sanitizer options of the test's environment (ASAN_OPTIONS,
//     UBSAN_OPTIONS, LSAN_OPTIONS, TSAN_OPTIONS) passed on, even when a case
//     gives the child an otherwise exact environment;
//   - charshift's engine settings of the test's environment
//     (CHARSHIFT_THREADS, CHARSHIFT_CHUNK_SIZE, CHARSHIFT_FAST_LANES,
//     CHARSHIFT_SIMD) passed on the same way, so that whole suites run with
//     threads (`make test-threads`), without the fast lanes (`make
//     test-lanes-off`) and on each SIMD tier (`make test-simd`);
//   - a run whose standard error holds a sanitizer report fails, whatever
//     status the case expects.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Seconds a child may run unless its caller gives another limit.
constexpr int default_child_seconds = 120;

struct SpawnRequest {
  std::string path;
  std::string argv0;              // argv[0]; the path itself when empty
  std::vector<std::string> args;  // argv[1...]
  std::vector<std::string> env;   // "NAME=value" entries, completed by with_sanitizer_options
                                  // and with_engine_settings
  std::string cwd;                // working directory; the test's own when empty
  std::string in;                 // standard input, when `next_chunk` is empty
  // Standard input produced while the child runs: fills `chunk` with the next
  // piece and returns false when the input is complete.
  std::function<bool(std::string& chunk)> next_chunk;
  bool keep_out = true;  // keep standard output whole; else count it and keep its tail
  // Standard error on a pseudo-terminal (raw: no line-end translation), read
  // into `err`; standard output on the same terminal too when `out_on_terminal`
  // (then `err` holds both and `out` stays empty).
  bool err_on_terminal = false;
  bool out_on_terminal = false;
  int seconds = default_child_seconds;
};

struct SpawnResult {
  int status = -1;         // exit status 0..255, or -1 when the child was killed
  int signal = 0;          // the signal that killed the child, or 0
  bool timed_out = false;  // killed at its deadline
  std::string out;         // standard output (only its last 64 bytes unless keep_out)
  unsigned long long out_size = 0;
  std::string err;             // standard error
  unsigned long long fed = 0;  // bytes the child took from standard input
  long peak_kib = 0;           // the child's peak resident memory
};

// Runs the request; fails the current test (without throwing) when the child
// cannot be started, runs past its deadline or leaves a sanitizer report.
SpawnResult spawn_and_wait(const SpawnRequest& request);

// `env` with the test's own sanitizer options added: an entry the case names
// itself keeps its options after the test's, so that the case's win.
std::vector<std::string> with_sanitizer_options(std::vector<std::string> env);

// `env` with CHARSHIFT_THREADS, CHARSHIFT_CHUNK_SIZE, CHARSHIFT_FAST_LANES and
// CHARSHIFT_SIMD of the test's own environment added, each unless the case names it
// itself: a case that sets one keeps its own value.
std::vector<std::string> with_engine_settings(std::vector<std::string> env);

// Waits for `pid` until `seconds` have passed, then kills and reaps it.
// Returns the wait status; `timed_out` tells whether it had to be killed.
int wait_for_child(pid_t pid, int seconds, bool& timed_out, long* peak_kib = nullptr);

// Fails the current test when `err`, the standard error of a child, holds a
// sanitizer report, or when the child ran out of time.
void check_child_run(const std::string& what, const std::string& err, bool timed_out, int seconds);

// Whether `err` holds a report of AddressSanitizer, LeakSanitizer,
// UndefinedBehaviorSanitizer or ThreadSanitizer.
bool holds_sanitizer_report(const std::string& err);

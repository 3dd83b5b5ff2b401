// SPDX-License-Identifier: MIT
// Runs a built program on an input stream generated while it runs, for inputs
// too large to hold in memory or on disk.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "spawn_child.h"

struct StreamResult {
  int status = -1;             // exit status 0..255, or -1 when the child was killed
  int signal = 0;              // the signal that killed the child, or 0
  std::string err;             // standard error, as bytes
  unsigned long long fed = 0;  // bytes the child took from its standard input
  unsigned long long out = 0;  // bytes the child wrote to standard output
  std::string out_tail;        // the last (up to 64) of them
  long peak_kib = 0;           // the child's peak resident memory, in KiB
};

// Runs `path` with `args`, environment `env`, standard output counted and
// discarded (but for its tail) and standard input a pipe. `next_chunk` is
// called for each piece of input in turn and returns false when the input is
// complete; the pipe is then closed. A child that stops reading early ends
// the feeding without failing. The run has spawn_child.h's guards, with a limit of
// `seconds`.
StreamResult run_with_stream(const std::string& path, const std::vector<std::string>& args,
                             const std::vector<std::string>& env,
                             const std::function<bool(std::string& chunk)>& next_chunk, int seconds = 3600);

// SPDX-License-Identifier: MIT
// An input read through the driver's hands: its head, taken for encoding
// detection, given back first, and every byte counted for the progress line.
#pragma once

#include <cstdio>
#include <string>

#include "progress.h"

struct TappedInput {
  int fd = -1;                       // read with read(2), never through stdio
  std::string head;                  // bytes already taken from fd, given back first
  size_t head_given = 0;             // of them, those given back
  ProgressLine* progress = nullptr;  // counts what is read, when set
};

// Reads up to `most` bytes of `input.fd` into input.head. Returns false, with
// errno set, when the read fails; `whole` tells whether the end of the input
// was reached.
bool take_head(TappedInput& input, size_t most, bool& whole);

// A stdio stream that reads `input`: the head, then the rest of fd. Null when
// it cannot be opened. fclose it before `input` goes; fd stays open.
FILE* open_tapped_input(TappedInput& input);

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
  bool ended = false;                // fd's end was read: nothing follows the head
  ProgressLine* progress = nullptr;  // counts what is read, when set
};

// Reads up to `most` bytes of `input.fd` into input.head (after what it
// holds). Returns false, with errno set, when the read fails; `whole` tells
// whether the end of the input was reached (input.ended is set then).
bool take_head(TappedInput& input, size_t most, bool& whole);

// Bytes that detection may read ahead on an input that is not a regular
// file, when its head cannot tell the encoding: 1 MiB in all, held in memory
// until they are converted.
constexpr size_t detection_read_ahead = size_t{1} << 20;

// A regular file up to this size is read whole for detection when its head
// cannot tell the encoding; a larger one in detection_windows windows of
// detection_window_size bytes spread over its length.
constexpr size_t detection_whole_file_size = size_t{8} << 20;
constexpr size_t detection_windows = 64;
constexpr size_t detection_window_size = size_t{64} << 10;

// Bytes beyond the head for detection, after take_head. A regular file's
// are read with pread, leaving fd where it was: `sample` becomes the whole
// file (`complete`), or the head and the windows, each cut to whole lines.
// Another input's are read on into input.head, up to detection_read_ahead in
// all, and `sample` is input.head. Returns false, with errno set, when a
// read fails. `sample` ends at a character boundary when `complete` or when
// it was cut to lines; `ends_whole` tells which.
bool take_further_sample(TappedInput& input, std::string& sample, bool& complete, bool& ends_whole);

// A stdio stream that reads `input`: the head, then the rest of fd. Null when
// it cannot be opened. fclose it before `input` goes; fd stays open.
FILE* open_tapped_input(TappedInput& input);

// SPDX-License-Identifier: MIT
// The progress line of a long conversion on a terminal: one line on standard
// error, redrawn at most four times a second, erased before anything else is
// printed there.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

struct ProgressLine {
  using Clock = std::chrono::steady_clock;

  Clock::time_point run_start;    // the line shows once the run has lasted a second
  Clock::time_point input_start;  // the rate is that of the current input
  Clock::time_point last_drawn;
  std::string name;    // the current input as typed, "-" for standard input
  int64_t size = -1;   // its size when it is a regular file, else -1
  int64_t done = 0;    // bytes of it read so far
  bool shown = false;  // the line is on the screen
  // Files converted each on its own: those done of all, or -1.
  int64_t files_done = -1;
  int64_t files_total = -1;
};

// Whether a run writing its text to `output` shows its progress:
// CHARSHIFT_PROGRESS=0 never, =1 always; otherwise when standard error is a
// terminal other than a dumb one (TERM=dumb) and the text does not go to
// that same terminal (`output` null: no text goes to a stream).
bool progress_wanted(FILE* output);

// Starts the line's clock for a run, and has a hang-up, interrupt or
// termination signal erase the line before the action the signal had (the
// process ends as it would have, its in-place temporary file removed).
void start_progress(ProgressLine& line);

// The next input: its name as typed (null for standard input; shown
// quoted where it needs to be) and the
// descriptor it is read from, whose size is shown when it is a regular file.
void begin_progress_input(ProgressLine& line, const char* name, int fd);

// Counts `bytes` more read, and redraws the line when the run has lasted a
// second and the last drawing is a quarter of a second old.
void advance_progress(ProgressLine& line, size_t bytes);

// Takes the line off the screen, leaving the cursor where it was before the
// line was first drawn. Nothing when it is not shown.
void erase_progress(ProgressLine& line);

// The text of the line (without the return and erasure around it) for
// `done` bytes of `size` (-1: unknown) after `seconds`, at most `width`
// bytes (0: no limit), the name cut first; with `files_total` at 0 or above,
// led by the count of files done.
std::string progress_text(const std::string& name, int64_t done, int64_t size, double seconds, size_t width,
                          int64_t files_done = -1, int64_t files_total = -1);

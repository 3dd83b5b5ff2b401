// SPDX-License-Identifier: MIT
#include "lanes/ascii_runs.h"

#include "kernels/simd_tier.h"
#include "lanes/utf8_normalization.h"

// Splits valid UTF-8 between plain copying and the normaliser by means of a list of its long ASCII
// runs. The list is filled by one scan of the block; a cursor then walks it, moving each run into
// a piece's own positions and searching again past the last one kept. The writing loop sends what
// lies between two runs through the normaliser and copies the runs, so output keeps the order of
// the text.
size_t note_ascii_runs(const char* text, size_t length, AsciiRuns& runs) {
  runs.count = 0;
  size_t from = 0;
  while (from < length && runs.count <= AsciiRuns::capacity) {
    size_t run = 0;
    const size_t start = from + lane_kernels().find_ascii_run(text + from, length - from, runs.shortest, run);
    if (run == 0) break;
    if (runs.count < AsciiRuns::capacity) runs.runs[runs.count] = {start, run};
    // Goes one past capacity when a further run exists: that run is not stored, but its count
    // tells find to search beyond the kept ones.
    ++runs.count;
    from = start + run;
  }
  return length;
}

size_t NotedRuns::find(const char* text, size_t from, size_t length, size_t& run) {
  const size_t kept = runs.count < AsciiRuns::capacity ? runs.count : AsciiRuns::capacity;
  int64_t searched = static_cast<int64_t>(from);
  for (; next < kept; ++next) {
    // Signed, as a run may begin before the piece: start 50, length 200 and shift -100 give -50 to
    // 150, clipped to 0 to 150.
    const int64_t start = static_cast<int64_t>(runs.runs[next].start) + shift;
    const int64_t end = start + static_cast<int64_t>(runs.runs[next].length);
    const int64_t b = start > searched ? start : searched;
    const int64_t e = end < static_cast<int64_t>(length) ? end : static_cast<int64_t>(length);
    if (e - b >= static_cast<int64_t>(shortest_copied_run)) {
      ++next;
      run = static_cast<size_t>(e - b);
      return static_cast<size_t>(b);
    }
    if (end > searched) searched = end;
  }
  if (runs.count > kept && searched < static_cast<int64_t>(length)) {
    // More runs than were kept: the rest is searched again.
    const size_t resume = static_cast<size_t>(searched);
    return resume + lane_kernels().find_ascii_run(text + resume, length - resume, shortest_copied_run, run);
  }
  run = 0;
  return length;
}

UErrorCode normalize_between_runs(const icu::Normalizer2& normalizer, const char* text, size_t length,
                                  size_t known_ascii, NotedRuns& noted, LaneWriter& writer) {
  size_t piece = 0;  // start of the text not yet written
  size_t i = 0;
  if (known_ascii >= shortest_copied_run || (known_ascii > 0 && known_ascii == length)) {
    piece = known_ascii == length ? length : known_ascii - 1;
    writer.write(text, piece);
    i = known_ascii;
  }
  while (i < length) {
    size_t run = 0;
    const size_t start = noted.find(text, i, length, run);
    if (run == 0) break;
    const UErrorCode status = normalize_utf8(normalizer, text + piece, start - piece, writer);
    if (U_FAILURE(status)) return status;
    const size_t end = start + run;
    // With start 100 and run 80, bytes 100 to 178 are copied and byte 179 opens the next stretch.
    const size_t copied_end = end == length ? end : end - 1;
    writer.write(text + start, copied_end - start);
    piece = copied_end;
    i = end;
  }
  return normalize_utf8(normalizer, text + piece, length - piece, writer);
}

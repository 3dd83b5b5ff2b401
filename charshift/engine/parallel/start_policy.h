// SPDX-License-Identifier: MIT
// When a large input gets workers, of which kind, and how many: the one
// place that decides it. The calling thread converts the start of every
// input alone, the second half of that start timed; a conversion that
// proves fast goes on alone; otherwise the input is cut into chunks, and
// workers are started one at a time as the chunks call for them, up to a
// most. Only speed and memory depend on these answers, never the output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings.h"
#include "stream/block.h"

// How the calling thread converts the start of an input before any worker:
// up to `untimed` bytes (paying for what a conversion learns once), then up
// to `hand_over_after`, timed. hand_over_after is no_hand_over when the
// input is never cut into chunks.
struct SerialStart {
  int64_t untimed;
  int64_t hand_over_after;
};
SerialStart serial_start(const EngineSettings& settings, const Conversion& c);

// Whether a conversion that took `seconds` for the `bytes` of the timed part
// of its start is one that workers could not speed up.
bool fast_alone(int64_t bytes, double seconds);

// Whether the chunks of `c` go to worker processes rather than threads: a
// rule-based transliteration, which threads could only take turns at.
bool uses_worker_processes(const Conversion& c);

// The most workers started for `asked` (settings.threads): as many threads
// as asked for; no more processes than the CPUs the process may run on,
// whatever is asked for. Below 2, the calling thread converts alone.
int most_workers(int asked, bool processes);

// Whether another worker thread starts, now that a chunk has been handed
// over: `started` threads so far, `unproven` of them still on their first
// chunk, `idle` waiting for one, `waiting` chunks not yet taken, `most` at
// most.
bool start_another_thread(size_t started, size_t unproven, size_t idle, size_t waiting, size_t most);

// Whether another worker process is forked, now that a chunk waits for an
// idle one: `started` processes so far (ended ones included), `working` of
// them still at work, `unproven` of those that have sent no chunk back yet,
// `waiting` chunks not yet given to one, `most` at most.
bool start_another_process(size_t started, size_t working, size_t unproven, size_t waiting, size_t most);

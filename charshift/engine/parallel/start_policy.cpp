// SPDX-License-Identifier: MIT
#include "parallel/start_policy.h"

#include <sched.h>

#include <algorithm>

#include "parallel/parallel.h"

namespace {

// The calling thread converts this many chunks' worth first, so that small
// inputs start no worker. Workers cost the first touch of their chunks'
// memory (input and recording), dear on a virtual machine: at the default
// chunk size, 1 MiB goes first, about what the fastest conversions do on
// one core in the time (bench/README.md). A rule-based transliteration,
// slow enough that one chunk outweighs starting the workers, hands over
// after one.
constexpr int64_t serial_chunks = 8;
constexpr int64_t serial_chunks_rule_based = 1;

// A conversion this fast on one thread (bytes of input a second) gains
// nothing from workers: the part of the chunked conversion that stays on
// the calling thread (reading, cutting, copying what the workers write, and
// writing it in order) bounds the chunked conversion at not much more than
// twice this, and the conversions faster than this on one thread gained
// little or lost on two (bench/README.md). Below it the workers pay.
constexpr double alone_fast_enough = 400e6;
// Timed over no less than this: a shorter stretch says too little.
constexpr int64_t least_timed_start = int64_t{1} << 19;

}  // namespace

int usable_cpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  const int count = CPU_COUNT(&cpus);
  return count > 0 ? count : 1;
}

SerialStart serial_start(const EngineSettings& settings, const Conversion& c) {
  if (!chunks_possible(settings, c)) return SerialStart{no_hand_over, no_hand_over};
  const int64_t chunks = uses_worker_processes(c) ? serial_chunks_rule_based : serial_chunks;
  const int64_t hand_over_after = chunks * static_cast<int64_t>(least_chunk_size(settings));
  // The first half pays for what a conversion learns once (the tables of a
  // code page), so that the second one times the conversion itself.
  return SerialStart{hand_over_after - hand_over_after / 2, hand_over_after};
}

bool fast_alone(int64_t bytes, double seconds) {
  return bytes >= least_timed_start && static_cast<double>(bytes) >= alone_fast_enough * seconds;
}

bool uses_worker_processes(const Conversion& c) { return c.transliterator != nullptr && c.normalizer == nullptr; }

// A worker process past the CPUs the process may run on only takes turns
// with the others, and costs its start (the fork, and copies of the
// transliterator's pages that it writes) and its memory (its own copy of
// what the transliteration has built, and the chunks read ahead for it):
// without a ceiling, the rule below would go on forking on a large input
// as long as chunks wait, which on a slow conversion they always do. With
// one CPU, a worker process would only convert while the calling process
// waits for it. Threads cost far less memory, and as many are started as
// asked for, so that a number asked for past the CPUs still runs that many
// (as `make test-threads` does).
int most_workers(int asked, bool processes) { return processes ? std::min(asked, usable_cpus()) : asked; }

// A thread's first chunk costs the opening of its converters and the first
// touch of its memory, so threads are added no faster than they start to
// pay for themselves: one at a time, when a chunk is handed over that no
// idle thread is left for and every thread already started has converted a
// chunk.
bool start_another_thread(size_t started, size_t unproven, size_t idle, size_t waiting, size_t most) {
  return started < most && unproven == 0 && waiting > idle;
}

// A worker process's first chunk costs more than the others: the fork, and
// copies of every page of the transliterator that it writes (ICU's rule
// matchers keep their state in the rules), about as much CPU time as
// converting a chunk. Forking the next one only once every worker at work
// has paid that off, and only for work that those would leave waiting
// (they take as many chunks in their next turn), keeps a small input at the
// few workers it keeps busy (the 1 MB of bench/README.md at two, however
// many are asked for); a large input still gets every worker allowed, one
// after another.
bool start_another_process(size_t started, size_t working, size_t unproven, size_t waiting, size_t most) {
  return started < most && unproven == 0 && waiting > working;
}

// SPDX-License-Identifier: MIT
// Workers that convert chunks from a fresh state while the calling thread
// reads and writes: threads, or processes of their own for conversions
// whose ICU objects let only one thread of a process work at a time.
#pragma once

#include <cstddef>
#include <memory>

#include "parallel/chunk.h"
#include "settings.h"

class ChunkWorkers {
 public:
  virtual ~ChunkWorkers() = default;

  // Chunks that may be handed over and not yet collected at one time, as
  // things stand: it grows as workers start.
  virtual size_t in_flight_limit() const = 0;
  // Hands `chunk` to the workers; it must stay put until collected. A
  // worker may be started for it.
  virtual void submit(Chunk& chunk) = 0;
  // Whether the workers are done with `chunk`, without waiting.
  virtual bool finished(Chunk& chunk) = 0;
  // Waits until the workers are done with `chunk`. A chunk they could not
  // convert is left with `converted` false.
  virtual void collect(Chunk& chunk) = 0;
  // Ends the workers; chunks handed over and not converted are left with
  // `converted` false. No worker touches a chunk afterwards.
  virtual void stop() = 0;
};

// Up to `count` threads, each with ICU objects of its own, started as the
// chunks handed over need them. Returns null when memory cannot be had.
std::unique_ptr<ChunkWorkers> start_worker_threads(const EngineSettings& settings, int count);

// Up to `count` processes forked from this one as the chunks handed over
// need them. Each converts with its copy of `c` as it stood at the fork
// (its transliterator's work so far included), reads its chunks from and
// writes their conversion to a socket of its own, and ends with the calling
// process. Returns null, and forks nothing, when this process runs any
// thread but the calling one (a fork copies only the calling thread, and
// locks that others hold would stay held in the copy) or that cannot be
// told. `c` must outlive the workers, and the calling process must start
// no thread while they run.
std::unique_ptr<ChunkWorkers> start_worker_processes(Conversion& c, int count);

// SPDX-License-Identifier: MIT
// Workers that convert chunks from a fresh state while the calling thread
// reads and writes: threads, or processes of their own for conversions
// whose ICU objects let only one thread of a process work at a time.
#pragma once

#include <cstddef>
#include <memory>

#include "chunk.h"
#include "settings.h"

class ChunkWorkers {
 public:
  virtual ~ChunkWorkers() = default;

  // Chunks that may be handed over and not yet collected at one time.
  virtual size_t in_flight_limit() const = 0;
  // Hands `chunk` to the workers; it must stay put until collected.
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

// `count` threads, each with ICU objects of its own. Returns null when no
// thread can be started.
std::unique_ptr<ChunkWorkers> start_worker_threads(const EngineSettings& settings, int count);

// `count` processes forked from this one, which must have no other thread
// then. Each goes on from its copy of `c`, which must stand at a clean cut,
// reads its chunks from and writes their conversion to a socket of its
// own, and ends with the calling process. Returns null when no process can
// be started.
std::unique_ptr<ChunkWorkers> start_worker_processes(const EngineSettings& settings, Conversion& c, int count);

// SPDX-License-Identifier: MIT
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "parallel/chunk_workers.h"
#include "parallel/start_policy.h"

namespace {

// Chunks waiting, being converted or waiting to be written, per worker.
constexpr size_t chunks_per_worker = 2;

// Threads are started one at a time as start_another_thread allows.
class WorkerThreads : public ChunkWorkers {
 public:
  WorkerThreads(const EngineSettings& settings, int most) : settings_(settings), most_(static_cast<size_t>(most)) {}
  ~WorkerThreads() override { stop(); }

  // Grows with the threads started, so that the chunks read ahead stay in
  // proportion to them; one thread more's worth, so that one may start.
  // (threads_ changes only on the calling thread, which asks this.)
  size_t in_flight_limit() const override { return chunks_per_worker * std::min(threads_.size() + 1, most_); }

  void submit(Chunk& chunk) override {
    bool another = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(&chunk);
      another = !closing_ && start_another_thread(threads_.size(), starting_, idle_, queue_.size(), most_);
      if (another) ++starting_;
    }
    if (another) {
      try {
        threads_.emplace_back(&WorkerThreads::work, this);
      } catch (const std::exception&) {
        // The threads already started take the chunk; with none, the
        // writer converts it.
        std::lock_guard<std::mutex> lock(mutex_);
        --starting_;
      }
    }
    if (threads_.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.clear();
      chunk.converted = false;
      chunk.done = true;
      return;
    }
    work_ready_.notify_one();
  }

  bool finished(Chunk& chunk) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunk.done;
  }

  void collect(Chunk& chunk) override {
    std::unique_lock<std::mutex> lock(mutex_);
    chunk_done_.wait(lock, [&] { return chunk.done; });
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      // Chunks never started stay unconverted.
      for (Chunk* waiting : queue_) waiting->done = true;
      queue_.clear();
    }
    abandon_.store(true, std::memory_order_relaxed);
    work_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void work() {
    std::unique_ptr<ThreadConversion> mine;
    bool first = true;
    for (;;) {
      Chunk* chunk = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        work_ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;
        chunk = queue_.front();
        queue_.pop_front();
      }
      try {
        if (!mine) mine = open_thread_conversion(settings_);
        if (!mine) {
          chunk->converted = false;
        } else if (!record_chunk(*mine->conversion, *chunk, &abandon_)) {
          mine.reset();  // opened afresh for the next chunk
        }
      } catch (...) {
        // Memory, most likely; the writer converts the chunk itself.
        mine.reset();
        chunk->converted = false;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk->done = true;
        if (first) --starting_;
        first = false;
      }
      chunk_done_.notify_all();
    }
  }

  const EngineSettings& settings_;
  const size_t most_;  // threads asked for
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable chunk_done_;
  std::deque<Chunk*> queue_;
  bool closing_ = false;
  size_t idle_ = 0;      // threads waiting for a chunk
  size_t starting_ = 0;  // threads started that have not converted a chunk
  std::atomic<bool> abandon_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<ChunkWorkers> start_worker_threads(const EngineSettings& settings, int count) {
  if (count < 1) return nullptr;
  return std::unique_ptr<ChunkWorkers>(new (std::nothrow) WorkerThreads(settings, count));
}

// SPDX-License-Identifier: MIT
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "chunk_workers.h"

namespace {

// Chunks waiting, being converted or waiting to be written, per worker.
constexpr size_t chunks_per_worker = 2;

// Worker threads that take chunks from one shared queue in the order they were submitted. The
// queue, closing_ and the done flags are guarded by mutex_, while the conversion itself runs
// unlocked. The settings are held by reference, so they must outlive this object.
class WorkerThreads : public ChunkWorkers {
 public:
  explicit WorkerThreads(const EngineSettings& settings) : settings_(settings) {}
  ~WorkerThreads() override { stop(); }

  bool start(int count) {
    for (int k = 0; k < count; ++k) {
      try {
        threads_.emplace_back(&WorkerThreads::work, this);
      } catch (const std::exception&) {
        break;
      }
    }
    // Fewer threads than asked for are accepted: if the third of four cannot start, the two
    // already running serve. Only having none at all is a failure.
    return !threads_.empty();
  }

  size_t in_flight_limit() const override { return chunks_per_worker * threads_.size(); }

  void submit(Chunk& chunk) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(&chunk);
    }
    work_ready_.notify_one();
  }

  bool finished(Chunk& chunk) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunk.done;
  }

  void collect(Chunk& chunk) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // A chunk that stop() dropped from the queue is never marked done, so waiting for it here
    // would not end.
    chunk_done_.wait(lock, [&] { return chunk.done; });
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the lock, so that a worker cannot miss it between testing its wait condition and
      // going to sleep.
      closing_ = true;
      queue_.clear();  // chunks never started stay unconverted
    }
    abandon_.store(true, std::memory_order_relaxed);
    work_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    // Emptied so that a second call, such as the destructor's after an explicit stop(), joins
    // nothing.
    threads_.clear();
  }

 private:
  void work() {
    std::unique_ptr<ThreadConversion> mine;
    for (;;) {
      Chunk* chunk = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        chunk = queue_.front();
        queue_.pop_front();
      }
      try {
        convert_afresh(settings_, mine, *chunk, &abandon_);
      } catch (...) {
        // Memory, most likely; the writer converts the chunk itself.
        mine.reset();
        chunk->converted = false;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set after a failed conversion too, or collect() would wait forever. The lock also makes
        // the chunk's results visible to the thread that sees the flag.
        chunk->done = true;
      }
      chunk_done_.notify_all();
    }
  }

  const EngineSettings& settings_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable chunk_done_;
  std::deque<Chunk*> queue_;
  bool closing_ = false;
  std::atomic<bool> abandon_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<ChunkWorkers> start_worker_threads(const EngineSettings& settings, int count) {
  std::unique_ptr<WorkerThreads> workers(new (std::nothrow) WorkerThreads(settings));
  if (!workers || !workers->start(count)) return nullptr;
  return workers;
}

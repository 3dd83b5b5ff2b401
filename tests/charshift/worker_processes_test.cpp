// SPDX-License-Identifier: MIT
// The worker processes of a rule-based transliteration: a chunk a worker
// converts is recorded as a thread would record it, a worker that dies
// leaves its chunk to the writer instead of hanging or losing it, another
// is forked only once those started deliver, none outlives the workers'
// end, and no more are forked than the CPUs, whatever is asked for.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_in_memory.h"
#include "parallel/chunk.h"
#include "parallel/chunk_workers.h"
#include "parallel/start_policy.h"

namespace {

// The processes this process has started and not yet reaped.
std::vector<pid_t> children() {
  std::vector<pid_t> pids;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return pids;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
    pid_t pid;
    while (list >> pid) pids.push_back(pid);
  }
  closedir(tasks);
  return pids;
}

EngineSettings any_latin() {
  EngineSettings settings;
  settings.transliteration = "Any-Latin";
  return settings;
}

void fill(Chunk& chunk, const std::string& text) {
  chunk.bytes.reset(new char[text.size() + 1]);
  std::memcpy(chunk.bytes.get(), text.data(), text.size());
  chunk.size = text.size();
  chunk.ends_input = true;
}

std::string recorded(const Chunk& chunk) {
  std::string bytes;
  for (const RecordedWrite& write : chunk.recording.writes) {
    bytes.append(chunk.recording.bytes.get() + write.offset, write.length);
  }
  return bytes;
}

// Waits for the workers to be done with `chunk`, failing the test instead
// of hanging when they never are.
::testing::AssertionResult collected(ChunkWorkers& workers, Chunk& chunk) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!workers.finished(chunk)) {
    if (std::chrono::steady_clock::now() > deadline) return ::testing::AssertionFailure() << "never collected";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionSuccess();
}

// Greek, Cyrillic and Han in one paragraph, a paragraph ending in none.
const std::string text =
    "\xce\xb1\xce\xb2\xce\xb3 \xd0\xb6\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c \xe4\xb8\xad\xe6\x96\x87\nend";

TEST(WorkerProcesses, RecordAChunkAsAThreadDoes) {
  const EngineSettings settings = any_latin();
  std::unique_ptr<ThreadConversion> calling = open_thread_conversion(settings);
  ASSERT_TRUE(calling);
  std::unique_ptr<ThreadConversion> here = open_thread_conversion(settings);
  ASSERT_TRUE(here);
  Chunk expected;
  fill(expected, text);
  record_chunk(*here->conversion, expected, nullptr);
  ASSERT_TRUE(expected.converted);

  std::unique_ptr<ChunkWorkers> workers = start_worker_processes(*calling->conversion, 2);
  ASSERT_TRUE(workers);
  EXPECT_TRUE(children().empty()) << "a worker started before any chunk needed one";
  Chunk chunk;
  fill(chunk, text);
  workers->submit(chunk);
  EXPECT_EQ(children().size(), 1u);
  ASSERT_TRUE(collected(*workers, chunk));
  ASSERT_TRUE(chunk.converted);
  EXPECT_EQ(recorded(chunk), recorded(expected));
  EXPECT_EQ(chunk.recording.writes.size(), expected.recording.writes.size());
  EXPECT_EQ(chunk.end, expected.end);
  workers->stop();
  EXPECT_TRUE(children().empty());
}

TEST(WorkerProcesses, ADeadWorkerLeavesItsChunkUnconverted) {
  const EngineSettings settings = any_latin();
  std::unique_ptr<ThreadConversion> calling = open_thread_conversion(settings);
  ASSERT_TRUE(calling);
  std::unique_ptr<ChunkWorkers> workers = start_worker_processes(*calling->conversion, 1);
  ASSERT_TRUE(workers);
  Chunk first;
  fill(first, text);
  workers->submit(first);
  ASSERT_TRUE(collected(*workers, first));
  EXPECT_TRUE(first.converted);
  const std::vector<pid_t> started = children();
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(kill(started[0], SIGKILL), 0);

  Chunk chunk;
  fill(chunk, text);
  workers->submit(chunk);
  ASSERT_TRUE(collected(*workers, chunk));
  EXPECT_FALSE(chunk.converted);
  // With its only worker gone, later chunks are the writer's at once.
  Chunk later;
  fill(later, text);
  workers->submit(later);
  EXPECT_TRUE(workers->finished(later));
  EXPECT_FALSE(later.converted);
  workers->stop();
  EXPECT_TRUE(children().empty());
}

TEST(WorkerProcesses, NoneForkedWhileAnotherThreadRuns) {
  const EngineSettings settings = any_latin();
  std::unique_ptr<ThreadConversion> calling = open_thread_conversion(settings);
  ASSERT_TRUE(calling);
  std::mutex mutex;
  std::condition_variable ended;
  bool over = false;
  std::thread other([&] {
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait(lock, [&] { return over; });
  });
  EXPECT_FALSE(start_worker_processes(*calling->conversion, 2));
  {
    std::lock_guard<std::mutex> lock(mutex);
    over = true;
  }
  ended.notify_all();
  other.join();
  EXPECT_TRUE(children().empty());
}

TEST(WorkerProcesses, AnotherIsForkedOnlyOnceTheStartedOnesDeliver) {
  const EngineSettings settings = any_latin();
  std::unique_ptr<ThreadConversion> calling = open_thread_conversion(settings);
  ASSERT_TRUE(calling);
  std::unique_ptr<ChunkWorkers> workers = start_worker_processes(*calling->conversion, 8);
  ASSERT_TRUE(workers);
  std::vector<Chunk> chunks(10);
  for (Chunk& chunk : chunks) {
    fill(chunk, text);
    workers->submit(chunk);
  }
  // Ten chunks wait, but the first worker has delivered nothing yet.
  EXPECT_EQ(children().size(), 1u);
  // It has now: it takes the next chunk, and a second is forked for the
  // chunks that would otherwise wait for it.
  ASSERT_TRUE(collected(*workers, chunks[0]));
  EXPECT_EQ(children().size(), 2u);
  for (Chunk& chunk : chunks) {
    ASSERT_TRUE(collected(*workers, chunk));
    EXPECT_TRUE(chunk.converted);
  }
  workers->stop();
  EXPECT_TRUE(children().empty());
}

// Page faults of this process's children that have ended and been reaped:
// a forked worker takes some at its first writes (copies of the pages it
// shares), however short its life. (Their CPU time, counted in clock
// ticks, can stay at 0.)
long children_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// However many workers are asked for, a rule-based transliteration gets no
// more worker processes than the CPUs this process may run on (threads are
// not held to them); on one CPU it forks none and converts alone, with the
// one thread's result.
TEST(WorkerProcesses, NoMoreThanTheCpusWhateverIsAsked) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Lines of 64 bytes, so that every block ends at a line end, where the
  // conversion may be cut into chunks.
  std::string line = text.substr(0, text.find('\n'));
  line.resize(63, 'x');
  line += '\n';
  std::string input;
  while (input.size() < 128 * 1024) input += line;
  EngineSettings one = any_latin();
  one.threads = 1;
  const EngineRun expected = run_engine_in_memory(one, input);
  ASSERT_TRUE(expected.streams_ok && expected.outcome.succeeded());
  for (int cpus : {1, 2}) {
    if (CPU_COUNT(&all) < cpus) continue;
    SCOPED_TRACE(std::to_string(cpus) + " CPUs");
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int k = 0, taken = 0; k < CPU_SETSIZE && taken < cpus; ++k) {
      if (!CPU_ISSET(k, &all)) continue;
      CPU_SET(k, &some);
      ++taken;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(usable_cpus(), cpus);
    EXPECT_EQ(most_workers(1024, true), cpus);
    EXPECT_EQ(most_workers(8, true), cpus);
    EXPECT_EQ(most_workers(1024, false), 1024);
    if (cpus == 1) {
      EngineSettings asked = any_latin();
      asked.threads = 8;
      asked.chunk_size = 4096;
      const long before = children_page_faults();
      const EngineRun run = run_engine_in_memory(asked, input);
      EXPECT_EQ(children_page_faults(), before) << "a worker process ran";
      EXPECT_TRUE(children().empty());
      EXPECT_TRUE(run.streams_ok && run.outcome.succeeded());
      EXPECT_TRUE(run.output == expected.output);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  }
}

// The in-place output's way: a handler that removes a temporary file on a
// signal that would end the process. Only this process may ever run it.
char temporary_path[] = "/tmp/worker-signal-XXXXXX";
void remove_temporary(int) { unlink(temporary_path); }

TEST(WorkerProcesses, ASignalToAStartingWorkerLeavesTheCallersHandlersAlone) {
  const int descriptor = mkstemp(temporary_path);
  ASSERT_GE(descriptor, 0);
  close(descriptor);
  struct sigaction action {};
  action.sa_handler = remove_temporary;
  struct sigaction saved_term;
  struct sigaction saved_hup;
  ASSERT_EQ(sigaction(SIGTERM, &action, &saved_term), 0);
  ASSERT_EQ(sigaction(SIGHUP, &action, &saved_hup), 0);

  const EngineSettings settings = any_latin();
  std::unique_ptr<ThreadConversion> here = open_thread_conversion(settings);
  ASSERT_TRUE(here);
  Chunk expected;
  fill(expected, text);
  record_chunk(*here->conversion, expected, nullptr);
  ASSERT_TRUE(expected.converted);

  // Chunks are handed over until another worker is forked, which is
  // signalled as soon as it shows, while it is still starting up, and
  // then all are collected, so that the next may be forked: the signals
  // must wait for ever in it, neither running the copied handler nor
  // ending it.
  constexpr size_t workers_count = 8;
  std::unique_ptr<ChunkWorkers> workers = start_worker_processes(*here->conversion, workers_count);
  ASSERT_TRUE(workers);
  std::deque<Chunk> chunks;
  std::vector<pid_t> signalled;
  for (size_t round = 0; round < workers_count; ++round) {
    const size_t first = chunks.size();
    // The workers started take one chunk each, as many more wait, and
    // one more calls for another worker.
    for (size_t k = 0; k <= 2 * signalled.size() && signalled.size() == round; ++k) {
      chunks.emplace_back();
      fill(chunks.back(), text);
      workers->submit(chunks.back());
      for (pid_t pid : children()) {
        if (std::find(signalled.begin(), signalled.end(), pid) != signalled.end()) continue;
        kill(pid, SIGTERM);
        kill(pid, SIGHUP);
        signalled.push_back(pid);
      }
    }
    for (size_t k = first; k < chunks.size(); ++k) {
      ASSERT_TRUE(collected(*workers, chunks[k]));
      EXPECT_TRUE(chunks[k].converted);
      EXPECT_EQ(recorded(chunks[k]), recorded(expected));
    }
  }
  EXPECT_EQ(signalled.size(), workers_count);
  workers->stop();
  EXPECT_TRUE(children().empty());
  EXPECT_EQ(access(temporary_path, F_OK), 0) << "a worker ran the calling process's handler";
  sigaction(SIGTERM, &saved_term, nullptr);
  sigaction(SIGHUP, &saved_hup, nullptr);
  unlink(temporary_path);
}

}  // namespace

// SPDX-License-Identifier: MIT
// The worker processes of a rule-based transliteration: a chunk a worker
// converts is recorded as a thread would record it, a worker that dies
// leaves its chunk to the writer instead of hanging or losing it, and none
// outlives the workers' end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chunk.h"
#include "chunk_workers.h"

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
  for (const RecordedWrite& write : chunk.recording.writes) bytes.append(write.bytes, write.length);
  return bytes;
}

// Greek, Cyrillic and Han in one paragraph, a paragraph ending in none.
const std::string text =
    "\xce\xb1\xce\xb2\xce\xb3 \xd0\xb6\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c \xe4\xb8\xad\xe6\x96\x87\nend";

TEST(WorkerProcesses, RecordAChunkAsAThreadDoes) {
  const EngineSettings settings = any_latin();
  std::unique_ptr<ThreadConversion> calling = open_thread_conversion(settings);
  ASSERT_TRUE(calling);
  std::unique_ptr<ThreadConversion> here;
  Chunk expected;
  fill(expected, text);
  convert_afresh(settings, here, expected, nullptr);
  ASSERT_TRUE(expected.converted);

  std::unique_ptr<ChunkWorkers> workers = start_worker_processes(settings, *calling->conversion, 2);
  ASSERT_TRUE(workers);
  Chunk chunk;
  fill(chunk, text);
  workers->submit(chunk);
  workers->collect(chunk);
  ASSERT_TRUE(chunk.done);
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
  std::unique_ptr<ChunkWorkers> workers = start_worker_processes(settings, *calling->conversion, 1);
  ASSERT_TRUE(workers);
  const std::vector<pid_t> started = children();
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(kill(started[0], SIGKILL), 0);

  Chunk chunk;
  fill(chunk, text);
  workers->submit(chunk);
  workers->collect(chunk);
  EXPECT_TRUE(chunk.done);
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

}  // namespace

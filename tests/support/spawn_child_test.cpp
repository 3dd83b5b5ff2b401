// SPDX-License-Identifier: MIT
// The guards that every run of a child has (spawn_child.h): a run past its
// time limit, or one that leaves a sanitizer report, fails the test even when
// the case would accept its status; the child starts with SIGPIPE at its
// default and with the test's sanitizer options and thread settings.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../charshift/child_process.h"
#include "run_program.h"
#include "stream_feed.h"

namespace {

TEST(SpawnChild, RunPastItsTimeLimitIsKilledAndFails) {
  ProgramResult r;
  EXPECT_NONFATAL_FAILURE(r = run_program("/bin/sleep", {"30"}, "", {"LC_ALL=C"}, "", "", 1),
                          "ran for more than 1 s and was killed");
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(SpawnChild, ForkedChildPastItsTimeLimitIsKilledAndFails) {
  ChildResult r;
  EXPECT_NONFATAL_FAILURE(r = run_in_child(
                              "C.UTF-8", [] { pause(); }, 1),
                          "ran for more than 1 s and was killed");
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(SpawnChild, SanitizerReportFailsWhateverTheStatus) {
  const char* const reports[] = {
      "==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010\n",
      "==12==ERROR: LeakSanitizer: detected memory leaks\n",
      "main.cpp:7:12: runtime error: signed integer overflow: 2147483647 + 1\n",
      "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior main.cpp:7:12\n",
  };
  for (const char* report : reports) {
    SCOPED_TRACE(report);
    const std::string script = std::string("printf '%s' '") + report + "' >&2";
    EXPECT_NONFATAL_FAILURE(run_program("/bin/sh", {"-c", script}), "left a sanitizer report");
    EXPECT_NONFATAL_FAILURE(run_in_child("C.UTF-8", [report] { std::fputs(report, stderr); }),
                            "left a sanitizer report");
  }
  // A warning that a case provokes on purpose is not a report.
  const ProgramResult r = run_program(
      "/bin/sh", {"-c", "echo '==12==WARNING: AddressSanitizer failed to allocate 0x10000 bytes' >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
}

// The test process ignores SIGPIPE, and an ignored signal survives exec; the
// child must see a closed pipe as every program does.
TEST(SpawnChild, ChildHasSigpipeAtItsDefault) {
  ASSERT_EQ(std::signal(SIGPIPE, SIG_IGN), SIG_IGN);
  const ProgramResult r = run_program("/bin/grep", {"^SigIgn:", "/proc/self/status"});
  ASSERT_EQ(r.status, 0) << r.err;
  const unsigned long long ignored = std::strtoull(r.out.c_str() + r.out.find('\t') + 1, nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << r.out;

  const ChildResult child =
      run_in_child("C.UTF-8", [] { std::printf("%d", std::signal(SIGPIPE, SIG_DFL) == SIG_DFL); });
  EXPECT_EQ(child.out, "1");
}

// Sets or unsets variables of the test's own environment for one scope and
// puts back what was there.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::pair<const char*, const char*>>& settings) {
    for (const auto& [name, value] : settings) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }
  ~ScopedEnvironment() {
    for (const Saved& s : saved_) {
      if (s.had) {
        setenv(s.name, s.value.c_str(), 1);
      } else {
        unsetenv(s.name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// The sanitizer options of the test reach the child even through an exact
// environment; options the case gives itself come after them, so they win.
TEST(SpawnChild, SanitizerOptionsOfTheTestReachTheChild) {
  ProgramResult r;
  {
    const ScopedEnvironment scope({{"ASAN_OPTIONS", "detect_leaks=1"},
                                   {"UBSAN_OPTIONS", "print_stacktrace=1"},
                                   {"LSAN_OPTIONS", nullptr},
                                   {"TSAN_OPTIONS", nullptr},
                                   {"CHARSHIFT_THREADS", nullptr},
                                   {"CHARSHIFT_CHUNK_SIZE", nullptr},
                                   {"CHARSHIFT_FAST_LANES", nullptr}});
    r = run_program("/usr/bin/env", {}, "", {"LC_ALL=C", "ASAN_OPTIONS=verify_asan_link_order=0"});
  }
  EXPECT_EQ(r.out,
            "LC_ALL=C\nASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0\nUBSAN_OPTIONS=print_stacktrace=1\n");
}

// The engine settings of the test reach every child, through an exact
// environment too, but a value the case gives itself is kept as it is.
TEST(SpawnChild, EngineSettingsOfTheTestReachTheChildUnlessTheCaseSetsThem) {
  ProgramResult passed, own;
  {
    const ScopedEnvironment scope({{"ASAN_OPTIONS", nullptr},
                                   {"UBSAN_OPTIONS", nullptr},
                                   {"LSAN_OPTIONS", nullptr},
                                   {"TSAN_OPTIONS", nullptr},
                                   {"CHARSHIFT_THREADS", "4"},
                                   {"CHARSHIFT_CHUNK_SIZE", "64"},
                                   {"CHARSHIFT_FAST_LANES", "0"}});
    passed = run_program("/usr/bin/env", {}, "", {"LC_ALL=C"});
    own = run_program("/usr/bin/env", {}, "", {"CHARSHIFT_THREADS=1", "LC_ALL=C"});
  }
  EXPECT_EQ(passed.out, "LC_ALL=C\nCHARSHIFT_THREADS=4\nCHARSHIFT_CHUNK_SIZE=64\nCHARSHIFT_FAST_LANES=0\n");
  EXPECT_EQ(own.out, "CHARSHIFT_THREADS=1\nLC_ALL=C\nCHARSHIFT_CHUNK_SIZE=64\nCHARSHIFT_FAST_LANES=0\n");
}

// A generated input is fed while the output is drained; only the output's
// size and tail are kept.
TEST(SpawnChild, StreamedInputAndCountedOutput) {
  int pieces = 0;
  const StreamResult r = run_with_stream("/bin/cat", {}, {"LC_ALL=C"}, [&pieces](std::string& chunk) {
    chunk.assign(100000, static_cast<char>('a' + pieces));
    return pieces++ < 30;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.fed, 3000000u);
  EXPECT_EQ(r.out, 3000000u);
  EXPECT_EQ(r.out_tail, std::string(64, static_cast<char>('a' + 29)));
}

}  // namespace

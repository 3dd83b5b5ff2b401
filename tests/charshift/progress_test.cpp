// SPDX-License-Identifier: MIT
// The progress line: on a terminal (a pseudo-terminal here) once a run has
// lasted a second, erased before a message and at the end so that what stays
// is what a run without it prints; never when standard error is not a
// terminal or the text goes to that terminal; CHARSHIFT_PROGRESS both ways.
#include "progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "scratch_directory.h"
#include "spawn_child.h"

namespace {

// Input that takes about 1.6 s to arrive, in 16 pieces of 64 KiB, so that
// the run outlasts the second before the line shows.
const std::string piece(size_t{64} << 10, 'a');
constexpr int pieces = 16;

SpawnResult run_slowly(const std::vector<std::string>& args, std::vector<std::string> env, bool err_on_terminal,
                       bool out_on_terminal = false, const std::string& last = "") {
  SpawnRequest request;
  request.path = CHARSHIFT_PATH;
  request.args = args;
  request.env = std::move(env);
  request.err_on_terminal = err_on_terminal;
  request.out_on_terminal = out_on_terminal;
  request.keep_out = false;
  int given = 0;
  request.next_chunk = [&given, &last](std::string& chunk) {
    if (given > pieces) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    chunk = given < pieces ? piece : last;
    ++given;
    return true;
  };
  return spawn_and_wait(request);
}

// One drawing of the line for standard input: a return, the figures, the
// erasure of the rest of the line.
const std::regex drawing("\r-: [0-9.]+ (B|KiB|MiB), [0-9.]+ (B|KiB|MiB)/s\x1b\\[K");

// `err` without the drawings and erasures of the line.
std::string without_line(const std::string& err) {
  return std::regex_replace(std::regex_replace(err, drawing, ""), std::regex("\r\x1b\\[K"), "");
}

const std::vector<std::string> terminal_env = {"LC_ALL=C.UTF-8"};

TEST(ProgressLine, IsShownOnATerminalAndErasedAtTheEnd) {
  const SpawnResult r = run_slowly({"-x", ""}, terminal_env, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out_size, pieces * piece.size());
  EXPECT_TRUE(std::regex_search(r.err, drawing)) << hex_dump(r.err);
  EXPECT_EQ(r.err.substr(r.err.size() >= 4 ? r.err.size() - 4 : 0), "\r\x1b[K");
  EXPECT_EQ(without_line(r.err), "");
}

TEST(ProgressLine, IsErasedBeforeAMessage) {
  const SpawnResult r = run_slowly({"-x", ""}, terminal_env, true, false, "\xff");
  EXPECT_EQ(r.status, 1);
  const std::string message = "Conversion to Unicode from codepage failed at input byte position " +
                              std::to_string(pieces * piece.size()) + ". Bytes: ff Error: Illegal character found\n";
  EXPECT_TRUE(std::regex_search(r.err, drawing)) << hex_dump(r.err);
  EXPECT_NE(r.err.find("\r\x1b[K" + message), std::string::npos) << hex_dump(r.err);
  EXPECT_EQ(without_line(r.err), message);
}

TEST(ProgressLine, StaysOffWhereItDoesNotBelong) {
  // Standard error not a terminal.
  EXPECT_EQ(run_slowly({"-x", ""}, terminal_env, false).err, "");
  // The text itself goes to that terminal.
  const SpawnResult shared = run_slowly({"-x", ""}, terminal_env, true, true);
  EXPECT_EQ(shared.status, 0);
  EXPECT_EQ(shared.err.find('\r'), std::string::npos);
  EXPECT_EQ(shared.err.size(), pieces * piece.size());
  // Turned off on a terminal.
  EXPECT_EQ(run_slowly({"-x", ""}, {"LC_ALL=C.UTF-8", "CHARSHIFT_PROGRESS=0"}, true).err, "");
  // A dumb terminal, which cannot erase a line.
  EXPECT_EQ(run_slowly({"-x", ""}, {"LC_ALL=C.UTF-8", "TERM=dumb"}, true).err, "");
}

TEST(ProgressLine, IsForcedWithoutATerminal) {
  const SpawnResult r = run_slowly({"-x", ""}, {"LC_ALL=C.UTF-8", "CHARSHIFT_PROGRESS=1"}, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_search(r.err, drawing)) << hex_dump(r.err);
  EXPECT_EQ(without_line(r.err), "");
}

// With -f auto and -v: the line for the detected input comes and goes
// between the messages.
TEST(ProgressLine, LeavesVerboseLinesWhole) {
  const SpawnResult r = run_slowly({"-f", "auto", "-v", "-x", ""}, terminal_env, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_search(r.err, drawing)) << hex_dump(r.err);
  EXPECT_EQ(without_line(r.err), "-: UTF-8 (confidence 100%)\n");
}

struct TextCase {
  const char* name;
  int64_t done;
  int64_t size;
  double seconds;
  size_t width;
  std::string text;
};

TEST(ProgressText, ShowsBytesSizePercentRateAndTimeLeft) {
  const std::vector<TextCase> cases = {
      {"unknown size", 3 << 20, -1, 2.0, 0, "-: 3.0 MiB, 1.5 MiB/s"},
      {"regular file", 1 << 20, 4 << 20, 2.0, 0, "in.txt: 1.0 MiB of 4.0 MiB (25%), 512.0 KiB/s, 6s left"},
      {"minutes left", 1 << 20, 200 << 20, 1.0, 0, "in.txt: 1.0 MiB of 200.0 MiB (0%), 1.0 MiB/s, 3:19 left"},
      {"bytes", 512, 2048, 1.0, 0, "in.txt: 512 B of 2.0 KiB (25%), 512 B/s, 3s left"},
      {"name cut to the width", 1 << 20, 4 << 20, 2.0, 60,
       "a-rather-...: 1.0 MiB of 4.0 MiB (25%), 512.0 KiB/s, 6s left"},
      {"no room for the name", 1 << 20, 4 << 20, 2.0, 30, "1.0 MiB of 4.0 MiB (25%), 512."},
  };
  for (const TextCase& c : cases) {
    const std::string name = std::string(c.name) == "unknown size"
                                 ? "-"
                                 : (c.width == 0 ? "in.txt" : "a-rather-long-name-of-an-input-file.txt");
    EXPECT_EQ(progress_text(name, c.done, c.size, c.seconds, c.width), c.text) << c.name;
  }
}

// Files converted each on its own: the count of files leads the figures.
TEST(ProgressText, CountsFilesWhenThereAreMany) {
  EXPECT_EQ(progress_text("'a b.txt'", 1 << 20, 4 << 20, 2.0, 0, 3, 12),
            "'a b.txt': 3 of 12 files, 1.0 MiB of 4.0 MiB (25%), 512.0 KiB/s, 6s left");
}

// charshift on a pseudo-terminal that is its controlling terminal, as in an
// interactive shell: standard input, output and error all on it, in
// canonical mode (a typed ^D ends the input, ^C interrupts), with no echo
// and no translation of the output.
struct TerminalRun {
  pid_t pid = -1;
  int controller = -1;
  std::string seen;  // what the program wrote to the terminal so far
};

TerminalRun start_on_terminal(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> words = {CHARSHIFT_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> env = with_engine_settings(with_sanitizer_options({"LC_ALL=C.UTF-8", "TERM=xterm"}));
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  termios mode{};
  cfmakeraw(&mode);
  mode.c_lflag |= ICANON | ISIG;
  mode.c_cc[VEOF] = 4;
  mode.c_cc[VINTR] = 3;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  TerminalRun run;
  run.pid = forkpty(&run.controller, nullptr, &mode, nullptr);
  if (run.pid == 0) {
    if (chdir(cwd.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  EXPECT_GT(run.pid, 0) << std::strerror(errno);
  return run;
}

// Reads what the terminal shows for up to `milliseconds`; false once the
// program has closed it.
bool read_terminal(TerminalRun& run, int milliseconds) {
  pollfd fd = {run.controller, POLLIN, 0};
  if (poll(&fd, 1, milliseconds) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(run.controller, buffer, sizeof buffer);
  if (n <= 0) return false;
  run.seen.append(buffer, static_cast<size_t>(n));
  return true;
}

// Reads the terminal to its end and reaps the program: its wait status.
int finish_on_terminal(TerminalRun& run) {
  while (read_terminal(run, 10000)) {
  }
  close(run.controller);
  bool timed_out = false;
  const int status = wait_for_child(run.pid, 30, timed_out);
  EXPECT_FALSE(timed_out);
  return status;
}

const std::regex file_drawing("\rslow: [0-9.]+ (B|KiB|MiB), [0-9.]+ (B|KiB|MiB)/s\x1b\\[K");

// Ended by a signal while the line is shown, the run takes the line off the
// terminal before it ends, and the in-place temporary file goes as before:
// ^C typed on the terminal, or SIGTERM or SIGHUP sent to it.
TEST(ProgressLine, IsErasedWhenASignalEndsTheRun) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    ScratchDir dir;
    write_file(dir.file("keep.txt"), "old text\n");
    ASSERT_EQ(mkfifo(dir.file("slow").c_str(), 0600), 0);
    // keep.txt is written in place, through a temporary file, and the run
    // then waits on the pipe, which is fed slowly.
    TerminalRun run = start_on_terminal({"-x", "", "-o", "keep.txt", "keep.txt", "slow"}, dir.path);
    const int pipe_fd = open(dir.file("slow").c_str(), O_WRONLY);
    ASSERT_GE(pipe_fd, 0);
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i) {
      EXPECT_EQ(write(pipe_fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      read_terminal(run, 100);
      shown = std::regex_search(run.seen, file_drawing);
    }
    ASSERT_TRUE(shown) << hex_dump(run.seen);
    if (signal_number == SIGINT) {
      EXPECT_EQ(write(run.controller, "\x03", 1), 1);
    } else {
      kill(run.pid, signal_number);
    }
    const int status = finish_on_terminal(run);
    close(pipe_fd);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(run.seen.substr(run.seen.size() >= 4 ? run.seen.size() - 4 : 0), "\r\x1b[K") << hex_dump(run.seen);
    EXPECT_EQ(read_file(dir.file("keep.txt")), "old text\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
      EXPECT_EQ(entry.path().filename().string().rfind(".charshift-", 0), std::string::npos) << entry.path();
    }
  }
}

// With -f auto, the end of input typed once on the terminal (^D) ends the
// input: the head that detection read already saw it.
TEST(TerminalInput, EndsAtTheFirstEndOfFile) {
  ScratchDir dir;
  TerminalRun run = start_on_terminal({"-f", "auto", "-x", "", "-o", "out.txt"}, dir.path);
  EXPECT_EQ(write(run.controller, "caf\xc3\xa9\n", 6), 6);
  read_terminal(run, 200);
  EXPECT_EQ(write(run.controller, "\x04", 1), 1);
  // A second end of file would end a run that waits for one; give the
  // program five seconds to end on the first, which closes the terminal.
  bool running = true;
  for (int i = 0; i < 50 && running; ++i) running = read_terminal(run, 100);
  if (running) {
    ADD_FAILURE() << "the run waited for a second end of file";
    EXPECT_EQ(write(run.controller, "\x04", 1), 1);
  }
  const int status = finish_on_terminal(run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(dir.file("out.txt")), "caf\xc3\xa9\n");
}

}  // namespace

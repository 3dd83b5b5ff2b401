// SPDX-License-Identifier: MIT
#include "run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#if !defined(BUILT_CHARSHIFT) || !defined(BUILT_UTF16TO8)
#error "BUILT_CHARSHIFT and BUILT_UTF16TO8 must name the built programs (empty when not built)"
#endif

#ifndef GOLDEN_DIR
#error "GOLDEN_DIR must name the directory of the golden files"
#endif

namespace {

// A child that closes its standard input early must not kill the test.
const bool sigpipe_ignored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

std::vector<std::string> split_words(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

void drain(int& fd, std::string& sink) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    sink.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close(fd);
    fd = -1;
  }
}

// The prefix wraps the programs under test, never helpers such as python3 or
// /bin/sh, which a memory checker would only slow down.
bool is_program_under_test(const std::string& path) {
  for (const char* program : {BUILT_CHARSHIFT, BUILT_UTF16TO8}) {
    if (*program != '\0' && path == program) return true;
  }
  return false;
}

}  // namespace

ProgramResult run_program(const std::string& path, const std::vector<std::string>& args, const std::string& in,
                          const std::vector<std::string>& env, const std::string& cwd, const std::string& argv0) {
  (void)sigpipe_ignored;
  std::vector<std::string> argv_words;
  const char* prefix = std::getenv("TEST_RUN_PREFIX");
  // A wrapper such as valgrind takes the program's path as its argument and
  // cannot pass on another argv[0]; a run that names one goes unwrapped.
  if (prefix != nullptr && is_program_under_test(path) && (argv0.empty() || argv0 == path)) {
    argv_words = split_words(prefix);
  }
  std::string exe = argv_words.empty() ? path : argv_words.front();
  argv_words.push_back(argv0.empty() ? path : argv0);
  argv_words.insert(argv_words.end(), args.begin(), args.end());

  std::vector<char*> argv;
  for (auto& w : argv_words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pin[2], pout[2], perr[2];
  if (pipe2(pin, O_CLOEXEC) != 0 || pipe2(pout, O_CLOEXEC) != 0 || pipe2(perr, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pin[0], 0);
  posix_spawn_file_actions_adddup2(&actions, pout[1], 1);
  posix_spawn_file_actions_adddup2(&actions, perr[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  pid_t pid = 0;
  // A bare executable name (valgrind, python3) is looked up in the test's own PATH.
  int rc = exe.find('/') == std::string::npos
               ? posix_spawnp(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data())
               : posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pin[0]);
  close(pout[1]);
  close(perr[1]);
  if (rc != 0) {
    close(pin[1]);
    close(pout[0]);
    close(perr[0]);
    ADD_FAILURE() << "spawn " << exe << ": " << std::strerror(rc);
    return {};
  }

  // Feed standard input while draining both outputs, so that a child blocked
  // on a full output pipe can never deadlock against a blocked write here.
  ProgramResult result;
  int fd_in = pin[1], fd_out = pout[0], fd_err = perr[0];
  fcntl(fd_in, F_SETFL, O_NONBLOCK);
  size_t fed = 0;
  if (in.empty()) {
    close(fd_in);
    fd_in = -1;
  }
  while (fd_in >= 0 || fd_out >= 0 || fd_err >= 0) {
    pollfd fds[3] = {{fd_in, POLLOUT, 0}, {fd_out, POLLIN, 0}, {fd_err, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fd_in >= 0 && fds[0].revents != 0) {
      ssize_t n = write(fd_in, in.data() + fed, in.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == in.size()) {
        close(fd_in);
        fd_in = -1;
      }
    }
    if (fd_out >= 0 && fds[1].revents != 0) drain(fd_out, result.out);
    if (fd_err >= 0 && fds[2].revents != 0) drain(fd_err, result.err);
  }

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

ScratchDir::ScratchDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "charshift-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  path = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

std::string hex_dump(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 16) {
    std::string hex, text;
    for (size_t j = i; j < i + 16 && j < bytes.size(); ++j) {
      auto c = static_cast<unsigned char>(bytes[j]);
      hex += digits[c >> 4];
      hex += digits[c & 15];
      hex += ' ';
      text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
    }
    char offset[32];
    std::snprintf(offset, sizeof offset, "%06zx  ", i);
    hex.resize(48, ' ');
    out += offset + hex + ' ' + text + '\n';
  }
  return out;
}

void expect_golden(const std::string& name, const std::string& actual) {
  std::string path = std::string(GOLDEN_DIR) + "/" + name;
  const char* update = std::getenv("UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    write_file(path, actual);
    return;
  }
  if (!std::filesystem::exists(path)) {
    ADD_FAILURE() << "no golden file " << path << " (run with UPDATE_GOLDEN=1 to create it)";
    return;
  }
  std::string expected = read_file(path);
  EXPECT_EQ(expected, actual) << "golden " << name << "\nexpected:\n"
                              << hex_dump(expected) << "actual:\n"
                              << hex_dump(actual);
}

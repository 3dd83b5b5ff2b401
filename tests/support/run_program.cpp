// SPDX-License-Identifier: MIT
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#if !defined(CHARSHIFT_PATH) || !defined(UTF16TO8_PATH) || !defined(GOLDEN_DIR)
#error "CHARSHIFT_PATH and UTF16TO8_PATH must name the built programs, GOLDEN_DIR the golden files"
#endif

namespace {

// Splits at whitespace only, with no quoting, so a prefix argument cannot contain a space.
// "valgrind -q --error-exitcode=99" gives three words; an empty or blank text gives none, which
// run_program takes as no prefix at all.
std::vector<std::string> split_words(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The prefix wraps the programs under test, never helpers such as python3 or
// /bin/sh, which a memory checker would only slow down.
bool is_program_under_test(const std::string& path) { return path == CHARSHIFT_PATH || path == UTF16TO8_PATH; }

}  // namespace

ProgramResult run_program(const std::string& path, const std::vector<std::string>& args, const std::string& in,
                          const std::vector<std::string>& env, const std::string& cwd, const std::string& argv0,
                          int seconds) {
  SpawnRequest request;
  request.path = path;
  request.argv0 = argv0;
  request.args = args;
  request.env = env;
  request.cwd = cwd;
  request.in = in;
  request.seconds = seconds;
  const char* prefix = std::getenv("TEST_RUN_PREFIX");
  // A wrapper such as valgrind takes the program's path as its argument and
  // cannot pass on another argv[0]; a run that names one goes unwrapped.
  if (prefix != nullptr && is_program_under_test(path) && (argv0.empty() || argv0 == path)) {
    std::vector<std::string> words = split_words(prefix);
    if (!words.empty()) {
      request.path = words.front();
      // With argv0 empty, spawn_and_wait passes the wrapper's own name as argv[0]. Left alone, it
      // could still hold the path of the program under test.
      request.argv0.clear();
      // The wrapper's own options come first, then the program, then its arguments: the prefix
      // "valgrind -q" with args {"-x", "f"} runs valgrind with {"-q", path, "-x", "f"}.
      request.args.assign(words.begin() + 1, words.end());
      request.args.push_back(path);
      request.args.insert(request.args.end(), args.begin(), args.end());
    }
  }
  SpawnResult run = spawn_and_wait(request);
  return {run.status, run.signal, std::move(run.out), std::move(run.err)};
}

// A file that cannot be opened reads as an empty string, with no failure recorded; expect_golden
// therefore checks that the file exists before it calls this.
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
      // Plain char may be signed; without the cast a byte from 0x80 up could give a negative index
      // into the digits.
      auto c = static_cast<unsigned char>(bytes[j]);
      hex += digits[c >> 4];
      hex += digits[c & 15];
      hex += ' ';
      text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
    }
    char offset[32];
    std::snprintf(offset, sizeof offset, "%06zx  ", i);
    // A full row is 16 bytes of three characters, 48 in all. A last row of 3 bytes fills 9 and
    // gets 39 spaces, which keeps the text column aligned.
    hex.resize(48, ' ');
    out += offset + hex + ' ' + text + '\n';
  }
  return out;
}

void expect_golden(const std::string& name, const std::string& actual) {
  std::string path = std::string(GOLDEN_DIR) + "/" + name;
  const char* update = std::getenv("UPDATE_GOLDEN");
  // Only the exact value "1" rewrites the golden file; with any other value the comparison below
  // still runs.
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

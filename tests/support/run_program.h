// SPDX-License-Identifier: MIT
// Runs a built program as a child process with given arguments, standard
// input bytes and environment, and collects what it writes.
#pragma once

#include <string>
#include <vector>

#include "scratch_directory.h"
#include "spawn_child.h"

struct ProgramResult {
  int status = -1;  // exit status 0..255, or -1 when the child was killed
  int signal = 0;   // the signal that killed the child, or 0
  std::string out;  // standard output, as bytes
  std::string err;  // standard error, as bytes
};

// Runs `path` with argv[0] = `argv0` (the path itself when empty) followed by
// `args`. The child gets exactly `env` as its environment ("NAME=value"
// entries) with the test's sanitizer options added, `in` on standard input, and `cwd` as its working directory when
// that is not empty. When the environment variable TEST_RUN_PREFIX is set
// (for example "valgrind -q --error-exitcode=99") and `path` is one of the
// built programs (charshift, utf16to8), the command is run through it, unless
// `argv0` asks for an argv[0] other than the path, which a wrapper cannot pass
// on. Never throws on a failing child. The run has spawn_child.h's guards: it fails
// the test when the child outlives `seconds`, when it cannot be started, or
// when its standard error holds a sanitizer report.
ProgramResult run_program(const std::string& path, const std::vector<std::string>& args, const std::string& in = "",
                          const std::vector<std::string>& env = {"LC_ALL=C.UTF-8"}, const std::string& cwd = "",
                          const std::string& argv0 = "", int seconds = default_child_seconds);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Bytes shown as hex pairs with their printable form, for readable failures.
std::string hex_dump(const std::string& bytes);

// Compares `actual` with the golden file tests/golden/<name>. With
// UPDATE_GOLDEN=1 in the environment the file is rewritten instead.
void expect_golden(const std::string& name, const std::string& actual);

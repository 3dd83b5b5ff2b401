// SPDX-License-Identifier: MIT
// A private directory for the files one fuzz target writes, in memory-backed
// storage when the system has it, removed with its contents at exit.
#pragma once

#include <string>

struct ScratchDirectory {
  explicit ScratchDirectory(const char* purpose);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

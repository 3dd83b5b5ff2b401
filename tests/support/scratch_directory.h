// SPDX-License-Identifier: MIT
// A fresh empty directory for the files of one test or one fuzz target,
// removed with its contents when the object goes away. Shared by the tests
// and the fuzz targets.
#pragma once

#include <string>

enum class ScratchStorage {
  temporary,  // the system's temporary directory
  memory,     // /dev/shm when the system has it (many small files, written often)
};

struct ScratchDir {
  // Throws std::system_error when no directory can be made.
  explicit ScratchDir(const char* purpose = "test", ScratchStorage storage = ScratchStorage::temporary);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// SPDX-License-Identifier: MIT
#include "scratch_directory.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

ScratchDirectory::ScratchDirectory(const char* purpose) {
  std::error_code error;
  // The error_code overload makes a missing /dev/shm read as false instead of throwing, which
  // selects the temporary directory.
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                   ? std::filesystem::path("/dev/shm")
                                   : std::filesystem::temp_directory_path();
  std::string pattern = (base / (std::string("fuzz-") + purpose + "-XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so pattern then names the created directory.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code error;
  // Passing error_code leaves a failed removal ignored, not thrown out of the destructor.
  std::filesystem::remove_all(path, error);
}

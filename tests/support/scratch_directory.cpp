// SPDX-License-Identifier: MIT
#include "scratch_directory.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

ScratchDir::ScratchDir(const char* purpose, ScratchStorage storage) {
  std::error_code error;
  const std::filesystem::path base =
      storage == ScratchStorage::memory && std::filesystem::is_directory("/dev/shm", error)
          ? std::filesystem::path("/dev/shm")
          : std::filesystem::temp_directory_path();
  std::string pattern = (base / (std::string("charshift-") + purpose + "-XXXXXX")).string();
  // mkdtemp replaces the six X in place, so `pattern` holds the real name only after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code error;
  // The overload with an error code reports a failed removal without throwing, as an exception
  // leaving a destructor would end the process.
  std::filesystem::remove_all(path, error);
}

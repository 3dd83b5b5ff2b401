// SPDX-License-Identifier: MIT
#include "tapped_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Reads as the engine's blocks would be read from a stdio stream of this
// size: large reads, few system calls.
constexpr size_t stream_buffer_size = size_t{64} << 10;

ssize_t read_some(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t read_tapped(void* cookie, char* buffer, size_t size) {
  TappedInput& input = *static_cast<TappedInput*>(cookie);
  ssize_t n = 0;
  if (input.head_given < input.head.size()) {
    const size_t given = std::min(size, input.head.size() - input.head_given);
    std::memcpy(buffer, input.head.data() + input.head_given, given);
    input.head_given += given;
    n = static_cast<ssize_t>(given);
  } else if (input.ended) {
    // A terminal's end of file is read once: reading again would wait for
    // another.
    return 0;
  } else {
    n = read_some(input.fd, buffer, size);
    if (n < 0) return -1;
  }
  if (input.progress != nullptr) advance_progress(*input.progress, static_cast<size_t>(n));
  return n;
}

// Reads `size` bytes at `offset` or up to the end of the file; false, with
// errno set, when a read fails.
bool read_at(int fd, off_t offset, size_t size, std::string& bytes) {
  bytes.resize(size);
  size_t have = 0;
  while (have < size) {
    const ssize_t n = pread(fd, bytes.data() + have, size - have, offset + static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  return true;
}

// Whole lines of `bytes`: from after its first newline (`from_line_start`
// false) or its start, up to its last newline; empty when there is none.
std::string whole_lines(const std::string& bytes, bool from_line_start) {
  const size_t last = bytes.rfind('\n');
  if (last == std::string::npos) return {};
  const size_t first = from_line_start ? 0 : bytes.find('\n') + 1;
  return first <= last ? bytes.substr(first, last + 1 - first) : std::string();
}

}  // namespace

bool take_further_sample(TappedInput& input, std::string& sample, bool& complete, bool& ends_whole) {
  struct stat status;
  const off_t position = lseek(input.fd, 0, SEEK_CUR);
  if (fstat(input.fd, &status) == 0 && S_ISREG(status.st_mode) && position >= 0 &&
      static_cast<size_t>(position) >= input.head.size()) {
    const off_t start = position - static_cast<off_t>(input.head.size());
    const size_t length = status.st_size > start ? static_cast<size_t>(status.st_size - start) : 0;
    if (length <= detection_whole_file_size) {
      complete = true;
      ends_whole = true;
      return read_at(input.fd, start, length, sample);
    }
    complete = false;
    sample = whole_lines(input.head, true);
    ends_whole = !sample.empty();
    if (sample.empty()) {
      // A head without a line end cannot be joined to other parts.
      sample = input.head;
      return true;
    }
    // Windows spread from the end of the head to the end of the file.
    const size_t span = length - input.head.size() - detection_window_size;
    std::string window;
    for (size_t i = 0; i < detection_windows; ++i) {
      const size_t offset = input.head.size() + span / (detection_windows - 1) * i;
      if (!read_at(input.fd, start + static_cast<off_t>(offset), detection_window_size, window)) return false;
      sample += whole_lines(window, false);
    }
    return true;
  }
  bool whole = false;
  if (!take_head(input, detection_read_ahead, whole)) return false;
  sample = input.head;
  complete = whole;
  ends_whole = whole;
  return true;
}

bool take_head(TappedInput& input, size_t most, bool& whole) {
  size_t have = input.head.size();
  input.head.resize(std::max(most, have));
  whole = false;
  while (have < most) {
    const ssize_t n = read_some(input.fd, input.head.data() + have, most - have);
    if (n < 0) {
      input.head.resize(have);
      return false;
    }
    if (n == 0) {
      whole = true;
      input.ended = true;
      break;
    }
    have += static_cast<size_t>(n);
  }
  input.head.resize(have);
  return true;
}

FILE* open_tapped_input(TappedInput& input) {
  cookie_io_functions_t functions{};
  functions.read = read_tapped;
  FILE* stream = fopencookie(&input, "r", functions);
  if (stream != nullptr) setvbuf(stream, nullptr, _IOFBF, stream_buffer_size);
  return stream;
}

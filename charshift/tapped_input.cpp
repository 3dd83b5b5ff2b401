// SPDX-License-Identifier: MIT
#include "tapped_input.h"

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
  } else {
    n = read_some(input.fd, buffer, size);
    if (n < 0) return -1;
  }
  if (input.progress != nullptr) advance_progress(*input.progress, static_cast<size_t>(n));
  return n;
}

}  // namespace

bool take_head(TappedInput& input, size_t most, bool& whole) {
  input.head.resize(most);
  size_t have = 0;
  whole = false;
  while (have < most) {
    const ssize_t n = read_some(input.fd, input.head.data() + have, most - have);
    if (n < 0) {
      input.head.resize(have);
      return false;
    }
    if (n == 0) {
      whole = true;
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

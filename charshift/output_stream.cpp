// SPDX-License-Identifier: MIT
#include "output_stream.h"

#include <cerrno>
#include <cstring>

#include "message_arguments.h"
#include "messages/catalog.h"

bool settle_output(FILE* output, bool close, bool loss_reported, const char* program_name) {
  // An error indicator already set means bytes were lost by an earlier write.
  bool lost = std::ferror(output) != 0;
  int error = 0;
  if (std::fflush(output) != 0) {
    lost = true;
    error = errno;
  }
  if (close && std::fclose(output) != 0) {
    lost = true;
    if (error == 0) error = errno;
  }
  if (lost && !loss_reported) {
    if (error == 0) error = EIO;
    const icu::UnicodeString reason = decoded_argument(std::strerror(error));
    print_message(stderr, program_name, "cantWrite", {reason});
  }
  return !lost;
}

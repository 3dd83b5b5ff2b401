// SPDX-License-Identifier: MIT
#include "stream_buffers.h"

#include <unistd.h>

namespace {

constexpr size_t stream_buffer_size = 64 * 1024;

char standard_input_buffer[stream_buffer_size];
char input_file_buffer[stream_buffer_size];
char output_buffer[stream_buffer_size];

void enlarge(FILE* stream, char* buffer) {
  // A larger buffer only changes how many bytes each system call moves; on a
  // failure the stream simply keeps its own.
  if (isatty(fileno(stream)) == 0) setvbuf(stream, buffer, _IOFBF, stream_buffer_size);
}

}  // namespace

void enlarge_standard_input_buffer() { enlarge(stdin, standard_input_buffer); }

void enlarge_input_file_buffer(FILE* input) { enlarge(input, input_file_buffer); }

void enlarge_output_buffer(FILE* output) { enlarge(output, output_buffer); }

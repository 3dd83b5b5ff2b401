// SPDX-License-Identifier: MIT
// Larger stdio buffers for the streams that carry the text of a conversion,
// so that the system is asked for fewer and larger reads and writes.
#pragma once

#include <cstdio>

// Give `stream` a fully buffered 64 KiB buffer that lives until the process
// ends; a terminal keeps the buffering it has. Each must come before any I/O
// on its stream. The buffers are not shared: standard input has one, input
// files one (for one open input file at a time), and the output one (for the
// one output stream of a run).
void enlarge_standard_input_buffer();
void enlarge_input_file_buffer(FILE* input);
void enlarge_output_buffer(FILE* output);

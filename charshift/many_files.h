// SPDX-License-Identifier: MIT
// Each file of a run converted on its own: replaced by its conversion
// (--in-place) or written under an output folder (--output-dir), the files
// spread over the CPUs the run may use.
#pragma once

#include <string>
#include <vector>

#include "run_options.h"

// Reads the NUL-separated names of the file `list` ("-": standard input); a
// last name without a NUL after it counts too. Returns false, with errno
// set, when the list cannot be opened or read.
bool read_name_list(const char* list, std::vector<std::string>& names);

// Converts each file of `names` on its own as `options` says, exactly as a
// run of the same options with that file alone would convert it. A file
// that fails keeps its old text (in place) or gets no output (output
// folder); its name is reported (fileNotConverted) before the reason, and
// the run goes on. The reports come in the order of `names`. A hang-up,
// interrupt, termination and the like leave every file with its old or its
// new text and no temporary file. Returns the exit status: 0 when every file
// was converted, 1 otherwise, 3 when the buffers for the block size cannot
// be had.
int convert_files_apart(const RunOptions& options, const std::vector<std::string>& names);

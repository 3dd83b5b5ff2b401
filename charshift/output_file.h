// SPDX-License-Identifier: MIT
// The output file of a run (-o), written directly or, when it is also one of
// the inputs, through a temporary file that replaces it at the end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct OutputFile {
  FILE* stream = nullptr;
  const char* name = nullptr;  // as typed, for the messages
  // Set only in place: the path the temporary file replaces (symbolic links
  // resolved), the temporary file's path, and a second descriptor of it that
  // outlives the stream, to sync the text before the replacement.
  std::string target;
  std::string temporary;
  int sync_descriptor = -1;
};

// Opens the output file `name` before any input is read. When it names a
// regular file that is the same file as one of `inputs` (standard input when
// there are none or for "-"), the stream is a new temporary file in the
// directory of that file, with its permission bits and, where the system
// allows, its owner; a hang-up, interrupt, quit, broken pipe, termination or
// limit signal removes the temporary file before the process ends. Otherwise
// `name` is created or truncated, as always. On failure reports
// cantCreateOutputF and returns false.
bool open_output_file(const char* name, const std::vector<const char*>& inputs, const char* program_name,
                      OutputFile& file);

// Ends an output file whose stream the caller has flushed and closed. In
// place, when `succeeded`, the temporary file is synced to the disk and
// renamed over the target; otherwise it is removed and the target keeps every
// byte it had. Returns false after reporting a failure to sync (cantWrite) or
// to replace (cantCreateOutputF); the temporary file is then removed. An
// output written directly needs nothing and gives true.
bool finish_output_file(OutputFile& file, bool succeeded, const char* program_name);

// SPDX-License-Identifier: MIT
// A conversion run: every input, in order, into one output.
#pragma once

#include "run_options.h"
#include "settings.h"

// The engine's settings for the conversion `options` asks for, with the
// encodings given as "-" resolved to the platform's default.
EngineSettings engine_settings(const RunOptions& options);

// With --in-place or --output-dir, converts each file on its own
// (convert_files_apart); the names of --files0-from stand for operands.
// Otherwise opens the output that `options` names (standard output for none or "-")
// before any input, equips the buffers for the block size, opens and
// converts the inputs in command-line order (standard input when there are
// none, and nothing for an empty list) and stops at the first that fails. Flushes the output, closes a
// named one and cleans up ICU. Every failure is reported once on standard
// error. Returns the exit status: 0; 1 for an output that cannot be created
// or written, or a failed input; 3 when the buffers for the block size cannot
// be had.
int run_conversion(const RunOptions& options);

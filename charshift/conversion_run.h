// SPDX-License-Identifier: MIT
// A conversion run: every input, in order, into one output.
#pragma once

#include "run_options.h"
#include "transcoder.h"

// Opens the output that `options` names (standard output for none or "-")
// before any input, equips `transcoder` for the block size, converts the
// inputs in command-line order (standard input when there are none) and
// stops at the first that fails. Flushes the output, closes a named one and
// cleans up ICU. Every failure is reported once on standard error. Returns
// the exit status: 0; 1 for an output that cannot be created or written, or
// a failed input; 3 when the buffers for the block size cannot be had.
// `transcoder` stays equipped; the caller releases it.
int run_conversion(const RunOptions& options, Transcoder& transcoder);

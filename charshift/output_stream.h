// SPDX-License-Identifier: MIT
// The end of the output of a run.
#pragma once

#include <cstdio>

// Flushes `output` and, when `close` is set, closes it. Returns true when
// everything written to it reached the system. Otherwise returns false, after
// reporting cantWrite with the system's text for the failure unless
// `loss_reported` says that the lost output was already reported.
bool settle_output(FILE* output, bool close, bool loss_reported, const char* program_name);

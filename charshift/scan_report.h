// SPDX-License-Identifier: MIT
// What the command line asks for when its scan ends the run.
#pragma once

#include "run_options.h"

// Prints what `outcome` calls for: the version line or the help screen on
// standard output, the usage line, or the keyed message that quotes the
// offending argument. Returns the exit status; whether standard output took
// what was written to it is for the caller to settle.
int report_scan_end(const ScanOutcome& outcome, const char* program_name);

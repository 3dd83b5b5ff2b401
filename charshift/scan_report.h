// SPDX-License-Identifier: MIT
// What the command line asks for when its scan ends the run.
#pragma once

#include "run_options.h"

// Prints what `outcome` calls for: the version line on standard output, the
// help screen or the usage line (these end the process), or the keyed message
// that quotes the offending argument. Returns the exit status.
int report_scan_end(const ScanOutcome& outcome, const char* program_name);

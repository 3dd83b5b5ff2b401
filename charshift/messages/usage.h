// SPDX-License-Identifier: MIT
// The usage line and the help screen.
#pragma once

// Code 0: the usage line, the help screen and the error-action names on
// standard output. Any other code: the usage line alone on standard error.
// Returns `code`, the exit status that goes with it; whether standard output
// took the help screen is for the caller to settle.
int print_usage(const char* program_name, int code);

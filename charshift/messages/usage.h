// SPDX-License-Identifier: MIT
// The usage line and the help screen.
#pragma once

// Code 0: the usage line, the help screen and the error-action names on
// standard output. Any other code: the usage line alone on standard error.
// Ends the process with `code`.
[[noreturn]] void print_usage(const char* program_name, int code);

// SPDX-License-Identifier: MIT
// File names made safe to show on a terminal or in a one-line report.
#pragma once

#include <string>

// `name` quoted as coreutils' programs quote a file name for a terminal
// (their shell-escape style): as it is when it holds only characters that
// need no quoting; otherwise between single quotes (between double quotes
// when it holds a single quote and nothing a shell expands there), with
// each control character, and each byte that is not a printable character
// of the locale's encoding, written as $'\n' or $'\ooo' between the quoted
// parts. The result can be pasted into a shell and holds no control
// character. `utf8` says whether the locale's encoding is UTF-8; otherwise
// every byte above 0x7f is written as an escape.
std::string quoted_name(const std::string& name, bool utf8);

// quoted_name for the encoding of the user's locale, as ICU's default
// converter names it.
std::string quoted_name(const std::string& name);

// SPDX-License-Identifier: MIT
// Listings of what ICU offers: encodings with their aliases and standards,
// and transliterator ids, written to the stream they are given; failures
// are reported on standard error.
#pragma once

#include <cstdio>

#include "run_options.h"

// The single encoding of `options.list_name`, or every encoding when
// `options.list_all` is set (one of the two must be). Plain: one line per
// converter with its aliases, or just the single name; with `options.canon`:
// a header of the standards, then one line per alias with the standards that
// give it. Returns 0, or 2 after reporting a failure of the library.
int list_encodings(FILE* out, const RunOptions& options);

// Every registered transliterator id, separated by blanks and ended by one
// line feed, or with `canon` one per line without a line feed after the last.
// Returns 0; the listing just stops where the library fails.
int list_transliterators(FILE* out, bool canon);

// SPDX-License-Identifier: MIT
// The compiled-in message catalogue: loading it once, printing keyed
// messages from it, and the words for ICU status codes.
#pragma once

#include <unicode/ures.h>
#include <unicode/utypes.h>

#include <cstdio>

// Set by the first open_catalog call, before anything can fail; never cleared.
extern bool catalog_attempted;
// The opened bundle for the default locale, or null. Never closed.
extern UResourceBundle* catalog_bundle;

// Registers the compiled-in package "charshiftmsg" and opens its bundle for
// the default locale. On failure writes the warning lines, prefixed with
// `program_name`, to standard error; the result is the state of
// catalog_bundle.
void open_catalog(const char* program_name);

// open_catalog with `package` registered in place of the compiled-in one:
// a common-data package, aligned to 16 bytes, unchanged until the process
// ends.
void open_catalog_from(const char* program_name, const void* package);

// Opens the bundle `name` (a package name or a path) for the default locale,
// once per process. Returns null, and leaves a failure in *status, when
// *status already held one, when a bundle is already open, or when the open
// fails.
UResourceBundle* open_bundle_once(const char* name, UErrorCode* status);

// The guard every caller runs before print_message, error_text or a usage
// word: opens the catalogue the first time a keyed message is needed.
inline void catalog_guard(const char* program_name) {
  if (!catalog_attempted) open_catalog(program_name);
}

// Formats the message `key` with its arguments (NUL-terminated UTF-16
// strings, one per placeholder, in order) and writes it to `stream` in the
// default codepage, in writes of at most 128 bytes. Returns 0 when the
// formatted message was written in full, -1 otherwise; when formatting fails
// the raw pattern is written and the result is -1. Writes nothing without a
// catalogue or for an unknown key.
int print_message(FILE* stream, const char* key, ...);

// The words for a status code: the bundle's status text when there is one,
// otherwise the code's name. Never null; the same code always gives the same
// pointer, valid until the process ends.
const UChar* error_text(UErrorCode code);

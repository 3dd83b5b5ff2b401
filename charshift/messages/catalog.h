// SPDX-License-Identifier: MIT
// The compiled-in message catalogue: loading it once, printing keyed
// messages from it, and the words for ICU status codes. The one way a
// message reaches the user.
#pragma once

#include <unicode/unistr.h>
#include <unicode/ures.h>
#include <unicode/utypes.h>

#include <cstdio>
#include <initializer_list>

// One argument of a keyed message: a NUL-terminated UTF-16 text, a string,
// or a status that stands for its words (error_text, taken once the
// catalogue is open).
struct MessageArgument {
  MessageArgument(const UChar* units) : text(units) {}
  MessageArgument(const icu::UnicodeString& value) : string(&value) {}
  MessageArgument(UErrorCode code) : status(code), is_status(true) {}

  const UChar* text = nullptr;
  const icu::UnicodeString* string = nullptr;
  UErrorCode status = U_ZERO_ERROR;
  bool is_status = false;
};

// Opens the catalogue the first time it is called: registers the
// compiled-in package "charshiftmsg" and opens its bundle for the default
// locale. On failure writes the warning lines, prefixed with `program_name`,
// to standard error. Later calls only return the bundle: the opened one, or
// null when none could be had. Never closed.
const UResourceBundle* open_catalog(const char* program_name);

// open_catalog with `package` registered in place of the compiled-in one:
// a common-data package, aligned to 16 bytes, unchanged until the process
// ends.
const UResourceBundle* open_catalog_from(const char* program_name, const void* package);

// Opens the bundle `name` (a package name or a path) for the default locale,
// once per process. Returns null, and leaves a failure in *status, when
// *status already held one, when a bundle is already open, or when the open
// fails.
const UResourceBundle* open_bundle_once(const char* name, UErrorCode* status);

// Whether the catalogue has been tried, and what that gave, without trying it.
struct CatalogState {
  bool tried;
  const UResourceBundle* bundle;
};
CatalogState catalog_state();

// Formats the message `key` with its arguments (one per placeholder, in
// order; at most four) and writes it to `stream` in the default codepage, in
// writes of at most 128 bytes, after opening the catalogue if need be.
// Returns 0 when the formatted message was written in full, -1 otherwise;
// when formatting fails (a null text among the arguments, a text too long)
// the raw pattern is written and the result is -1. Writes nothing without a
// catalogue or for an unknown key.
int print_message(FILE* stream, const char* program_name, const char* key,
                  std::initializer_list<MessageArgument> arguments = {});

// The text of `key` as the catalogue holds it, after opening the catalogue if
// need be; null without a catalogue or for an unknown key.
const UChar* message_text(const char* program_name, const char* key);

// The words for a status code: the bundle's status text when the catalogue
// is open and has one, otherwise the code's name. Never null; the same code
// always gives the same pointer, valid until the process ends.
const UChar* error_text(UErrorCode code);

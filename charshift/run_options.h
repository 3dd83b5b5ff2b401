// SPDX-License-Identifier: MIT
// What the command line of charshift settles, and how it is read.
#pragma once

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstdint>
#include <vector>

#include "settings.h"

// Text fields point into the argument vector as it is, except list_name and
// an encoding given as "-", which hold names that ICU returns.
struct RunOptions {
  const char* program_name = "";
  const char* from_code = "UTF-8";
  const char* to_code = "UTF-8";
  const char* transliteration = "NFKD";
  UConverterToUCallback from_callback = UCNV_TO_U_CALLBACK_STOP;
  const void* from_context = nullptr;
  UConverterFromUCallback to_callback = UCNV_FROM_U_CALLBACK_STOP;
  const void* to_context = nullptr;
  bool use_fallback = false;
  SignatureMode signature = SignatureMode::keep;
  bool verbose = false;
  int32_t block_size = 4096;
  // The block size as typed, quoted when its buffers cannot be allocated.
  const char* block_size_text = "4096";
  const char* output_name = nullptr;
  bool list_all = false;
  const char* list_name = nullptr;
  bool canon = false;
  bool transliterator_listing = false;
  std::vector<const char*> inputs;
  // Each file converted on its own: replaced by its conversion, or written
  // under output_dir.
  bool in_place = false;
  const char* output_dir = nullptr;
  // The operands, NUL-separated, in a file ("-": standard input) in place of
  // the command line's.
  const char* files0_from = nullptr;
};

// Whether `options` converts each file on its own (--in-place or
// --output-dir).
bool converts_files_apart(const RunOptions& options);

// How the option scan ended.
enum class ScanEnd {
  none,              // every argument was taken: go on with the mode choice
  version,           // -V: print the version line, status 0
  help,              // -h: the help screen, status 0
  usage_error,       // a malformed command line: the usage line, status 1
  no_such_codeset,   // --list-code names no encoding: noSuchCodeset, status 2
  bad_block_size,    // -b below 1: badBlockSize, status 3
  unknown_callback,  // no error action of that name: unknownCallback, status 4
};

struct ScanOutcome {
  ScanEnd end = ScanEnd::none;
  // The argument as typed that the ending's message quotes, or null.
  const char* quoted = nullptr;
};

// The program name of an invocation path: the part after its last '/'.
const char* base_name(const char* invocation);

// Sets every field of `options` to its default, the program name from
// argv[0] (or "charshift" when there is none), and reads the arguments after
// the first. Never prints, never exits and never converts: an argument that ends the
// run stops the scan, and the outcome says how. `argv` must stay alive as
// long as `options` is used.
ScanOutcome scan_options(int argc, char* const* argv, RunOptions& options);

// The exit status of an ending of the scan.
int scan_end_status(ScanEnd end);

enum class Mode { encoding_listing, transliterator_listing, conversion };

// The one thing a scanned command line asks for: a listing name or -l wins
// over -L, and either over a conversion.
Mode choose_mode(const RunOptions& options);

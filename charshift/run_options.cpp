// SPDX-License-Identifier: MIT
#include "run_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "error_actions.h"

namespace {

bool is(const char* argument, const char* name) { return std::strcmp(argument, name) == 0; }

bool is_either(const char* argument, const char* short_name, const char* long_name) {
  return is(argument, short_name) || is(argument, long_name);
}

ScanOutcome ending(ScanEnd end, const char* quoted = nullptr) { return ScanOutcome{end, quoted}; }

// strtol's reading, then the low 32 bits of what it gives.
int32_t read_block_size(const char* text) {
  // Text without leading digits reads as 0, which scan_options refuses as below 1. What follows
  // the digits is ignored: "512k" reads as 512.
  long value = std::strtol(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
}

}  // namespace

// Returns a pointer into `invocation`, not a copy: "/usr/bin/charshift" gives its tail
// "charshift", and a path that ends in a slash gives an empty name.
const char* base_name(const char* invocation) {
  const char* slash = std::strrchr(invocation, '/');
  return slash == nullptr ? invocation : slash + 1;
}

// Reads the arguments once from left to right, so the later of two settings of the same field wins
// unless its branch refuses a repeat. A branch that takes a value steps `i` past it. An early
// return leaves `options` filled only up to that argument.
ScanOutcome scan_options(int argc, char* const* argv, RunOptions& options) {
  // Clears what an earlier scan left, above all `inputs`, which is only ever appended to.
  options = RunOptions{};
  options.program_name = argc > 0 && argv[0] != nullptr ? base_name(argv[0]) : "charshift";

  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // The value of an option is the next argument, whatever it looks like.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;

    if (is_either(argument, "-f", "--from-code")) {
      if (value == nullptr) return ending(ScanEnd::usage_error);
      options.from_code = value;
      ++i;
    } else if (is_either(argument, "-t", "--to-code")) {
      if (value == nullptr) return ending(ScanEnd::usage_error);
      options.to_code = value;
      ++i;
    } else if (is(argument, "-x")) {
      if (value == nullptr) return ending(ScanEnd::usage_error);
      options.transliteration = value;
      ++i;
    } else if (is(argument, "--fallback")) {
      options.use_fallback = true;
    } else if (is(argument, "--no-fallback")) {
      options.use_fallback = false;
    } else if (is_either(argument, "-b", "--block-size")) {
      if (value == nullptr) return ending(ScanEnd::usage_error);
      options.block_size = read_block_size(value);
      options.block_size_text = value;
      // The value is stored before this check, so after a bad_block_size ending the options still
      // hold the refused number.
      if (options.block_size < 1) return ending(ScanEnd::bad_block_size, value);
      ++i;
    } else if (is_either(argument, "-l", "--list")) {
      // Refuses -L followed by -l; the branch of -L refuses the opposite order, so the two
      // conflict either way round.
      if (options.transliterator_listing) return ending(ScanEnd::usage_error);
      options.list_all = true;
    } else if (is(argument, "--default-code")) {
      if (options.transliterator_listing) return ending(ScanEnd::usage_error);
      options.list_name = ucnv_getDefaultName();
    } else if (is(argument, "--list-code")) {
      // The conflict is judged before the missing value.
      if (options.transliterator_listing) return ending(ScanEnd::usage_error);
      if (value == nullptr) return ending(ScanEnd::usage_error);
      UErrorCode status = U_ZERO_ERROR;
      // Alias 0 is the converter's canonical name in ICU's table. An unknown name can give null
      // without a failure status, so both are tested.
      const char* canonical = ucnv_getAlias(value, 0, &status);
      if (U_FAILURE(status) || canonical == nullptr) return ending(ScanEnd::no_such_codeset, value);
      options.list_name = canonical;
      ++i;
    } else if (is(argument, "--canon")) {
      options.canon = true;
    } else if (is_either(argument, "-L", "--list-transliterators")) {
      // Looks at list_all only: -L after --default-code or --list-code is accepted, and
      // choose_mode then prefers the encoding listing.
      if (options.list_all) return ending(ScanEnd::usage_error);
      options.transliterator_listing = true;
    } else if (is_either(argument, "-h", "-?") || is(argument, "--help")) {
      return ending(ScanEnd::help);
    } else if (is(argument, "-c")) {
      // ICU's skip callbacks skip everything only with a null context.
      options.to_callback = UCNV_FROM_U_CALLBACK_SKIP;
      options.to_context = nullptr;
    } else if (is(argument, "-i")) {
      options.from_callback = UCNV_TO_U_CALLBACK_SKIP;
      options.from_context = nullptr;
    } else if (is(argument, "--to-callback") || is(argument, "--from-callback") || is(argument, "--callback")) {
      if (value == nullptr) return ending(ScanEnd::usage_error);
      // One action supplies the callbacks of both directions. --callback passes both of the tests
      // below, while --to-callback and --from-callback each fail the one for the other side.
      const ErrorAction* action = find_error_action(value);
      if (action == nullptr) return ending(ScanEnd::unknown_callback, value);
      if (!is(argument, "--from-callback")) {
        // The names cross over here: the output side converts from Unicode, so to_callback takes
        // the from_unicode pair. A callback and its context must be set together, as the context
        // is meant for that callback.
        options.to_callback = action->from_unicode_callback;
        options.to_context = action->from_unicode_context;
      }
      if (!is(argument, "--to-callback")) {
        options.from_callback = action->to_unicode_callback;
        options.from_context = action->to_unicode_context;
      }
      ++i;
    } else if (is_either(argument, "-s", "--silent")) {
      options.verbose = false;
    } else if (is_either(argument, "-v", "--verbose")) {
      options.verbose = true;
    } else if (is_either(argument, "-V", "--version")) {
      return ending(ScanEnd::version);
    } else if (is_either(argument, "-o", "--output")) {
      // Refused even when the first one named standard output as "-".
      if (options.output_name != nullptr || value == nullptr) return ending(ScanEnd::usage_error);
      options.output_name = value;
      ++i;
    } else if (is(argument, "--add-signature")) {
      // Adding and removing share one field, so the last of the two options decides.
      options.signature = SignatureMode::add;
    } else if (is(argument, "--remove-signature")) {
      options.signature = SignatureMode::remove;
    } else if (is(argument, "--in-place")) {
      options.in_place = true;
    } else if (is(argument, "--output-dir") || is(argument, "--files0-from")) {
      // Unlike -o, either of these may be repeated, and the last value stands.
      if (value == nullptr) return ending(ScanEnd::usage_error);
      (is(argument, "--output-dir") ? options.output_dir : options.files0_from) = value;
      ++i;
    } else if (argument[0] == '-' && argument[1] != '\0') {
      // Any other argument with a leading dash ends the scan, "--" included, so there is no marker
      // after which names may start with a dash; "./-x" works as an operand.
      return ending(ScanEnd::usage_error);
    } else {
      // A lone "-" and an empty argument arrive here too. Operands may stand between options and
      // keep their order.
      options.inputs.push_back(argument);
    }
  }
  // The names come from the operands or from the list, not both. Each file
  // on its own has a place of its own for its text, which -o would
  // contradict, and a name, which standard input has not. (A listing ignores
  // all of this.)
  if (choose_mode(options) == Mode::conversion) {
    // These checks wait until every argument is read, so the order of the options does not matter.
    if (options.files0_from != nullptr && !options.inputs.empty()) return ending(ScanEnd::usage_error);
    if (converts_files_apart(options)) {
      // Sees the command line's operands only; the names in a files0_from list are not read during
      // the scan.
      const bool standard_input =
          std::any_of(options.inputs.begin(), options.inputs.end(), [](const char* input) { return is(input, "-"); });
      // A list counts as files even though it may turn out to be empty, since it has not been
      // opened yet.
      const bool no_files = options.files0_from == nullptr && options.inputs.empty();
      if (options.output_name != nullptr || (options.in_place && options.output_dir != nullptr) || standard_input ||
          no_files) {
        return ending(ScanEnd::usage_error);
      }
    }
  }
  return ending(ScanEnd::none);
}

bool converts_files_apart(const RunOptions& options) { return options.in_place || options.output_dir != nullptr; }

int scan_end_status(ScanEnd end) {
  // Without a default case, a compiler can warn when a new ending is added but has no status here.
  switch (end) {
    case ScanEnd::none:
    case ScanEnd::version:
    case ScanEnd::help:
      return 0;
    case ScanEnd::usage_error:
      return 1;
    case ScanEnd::no_such_codeset:
      return 2;
    case ScanEnd::bad_block_size:
      return 3;
    case ScanEnd::unknown_callback:
      return 4;
  }
  // Reached only by a value outside the enumeration.
  return 1;
}

// The order of the tests is the precedence. scan_options relies on it as well, to skip the
// conversion checks for a listing.
Mode choose_mode(const RunOptions& options) {
  if (options.list_name != nullptr || options.list_all) return Mode::encoding_listing;
  if (options.transliterator_listing) return Mode::transliterator_listing;
  return Mode::conversion;
}

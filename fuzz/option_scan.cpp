// SPDX-License-Identifier: MIT
// charshift's option scan and mode choice on arbitrary argument vectors: the
// input, split at NUL bytes, is argv (its first piece the program's path).
// The scan must never crash or read past the vector, and it must agree with
// a plain table-driven reading of the command line written here: the same
// ending, the same quoted argument, and when nothing ends the scan, the same
// fields and the same mode.
#include <unicode/ucnv.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error_actions.h"
#include "fuzz_check.h"
#include "run_options.h"

namespace {

struct Expected {
  ScanEnd end = ScanEnd::none;
  const char* quoted = nullptr;
  RunOptions options;
};

bool one_of(const char* argument, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::strcmp(argument, name) == 0) return true;
  }
  return false;
}

Expected ends(Expected e, ScanEnd end, const char* quoted = nullptr) {
  e.end = end;
  e.quoted = quoted;
  return e;
}

// The command line as its option table reads it.
Expected read_command_line(int argc, char* const* argv) {
  Expected e;
  const char* slash = std::strrchr(argv[0], '/');
  e.options.program_name = slash == nullptr ? argv[0] : slash + 1;
  RunOptions& o = e.options;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool has_value = i + 1 < argc;
    const char* v = has_value ? argv[i + 1] : nullptr;
    if (one_of(a, {"-f", "--from-code", "-t", "--to-code", "-x", "-b", "--block-size", "--to-callback",
                   "--from-callback", "--callback"})) {
      if (!has_value) return ends(e, ScanEnd::usage_error);
      ++i;
      if (one_of(a, {"-f", "--from-code"})) o.from_code = v;
      if (one_of(a, {"-t", "--to-code"})) o.to_code = v;
      if (one_of(a, {"-x"})) o.transliteration = v;
      if (one_of(a, {"-b", "--block-size"})) {
        o.block_size = static_cast<int32_t>(static_cast<uint32_t>(std::strtol(v, nullptr, 10)));
        o.block_size_text = v;
        if (o.block_size < 1) return ends(e, ScanEnd::bad_block_size, v);
      }
      if (one_of(a, {"--to-callback", "--from-callback", "--callback"})) {
        const ErrorAction* row = find_error_action(v);
        if (row == nullptr) return ends(e, ScanEnd::unknown_callback, v);
        if (!one_of(a, {"--from-callback"})) {
          o.to_callback = row->from_unicode_callback;
          o.to_context = row->from_unicode_context;
        }
        if (!one_of(a, {"--to-callback"})) {
          o.from_callback = row->to_unicode_callback;
          o.from_context = row->to_unicode_context;
        }
      }
    } else if (one_of(a, {"--fallback", "--no-fallback"})) {
      o.use_fallback = one_of(a, {"--fallback"});
    } else if (one_of(a, {"-l", "--list", "--default-code", "--list-code"})) {
      if (o.transliterator_listing) return ends(e, ScanEnd::usage_error);
      if (one_of(a, {"-l", "--list"})) o.list_all = true;
      if (one_of(a, {"--default-code"})) o.list_name = ucnv_getDefaultName();
      if (one_of(a, {"--list-code"})) {
        if (!has_value) return ends(e, ScanEnd::usage_error);
        ++i;
        UErrorCode status = U_ZERO_ERROR;
        o.list_name = ucnv_getAlias(v, 0, &status);
        if (U_FAILURE(status) || o.list_name == nullptr) return ends(e, ScanEnd::no_such_codeset, v);
      }
    } else if (one_of(a, {"--canon"})) {
      o.canon = true;
    } else if (one_of(a, {"-L", "--list-transliterators"})) {
      if (o.list_all) return ends(e, ScanEnd::usage_error);
      o.transliterator_listing = true;
    } else if (one_of(a, {"-h", "-?", "--help"})) {
      return ends(e, ScanEnd::help);
    } else if (one_of(a, {"-V", "--version"})) {
      return ends(e, ScanEnd::version);
    } else if (one_of(a, {"-c"})) {
      // A skip callback skips only with a null context (the driver's mended
      // behaviour; a kept escape context would make it stop instead).
      o.to_callback = UCNV_FROM_U_CALLBACK_SKIP;
      o.to_context = nullptr;
    } else if (one_of(a, {"-i"})) {
      o.from_callback = UCNV_TO_U_CALLBACK_SKIP;
      o.from_context = nullptr;
    } else if (one_of(a, {"-s", "--silent", "-v", "--verbose"})) {
      o.verbose = one_of(a, {"-v", "--verbose"});
    } else if (one_of(a, {"-o", "--output"})) {
      if (o.output_name != nullptr || !has_value) return ends(e, ScanEnd::usage_error);
      o.output_name = v;
      ++i;
    } else if (one_of(a, {"--add-signature", "--remove-signature"})) {
      e.options.signature = one_of(a, {"--add-signature"}) ? SignatureMode::add : SignatureMode::remove;
    } else if (one_of(a, {"--in-place"})) {
      o.in_place = true;
    } else if (one_of(a, {"--output-dir", "--files0-from"})) {
      if (!has_value) return ends(e, ScanEnd::usage_error);
      (one_of(a, {"--output-dir"}) ? o.output_dir : o.files0_from) = v;
      ++i;
    } else if (a[0] == '-' && a[1] != '\0') {
      return ends(e, ScanEnd::usage_error);
    } else {
      o.inputs.push_back(a);
    }
  }
  // Files each on their own: a place for each text and a name for each
  // file; the names from operands or a list, not both.
  const bool apart = o.in_place || o.output_dir != nullptr;
  const bool listing = o.list_name != nullptr || o.list_all || o.transliterator_listing;
  bool standard_input = false;
  for (const char* input : o.inputs) standard_input = standard_input || std::strcmp(input, "-") == 0;
  if (!listing && ((o.files0_from != nullptr && !o.inputs.empty()) ||
                   (apart && (o.output_name != nullptr || (o.in_place && o.output_dir != nullptr) || standard_input ||
                              (o.files0_from == nullptr && o.inputs.empty()))))) {
    return ends(e, ScanEnd::usage_error);
  }
  return e;
}

Mode expected_mode(const RunOptions& o) {
  if (o.list_name != nullptr || o.list_all) return Mode::encoding_listing;
  return o.transliterator_listing ? Mode::transliterator_listing : Mode::conversion;
}

bool same_text(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each argument in storage of its own, so reading past one is a reported
  // overflow rather than a silent read of the next.
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      if (words.size() == 64) break;
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<char*> argv;
  for (const std::string& word : words) {
    char* copy = static_cast<char*>(std::malloc(word.size() + 1));
    FUZZ_CHECK(copy != nullptr);
    std::memcpy(copy, word.c_str(), word.size() + 1);
    argv.push_back(copy);
  }
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  RunOptions options;
  const ScanOutcome outcome = scan_options(argc, argv.data(), options);
  const Expected e = read_command_line(argc, argv.data());

  FUZZ_CHECK(outcome.end == e.end);
  FUZZ_CHECK(same_text(outcome.quoted, e.quoted));
  if (outcome.quoted != nullptr) FUZZ_CHECK(outcome.quoted == e.quoted);  // the argument itself, not a copy
  const int status = scan_end_status(outcome.end);
  FUZZ_CHECK(status >= 0 && status <= 4);
  FUZZ_CHECK(std::strcmp(options.program_name, e.options.program_name) == 0);
  if (outcome.end == ScanEnd::none) {
    const RunOptions& o = options;
    const RunOptions& x = e.options;
    FUZZ_CHECK(same_text(o.from_code, x.from_code) && same_text(o.to_code, x.to_code));
    FUZZ_CHECK(same_text(o.transliteration, x.transliteration));
    FUZZ_CHECK(o.from_callback == x.from_callback && o.from_context == x.from_context);
    FUZZ_CHECK(o.to_callback == x.to_callback && o.to_context == x.to_context);
    FUZZ_CHECK(o.use_fallback == x.use_fallback && o.verbose == x.verbose && o.canon == x.canon);
    FUZZ_CHECK(o.block_size == x.block_size && o.block_size >= 1);
    FUZZ_CHECK(same_text(o.output_name, x.output_name) && same_text(o.list_name, x.list_name));
    FUZZ_CHECK(o.list_all == x.list_all && o.transliterator_listing == x.transliterator_listing);
    FUZZ_CHECK(o.inputs == x.inputs);
    FUZZ_CHECK(o.in_place == x.in_place && same_text(o.output_dir, x.output_dir) &&
               same_text(o.files0_from, x.files0_from));
    FUZZ_CHECK(options.signature == e.options.signature);
    FUZZ_CHECK(choose_mode(o) == expected_mode(x));
  }
  for (char* word : argv) std::free(word);
  return 0;
}

// SPDX-License-Identifier: MIT
#include "listings.h"

#include <unicode/ucnv.h>
#include <unicode/uenum.h>
#include <unicode/utrans.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "message_arguments.h"
#include "messages/catalog.h"

namespace {

void report_tag_failure(const char* program_name, UErrorCode status) {
  print_message(stderr, program_name, "cantGetTag", {status});
}

void report_alias_failure(const char* program_name, const char* converter, UErrorCode status) {
  print_message(stderr, program_name, "cantGetAliases", {widened_argument(converter), status});
}

// Writes " {" before the first standard that gives `alias` to `converter`,
// then the standard's name, starred where `alias` is its preferred name.
// Every standard but the last one (the one of aliases no standard gives) is
// searched. A list that cannot be opened leaves its failure in `status`.
void write_alias_standards(FILE* out, const char* converter, const char* alias, const char* const* standards,
                           uint16_t standard_count, UErrorCode& status) {
  bool matched = false;
  for (uint16_t s = 0; s + 1 < standard_count; ++s) {
    icu::LocalUEnumerationPointer names(ucnv_openStandardNames(converter, standards[s], &status));
    if (U_FAILURE(status)) continue;
    UErrorCode read_status = U_ZERO_ERROR;
    bool first = true;
    for (const char* name; (name = uenum_next(names.getAlias(), nullptr, &read_status)) != nullptr; first = false) {
      if (std::strcmp(name, alias) != 0) continue;
      if (!matched) std::fputs(" {", out);
      matched = true;
      std::fprintf(out, " %s%s", standards[s], first ? "*" : "");
    }
  }
  if (matched) std::fputs(" }", out);
}

// The lines of one converter. Returns false after reporting a failure.
bool list_converter(FILE* out, const RunOptions& options, const char* converter, const char* const* standards,
                    uint16_t standard_count) {
  UErrorCode status = U_ZERO_ERROR;
  uint16_t alias_count = ucnv_countAliases(converter, &status);
  if (U_FAILURE(status)) {
    std::fprintf(out, "%s\t", converter);
    report_alias_failure(options.program_name, converter, status);
    return false;
  }
  for (uint16_t a = 0; a < alias_count; ++a) {
    const char* alias = ucnv_getAlias(converter, a, &status);
    if (U_FAILURE(status) || alias == nullptr) {
      if (U_SUCCESS(status)) status = U_INTERNAL_PROGRAM_ERROR;
      std::putc('\t', out);
      report_alias_failure(options.program_name, converter, status);
      return false;
    }
    if (options.canon) {
      std::fprintf(out, "%s%s", a > 0 ? "\t" : "", alias);
      write_alias_standards(out, converter, alias, standards, standard_count, status);
      std::putc('\n', out);
    } else {
      std::fprintf(out, "%s ", alias);
    }
  }
  if (!options.canon) std::putc('\n', out);
  return true;
}

// Fills `standards` in the library's order, writing the header line with
// `canon`. Returns false after reporting a failure.
bool fetch_standards(FILE* out, const RunOptions& options, const char** standards, uint16_t standard_count) {
  if (options.canon) std::fputs("{ ", out);
  for (uint16_t s = 0; s < standard_count; ++s) {
    UErrorCode status = U_ZERO_ERROR;
    standards[s] = ucnv_getStandard(s, &status);
    if (U_FAILURE(status)) {
      report_tag_failure(options.program_name, status);
      return false;
    }
    if (options.canon) std::fprintf(out, "%s ", standards[s]);
  }
  if (options.canon) std::fputs("}\n", out);
  return true;
}

}  // namespace

int list_encodings(FILE* out, const RunOptions& options) {
  if (options.list_name != nullptr && !options.canon) {
    std::fprintf(out, "%s\n", options.list_name);
    return 0;
  }

  const char* single_name = nullptr;
  if (options.list_name != nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    single_name = ucnv_getAlias(options.list_name, 0, &status);
    // A name outside the alias data is listed as it was given.
    if (U_FAILURE(status) || single_name == nullptr) single_name = options.list_name;
  }

  int32_t available = ucnv_countAvailable();
  if (available <= 0) {
    print_message(stderr, options.program_name, "cantGetNames");
    return 2;
  }
  int32_t converter_count = single_name != nullptr ? 1 : available;

  uint16_t standard_count = ucnv_countStandards();
  // One entry more than needed, so that no standards is not taken for a
  // failed allocation.
  std::unique_ptr<const char*[]> standards(new (std::nothrow) const char*[standard_count + 1u]);
  if (!standards) {
    report_tag_failure(options.program_name, U_MEMORY_ALLOCATION_ERROR);
    return 2;
  }

  if (!fetch_standards(out, options, standards.get(), standard_count)) return 2;
  for (int32_t c = 0; c < converter_count; ++c) {
    const char* converter = single_name != nullptr ? single_name : ucnv_getAvailableName(c);
    if (!list_converter(out, options, converter, standards.get(), standard_count)) return 2;
  }
  return 0;
}

int list_transliterators(FILE* out, bool canon) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUEnumerationPointer ids(utrans_openIDs(&status));
  const int32_t count = uenum_count(ids.getAlias(), &status);
  const char separator = canon ? '\n' : ' ';
  if (U_SUCCESS(status)) {
    for (int32_t i = 0; i < count; ++i) {
      const char* id = uenum_next(ids.getAlias(), nullptr, &status);
      if (U_FAILURE(status) || id == nullptr) break;
      std::fputs(id, out);
      if (i + 1 < count) std::putc(separator, out);
    }
  }
  if (!canon) std::putc('\n', out);
  return 0;
}

// SPDX-License-Identifier: MIT
#include "listings.h"

#include <unicode/ucnv.h>
#include <unicode/uenum.h>
#include <unicode/utrans.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "message_arguments.h"
#include "messages/catalog.h"

namespace {

void report_tag_failure(const char* program_name, UErrorCode status) {
  catalog_guard(program_name);
  print_message(stderr, "cantGetTag", error_text(status));
}

void report_alias_failure(const char* program_name, const char* converter, UErrorCode status) {
  catalog_guard(program_name);
  icu::UnicodeString name = widened_argument(converter);
  print_message(stderr, "cantGetAliases", name.getTerminatedBuffer(), error_text(status));
}

// Writes " {" before the first standard that gives `alias` to `converter`,
// then the standard's name, starred where `alias` is its preferred name.
// Every standard but the last one (the one of aliases no standard gives) is
// searched. A list that cannot be opened leaves its failure in `status`.
void write_alias_standards(const char* converter, const char* alias, const char* const* standards,
                           uint16_t standard_count, UErrorCode& status) {
  bool matched = false;
  for (uint16_t s = 0; s + 1 < standard_count; ++s) {
    UEnumeration* names = ucnv_openStandardNames(converter, standards[s], &status);
    if (U_FAILURE(status)) {
      uenum_close(names);
      continue;
    }
    UErrorCode read_status = U_ZERO_ERROR;
    bool first = true;
    for (const char* name; (name = uenum_next(names, nullptr, &read_status)) != nullptr; first = false) {
      if (std::strcmp(name, alias) != 0) continue;
      if (!matched) std::fputs(" {", stdout);
      matched = true;
      std::printf(" %s%s", standards[s], first ? "*" : "");
    }
    uenum_close(names);
  }
  if (matched) std::fputs(" }", stdout);
}

// The lines of one converter. Returns false after reporting a failure.
bool list_converter(const RunOptions& options, const char* converter, const char* const* standards,
                    uint16_t standard_count) {
  UErrorCode status = U_ZERO_ERROR;
  uint16_t alias_count = ucnv_countAliases(converter, &status);
  if (U_FAILURE(status)) {
    std::printf("%s\t", converter);
    report_alias_failure(options.program_name, converter, status);
    return false;
  }
  for (uint16_t a = 0; a < alias_count; ++a) {
    const char* alias = ucnv_getAlias(converter, a, &status);
    if (U_FAILURE(status) || alias == nullptr) {
      if (U_SUCCESS(status)) status = U_INTERNAL_PROGRAM_ERROR;
      std::putchar('\t');
      report_alias_failure(options.program_name, converter, status);
      return false;
    }
    if (options.canon) {
      std::printf("%s%s", a > 0 ? "\t" : "", alias);
      write_alias_standards(converter, alias, standards, standard_count, status);
      std::putchar('\n');
    } else {
      std::printf("%s ", alias);
    }
  }
  if (!options.canon) std::putchar('\n');
  return true;
}

// Fills `standards` in the library's order, writing the header line with
// `canon`. Returns false after reporting a failure.
bool fetch_standards(const RunOptions& options, const char** standards, uint16_t standard_count) {
  if (options.canon) std::fputs("{ ", stdout);
  for (uint16_t s = 0; s < standard_count; ++s) {
    UErrorCode status = U_ZERO_ERROR;
    standards[s] = ucnv_getStandard(s, &status);
    if (U_FAILURE(status)) {
      report_tag_failure(options.program_name, status);
      return false;
    }
    if (options.canon) std::printf("%s ", standards[s]);
  }
  if (options.canon) std::puts("}");
  return true;
}

}  // namespace

int list_encodings(const RunOptions& options) {
  if (options.list_name != nullptr && !options.canon) {
    std::puts(options.list_name);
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
    catalog_guard(options.program_name);
    print_message(stderr, "cantGetNames");
    return 2;
  }
  int32_t converter_count = single_name != nullptr ? 1 : available;

  uint16_t standard_count = ucnv_countStandards();
  // One entry more than needed, so that no standards is not taken for a
  // failed allocation.
  const char** standards = static_cast<const char**>(std::malloc(sizeof(const char*) * (standard_count + 1u)));
  if (standards == nullptr) {
    report_tag_failure(options.program_name, U_MEMORY_ALLOCATION_ERROR);
    return 2;
  }

  int result = 0;
  if (!fetch_standards(options, standards, standard_count)) {
    result = 2;
  } else {
    for (int32_t c = 0; c < converter_count; ++c) {
      const char* converter = single_name != nullptr ? single_name : ucnv_getAvailableName(c);
      if (!list_converter(options, converter, standards, standard_count)) {
        result = 2;
        break;
      }
    }
  }
  std::free(standards);
  return result;
}

int list_transliterators(bool canon) {
  UErrorCode status = U_ZERO_ERROR;
  UEnumeration* ids = utrans_openIDs(&status);
  int32_t count = uenum_count(ids, &status);
  const char separator = canon ? '\n' : ' ';
  if (U_SUCCESS(status)) {
    for (int32_t i = 0; i < count; ++i) {
      const char* id = uenum_next(ids, nullptr, &status);
      if (U_FAILURE(status) || id == nullptr) break;
      std::fputs(id, stdout);
      if (i + 1 < count) std::putchar(separator);
    }
  }
  uenum_close(ids);
  if (!canon) std::putchar('\n');
  return 0;
}

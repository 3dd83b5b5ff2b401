// SPDX-License-Identifier: MIT
#include "usage.h"

#include <unicode/unistr.h>
#include <unicode/ures.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog.h"
#include "error_actions.h"

namespace {

// Everything print_usage writes before it ends the process; kept apart so
// the program name's UTF-16 copy is released before exit.
void write_usage(FILE* stream, const char* program_name, int code) {
  const UChar* word = u"";
  UErrorCode status = U_ZERO_ERROR;
  int32_t word_length = 0;
  const UChar* found =
      ures_getStringByKey(catalog_bundle, code == 0 ? "ucUsageWord" : "lcUsageWord", &word_length, &status);
  if (U_SUCCESS(status) && found != nullptr) word = found;

  icu::UnicodeString name(program_name, static_cast<int32_t>(std::strlen(program_name)));
  int usage_written = print_message(stream, "usage", word, name.getTerminatedBuffer());
  if (code != 0) return;
  if (usage_written == 0) std::putc('\n', stream);
  if (print_message(stream, "help") != 0) return;
  for (const ErrorAction& action : error_actions) std::fprintf(stream, " %s", action.name);
  std::putc('\n', stream);
}

}  // namespace

void print_usage(const char* program_name, int code) {
  FILE* stream = code == 0 ? stdout : stderr;
  catalog_guard(program_name);
  write_usage(stream, program_name, code);
  std::exit(code);
}

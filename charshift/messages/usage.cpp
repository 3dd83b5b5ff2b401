// SPDX-License-Identifier: MIT
#include "usage.h"

#include <unicode/unistr.h>

#include <cstdio>
#include <cstring>

#include "catalog.h"
#include "error_actions.h"

namespace {

void write_usage(FILE* stream, const char* program_name, bool help) {
  const UChar* word = message_text(program_name, help ? "ucUsageWord" : "lcUsageWord");
  // A null argument would make print_message fail to format and write the raw pattern, so a
  // missing word is replaced by a text that is not null.
  if (word == nullptr) word = u"";
  const icu::UnicodeString name(program_name, static_cast<int32_t>(std::strlen(program_name)));
  const int usage_written = print_message(stream, program_name, "usage", {word, name});
  if (!help) return;
  if (usage_written == 0) std::putc('\n', stream);
  // Any result but 0 ends the screen here, without the action names, even when the raw help
  // pattern was written.
  if (print_message(stream, program_name, "help") != 0) return;
  for (const ErrorAction& action : error_actions) std::fprintf(stream, " %s", action.name);
  std::putc('\n', stream);
}

}  // namespace

int print_usage(const char* program_name, int code) {
  write_usage(code == 0 ? stdout : stderr, program_name, code == 0);
  return code;
}

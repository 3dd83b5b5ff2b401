// SPDX-License-Identifier: MIT
#include "scan_report.h"

#include <unicode/uversion.h>

#include <cstdio>

#include "message_arguments.h"
#include "messages/catalog.h"
#include "messages/usage.h"

namespace {

int print_version(const char* program_name) {
  UVersionInfo version;
  // Gives the version of the ICU library in use at run time, which may differ from that of the
  // headers compiled against.
  u_getVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  std::printf("%s v2.1  ICU %s\n", program_name, text);
  return 0;
}

// Gives null for the endings without a message of their own. report_scan_end returns for those
// before it asks for a key.
const char* message_key(ScanEnd end) {
  switch (end) {
    case ScanEnd::no_such_codeset:
      return "noSuchCodeset";
    case ScanEnd::bad_block_size:
      return "badBlockSize";
    case ScanEnd::unknown_callback:
      return "unknownCallback";
    default:
      return nullptr;
  }
}

}  // namespace

int report_scan_end(const ScanOutcome& outcome, const char* program_name) {
  switch (outcome.end) {
    case ScanEnd::none:
      return 0;
    case ScanEnd::version:
      return print_version(program_name);
    case ScanEnd::help:
      return print_usage(program_name, 0);
    case ScanEnd::usage_error:
      return print_usage(program_name, 1);
    default:
      break;
  }
  // The three endings left are those for which scan_options sets `quoted`, so an outcome built
  // elsewhere with one of them must set it too.
  const icu::UnicodeString quoted = decoded_argument(outcome.quoted);
  print_message(stderr, program_name, message_key(outcome.end), {quoted});
  return scan_end_status(outcome.end);
}

// SPDX-License-Identifier: MIT
// charshift: start-up, the choice of what the run does, and its exit status.
#include <libintl.h>
#include <unicode/uclean.h>
#include <unicode/ucnv.h>
#include <unicode/uloc.h>
#include <unicode/utypes.h>

#include <clocale>
#include <cstdio>

#include "conversion_run.h"
#include "listings.h"
#include "output_stream.h"
#include "run_options.h"
#include "scan_report.h"

namespace {

// The system's texts for errno (strerror) in the user's language, as the
// locale environment asks, where that locale is installed. Only LC_MESSAGES
// is selected, and only after ICU has settled its default locale and
// encoding from the environment, so that nothing else changes: ICU would
// otherwise read its locale from setlocale's answer, which differs from the
// environment where a variable is set but empty. Without LC_CTYPE the C
// library would spell the texts in ASCII (question marks for accents); it is
// told instead to give them in the encoding that the messages are decoded
// from and written in.
void select_system_message_locale() {
  const char* encoding = ucnv_getDefaultName();
  uloc_getDefault();
  if (std::setlocale(LC_MESSAGES, "") != nullptr) bind_textdomain_codeset("libc", encoding);
}

}  // namespace

int main(int argc, char** argv) {
  UErrorCode status = U_ZERO_ERROR;
  u_init(&status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "%s: can not initialize ICU.  status = %s\n",
                 argc > 0 && argv[0] != nullptr ? argv[0] : "charshift", u_errorName(status));
    return 1;
  }

  select_system_message_locale();

  RunOptions options;
  const ScanOutcome outcome = scan_options(argc, argv, options);
  const Mode mode = outcome.end == ScanEnd::none ? choose_mode(options) : Mode::conversion;
  // A conversion settles its own output.
  if (outcome.end == ScanEnd::none && mode == Mode::conversion) return run_conversion(options);

  int exit_status = 0;
  if (outcome.end != ScanEnd::none) {
    exit_status = report_scan_end(outcome, options.program_name);
  } else if (mode == Mode::encoding_listing) {
    exit_status = list_encodings(stdout, options);
  } else {
    exit_status = list_transliterators(stdout, options.canon);
  }
  // What was meant for standard output and lost on its way is a failed run; a
  // failed one keeps its status.
  if (!settle_output(stdout, false, false, options.program_name) && exit_status == 0) exit_status = 1;
  return exit_status;
}

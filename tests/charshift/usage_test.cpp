// SPDX-License-Identifier: MIT
// print_usage: the help screen on standard output, the usage line of a
// command-line error on standard error, and silence without a catalogue.
#include "usage.h"

#include <gtest/gtest.h>
#include <unicode/udata.h>

#include <cstdlib>
#include <string>

#include "catalog.h"
#include "child_process.h"

namespace {

// Compared with the whole of standard error, so the option order, the spaces at the joins of the
// pieces and the single final newline all count.
const char root_usage_line[] =
    "usage: charshift [ -h, -?, --help ] [ -V, --version ] [ -s, --silent ] [ -v, --verbose ] [ -l, --list | "
    "--list-code code | --default-code | -L, --list-transliterators ] [ --canon ] [ -x transliteration ] [ "
    "--to-callback callback | -c ] [ --from-callback callback | -i ] [ --callback callback ] [ --fallback | "
    "--no-fallback ] [ -b, --block-size size ] [ -f, --from-code code ] [ -t, --to-code code ] [ --add-signature ] "
    "[ --remove-signature ] [ -o, --output file ] [ file ... ]\n";

TEST(PrintUsage, HelpScreenOnStandardOutput) {
  for (const char* lc_all : {"C.UTF-8", "fr_FR.UTF-8"}) {
    // The value print_usage returns becomes the child's exit status, and std::exit flushes stdio
    // on the way out, so buffered text still reaches the captured streams.
    ChildResult child = run_in_child(lc_all, [] { std::exit(print_usage("charshift", 0)); });
    EXPECT_EQ(child.status, 0) << lc_all;
    EXPECT_EQ(child.err, "") << lc_all;
    // Wrapping lc_all in std::string compares the characters; == on two const char* would compare
    // addresses.
    expect_golden(std::string(lc_all) == "C.UTF-8" ? "help-root.txt" : "help-fr.txt", child.out);
  }
}

TEST(PrintUsage, UsageLineAloneOnStandardErrorForAnError) {
  ChildResult root = run_in_child("C.UTF-8", [] { std::exit(print_usage("charshift", 1)); });
  EXPECT_EQ(root.status, 1);
  EXPECT_EQ(root.out, "");
  EXPECT_EQ(root.err, root_usage_line);

  // The same lower-case word in French; the option summary is the French one.
  ChildResult fr = run_in_child("fr_CA.UTF-8", [] { std::exit(print_usage("charshift", 1)); });
  EXPECT_EQ(fr.status, 1);
  EXPECT_EQ(fr.out, "");
  // The locale here is fr_CA where the help screen was tested with fr_FR, so the French text must
  // not depend on the region.
  expect_golden("usage-error-fr.txt", fr.err);
}

// A package registered under the catalogue's name before the catalogue
// opens keeps its place, so the catalogue finds no bundle.
alignas(16) const unsigned char empty_package[48] = {
    0x20, 0x00, 0xda, 0x27, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 'C',  'm',  'n',  'D',
    0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa,
};

// Changes ICU state for the whole process, so it is called inside the child, before print_usage,
// and leaves the other tests' catalogue alone.
void block_catalogue() {
  u_setDataDirectory("");
  // ICU functions return at once when handed a failure status, so it has to start as U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  udata_setAppData("charshiftmsg", empty_package, &status);
}

// The prefix is the program name handed to print_usage, and charshiftmsg is the name
// block_catalogue registers; a change to either must be repeated here.
const char no_catalogue_warnings[] =
    "prog: warning: couldn't open bundle charshiftmsg: U_MISSING_RESOURCE_ERROR\n"
    "prog: setAppData was called, internal data charshiftmsg failed to load\n"
    "prog: warning: still couldn't open bundle /charshiftmsg: U_MISSING_RESOURCE_ERROR\n"
    "prog: warning: messages will not be displayed\n";

TEST(PrintUsage, WithoutCatalogueOnlyTheWarningsAndTheExitCode) {
  ChildResult help = run_in_child("C.UTF-8", [] {
    block_catalogue();
    std::exit(print_usage("prog", 0));
  });
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err, no_catalogue_warnings);

  // The first child's registration ended with it, so this one blocks the catalogue again.
  ChildResult error = run_in_child("C.UTF-8", [] {
    block_catalogue();
    std::exit(print_usage("prog", 1));
  });
  EXPECT_EQ(error.status, 1);
  EXPECT_EQ(error.out, "");
  // The same four lines as for exit code 0: comparing all of standard error also shows that no
  // usage line follows them.
  EXPECT_EQ(error.err, no_catalogue_warnings);
}

}  // namespace

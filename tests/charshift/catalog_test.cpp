// SPDX-License-Identifier: MIT
// Loading the catalogue: the compiled-in package, the once-per-process
// rules, and the warning lines when no bundle can be had.
#include "catalog.h"

#include <gtest/gtest.h>
#include <unicode/putil.h>
#include <unicode/udata.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "child_process.h"
#include "package.h"

namespace {

// Checks how the message catalogue is opened, both from the real package and from packages that
// cannot supply it. Each case that opens it runs in a forked child, because the open state belongs
// to the process and one attempt would spoil the next. The child reports through printf, and the
// parent compares exit status, standard output and standard error with exact text.
TEST(Catalog, PackageIsAlignedForRegistration) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(charshiftmsg_package) % 16, 0u);
  EXPECT_EQ(charshiftmsg_package_size % 16, 0u);
  // ICU's data header has four bytes of its own and then eight bytes of UDataInfo before the
  // format tag, so the tag starts at byte 12.
  EXPECT_EQ(std::memcmp(charshiftmsg_package + 12, "CmnD", 4), 0);
}

TEST(Catalog, OpensSilentlyOnceThroughTheGuard) {
  ChildResult child = run_in_child("C.UTF-8", [] {
    // Must run before any open: it shows that the child inherited an untouched state from the
    // parent.
    std::printf("before: %d %d\n", catalog_state().tried, catalog_state().bundle != nullptr);
    const UResourceBundle* first = open_catalog("charshift");
    const UResourceBundle* second = open_catalog("charshift");
    std::printf("after: %d %d %d\n", catalog_state().tried, first != nullptr,
                second == first && catalog_state().bundle == first);

    // Goes past open_catalog to the inner function: with the catalogue already opened, a second
    // call yields null and an error even though the status passed in was good.
    UErrorCode status = U_ZERO_ERROR;
    const UResourceBundle* again = open_bundle_once("charshiftmsg", &status);
    std::printf("reopen: %d %s\n", again != nullptr, u_errorName(status));
    // A failure already in the status comes back unchanged; it is not replaced by the error for a
    // repeated open.
    status = U_FILE_ACCESS_ERROR;
    again = open_bundle_once("charshiftmsg", &status);
    std::printf("failed status: %d %s\n", again != nullptr, u_errorName(status));
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(child.out,
            "before: 0 0\n"
            "after: 1 1 1\n"
            "reopen: 0 U_ILLEGAL_ARGUMENT_ERROR\n"
            "failed status: 0 U_FILE_ACCESS_ERROR\n");
}

// Data blocks for the failure cases, aligned as registration requires.
alignas(16) unsigned char bad_magic[64];
// A well-formed package with no items: it registers, but no bundle opens.
alignas(16) const unsigned char empty_package[48] = {
    0x20, 0x00, 0xda, 0x27, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 'C',  'm',  'n',  'D',
    0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa,
};

// In the child: opens from `package` with `directory` as the data
// directory, then tries to print a message and a status text.
void open_and_print(const void* package, const char* directory) {
  // Set before the open, since the last attempt builds its path from this directory.
  u_setDataDirectory(directory);
  const UResourceBundle* bundle = open_catalog_from("prog", package);
  // With no bundle this returns -1 and adds nothing to standard error, which the callers' exact
  // comparison would reveal.
  int rc = print_message(stderr, "prog", "badBlockSize", {u"1"});
  std::printf("%d %d %s\n", bundle != nullptr && catalog_state().bundle == bundle, rc,
              utf8_of(error_text(U_MEMORY_ALLOCATION_ERROR)).c_str());
}

const char cannot_open_lines[] =
    "prog: warning: couldn't open bundle charshiftmsg: U_MISSING_RESOURCE_ERROR\n"
    "prog: setAppData was called, internal data charshiftmsg failed to load\n";

TEST(Catalog, UnregistrablePackageWarnsThenTriesTheDataDirectory) {
  // Filled before the fork, so the child inherits the altered copy; clearing byte 2 breaks the
  // header's magic number and leaves the rest intact.
  std::memcpy(bad_magic, empty_package, sizeof empty_package);
  bad_magic[2] = 0;
  ChildResult child = run_in_child("C.UTF-8", [] { open_and_print(bad_magic, ""); });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, std::string("prog: warning, problem installing our static resource bundle data charshiftmsg: "
                                   "U_INVALID_FORMAT_ERROR - trying anyways.\n") +
                           cannot_open_lines +
                           "prog: warning: still couldn't open bundle /charshiftmsg: U_MISSING_RESOURCE_ERROR\n"
                           "prog: warning: messages will not be displayed\n");
  EXPECT_EQ(child.out, "0 -1 U_MEMORY_ALLOCATION_ERROR\n");
}

TEST(Catalog, PackageWithoutBundlesWarnsWithTheWholeDataDirectoryPath) {
  // Static, so the lambda can use it without a capture.
  static std::string directory;
  // 13 + 5000 = 5013 bytes, which the warning must show uncut.
  directory = "/nonexistent/" + std::string(5000, 'd');
  ChildResult child = run_in_child("C.UTF-8", [] { open_and_print(empty_package, directory.c_str()); });
  EXPECT_EQ(child.status, 0);
  // No installation warning comes first here, because this package does register.
  EXPECT_EQ(child.err, std::string(cannot_open_lines) + "prog: warning: still couldn't open bundle " + directory +
                           "/charshiftmsg: U_MISSING_RESOURCE_ERROR\n"
                           "prog: warning: messages will not be displayed\n");
  EXPECT_EQ(child.out, "0 -1 U_MEMORY_ALLOCATION_ERROR\n");
}

}  // namespace

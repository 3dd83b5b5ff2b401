// SPDX-License-Identifier: MIT
// print_message: formatting, the raw-pattern fallback, chunked output, and
// what it does without a text to print.
#include <gtest/gtest.h>
#include <unicode/putil.h>
#include <unicode/udata.h>

#include <cstdio>
#include <string>
#include <vector>

#include "catalog.h"
#include "child_process.h"

namespace {

// Runs print_message in child processes, each under a chosen locale, and compares the exact bytes
// they leave on standard output and standard error. Where the return code matters, the child
// prints it on standard error for the parent to check: 0 goes with formatted text, -1 with a raw
// pattern or no text. A child of its own also keeps a test's changes to ICU's data setup away from
// the others. The chunk test adds a cookie stream whose callback logs the size and bytes of each
// write.
std::u16string repeated(const std::u16string& piece, size_t times) {
  std::u16string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(PrintMessage, FormatsPlaceholdersAndDoubledApostrophes) {
  ChildResult root = run_in_child("C.UTF-8", [] {
    int rc = print_message(stdout, "charshift", "cantOpenInputF", {u"in.txt", u"No such file or directory"});
    // Line and offset go in as strings, so no locale's number format can change them.
    int rc2 = print_message(stdout, "charshift", "cantCreateTranslitParseErr", {u"a > b", u"Parse error", u"1", u"12"});
    int rc3 = print_message(stdout, "charshift", "cantGetAliases", {u"UTF-8", u"A resource was missing"});
    std::fprintf(stderr, "%d %d %d\n", rc, rc2, rc3);
  });
  EXPECT_EQ(root.status, 0);
  EXPECT_EQ(root.out,
            "Couldn't open input file in.txt: No such file or directory.\n"
            "Couldn't create transliteration \"a > b\": Parse error, line 1, offset 12.\n"
            "Couldn't get aliases for encoding UTF-8: A resource was missing.\n");
  EXPECT_EQ(root.err, "0 0 0\n");

  ChildResult fr = run_in_child("fr_FR.UTF-8", [] {
    print_message(stdout, "charshift", "cantOpenInputF", {u"entr\u00e9e.txt", u"Aucun fichier"});
    print_message(stdout, "charshift", "cantGetTag", {u"Illegal argument"});
    // This key comes out in English under fr_FR while the three around it are French, so the
    // fallback to the root text works key by key.
    print_message(stdout, "charshift", "problemCvtToU", {u"3", u"\\xFF", u"Illegal character found"});
    print_message(stdout, "charshift", "cantGetAliases", {u"x", u"y"});
  });
  EXPECT_EQ(fr.status, 0);
  EXPECT_EQ(fr.out,
            "Ne peux ouvrir le fichier d'entr\xC3\xA9"
            "e entr\xC3\xA9"
            "e.txt : Aucun fichier.\n"
            "Ne peux obtenir le nom de l'\xC3\xA9tiquette standard : Illegal argument.\n"
            "Conversion to Unicode from codepage failed at input byte position 3. Bytes: \\xFF Error: Illegal "
            "character found\n"
            "Ne peux obtenir les alias de l'encodage x : y.\n");
  EXPECT_EQ(fr.err, "");
}

// "Bad block size: {0}.\n" formats to 18 units plus its argument.
TEST(PrintMessage, FormattedTextOf4096UnitsIsWrittenAndLongerFallsBackToThePattern) {
  ChildResult child = run_in_child("C.UTF-8", [] {
    // 4078 nines and the pattern's 18 units make exactly 4096, the longest text that is still
    // formatted; the next string is one unit longer and makes 4097.
    std::u16string fits(4096 - 18, u'9');
    std::u16string too_long(4097 - 18, u'9');
    int rc_fits = print_message(stdout, "charshift", "badBlockSize", {fits.c_str()});
    int rc_long = print_message(stdout, "charshift", "badBlockSize", {too_long.c_str()});
    std::fprintf(stderr, "%d %d\n", rc_fits, rc_long);
  });
  EXPECT_EQ(child.status, 0);
  // The second line is the untouched pattern, not a shortened text: a message over the limit loses
  // its argument entirely.
  EXPECT_EQ(child.out, "Bad block size: " + std::string(4096 - 18, '9') + ".\n" + "Bad block size: {0}.\n");
  EXPECT_EQ(child.err, "0 -1\n");
}

// One null argument spoils the whole message: even the valid "in.txt" is left out, and the pattern
// appears with both placeholders and its doubled apostrophe. The cast gives the null pointer a
// string type.
TEST(PrintMessage, NullArgumentWritesTheRawPattern) {
  ChildResult child = run_in_child("C.UTF-8", [] {
    int rc = print_message(stdout, "charshift", "cantOpenInputF", {u"in.txt", static_cast<const UChar*>(nullptr)});
    std::fprintf(stderr, "%d\n", rc);
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out, "Couldn''t open input file {0}: {1}.\n");
  EXPECT_EQ(child.err, "-1\n");
}

// Filled by record_write through the stream's cookie, with one entry in sizes for each write. It
// has to outlive the stream that points to it.
struct WriteLog {
  std::vector<size_t> sizes;
  std::string bytes;
};

// Write callback for fopencookie. It returns the full size because stdio takes a smaller count as
// a failed or partial write, which would disturb the sizes being measured.
ssize_t record_write(void* cookie, const char* data, size_t size) {
  auto* log = static_cast<WriteLog*>(cookie);
  log->sizes.push_back(size);
  log->bytes.append(data, size);
  return static_cast<ssize_t>(size);
}

// 18 units of pattern, "x", 140 two-byte characters, "x": 300 bytes, with
// the first chunk boundary falling inside a character.
TEST(PrintMessage, WritesInChunksOf128Bytes) {
  ChildResult child = run_in_child("C.UTF-8", [] {
    WriteLog log;
    cookie_io_functions_t functions{nullptr, record_write, nullptr, nullptr};
    FILE* stream = fopencookie(&log, "w", functions);
    // Without buffering, each write by print_message reaches the callback as it was made; a buffer
    // would merge the chunks and hide their sizes.
    setvbuf(stream, nullptr, _IONBF, 0);
    // The leading "x" makes the split happen: 17 bytes precede the first two-byte character, so
    // 111 bytes remain up to byte 128, an odd number. Without it, 112 would remain and the
    // boundary would fall between characters.
    std::u16string argument = u"x" + repeated(u"\u00e9", 140) + u"x";
    int rc = print_message(stream, "charshift", "badBlockSize", {argument.c_str()});
    // The stream is closed before the log is read, while log is still alive.
    std::fclose(stream);
    std::fprintf(stderr, "%d", rc);
    for (size_t size : log.sizes) std::fprintf(stderr, " %zu", size);
    std::fwrite(log.bytes.data(), 1, log.bytes.size(), stdout);
  });
  std::string e_acute_140;
  for (int i = 0; i < 140; ++i) e_acute_140 += "\xC3\xA9";
  EXPECT_EQ(child.status, 0);
  // 128 + 128 + 44 is the whole 300 bytes; the last chunk is written short, not padded.
  EXPECT_EQ(child.err, "0 128 128 44");
  EXPECT_EQ(child.out, "Bad block size: x" + e_acute_140 + "x.\n");
}

// A package registered under the catalogue's name before the catalogue
// opens keeps its place, so the catalogue finds no bundle.
alignas(16) const unsigned char empty_package[48] = {
    0x20, 0x00, 0xda, 0x27, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 'C',  'm',  'n',  'D',
    0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa,
};

// In the first child the catalogue opens but lacks the key, so -1 is the only sign of it: no text
// and no warning. In the second the catalogue itself cannot be opened, which is reported on
// standard error.
TEST(PrintMessage, WritesNothingForAnUnknownKeyOrWithoutCatalogue) {
  ChildResult child = run_in_child("C.UTF-8", [] {
    int rc_unknown = print_message(stdout, "charshift", "noSuchKey", {u"1"});
    std::fprintf(stderr, "%d\n", rc_unknown);
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(child.err, "-1\n");

  ChildResult closed = run_in_child("C.UTF-8", [] {
    u_setDataDirectory("");
    UErrorCode status = U_ZERO_ERROR;
    // This has to come before the first print_message of this child, which opens the catalogue.
    // ICU keeps a pointer to the data rather than a copy, so the package is a static array.
    udata_setAppData("charshiftmsg", empty_package, &status);
    // "prog" instead of "charshift" shows that the warnings carry the name passed in the call.
    int rc_closed = print_message(stdout, "prog", "badBlockSize", {u"1"});
    std::fprintf(stderr, "%d\n", rc_closed);
  });
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(closed.err,
            "prog: warning: couldn't open bundle charshiftmsg: U_MISSING_RESOURCE_ERROR\n"
            "prog: setAppData was called, internal data charshiftmsg failed to load\n"
            "prog: warning: still couldn't open bundle /charshiftmsg: U_MISSING_RESOURCE_ERROR\n"
            "prog: warning: messages will not be displayed\n"
            "-1\n");
}

// Arguments of every kind: a string, and a status that stands for the
// catalogue's words for it even when the catalogue opens in the same call.
TEST(PrintMessage, StringAndStatusArguments) {
  ChildResult child = run_in_child("C.UTF-8", [] {
    // The é checks that a UnicodeString argument is converted to the locale's encoding like the
    // rest of the text.
    const icu::UnicodeString name(u"x\u00e9.txt");
    print_message(stdout, "charshift", "cantOpenFromCodeset", {name, U_FILE_ACCESS_ERROR});
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(child.out,
            "Couldn't open converter for original encoding x\xC3\xA9.txt: Problem accessing that file/object.\n");
}

}  // namespace

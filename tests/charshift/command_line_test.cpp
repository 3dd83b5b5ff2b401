// SPDX-License-Identifier: MIT
// The command line of charshift end to end: options and their values, the
// endings of the scan with their statuses, the choice between listing and
// converting, the output and the order of the inputs.
#include <gtest/gtest.h>
#include <unicode/uversion.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace {

// Compared byte for byte with stderr for malformed command lines. The adjacent literals join into
// one string, so the breaks here are not in the expected text, which is one line ending in a
// single newline.
const std::string usage_root =
    "usage: charshift [ -h, -?, --help ] [ -V, --version ] [ -s, --silent ] [ -v, --verbose ] [ -l, --list | "
    "--list-code code | --default-code | -L, --list-transliterators ] [ --canon ] [ -x transliteration ] [ "
    "--to-callback callback | -c ] [ --from-callback callback | -i ] [ --callback callback ] [ --fallback | "
    "--no-fallback ] [ -b, --block-size size ] [ -f, --from-code code ] [ -t, --to-code code ] [ --add-signature ] "
    "[ --remove-signature ] [ -o, --output file ] [ file ... ]\n";

// Only the placeholders for the transliteration, the size and the file differ from the root text.
// Option names, and the words code and callback, stay as they are, so a change to the option list
// has to be made in both strings.
const std::string usage_fr =
    "usage: charshift [ -h, -?, --help ] [ -V, --version ] [ -s, --silent ] [ -v, --verbose ] [ -l, --list | "
    "--list-code code | --default-code | -L, --list-transliterators ] [ --canon ] [ -x translit\xc3\xa9ration ] [ "
    "--to-callback callback | -c ] [ --from-callback callback | -i ] [ --callback callback ] [ --fallback | "
    "--no-fallback ] [ -b, --block-size taille ] [ -f, --from-code code ] [ -t, --to-code code ] [ "
    "--add-signature ] [ --remove-signature ] [ -o, --output fichier ] [ fichier ... ]\n";

// Every case runs in a fresh directory holding these two inputs.
const char* const a_txt = "\xef\xac\x81ne\n";  // "ﬁne": NFKD gives "fine"
const char* const c_txt = "\xe2\x91\xa1\n";    // circled digit two: NFKD gives "2"
// Marks in file_bytes that the file must be absent. It has to differ from the empty string, which
// asks for a file that exists and holds nothing, as in OutputCreatedBeforeMissingInput.
const std::string no_file = "(none)";

// The name appears as it was typed, and the reason is the system's own wording in the C locale, so
// the cases that use this run under C.UTF-8.
const std::string missing_input = "Couldn't open input file missing.txt: No such file or directory.\n";

// One run of the program and all that is checked after it. The members are filled by position in
// cli(), so their order here and there must agree.
struct CliCase {
  const char* name;
  std::vector<std::string> args;
  std::string in;
  int status;
  std::string out;
  std::string err;
  // Passed to the program as LC_ALL, which overrides the other locale variables, so the language
  // of the messages doesn't depend on the machine's settings.
  const char* lc_all;
  // A file the run must leave behind with these bytes, or must not leave at
  // all (no_file).
  const char* file;
  // Read only when file is not null.
  std::string file_bytes;
};

// The defaults describe the common case: nothing on stderr, the root language and no file to
// check. They can only be left out from the end, which is why a case that names a file also spells
// out its stderr text and C.UTF-8.
CliCase cli(const char* name, std::vector<std::string> args, std::string in, int status, std::string out,
            std::string err = "", const char* lc_all = "C.UTF-8", const char* file = nullptr,
            std::string file_bytes = "") {
  return CliCase{name, std::move(args),      std::move(in), status, std::move(out), std::move(err), lc_all,
                 file, std::move(file_bytes)};
}

// The ICU number is asked of the library this test runs with, so the expected line follows an ICU
// upgrade, provided the program uses the same ICU. The program's own version is fixed in the
// literal and must be changed with it.
std::string version_line() {
  UVersionInfo version;
  u_getVersion(version);
  // u_versionToString is given no size, so the buffer must have the maximum length that ICU
  // declares.
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  return std::string("charshift v2.1  ICU ") + text + "\n";
}

// Built at start-up from the strings above. Within one source file such objects are initialised in
// order of definition, so usage_root, usage_fr, missing_input and no_file must stay above this
// table. Some literals are split, as in "\xff" "b", because a hex escape takes in every hex digit
// after it and would swallow the b. Where an input fails midway, stdout holds what came before:
// a.txt, missing.txt, c.txt gives "fine\n" and no "2".
const std::vector<CliCase> cases = {
    // Conversion with the defaults and the options that reach the engine.
    cli("NoArgumentsNormalisesStdin", {}, "\xef\xac\x83 \xef\xbc\xa1\xef\xbc\xa2 \xe2\x91\xa0\n", 0, "ffi AB 1\n"),
    cli("DashOperandReadsStdin", {"-"}, "\xef\xac\x81", 0, "fi"),
    cli("EmptyTransliterationKeepsText", {"-x", ""}, "\xef\xac\x81", 0, "\xef\xac\x81"),
    cli("CanonAloneConverts", {"--canon"}, "\xef\xac\x81", 0, "fi"),
    cli("DashEncodingsAreTheDefault", {"-f", "-", "-t", "-", "-x", ""}, "\xc3\xa9", 0, "\xc3\xa9"),
    cli("OutputDashIsStdout", {"-o", "-", "a.txt"}, "", 0, "fine\n"),
    cli("OptionsAfterOperands", {"a.txt", "-x", "", "c.txt"}, "", 0, "\xef\xac\x81ne\n\xe2\x91\xa1\n"),
    cli("FromCodeTakesDashTAsValue", {"-f", "-t", "a.txt"}, "", 1, "",
        "Couldn't open converter for original encoding -t: Problem accessing that file/object.\n"),
    cli("BlockSizeDigitsThenLetters", {"-b", "12abc"}, "\xef\xac\x81\xef\xac\x81\xe2\x91\xa0\xe2\x91\xa1\n", 0,
        "fifi12\n"),
    cli("VerboseNamesEachInput", {"-v", "a.txt", "-"}, "\xe2\x91\xa2", 0, "fine\n3", "a.txt:\n-:\n"),
    cli("SilentAfterVerbose", {"-v", "-s", "a.txt"}, "", 0, "fine\n"),
    cli("AddThenRemoveSignatureRemoves", {"--add-signature", "--remove-signature", "-x", ""},
        "\xef\xbb\xbf"
        "a",
        0, "a"),
    cli("RemoveThenAddSignatureAdds", {"--remove-signature", "--add-signature", "-x", ""}, "a", 0,
        "\xef\xbb\xbf"
        "a"),

    // Error actions.
    cli("CallbackNameInCapitals", {"--callback", "SKIP", "-x", ""},
        "a\xff"
        "b",
        0, "ab"),
    cli("EscapeJavaOnDestination", {"-t", "US-ASCII", "-x", "", "--to-callback", "Escape-Java"},
        "a\xc3\xa9"
        "b",
        0, "a\\u00E9b"),
    cli("SkipAfterEscapeSkips", {"-t", "US-ASCII", "-x", "", "--to-callback", "escape-java", "-c"},
        "a\xc3\xa9"
        "b",
        0, "ab"),
    cli("IgnoreAfterEscapeSkips", {"-f", "US-ASCII", "-x", "", "--from-callback", "escape-c", "-i"},
        "a\xff"
        "b",
        0, "ab"),
    cli("UnknownCallbackBeforeAnyInput", {"a.txt", "missing.txt", "--callback", "Nope", "--bogus"}, "", 4, "",
        "Unknown callback: Nope.\n"),
    cli("CallbackNameWithBlank", {"--from-callback", "skip "}, "a", 4, "", "Unknown callback: skip .\n"),

    // Block sizes below 1 are refused as typed.
    cli("BlockSizeZero", {"-b", "0", "a.txt"}, "", 3, "", "Bad block size: 0.\n"),
    cli("BlockSizeNegative", {"--block-size", "-5"}, "a", 3, "", "Bad block size: -5.\n"),
    cli("BlockSizeWithoutDigits", {"-b", "x"}, "a", 3, "", "Bad block size: x.\n"),
    cli("BlockSizeFrench", {"-b", "0"}, "a", 3, "", "Taille de bloc incorrecte : 0.\n", "fr_FR.UTF-8"),

    // Malformed command lines: the usage line alone, status 1.
    cli("DoubleDash", {"--"}, "a", 1, "", usage_root),
    cli("UnknownOptionAfterOperand", {"a.txt", "--bogus"}, "", 1, "", usage_root),
    cli("NoAbbreviations", {"--verb"}, "a", 1, "", usage_root),
    cli("NoJoinedValue", {"-fUTF-8"}, "a", 1, "", usage_root),
    cli("FromCodeLast", {"a.txt", "-f"}, "", 1, "", usage_root),
    cli("TransliterationLast", {"-x"}, "a", 1, "", usage_root),
    cli("BlockSizeLast", {"-b"}, "a", 1, "", usage_root),
    cli("CallbackLast", {"--callback"}, "a", 1, "", usage_root),
    cli("SecondOutput", {"-o", "out.txt", "--output", "x.txt", "a.txt"}, "", 1, "", usage_root, "C.UTF-8", "out.txt",
        no_file),
    cli("SecondOutputAfterDash", {"-o", "-", "-o", "x.txt", "a.txt"}, "", 1, "", usage_root, "C.UTF-8", "x.txt",
        no_file),
    cli("UsageFrench", {"--bogus"}, "a", 1, "", usage_fr, "fr_FR.UTF-8"),

    // Version: at once, whatever follows; refused after a bad option.
    cli("Version", {"-V"}, "", 0, version_line()),
    cli("VersionBeforeUnknownOption", {"--version", "--bogus"}, "", 0, version_line()),
    cli("UnknownOptionBeforeVersion", {"--bogus", "-V"}, "", 1, "", usage_root),

    // Output and inputs.
    cli("OutputNotCreatableWithMissingInput", {"-o", "nodir/out.txt", "missing.txt"}, "", 1, "",
        "Couldn't create output file nodir/out.txt: No such file or directory.\n"),
    cli("OutputCreatedBeforeMissingInput", {"-o", "out.txt", "missing.txt"}, "", 1, "", missing_input, "C.UTF-8",
        "out.txt", ""),
    cli("SecondOfThreeInputsMissing", {"a.txt", "missing.txt", "c.txt"}, "", 1, "fine\n", missing_input),
    cli("SecondOfThreeInputsMissingIntoFile", {"-o", "out.txt", "a.txt", "missing.txt", "c.txt"}, "", 1, "",
        missing_input, "C.UTF-8", "out.txt", "fine\n"),
    cli("OutputFileTruncated", {"a.txt", "--output", "c.txt"}, "", 0, "", "", "C.UTF-8", "c.txt", "fine\n"),

    // Listing options and how they meet.
    cli("ListCode", {"--list-code", "utf-8"}, "", 0, "UTF-8\n"),
    cli("ListCodeUnknown", {"--list-code", "nonesuch"}, "", 2, "", "Couldn't find encoding: nonesuch.\n"),
    cli("ListCodeUnknownBeforeHelp", {"--list-code", "nonesuch", "-h"}, "", 2, "",
        "Couldn't find encoding: nonesuch.\n"),
    cli("ListCodeEmpty", {"--list-code", ""}, "", 2, "", "Couldn't find encoding: .\n"),
    cli("ListCodeLast", {"--list-code"}, "", 1, "", usage_root),
    cli("ListCodeLastWins", {"--list-code", "utf-8", "--list-code", "latin1"}, "", 0, "ISO-8859-1\n"),
    cli("DefaultCode", {"--default-code"}, "", 0, "UTF-8\n"),
    cli("ListCodeBeforeList", {"--list-code", "utf8", "-l"}, "", 0, "UTF-8\n"),
    cli("ListAfterListCode", {"-l", "--list-code", "utf8"}, "", 0, "UTF-8\n"),
    cli("DefaultCodeAfterList", {"--list", "--default-code"}, "", 0, "UTF-8\n"),
    cli("ListingIgnoresOperandsAndOutput", {"--list-code", "utf8", "-o", "out.txt", "missing.txt"}, "", 0, "UTF-8\n",
        "", "C.UTF-8", "out.txt", no_file),
    cli("ListCodeThenTransliterators", {"--list-code", "UTF-8", "-L"}, "", 0, "UTF-8\n"),
    cli("DefaultCodeThenTransliterators", {"--default-code", "--list-transliterators"}, "", 0, "UTF-8\n"),
    cli("TransliteratorsThenListCode", {"-L", "--list-code", "UTF-8"}, "", 1, "", usage_root),
    cli("TransliteratorsThenListCodeLast", {"-L", "--list-code"}, "", 1, "", usage_root),
    cli("TransliteratorsThenDefaultCode", {"-L", "--default-code"}, "", 1, "", usage_root),
    cli("TransliteratorsThenList", {"--list-transliterators", "-l"}, "", 1, "", usage_root),
    cli("ListThenTransliterators", {"--list", "-L"}, "", 1, "", usage_root),
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of CliCase.
// Without it a failing case would be shown as a dump of the object's raw bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CharshiftCommandLine : public testing::TestWithParam<CliCase> {};

// Both inputs are written for every case, even one that names neither, so a case can overwrite
// c.txt without touching what the next one reads.
TEST_P(CharshiftCommandLine, StatusAndStreams) {
  const CliCase& c = GetParam();
  ScratchDir dir;
  write_file(dir.file("a.txt"), a_txt);
  write_file(dir.file("c.txt"), c_txt);
  // The cases use relative names such as a.txt and nodir/out.txt, so the run needs the scratch
  // directory as its working directory.
  ProgramResult r = run_program(CHARSHIFT_PATH, c.args, c.in, {std::string("LC_ALL=") + c.lc_all}, dir.path);
  // Checked apart from the status, so that a crash shows up as a crash and not just as a wrong
  // number.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, c.status);
  // The dump shows differences that don't show in print, such as a signature at the start or a
  // stray byte.
  EXPECT_EQ(r.out, c.out) << hex_dump(r.out);
  EXPECT_EQ(r.err, c.err) << hex_dump(r.err);
  // With no file named, whatever the run leaves in the directory goes unchecked.
  if (c.file != nullptr) {
    const std::string path = dir.file(c.file);
    if (c.file_bytes == no_file) {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.file;
    } else {
      // An assertion rather than an expectation, so the bytes are not read from a file that isn't
      // there.
      ASSERT_TRUE(std::filesystem::exists(path)) << c.file;
      EXPECT_EQ(read_file(path), c.file_bytes) << c.file;
    }
  }
}

// The name becomes the last part of the test's full name, so GoogleTest needs it to be unique and
// made of letters, digits and underscores only.
std::string case_name(const testing::TestParamInfo<CliCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, CharshiftCommandLine, testing::ValuesIn(cases), case_name);

// Bytes that never reach the device are a failed run, told once.
TEST(CharshiftFullDevice, LostOutputIsReported) {
  const std::string no_space = "The converted text couldn't be written: No space left on device.\n";
  // With stdout_full set, the shell points stdout at /dev/full; otherwise the arguments make the
  // program open that device itself through -o. On Linux each write to it fails for want of space.
  struct Case {
    std::vector<std::string> args;
    bool stdout_full;
  };
  // Conversions, listings and the version all have to end in the same message and status. In the
  // last -o case a second input follows the one that fails, and the message must still come once.
  const Case full_cases[] = {
      {{"-x", "", "a.txt"}, true},
      {{"a.txt", "c.txt"}, true},
      {{"-o", "/dev/full", "a.txt"}, false},
      {{"big.txt"}, true},  // fails inside the conversion, not at the final flush
      {{"-o", "/dev/full", "big.txt", "a.txt"}, false},
      {{"-l"}, true},
      {{"--canon", "--list-code", "utf-8"}, true},
      {{"--list-code", "utf-8"}, true},
      {{"-L"}, true},
      {{"-V"}, true},
  };
  ScratchDir dir;
  write_file(dir.file("a.txt"), a_txt);
  write_file(dir.file("c.txt"), c_txt);
  write_file(dir.file("big.txt"), std::string(200000, 'x'));
  for (const Case& c : full_cases) {
    // The first word after the script becomes $0, here the program's path, and the rest become
    // "$@". The quotes keep the empty value of -x as an argument of its own. With exec the program
    // replaces the shell, so the status read back is the program's.
    std::vector<std::string> args = {"-c", c.stdout_full ? "exec \"$0\" \"$@\" >/dev/full" : "exec \"$0\" \"$@\"",
                                     CHARSHIFT_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult r = run_program("/bin/sh", args, "", {"LC_ALL=C.UTF-8"}, dir.path);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, no_space) << c.args[0];
  }
}

// A help screen that cannot be written is a failed run too, in either
// language. The system's reason may come in the user's language where its
// messages are installed, so only the catalogue's part is pinned in French.
TEST(CharshiftFullDevice, LostHelpScreenIsReported) {
  // The c of the last accented word is written \x63, since a plain c after \xA9 would be read as
  // one more digit of that escape.
  const std::regex french("Le texte converti ne peut pas \xC3\xAAtre \xC3\xA9\x63rit : [^\n]+\\.\n");
  for (const char* option : {"-h", "--help", "-?"}) {
    for (const char* lc_all : {"C.UTF-8", "fr_FR.UTF-8"}) {
      SCOPED_TRACE(std::string(option) + " " + lc_all);
      // The quoted "$@" also keeps the shell from expanding -? as a file name pattern.
      ProgramResult r = run_program("/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", CHARSHIFT_PATH, option}, "",
                                    {std::string("LC_ALL=") + lc_all});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      if (std::string(lc_all) == "C.UTF-8") {
        EXPECT_EQ(r.err, "The converted text couldn't be written: No space left on device.\n");
      } else {
        // regex_match has to cover the whole of stderr, and the reason may not contain a newline,
        // so a second line of any kind fails the test.
        EXPECT_TRUE(std::regex_match(r.err, french)) << r.err;
      }
    }
  }
}

// A block size whose buffers cannot be had is refused like one below 1.
TEST(CharshiftBlockSize, BuffersThatCannotBeAllocated) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer needs the address space that a limit would take away.
  const std::string limit;
  // The first setting makes the sanitizer return null for a refused request instead of ending the
  // program; the second makes it refuse any request above 64 MiB.
  const std::vector<std::string> env = {"LC_ALL=C.UTF-8",
                                        "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=64"};
#else
  // The limit is in KiB, so this is 256 MiB, far below the 1000000000 asked for. It is set in the
  // shell just before exec, so it binds the program and not the test process.
  const std::string limit = "ulimit -v 262144; ";
  const std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
#endif
  // The number fits in a signed 32-bit integer, so it is a well-formed size, and what has to be
  // refused is the memory for it.
  ProgramResult r =
      run_program("/bin/sh", {"-c", limit + "exec \"$0\" \"$@\"", CHARSHIFT_PATH, "-b", "1000000000"}, "text", env);
  std::string err = r.err;
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer tells of each refused allocation; only those lines go.
  std::regex refused("==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n");
  // Every matching line is removed and nothing else, so any other sanitizer report stays in err
  // and fails the comparison below.
  err = std::regex_replace(err, refused, "");
#endif
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(err, "Bad block size: 1000000000.\n");
}

TEST(CharshiftHelp, RootAndFrench) {
  struct Case {
    const char* option;
    const char* lc_all;
    const char* golden;
  };
  // German is expected to give the root text, and French its own.
  const Case help_cases[] = {
      {"-h", "C.UTF-8", "help-root.txt"},
      {"-?", "de_DE.UTF-8", "help-root.txt"},
      {"--help", "fr_FR.UTF-8", "help-fr.txt"},
  };
  for (const Case& c : help_cases) {
    // Help must win over the operand before it and the unknown option after it: the status is 0
    // and stderr stays empty, though --bogus alone would give the usage line and status 1.
    ProgramResult r =
        run_program(CHARSHIFT_PATH, {"a.txt", c.option, "--bogus"}, "", {std::string("LC_ALL=") + c.lc_all});
    EXPECT_EQ(r.status, 0) << c.option;
    EXPECT_EQ(r.err, "") << c.option;
    expect_golden(c.golden, r.out);
  }
}

// Arguments no command line should have: the program ends with a status and
// without a sanitizer report.
TEST(CharshiftCommandLine, OddBytesInQuotedValues) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The lone byte FF is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD, while the
  // well-formed é is repeated unchanged. The names of 4000 and 5000 letters lie on either side of
  // the message buffer's limit. In the stored pattern the apostrophe is doubled, as ICU message
  // patterns need, and {0} stands where the name would go.
  const Case odd_cases[] = {
      {{"--callback", "\xff"}, 4, "Unknown callback: \xef\xbf\xbd.\n"},
      {{"-b", "\xc3\xa9"}, 3, "Bad block size: \xc3\xa9.\n"},
      {{"--list-code", std::string(4000, 'x')}, 2, "Couldn't find encoding: " + std::string(4000, 'x') + ".\n"},
      // Past the message buffer the pattern is printed as stored.
      {{"--list-code", std::string(5000, 'x')}, 2, "Couldn''t find encoding: {0}.\n"},
      {{std::string("-") + std::string(5000, 'x')}, 1, usage_root},
  };
  for (const Case& c : odd_cases) {
    ProgramResult r = run_program(CHARSHIFT_PATH, c.args, "");
    EXPECT_EQ(r.status, c.status) << hex_dump(c.args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err) << hex_dump(r.err);
  }
}

}  // namespace

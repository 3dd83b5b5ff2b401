// SPDX-License-Identifier: MIT
// What messages quote, under the locales a user may have: file and encoding
// names as typed, and the system's text for a failure in the user's language
// where that locale is installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

const std::string e_acute = "\xc3\xa9";
const std::string no_such_file = "No such file or directory";

struct NameCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// Every run also has an input a.txt, so that only the named thing fails.
const std::vector<NameCase> name_cases = {
    {"MissingInput",
     {"donn" + e_acute + "es.txt"},
     "Couldn't open input file donn" + e_acute + "es.txt: " + no_such_file + ".\n"},
    {"UncreatableOutput",
     {"-o", "nodir/" + e_acute + ".txt", "a.txt"},
     "Couldn't create output file nodir/" + e_acute + ".txt: " + no_such_file + ".\n"},
    {"UnknownOriginalEncoding",
     {"-f", e_acute + "crit", "a.txt"},
     "Couldn't open converter for original encoding " + e_acute + "crit: Problem accessing that file/object.\n"},
    {"UnknownDestinationEncoding",
     {"-t", e_acute + "crit", "a.txt"},
     "Couldn't open converteur for destination encoding " + e_acute + "crit: Problem accessing that file/object.\n"},
    // Not UTF-8: the byte cannot be decoded and shows as U+FFFD.
    {"NameThatIsNotUtf8", {"caf\xe9.txt"}, "Couldn't open input file caf\xef\xbf\xbd.txt: " + no_such_file + ".\n"},
};

class NonAsciiNames : public testing::TestWithParam<NameCase> {};

// The expected bytes are those of a UTF-8 default encoding, which ICU picks
// on Linux even for the C locale; where it picks another, the message must
// still be whole.
TEST_P(NonAsciiNames, AreQuotedAsTyped) {
  const NameCase& c = GetParam();
  for (const char* lc_all : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(lc_all);
    ScratchDir dir;
    write_file(dir.file("a.txt"), "a\n");
    const std::vector<std::string> env = {std::string("LC_ALL=") + lc_all};
    const ProgramResult r = run_program(CHARSHIFT_PATH, c.args, "", env, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (run_program(CHARSHIFT_PATH, {"--default-code"}, "", env).out == "UTF-8\n") {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_EQ(r.err.substr(0, 8), "Couldn't");
      EXPECT_EQ(r.err.back(), '\n');
    }
  }
}

std::string name_case_name(const testing::TestParamInfo<NameCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, NonAsciiNames, testing::ValuesIn(name_cases), name_case_name);

// A French locale made for the test in a scratch LOCPATH, and the C
// library's French text for ENOENT in it, taken from Python's os.strerror.
class FrenchLocale : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    locales = new ScratchDir;
    if (access("/usr/share/i18n/locales/fr_FR", R_OK) != 0) {
      skip_reason = "no locale source /usr/share/i18n/locales/fr_FR (Debian package locales)";
      return;
    }
    const ProgramResult made = run_program(
        "/bin/sh",
        {"-c", "command -v localedef >/dev/null || exit 127; localedef -i fr_FR -f UTF-8 \"$1\"", "sh",
         locales->file("fr_FR.UTF-8")},
        "", {"LC_ALL=C.UTF-8", std::string("PATH=") + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "")});
    if (made.status == 127) {
      skip_reason = "localedef is not installed (Debian package libc-bin)";
      return;
    }
    if (made.status != 0 && made.status != 1) {  // 1: warnings only, the locale is made
      skip_reason = "localedef failed: " + made.err;
      return;
    }
    const ProgramResult text = run_program(PYTHON3,
                                           {"-c",
                                            "import errno, locale, os, sys; locale.setlocale(locale.LC_ALL, ''); "
                                            "sys.stdout.write(os.strerror(errno.ENOENT))"},
                                           "", french_env());
    if (text.status != 0) {
      skip_reason = "Python cannot select the French locale: " + text.err;
      return;
    }
    if (text.out == no_such_file) {
      skip_reason = "the C library has no French texts (Debian package libc-l10n)";
      return;
    }
    french_no_such_file = text.out;
  }
  static void TearDownTestSuite() {
    delete locales;
    locales = nullptr;
  }
  void SetUp() override {
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
  }

  static std::vector<std::string> french_env(const std::string& lc_all = "LC_ALL=fr_FR.UTF-8") {
    return {lc_all, "LOCPATH=" + locales->path};
  }

  static ScratchDir* locales;
  static std::string skip_reason;
  static std::string french_no_such_file;
};

ScratchDir* FrenchLocale::locales = nullptr;
std::string FrenchLocale::skip_reason;
std::string FrenchLocale::french_no_such_file;

TEST_F(FrenchLocale, SystemTextInsideTheFrenchMessage) {
  ScratchDir dir;
  write_file(dir.file("a.txt"), "a\n");
  ProgramResult r = run_program(CHARSHIFT_PATH, {"donn" + e_acute + "es.txt"}, "", french_env(), dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Ne peux ouvrir le fichier d'entr" + e_acute + "e donn" + e_acute +
                       "es.txt : " + french_no_such_file + ".\n");
  r = run_program(CHARSHIFT_PATH, {"-o", "nodir/" + e_acute + ".txt", "a.txt"}, "", french_env(), dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Ne peux cr" + e_acute + "er le fichier de sortie nodir/" + e_acute +
                       ".txt : " + french_no_such_file + ".\n");
}

TEST_F(FrenchLocale, EnglishSystemTextWhereTheLocaleIsNotInstalled) {
  ScratchDir empty;
  const ProgramResult r =
      run_program(CHARSHIFT_PATH, {"missing.txt"}, "", {"LC_ALL=fr_FR.UTF-8", "LOCPATH=" + empty.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Ne peux ouvrir le fichier d'entr" + e_acute + "e missing.txt : " + no_such_file + ".\n");
}

// Selecting the locale for the system's texts changes nothing else: not the
// default encoding, not the text, and not the language of the catalogue,
// which ICU takes from the first variable set, even when it is set empty
// (the C library skips an empty one).
TEST_F(FrenchLocale, NothingElseChanges) {
  const std::string text =
      "\xef\xac\x81"
      "ne caf" +
      e_acute + " \xe2\x91\xa1\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--default-code"}, {}, {"-x", "Any-Upper"}, {"-f", "-", "-t", "-", "-x", ""}}) {
    const ProgramResult plain = run_program(CHARSHIFT_PATH, args, text, {"LC_ALL=C.UTF-8"});
    const ProgramResult french = run_program(CHARSHIFT_PATH, args, text, french_env());
    EXPECT_EQ(french.status, plain.status);
    EXPECT_EQ(french.out, plain.out);
    EXPECT_EQ(french.err, plain.err);
  }
  const std::vector<std::string> empty_first = {"LC_ALL=", "LANG=fr_FR.UTF-8", "LOCPATH=" + locales->path};
  const ProgramResult r = run_program(CHARSHIFT_PATH, {"missing.txt"}, "", empty_first);
  EXPECT_EQ(r.err, "Couldn't open input file missing.txt: " + french_no_such_file + ".\n");
}

}  // namespace

// SPDX-License-Identifier: MIT
// The bash completion of charshift, driven the way bash's programmable
// completion drives it: COMP_WORDS split as bash splits them (at blanks, and
// at ':' and '=' into words of their own), COMP_CWORD, COMP_LINE, COMP_POINT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

const std::string script = std::string(TEST_SOURCE_DIR) + "/../completion/charshift.bash";

// Sources the script, completes the last word of `words` with the cursor at
// the end of `line`, and prints the sorted replies, one per line (readline
// sorts them too, and file names come in directory order).
const char* const driver = R"(
source "$1" || exit 1
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_charshift
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
)";

struct CompletionCase {
  std::string line;
  std::vector<std::string> words;
  std::string replies;
};

ProgramResult complete(const CompletionCase& c, const std::string& path, const std::string& cwd = "") {
  std::vector<std::string> args = {"-c", driver, "bash", script, c.line};
  args.insert(args.end(), c.words.begin(), c.words.end());
  return run_program("bash", args, "", {"LC_ALL=C.UTF-8", "PATH=" + path}, cwd);
}

TEST(CharshiftCompletion, RegistersItselfForCharshift) {
  ProgramResult r =
      run_program("bash", {"-c", "source \"$1\" && complete -p charshift", "bash", script}, "", {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "complete -F _charshift charshift\n");
  EXPECT_EQ(r.err, "");
}

TEST(CharshiftCompletion, CompletesOptionsActionsAndFiles) {
  ScratchDir dir;
  write_file(dir.file("input.txt"), "");
  write_file(dir.file("out.dat"), "");
  ASSERT_EQ(run_program("/bin/mkdir", {dir.file("inner")}).status, 0);

  const CompletionCase cases[] = {
      {"charshift --list", {"charshift", "--list"}, "--list\n--list-code\n--list-transliterators\n"},
      {"charshift -V -",
       {"charshift", "-V", "-"},
       "--add-signature\n--block-size\n--callback\n--canon\n"
       "--default-code\n--fallback\n--from-callback\n--from-code\n"
       "--help\n--list\n--list-code\n--list-transliterators\n"
       "--no-fallback\n--output\n--remove-signature\n--silent\n"
       "--to-callback\n--to-code\n--verbose\n--version\n"
       "-?\n-L\n-V\n-b\n-c\n-f\n-h\n-i\n-l\n-o\n-s\n-t\n-v\n-x\n"},
      {"charshift --from-callback escape-x",
       {"charshift", "--from-callback", "escape-x"},
       "escape-xml\nescape-xml-dec\nescape-xml-hex\n"},
      {"charshift --callback s", {"charshift", "--callback", "s"}, "skip\nstop\nsubstitute\n"},
      // A block size is a number: nothing to offer.
      {"charshift -b ", {"charshift", "-b", ""}, ""},
      {"charshift -c in", {"charshift", "-c", "in"}, "inner\ninput.txt\n"},
      {"charshift -o ", {"charshift", "-o", ""}, "inner\ninput.txt\nout.dat\n"},
      {"charshift --output o", {"charshift", "--output", "o"}, "out.dat\n"},
  };
  for (const CompletionCase& c : cases) {
    ProgramResult r = complete(c, "/usr/bin:/bin", dir.path);
    EXPECT_EQ(r.status, 0) << c.line;
    EXPECT_EQ(r.out, c.replies) << c.line;
    EXPECT_EQ(r.err, "") << c.line;
  }
}

#ifdef CHARSHIFT_PATH

// Encodings and transliterator ids come from the charshift found on PATH, or
// from the one named by the command word itself.
TEST(CharshiftCompletion, CompletesEncodingsAndTransliteratorsFromTheProgram) {
  const std::string program = CHARSHIFT_PATH;
  const std::string program_dir = program.substr(0, program.rfind('/'));
  const CompletionCase cases[] = {
      {"charshift -f UTF-16B", {"charshift", "-f", "UTF-16B"}, "UTF-16BE\nUTF-16BE,version=1\n"},
      // Readline replaces only what follows the ':' or '=' that bash split at.
      {"charshift --to-code ISO_8859-1:19", {"charshift", "--to-code", "ISO_8859-1", ":", "19"}, "1987\n"},
      {"charshift -t UTF-16BE,version=", {"charshift", "-t", "UTF-16BE,version", "="}, "1\n"},
      {"charshift --list-code windows-125",
       {"charshift", "--list-code", "windows-125"},
       "windows-1250\nwindows-1251\nwindows-1252\nwindows-1253\nwindows-1254\nwindows-1255\n"
       "windows-1256\nwindows-1257\nwindows-1258\n"},
      {"charshift --from-code x-nothing-like-it", {"charshift", "--from-code", "x-nothing-like-it"}, ""},
      {"charshift -x Latin-A", {"charshift", "-x", "Latin-A"}, "Latin-ASCII\nLatin-Arabic\nLatin-Armenian\n"},
  };
  for (const CompletionCase& c : cases) {
    ProgramResult r = complete(c, program_dir + ":/usr/bin:/bin");
    EXPECT_EQ(r.status, 0) << c.line;
    EXPECT_EQ(r.out, c.replies) << c.line;
    EXPECT_EQ(r.err, "") << c.line;
  }

  CompletionCase by_path = {
      program + " -x Latin-A", {program, "-x", "Latin-A"}, "Latin-ASCII\nLatin-Arabic\nLatin-Armenian\n"};
  ProgramResult r = complete(by_path, "/usr/bin:/bin");
  EXPECT_EQ(r.out, by_path.replies);
  EXPECT_EQ(r.err, "");
}

#endif  // CHARSHIFT_PATH

}  // namespace

// SPDX-License-Identifier: MIT
// The bash completion of charshift, driven the way bash's programmable
// completion drives it: COMP_WORDS split as bash splits them (at blanks, and
// at ':' and '=' into words of their own), COMP_CWORD, COMP_LINE, COMP_POINT.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/utrans.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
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
       "--default-code\n--fallback\n--files0-from\n--from-callback\n--from-code\n"
       "--help\n--in-place\n--list\n--list-code\n--list-transliterators\n"
       "--no-fallback\n--output\n--output-dir\n--remove-signature\n--silent\n"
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
      {"charshift --output-dir ", {"charshift", "--output-dir", ""}, "inner\n"},
      {"charshift --files0-from o", {"charshift", "--files0-from", "o"}, "out.dat\n"},
  };
  for (const CompletionCase& c : cases) {
    ProgramResult r = complete(c, "/usr/bin:/bin", dir.path);
    EXPECT_EQ(r.status, 0) << c.line;
    EXPECT_EQ(r.out, c.replies) << c.line;
    EXPECT_EQ(r.err, "") << c.line;
  }
}

// Every encoding name and alias, or every transliterator id, of the ICU in
// use: what the completion must offer is computed here rather than copied
// from one ICU version.
std::vector<std::string> encoding_names() {
  std::vector<std::string> names;
  for (int32_t c = 0; c < ucnv_countAvailable(); ++c) {
    const char* name = ucnv_getAvailableName(c);
    UErrorCode status = U_ZERO_ERROR;
    const uint16_t count = ucnv_countAliases(name, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << name;
    names.push_back(name);
    for (uint16_t a = 0; a < count && U_SUCCESS(status); ++a) names.push_back(ucnv_getAlias(name, a, &status));
  }
  return names;
}

std::vector<std::string> transliterator_ids() {
  std::vector<std::string> ids;
  UErrorCode status = U_ZERO_ERROR;
  UEnumeration* all = utrans_openIDs(&status);
  EXPECT_TRUE(U_SUCCESS(status));
  int32_t length = 0;
  for (const char* id; U_SUCCESS(status) && (id = uenum_next(all, &length, &status)) != nullptr;) ids.push_back(id);
  uenum_close(all);
  return ids;
}

// The replies for `word`: the names that begin with it, once each, in byte
// order, without what precedes its last ':' or '=' (readline replaces only
// what follows).
std::string replies_for(const std::vector<std::string>& names, const std::string& word) {
  std::set<std::string> replies;
  const size_t cut = word.find_last_of(":=");
  for (const std::string& name : names) {
    if (name.compare(0, word.size(), word) == 0) replies.insert(cut == std::string::npos ? name : name.substr(cut + 1));
  }
  std::string lines;
  for (const std::string& reply : replies) lines += reply + "\n";
  return lines;
}

// Encodings and transliterator ids come from the charshift found on PATH, or
// from the one named by the command word itself.
TEST(CharshiftCompletion, CompletesEncodingsAndTransliteratorsFromTheProgram) {
  const std::string program = CHARSHIFT_PATH;
  const std::string program_dir = program.substr(0, program.rfind('/'));
  const std::vector<std::string> encodings = encoding_names();
  const std::vector<std::string> transliterators = transliterator_ids();
  // -f also takes "auto", the encoding detected; -t does not.
  std::vector<std::string> original_encodings = encodings;
  original_encodings.push_back("auto");
  struct NameCase {
    CompletionCase completion;
    const std::vector<std::string>& names;
    std::string word;  // the word being completed, whole
  };
  const NameCase cases[] = {
      {{"charshift -f UTF-16B", {"charshift", "-f", "UTF-16B"}, ""}, encodings, "UTF-16B"},
      // Readline replaces only what follows the ':' or '=' that bash split at.
      {{"charshift --to-code ISO_8859-1:19", {"charshift", "--to-code", "ISO_8859-1", ":", "19"}, ""},
       encodings,
       "ISO_8859-1:19"},
      {{"charshift -t UTF-16BE,version=", {"charshift", "-t", "UTF-16BE,version", "="}, ""},
       encodings,
       "UTF-16BE,version="},
      {{"charshift --list-code windows-125", {"charshift", "--list-code", "windows-125"}, ""},
       encodings,
       "windows-125"},
      {{"charshift --from-code x-nothing-like-it", {"charshift", "--from-code", "x-nothing-like-it"}, ""},
       encodings,
       "x-nothing-like-it"},
      {{"charshift -x Latin-A", {"charshift", "-x", "Latin-A"}, ""}, transliterators, "Latin-A"},
      {{"charshift --from-code au", {"charshift", "--from-code", "au"}, ""}, original_encodings, "au"},
      {{"charshift -t au", {"charshift", "-t", "au"}, ""}, encodings, "au"},
  };
  for (const NameCase& c : cases) {
    const std::string expected = replies_for(c.names, c.word);
    // Only the case meant to find nothing may find nothing.
    if (c.word != "x-nothing-like-it" && !(c.word == "au" && &c.names == &encodings)) {
      EXPECT_NE(expected, "") << c.word << ": ICU has no such names; the case needs another word";
    }
    ProgramResult r = complete(c.completion, program_dir + ":/usr/bin:/bin");
    EXPECT_EQ(r.status, 0) << c.completion.line;
    EXPECT_EQ(r.out, expected) << c.completion.line;
    EXPECT_EQ(r.err, "") << c.completion.line;
  }

  CompletionCase by_path = {program + " -x Latin-A", {program, "-x", "Latin-A"}, ""};
  ProgramResult r = complete(by_path, "/usr/bin:/bin");
  EXPECT_EQ(r.out, replies_for(transliterators, "Latin-A"));
  EXPECT_EQ(r.err, "");
}

// Names whatever the case typed, offered as charshift lists them: the words of
// `listing` that begin with `prefix` in any case, once whatever their case.
std::string names_beginning(const std::string& listing, const std::string& prefix) {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::set<std::string> seen;
  std::vector<std::string> names;
  std::istringstream words(listing);
  for (std::string word; words >> word;) {
    if (lower(word).compare(0, prefix.size(), lower(prefix)) == 0 && seen.insert(lower(word)).second) {
      names.push_back(word);
    }
  }
  std::sort(names.begin(), names.end());
  std::string lines;
  for (const std::string& name : names) lines += name + "\n";
  return lines;
}

TEST(CharshiftCompletion, MatchesNamesInAnyCaseAndOffersThemAsListed) {
  const std::string program = CHARSHIFT_PATH;
  const std::string path = program.substr(0, program.rfind('/')) + ":/usr/bin:/bin";
  ProgramResult encodings = run_program(program, {"-l"});
  ASSERT_EQ(encodings.status, 0);

  const std::string utf16 = names_beginning(encodings.out, "utf-16");
  for (const char* name : {"UTF-16\n", "UTF-16BE\n", "UTF-16LE\n"}) EXPECT_NE(utf16.find(name), std::string::npos);
  for (const char* typed : {"utf-16", "UTF-16", "Utf-16"}) {
    ProgramResult r = complete({std::string("charshift -f ") + typed, {"charshift", "-f", typed}, ""}, path);
    EXPECT_EQ(r.out, utf16) << typed;
    EXPECT_EQ(r.err, "") << typed;
  }

  // Names that differ only in case are one name to charshift: offered once.
  const std::string gb = names_beginning(encodings.out, "gb18030");
  if (gb.empty()) GTEST_SKIP() << "this ICU lists no GB18030";
  EXPECT_EQ(gb.find('\n'), gb.size() - 1) << gb;
  EXPECT_EQ(complete({"charshift -t gB1803", {"charshift", "-t", "gB1803"}, ""}, path).out, gb);

  // Past a ':' the reply holds only what follows it, whatever the case typed.
  EXPECT_EQ(complete({"charshift -t iso_8859-1:19", {"charshift", "-t", "iso_8859-1", ":", "19"}, ""}, path).out,
            "1987\n");

  // The normalisations, listed as Any-NFC and so on, are typed as NFC.
  ProgramResult nf = complete({"charshift -x nf", {"charshift", "-x", "nf"}, ""}, path);
  EXPECT_EQ(nf.out, "NFC\nNFD\nNFKC\nNFKD\n");
  EXPECT_EQ(complete({"charshift -x any-nfk", {"charshift", "-x", "any-nfk"}, ""}, path).out, "Any-NFKC\nAny-NFKD\n");
}

}  // namespace

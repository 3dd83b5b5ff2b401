// SPDX-License-Identifier: MIT
// The manual pages: clean for groff's strictest warnings, and true to the
// programs: the synopsis is the usage line, every option and error action is
// described, and every message quoted is the one the program prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace {

// Runs groff over the two manual pages and the two built programs over chosen inputs, then checks
// that the pages quote what the programs print. A rendered page becomes a map from section heading
// to text, and a program's message has its concrete values swapped for the page's placeholders.
// Both sides end with their blanks squeezed, so a quotation can be looked for as a plain substring
// however groff spaced it. The tests share helpers but no state.
const std::string docs_dir = std::string(TEST_SOURCE_DIR) + "/../docs/";

std::vector<std::string> tool_env() {
  // getenv gives null when PATH is unset, and building a std::string from null is undefined, hence
  // the fallback.
  const char* path = std::getenv("PATH");
  return {"LC_ALL=C.UTF-8", std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

TEST(ManPages, GroffFindsNothingToWarnAbout) {
  for (const char* page : {"charshift.1", "utf16to8.1"}) {
    // -ww turns on all of groff's warnings and -z suppresses the formatted page, so both streams
    // must stay empty. The status alone is not enough: a mere warning leaves it at 0.
    ProgramResult r = run_program("groff", {"-man", "-ww", "-z", docs_dir + page}, "", tool_env());
    EXPECT_EQ(r.status, 0) << page;
    EXPECT_EQ(r.out, "") << page;
    EXPECT_EQ(r.err, "") << page;
  }
}

std::string squeeze_blanks(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  // The extraction skips line ends as well as spaces, so "a \n  b " becomes "a b".
  for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The page as plain text, one entry per section heading, blanks squeezed.
// Lines are made long enough that nothing is broken or hyphenated.
std::map<std::string, std::string> rendered_sections(const std::string& page) {
  // The -P options go to the terminal driver and turn off colour escapes, overstriking and
  // underlining; left in, they would sit between the letters and defeat the substring searches.
  ProgramResult r = run_program(
      "groff", {"-man", "-Tascii", "-P-c", "-P-b", "-P-o", "-P-u", "-rLL=5000n", docs_dir + page}, "", tool_env());
  // An ASSERT cannot be used here because the function returns a value. After a failure the map
  // may be empty, and the callers' own checks then fail too.
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> sections;
  std::istringstream in(r.out);
  std::string heading, line;
  while (std::getline(in, line)) {
    // A line starting in the first column is a heading; blank and indented lines belong to the
    // section above. Text before the first heading is filed under the empty key.
    if (!line.empty() && line[0] != ' ') {
      heading = line;
    } else {
      // The line end keeps the last word of one line apart from the first of the next until the
      // blanks are squeezed.
      sections[heading] += line + "\n";
    }
  }
  for (auto& entry : sections) entry.second = squeeze_blanks(entry.second);
  return sections;
}

// A message as the program printed it, turned into the page's wording by
// replacing each concrete value with the page's placeholder.
struct MessageCase {
  std::vector<std::string> args;
  std::string in;
  std::string out;  // what the program writes to standard output
  int status;
  // Pairs of printed value and page wording, applied in this order.
  std::vector<std::pair<std::string, std::string>> placeholders;
};

std::string as_documented(std::string message, const MessageCase& c) {
  while (!message.empty() && message.back() == '\n') message.pop_back();
  // Each pair replaces just the first occurrence, in the message as the earlier pairs left it. The
  // values therefore carry some context: "position 2." with its full stop cannot match inside
  // "position 20.".
  for (const auto& [value, placeholder] : c.placeholders) {
    size_t at = message.find(value);
    EXPECT_NE(at, std::string::npos) << "\"" << value << "\" not in: " << message;
    // EXPECT lets the function go on, and replace would throw if given npos.
    if (at != std::string::npos) message.replace(at, value.size(), placeholder);
  }
  return squeeze_blanks(message);
}

bool is_option_char(char c) {
  return c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True when `word` stands in `text` as a word of its own: "-c" must not be
// found inside "--canon".
bool has_word(const std::string& text, const std::string& word) {
  // Searching resumes one character after a rejected hit. For "-c" in "--canon" the hit at 1
  // follows a '-', so it is refused and the search goes on.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool starts = at == 0 || !is_option_char(text[at - 1]);
    size_t end = at + word.size();
    bool ends = end == text.size() || !is_option_char(text[end]);
    if (starts && ends) return true;
  }
  return false;
}

TEST(CharshiftManPage, SynopsisIsTheUsageLine) {
  ProgramResult r = run_program(CHARSHIFT_PATH, {"--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the first line of the help is the usage line; with no line end, substr takes the whole
  // text.
  std::string usage = r.out.substr(0, r.out.find('\n'));
  const std::string word = "Usage: ";
  ASSERT_EQ(usage.compare(0, word.size(), word), 0) << usage;
  EXPECT_EQ(rendered_sections("charshift.1")["SYNOPSIS"], squeeze_blanks(usage.substr(word.size())));
}

TEST(CharshiftManPage, DescribesEveryOptionAndErrorAction) {
  ProgramResult r = run_program(CHARSHIFT_PATH, {"--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sections = rendered_sections("charshift.1");

  std::istringstream usage(r.out.substr(0, r.out.find('\n')));
  int options = 0;
  for (std::string word; usage >> word;) {
    // Skips brackets, bars, argument names and a lone "-".
    if (word.size() < 2 || word[0] != '-') continue;
    // Spellings listed together carry a comma: "-h," is looked up as "-h".
    if (word.back() == ',') word.pop_back();
    ++options;
    EXPECT_TRUE(has_word(sections["OPTIONS"], word)) << word << " is not described under OPTIONS";
  }
  // Each spelling counts separately. The fixed total keeps the loop from passing after finding few
  // options or none, and must change when an option is added.
  EXPECT_EQ(options, 34);

  const std::string callbacks = "Callbacks:";
  // Everything after the last "Callbacks:" is read as action names, so text added below that list
  // would be counted as well.
  size_t at = r.out.rfind(callbacks);
  ASSERT_NE(at, std::string::npos) << r.out;
  std::istringstream names(r.out.substr(at + callbacks.size()));
  int actions = 0;
  for (std::string name; names >> name; ++actions) {
    EXPECT_TRUE(has_word(sections["ERROR ACTIONS"], name)) << name << " is not described under ERROR ACTIONS";
  }
  EXPECT_EQ(actions, 11);
}

TEST(CharshiftManPage, QuotesTheMessagesAsPrinted) {
  ScratchDir dir;
  // Positions count from 0: in "ab\xff" the bad byte is at 2. The two US-ASCII cases differ by the
  // empty -x alone: with it é fails at position 1 after "a"; without it "ae" is written and the
  // failure is at 2.
  const MessageCase cases[] = {
      {{"-b", "0"}, "", "", 3, {{"0.", "size."}}},
      {{"--callback", "nope"}, "", "", 4, {{"nope", "name"}}},
      {{"--list-code", "nope"}, "", "", 2, {{"nope", "code"}}},
      {{"-x", ""}, "ab\xff", "ab", 1, {{"position 2.", "position N."}, {"Illegal character found", "status"}}},
      {{"-t", "US-ASCII", "-x", ""},
       "a\xc3\xa9",
       "a",
       1,
       {{"position 1.", "position N."}, {"Invalid character found", "status"}}},
      {{"-t", "US-ASCII"},
       "a\xc3\xa9",
       "ae",
       1,
       {{"position 2.", "position N."}, {"Invalid character found", "status"}}},
      {{dir.file("missing")}, "", "", 1, {{dir.file("missing"), "file"}, {"No such file or directory", "reason"}}},
      {{dir.path}, "", "", 1, {{"Is a directory", "reason"}}},
      {{"-o", dir.file("no/out")}, "", "", 1, {{dir.file("no/out"), "file"}, {"No such file or directory", "reason"}}},
      {{"-o", "/dev/full"}, "a", "", 1, {{"No space left on device", "reason"}}},
      {{"-f", "nope"}, "", "", 1, {{"nope", "code"}, {"Problem accessing that file/object", "status"}}},
      {{"-t", "nope"}, "", "", 1, {{"nope", "code"}, {"Problem accessing that file/object", "status"}}},
      {{"-x", "Bogus-Thing"}, "", "", 1, {{"Bogus-Thing", "transliteration"}, {"U_INVALID_ID", "status"}}},
      {{"-x", "a > [b"},
       "",
       "",
       1,
       {{"a > [b", "transliteration"}, {"U_MALFORMED_SET", "status"}, {"line 0", "line L"}, {"offset 3", "offset O"}}},
  };
  std::string diagnostics = rendered_sections("charshift.1")["DIAGNOSTICS"];
  for (const MessageCase& c : cases) {
    ProgramResult r = run_program(CHARSHIFT_PATH, c.args, c.in);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    std::string documented = as_documented(r.err, c);
    // Finding an empty string always succeeds. A program that printed nothing is caught by
    // as_documented, since each case names at least one value that must occur.
    EXPECT_NE(diagnostics.find(documented), std::string::npos) << "not under DIAGNOSTICS: " << documented;
  }
}

// -f auto's refusal names the detectors' candidates, which depend on their
// versions: they are read from the message itself.
TEST(CharshiftManPage, QuotesTheRefusalOfAnUndecidedInput) {
  ProgramResult r = run_program(CHARSHIFT_PATH, {"-f", "auto"}, "\x81\x82");
  EXPECT_EQ(r.status, 1);
  const size_t from = r.err.find("candidates: ");
  const size_t to = r.err.rfind(". Name it");
  // Must stop the test here: with a marker absent or out of order, the length computed below would
  // wrap around.
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << r.err;
  // 12 is the length of "candidates: ", so the second value is the text between the two markers.
  MessageCase c{{}, "", "", 1, {{"of -;", "of file;"}, {r.err.substr(from + 12, to - from - 12), "candidates"}}};
  std::string documented = as_documented(r.err, c);
  EXPECT_NE(rendered_sections("charshift.1")["DIAGNOSTICS"].find(documented), std::string::npos)
      << "not under DIAGNOSTICS: " << documented;
}

TEST(Utf16to8ManPage, QuotesTheMessagesAsPrinted) {
  ScratchDir dir;
  // The explicit lengths keep the zero bytes, at which a plain literal would end. The units are
  // big-endian: cut.u16 is "A" and half a unit, lone.u16 is "A" and an unpaired low surrogate, so
  // both go wrong at byte 2.
  write_file(dir.file("cut.u16"), std::string("\0A\0", 3));
  write_file(dir.file("lone.u16"), std::string("\0A\xdc\0", 4));
  write_file(dir.file("hi.u16"), std::string("\0h\0i", 4));
  // cut.u16 appears twice: when the output cannot be opened, that is the failure expected in the
  // message, not the cut input.
  const MessageCase cases[] = {
      {{dir.file("missing")}, "", "", 255, {{dir.file("missing"), "input"}}},
      {{dir.file("cut.u16"), dir.file("no/out")}, "", "", 255, {{dir.file("no/out"), "output"}}},
      {{dir.path}, "", "", 255, {{dir.path, "input"}}},
      {{dir.file("hi.u16"), "/dev/full"}, "", "", 255, {{"/dev/full", "output"}}},
      {{dir.file("lone.u16"), dir.file("lone.u8")}, "", "", 255, {{"position 2 ", "position N "}}},
      {{dir.file("cut.u16"), dir.file("cut.u8")}, "", "", 255, {{"position 2 ", "position N "}}},
  };
  std::string diagnostics = rendered_sections("utf16to8.1")["DIAGNOSTICS"];
  for (const MessageCase& c : cases) {
    ProgramResult r = run_program(UTF16TO8_PATH, c.args, c.in);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    std::string documented = as_documented(r.err, c);
    EXPECT_NE(diagnostics.find(documented), std::string::npos) << "not under DIAGNOSTICS: " << documented;
  }

  ProgramResult usage = run_program(UTF16TO8_PATH, {});
  EXPECT_EQ(usage.status, 255);
  EXPECT_EQ(usage.err, "");
  // Without arguments the usage text is expected on standard output, so it is out, not err, that
  // is compared; the path the program was started by stands for "program".
  std::string documented = as_documented(usage.out, {{}, "", "", 255, {{UTF16TO8_PATH, "program"}}});
  EXPECT_NE(diagnostics.find(documented), std::string::npos) << "not under DIAGNOSTICS: " << documented;
}

}  // namespace

// SPDX-License-Identifier: MIT
// The zsh completion of charshift, driven through a real interactive zsh on a
// pseudo-terminal (zsh_complete.zsh): compinit, the line typed, Tab pressed,
// and every word the completion offered recorded with its description.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

const std::string source_dir = TEST_SOURCE_DIR;

bool have_zsh() { return run_program("/bin/sh", {"-c", "command -v zsh"}, "", {"PATH=/usr/bin:/bin"}).status == 0; }

struct Offered {
  std::set<std::string> words;
  std::set<std::string> displays;  // "word  -- description", blanks squeezed
};

std::string squeeze_blanks(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Completes `line` with the built charshift first on PATH, or, with
// `on_path` false, with only the system's folders on PATH.
Offered complete(const std::string& line, bool on_path = true) {
  const std::string program = CHARSHIFT_PATH;
  const std::string path = on_path ? program.substr(0, program.rfind('/')) + ":/usr/bin:/bin" : "/usr/bin:/bin";
  // compinit indexes every completion function it finds, which takes
  // seconds; the index made by the first run serves the others.
  static ScratchDir home;
  ProgramResult r = run_program("timeout",
                                {"60", "zsh", "-f", source_dir + "/packaging/zsh_complete.zsh",
                                 source_dir + "/../completion", line, home.file("zcompdump")},
                                "", {"LC_ALL=C.UTF-8", "PATH=" + path, "TERM=xterm", "HOME=" + home.path});
  EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
  EXPECT_EQ(r.err, "") << line;
  Offered offered;
  std::istringstream lines(r.out);
  for (std::string entry; std::getline(lines, entry);) {
    if (entry.compare(0, 7, "match: ") == 0) offered.words.insert(entry.substr(7));
    if (entry.compare(0, 9, "display: ") == 0) offered.displays.insert(squeeze_blanks(entry.substr(9)));
  }
  return offered;
}

std::set<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> words;
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

class ZshCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    // scripts/deps installs zsh; a machine set up otherwise may lack it.
    if (!have_zsh()) GTEST_SKIP() << "zsh is not installed";
  }
};

// Options, each with its description, as charshift --help gives them: the
// help lines read "-f, --from-code code    set the original encoding"; an
// option of the usage line without a help line of its own (-?) shares the
// description of the spellings beside it ("[ -h, -?, --help ]").
std::map<std::string, std::string> described_options(const std::string& help) {
  std::istringstream lines(help);
  std::string usage;
  std::getline(lines, usage);
  std::map<std::string, std::string> described;
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 8, "Options:") == 0) line.erase(0, 8);
    line.erase(0, line.find_first_not_of(' '));
    size_t gap = line.find("  ");
    if (line.empty() || line[0] != '-' || gap == std::string::npos) continue;
    std::istringstream words(line.substr(0, gap));
    for (std::string word; words >> word;) {
      if (word.back() == ',') word.pop_back();
      if (word[0] == '-') described[word] = squeeze_blanks(line.substr(gap));
    }
  }
  std::replace(usage.begin(), usage.end(), '[', '|');
  std::replace(usage.begin(), usage.end(), ']', '|');
  std::istringstream groups(usage);
  for (std::string group; std::getline(groups, group, '|');) {
    std::replace(group.begin(), group.end(), ',', ' ');
    std::set<std::string> spellings = words_of(group);
    std::string description;
    for (const std::string& option : spellings) {
      if (described.count(option)) description = described[option];
    }
    for (const std::string& option : spellings) {
      if (option.size() > 1 && option[0] == '-' && !described.count(option)) described[option] = description;
    }
  }
  return described;
}

TEST_F(ZshCompletion, OffersEveryOptionWithTheHelpScreensDescription) {
  ProgramResult help = run_program(CHARSHIFT_PATH, {"--help"});
  ASSERT_EQ(help.status, 0);
  std::map<std::string, std::string> described = described_options(help.out);
  ASSERT_EQ(described.size(), 34u) << help.out;

  Offered offered = complete("charshift -");
  std::set<std::string> options;
  for (const auto& [option, description] : described) {
    options.insert(option);
    EXPECT_NE(description, "") << option;
    EXPECT_EQ(offered.displays.count(option + " -- " + description), 1u) << option << " -- " << description;
  }
  // And the options of each file on its own, which the help screen leaves
  // to the manual.
  for (const char* option : {"--in-place", "--output-dir", "--files0-from"}) {
    options.insert(option);
    EXPECT_EQ(offered.words.count(option), 1u) << option;
  }
  EXPECT_EQ(offered.words, options);

  // Options that exclude each other: one given, the other is not offered.
  Offered after = complete("charshift --no-fallback -c --f");
  EXPECT_EQ(after.words, (std::set<std::string>{"--files0-from", "--from-callback", "--from-code"}));
  EXPECT_EQ(complete("charshift -c --to-").words, (std::set<std::string>{"--to-code"}));
}

// The same names as the bash completion offers, for each case typed.
TEST_F(ZshCompletion, MatchesNamesInAnyCaseAndOffersThemAsListed) {
  ProgramResult encodings = run_program(CHARSHIFT_PATH, {"-l"});
  ASSERT_EQ(encodings.status, 0);
  std::set<std::string> listed = words_of(encodings.out);

  Offered lower = complete("charshift -f utf-16");
  for (const char* name : {"UTF-16", "UTF-16BE", "UTF-16LE"}) EXPECT_EQ(lower.words.count(name), 1u) << name;
  for (const std::string& name : lower.words) {
    EXPECT_EQ(listed.count(name), 1u) << name;
    EXPECT_TRUE(name.size() >= 6 && (name.compare(0, 6, "UTF-16") == 0 || name.compare(0, 6, "utf-16") == 0)) << name;
  }
  EXPECT_EQ(complete("charshift --to-code UTF-16").words, lower.words);
  EXPECT_EQ(complete("charshift --list-code Utf-16").words, lower.words);
  EXPECT_EQ(complete("charshift -t iso_8859-1:19").words, (std::set<std::string>{"ISO_8859-1:1987"}));
  // "auto" for the original encoding only.
  EXPECT_EQ(complete("charshift -f AU").words.count("auto"), 1u);
  EXPECT_EQ(complete("charshift -t au").words.count("auto"), 0u);

  EXPECT_EQ(complete("charshift -x nf").words, (std::set<std::string>{"NFC", "NFD", "NFKC", "NFKD"}));
  EXPECT_EQ(complete("charshift -x latin-a").words,
            (std::set<std::string>{"Latin-ASCII", "Latin-Arabic", "Latin-Armenian"}));
  // The names of the program named by the command word itself.
  EXPECT_EQ(complete(std::string(CHARSHIFT_PATH) + " -x latin-a", false).words,
            (std::set<std::string>{"Latin-ASCII", "Latin-Arabic", "Latin-Armenian"}));
  EXPECT_EQ(complete("charshift --callback s").words, (std::set<std::string>{"skip", "stop", "substitute"}));
}

}  // namespace

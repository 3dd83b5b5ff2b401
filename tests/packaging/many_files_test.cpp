// SPDX-License-Identifier: MIT
// The recipes of docs/many-files.md, taken from the page and run as written
// on a small tree: names with blanks and non-ASCII letters, nested folders,
// more files than cores, a file that fails and one the recipe must not touch.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// The shell block that follows `heading` on the page.
std::string recipe(const std::string& heading) {
  const std::string page = read_file(std::string(TEST_SOURCE_DIR) + "/../docs/many-files.md");
  size_t at = page.find("\n" + heading + "\n");
  EXPECT_NE(at, std::string::npos) << heading;
  size_t start = page.find("```sh\n", at);
  EXPECT_NE(start, std::string::npos) << heading;
  start += 6;
  return page.substr(start, page.find("```", start) - start);
}

struct TreeFile {
  std::string path;
  std::string shift_jis;
  std::string utf8;  // what the recipe makes of it
};

// Shift_JIS and UTF-8 bytes checked with Python's codecs.
const std::string memo_sjis = "\x93\xfa\x96{\x8c\xea\x82\xcc\x83\x81\x83\x82\n";
const std::string memo_utf8 = "日本語のメモ\n";
const std::string bad_sjis = "\x93\xfa\x96{ \x81 x\n";  // 0x81 0x20 is no Shift_JIS character

std::vector<TreeFile> tree() {
  std::vector<TreeFile> files = {
      {"notes/memo.txt", memo_sjis, memo_utf8},
      {"notes/a b é.txt", "ABC \x82\xa0\n", "ABC あ\n"},
      {"notes/dir one/ñ/deep.txt", "x \x83\x81\r\ny", "x メ\r\ny"},
      {"notes/empty.txt", "", ""},
      {"notes/bad.txt", bad_sjis, ""},
      {"notes/readme.md", memo_sjis, memo_sjis},  // not a .txt file
  };
  for (int i = 0; i < 12; ++i) {
    files.push_back(
        {"notes/many/" + std::to_string(i) + ".txt", std::to_string(i) + " \x82\xa0\n", std::to_string(i) + " あ\n"});
  }
  return files;
}

void make_tree(const ScratchDir& dir) {
  for (const TreeFile& f : tree()) {
    std::filesystem::create_directories(std::filesystem::path(dir.file(f.path)).parent_path());
    write_file(dir.file(f.path), f.shift_jis);
  }
}

std::map<std::string, std::string> files_under(const std::string& root, const std::string& top) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/" + top)) {
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), root).string()] = read_file(entry.path().string());
    }
  }
  return files;
}

ProgramResult run_recipe(const std::string& heading, const ScratchDir& dir) {
  const std::string program = CHARSHIFT_PATH;
  return run_program("/bin/sh", {"-c", recipe(heading)}, "",
                     {"LC_ALL=C.UTF-8", "PATH=" + program.substr(0, program.rfind('/')) + ":/usr/bin:/bin"}, dir.path);
}

const std::string bad_report =
    "notes/bad.txt: not converted.\n"
    "Conversion to Unicode from codepage failed at input byte position 5. Bytes: 81 Error: Illegal character "
    "found\n";

// Every .txt file converted in place but the one that fails, which keeps its
// bytes; the status is 1; nothing else appears in the tree.
TEST(ManyFiles, InPlaceRecipe) {
  ScratchDir dir;
  make_tree(dir);
  ProgramResult r = run_recipe("## A tree of files, in place", dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, bad_report);

  std::map<std::string, std::string> expected;
  for (const TreeFile& f : tree()) expected[f.path] = f.path == "notes/bad.txt" ? f.shift_jis : f.utf8;
  EXPECT_EQ(files_under(dir.path, "notes"), expected);
}

// The originals untouched; under utf8/ a converted copy of each .txt file but
// the one that failed.
TEST(ManyFiles, ParallelTreeRecipe) {
  ScratchDir dir;
  make_tree(dir);
  ProgramResult r = run_recipe("### To a parallel tree", dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, bad_report);

  std::map<std::string, std::string> originals, copies;
  for (const TreeFile& f : tree()) {
    originals[f.path] = f.shift_jis;
    if (f.path.size() > 4 && f.path.compare(f.path.size() - 4, 4, ".txt") == 0 && f.path != "notes/bad.txt") {
      copies["utf8/" + f.path] = f.utf8;
    }
  }
  EXPECT_EQ(files_under(dir.path, "notes"), originals);
  EXPECT_EQ(files_under(dir.path, "utf8"), copies);
}

TEST(ManyFiles, ReadmeShowsThePagesRecipe) {
  const std::string readme = read_file(std::string(TEST_SOURCE_DIR) + "/../README.md");
  EXPECT_NE(readme.find("```sh\n" + recipe("## A tree of files, in place") + "```"), std::string::npos);
}

}  // namespace

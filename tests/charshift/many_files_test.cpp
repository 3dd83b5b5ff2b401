// SPDX-License-Identifier: MIT
// Each file converted on its own (--in-place, --output-dir, --files0-from),
// end to end: every output is what a run with that file alone writes, a
// failing file is named and left alone while the others are converted,
// names that would leave the output folder are refused, and an interrupted
// run leaves every file whole and no temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// Every file under `root`, hidden ones included, with its bytes; a symbolic
// link as "-> target".
std::map<std::string, std::string> tree_under(const std::string& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      files[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[relative] = read_file(entry.path().string());
    }
  }
  return files;
}

void make_files(const ScratchDir& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    write_file(dir.file(name), bytes);
  }
}

ProgramResult charshift(const std::vector<std::string>& args, const std::string& cwd,
                        const std::vector<std::string>& env = {"LC_ALL=C.UTF-8"}, const std::string& in = "") {
  return run_program(CHARSHIFT_PATH, args, in, env, cwd);
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Inputs that take the paths a conversion can take: ASCII and Latin-1
// letters, compatibility characters, a signature, line ends of every kind,
// bytes that are not valid UTF-8, a file of several blocks and one large
// enough for the engine's workers.
std::map<std::string, std::string> sample_files() {
  std::string large;
  for (int i = 0; large.size() < (size_t{3} << 20); ++i)
    large += "ligne " + std::to_string(i) + " caf\xc3\xa9 \xef\xac\x81\n";
  std::string blocks;
  for (int i = 0; i < 3000; ++i) blocks += "\xef\xbc\xa1\xc3\xa9 \r\n";
  return {
      {"plain.txt", "just ASCII\n"},
      {"empty.txt", ""},
      {"compat.txt", "\xef\xac\x81 \xe2\x91\xa0 \xef\xbc\xa1\n"},
      {"bom.txt",
       "\xef\xbb\xbf"
       "caf\xc3\xa9\r\nfin"},
      {"bad utf8.txt", "ok \xff end\n"},
      {"sub/d\xc3\xa9j\xc3\xa0 vu.txt", "d\xc3\xa9j\xc3\xa0\n"},
      {"sub/blocks.txt", blocks},
      {"large.txt", large},
  };
}

struct OptionSet {
  const char* what;
  std::vector<std::string> options;
};

void PrintTo(const OptionSet& set, std::ostream* out) { *out << set.what; }

const OptionSet option_sets[] = {
    {"default", {}},
    {"no transliteration", {"-x", ""}},
    {"NFC in another case", {"-x", "any-nfc"}},
    {"an id", {"-x", "Latin-ASCII"}},
    {"rules", {"-x", "a > A; \u00e9 > e;"}},
    {"to Latin-1, skipping", {"-t", "ISO-8859-1", "-c"}},
    {"from Latin-1 to UTF-16", {"-f", "ISO-8859-1", "-t", "UTF-16"}},
    {"signature added, small blocks", {"--add-signature", "-b", "7"}},
    {"signature removed, invalid input skipped", {"--remove-signature", "-i", "-x", "NFKC"}},
};

// What a run of `options` with the file alone writes and reports, after the
// many-file run's line naming it.
struct Single {
  ProgramResult result;
  std::string report;
};

Single single_run(const std::vector<std::string>& options, const std::string& name, const std::string& cwd,
                  const std::vector<std::string>& env) {
  Single single{charshift(joined(options, {name}), cwd, env), ""};
  // The names here need quotes only for their blanks.
  const std::string shown = name.find(' ') == std::string::npos ? name : "'" + name + "'";
  if (single.result.status != 0) single.report = shown + ": not converted.\n" + single.result.err;
  return single;
}

// For each option set, with the engine on one thread and on four: every
// output of a many-file run (in a folder, and in place) is the output of the
// run with that file alone, every report is that run's after the file's
// name, in operand order, and the status says whether any failed.
// One test per option set: each is a few dozen runs on a large file, which
// a sanitizer build takes minutes over.
class ManyFilesOptions : public testing::TestWithParam<OptionSet> {};

TEST_P(ManyFilesOptions, EachOutputIsThatOfTheFileAlone) {
  const OptionSet& set = GetParam();
  const std::map<std::string, std::string> files = sample_files();
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.first);
  for (const char* threads : {"1", "4"}) {
    const std::vector<std::string> env = {"LC_ALL=C.UTF-8", std::string("CHARSHIFT_THREADS=") + threads};
    {
      SCOPED_TRACE(std::string(set.what) + ", CHARSHIFT_THREADS=" + threads);
      ScratchDir dir;
      make_files(dir, files);
      std::map<std::string, std::string> expected_outputs;
      std::map<std::string, std::string> in_place;
      std::string expected_err;
      bool any_failed = false;
      for (const std::string& name : names) {
        const Single single = single_run(set.options, name, dir.path, env);
        expected_err += single.report;
        any_failed = any_failed || single.result.status != 0;
        in_place[name] = single.result.status == 0 ? single.result.out : files.at(name);
        if (single.result.status == 0) expected_outputs[name] = single.result.out;
      }

      const ProgramResult to_folder =
          charshift(joined(joined(set.options, {"--output-dir", "out"}), names), dir.path, env);
      EXPECT_EQ(to_folder.status, any_failed ? 1 : 0);
      EXPECT_EQ(to_folder.out, "");
      EXPECT_EQ(to_folder.err, expected_err);
      EXPECT_EQ(tree_under(dir.file("out")), expected_outputs);

      const ProgramResult replaced = charshift(joined(joined(set.options, {"--in-place"}), names), dir.path, env);
      EXPECT_EQ(replaced.status, any_failed ? 1 : 0);
      EXPECT_EQ(replaced.err, expected_err);
      fs::remove_all(dir.file("out"));
      EXPECT_EQ(tree_under(dir.path), in_place);
    }
  }
}

std::string option_set_name(const testing::TestParamInfo<OptionSet>& info) {
  std::string name;
  for (const char* c = info.param.what; *c != '\0'; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sets, ManyFilesOptions, testing::ValuesIn(option_sets), option_set_name);

// A failure in the middle: the files before and after are converted, the
// failing one keeps its bytes (in place) or has no output (in a folder), its
// name leads the report, and the status is 1. In French too.
TEST(ManyFiles, FailureInTheMiddle) {
  const std::map<std::string, std::string> files = {
      {"a.txt", "caf\xc3\xa9\n"}, {"b \xc3\xa9.txt", "ok \xc3\xa9 \xff\n"}, {"c.txt", "\xc3\xa0 la\n"}};
  const std::vector<std::string> names = {"a.txt", "b \xc3\xa9.txt", "c.txt"};
  const std::vector<std::string> options = {"-t", "ISO-8859-1", "-x", ""};
  struct Language {
    const char* locale;
    std::string report;
  };
  const Language languages[] = {
      {"C.UTF-8",
       "'b \xc3\xa9.txt': not converted.\n"
       "Conversion to Unicode from codepage failed at input byte position 6. Bytes: ff Error: Illegal character "
       "found\n"},
      {"fr_FR.UTF-8",
       "'b \xc3\xa9.txt' : non converti.\n"
       "Conversion to Unicode from codepage failed at input byte position 6. Bytes: ff Error: Illegal character "
       "found\n"},
  };
  for (const Language& language : languages) {
    SCOPED_TRACE(language.locale);
    const std::vector<std::string> env = {std::string("LC_ALL=") + language.locale};
    ScratchDir dir;
    make_files(dir, files);
    const ProgramResult to_folder = charshift(joined(joined(options, {"--output-dir", "out"}), names), dir.path, env);
    EXPECT_EQ(to_folder.status, 1);
    EXPECT_EQ(to_folder.err, language.report);
    EXPECT_EQ(tree_under(dir.file("out")),
              (std::map<std::string, std::string>{{"a.txt", "caf\xe9\n"}, {"c.txt", "\xe0 la\n"}}));

    const ProgramResult replaced = charshift(joined(joined(options, {"--in-place"}), names), dir.path, env);
    EXPECT_EQ(replaced.status, 1);
    EXPECT_EQ(replaced.err, language.report);
    fs::remove_all(dir.file("out"));
    EXPECT_EQ(tree_under(dir.path),
              (std::map<std::string, std::string>{
                  {"a.txt", "caf\xe9\n"}, {"b \xc3\xa9.txt", files.at("b \xc3\xa9.txt")}, {"c.txt", "\xe0 la\n"}}));
  }
}

// A missing file, a folder, a file that is not a regular one in place.
TEST(ManyFiles, FilesThatCannotBeRead) {
  ScratchDir dir;
  make_files(dir, {{"a.txt", "a\n"}, {"folder/b.txt", "b\n"}});
  const ProgramResult r = charshift({"--in-place", "missing\nname", "folder", "/dev/null", "a.txt"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "'missing'$'\\n''name': not converted.\n"
            "Couldn't open input file missing\nname: No such file or directory.\n"
            "folder: not converted.\n"
            "Couldn't open input file folder: Is a directory.\n"
            "/dev/null: not converted.\n"
            "Only a regular file can be converted in place.\n");
  EXPECT_EQ(tree_under(dir.path), (std::map<std::string, std::string>{{"a.txt", "a\n"}, {"folder/b.txt", "b\n"}}));
}

// Names that would put the output outside the folder, and symbolic links in
// the folder, are refused for their file alone; nothing is written through a
// link.
TEST(ManyFiles, RefusedOperands) {
  ScratchDir dir;
  make_files(dir, {{"in/a.txt", "a\n"}, {"in/sub/b.txt", "b\n"}, {"in/c.txt", "c\n"}, {"elsewhere/keep", "k"}});
  fs::create_directories(dir.file("out/in"));
  fs::create_directory_symlink("../../elsewhere", dir.file("out/in/sub"));
  fs::create_symlink("../../elsewhere/keep", dir.file("out/in/c.txt"));
  const std::string absolute = dir.file("in/a.txt");
  const ProgramResult r = charshift(
      {"--output-dir", "out", absolute, "in/../in/a.txt", "in/sub/b.txt", "in/c.txt", "in/a.txt", "./in/./a.txt"},
      dir.path);
  EXPECT_EQ(r.status, 1);
  const std::string outside = "Only a relative name that stays inside the output folder can be converted into it.\n";
  EXPECT_EQ(r.err, absolute + ": not converted.\n" + outside + "in/../in/a.txt: not converted.\n" + outside +
                       "in/sub/b.txt: not converted.\n"
                       "out/in/sub is a symbolic link; nothing is written through it.\n"
                       "in/c.txt: not converted.\n"
                       "out/in/c.txt is a symbolic link; nothing is written through it.\n");
  EXPECT_EQ(tree_under(dir.file("out")),
            (std::map<std::string, std::string>{
                {"in/a.txt", "a\n"}, {"in/c.txt", "-> ../../elsewhere/keep"}, {"in/sub", "-> ../../elsewhere"}}));
  EXPECT_EQ(tree_under(dir.file("elsewhere")), (std::map<std::string, std::string>{{"keep", "k"}}));
}

// Standard input as an operand, -o, both modes at once, operands beside a
// list, and no file at all are usage errors; nothing is converted.
TEST(ManyFiles, UsageErrors) {
  ScratchDir dir;
  make_files(dir, {{"a.txt", "caf\xe9\n"}, {"list", std::string("a.txt\0", 6)}});
  const std::vector<std::vector<std::string>> cases = {
      {"--in-place", "-"},
      {"--output-dir", "out", "a.txt", "-"},
      {"--in-place", "-o", "x", "a.txt"},
      {"--output-dir", "out", "-o", "-", "a.txt"},
      {"--in-place", "--output-dir", "out", "a.txt"},
      {"--files0-from", "list", "a.txt"},
      {"--in-place"},
      {"--output-dir", "out"},
      {"--output-dir"},
      {"--files0-from"},
  };
  const ProgramResult usage = charshift({"--no-such-option"}, dir.path);
  ASSERT_EQ(usage.status, 1);
  for (const auto& args : cases) {
    const ProgramResult r = charshift(joined({"-f", "ISO-8859-1"}, args), dir.path);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, usage.err) << args[0];
    EXPECT_EQ(read_file(dir.file("a.txt")), "caf\xe9\n");
    EXPECT_FALSE(fs::exists(dir.file("out")));
    EXPECT_FALSE(fs::exists(dir.file("x")));
  }
}

// Names with blanks, newlines and non-ASCII letters pass through a list as
// they are, from a file or from standard input, the last one with or without
// its NUL; a "-" or an empty name in the list is refused. Without a mode,
// the listed files are the run's inputs, one after another onto one output.
TEST(ManyFiles, NamesFromAList) {
  const std::map<std::string, std::string> files = {{"two words.txt", "\xe9t\xe9\n"},
                                                    {"line\nbreak.txt", "\xe0\n"},
                                                    {"\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.txt", "\xfc\n"}};
  using namespace std::string_literals;
  const std::string list = "two words.txt\0line\nbreak.txt\0\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.txt"s;
  const std::map<std::string, std::string> converted = {{"two words.txt", "\xc3\xa9t\xc3\xa9\n"},
                                                        {"line\nbreak.txt", "\xc3\xa0\n"},
                                                        {"\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.txt", "\xc3\xbc\n"}};
  for (const bool last_nul : {false, true}) {
    ScratchDir dir;
    make_files(dir, files);
    write_file(dir.file("list"), last_nul ? list + std::string(1, '\0') : list);
    ProgramResult r =
        charshift({"-f", "ISO-8859-1", "-x", "", "--files0-from", "list", "--output-dir", "out"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree_under(dir.file("out")), converted);

    r = charshift({"-f", "ISO-8859-1", "-x", "", "--files0-from", "-", "--in-place"}, dir.path, {"LC_ALL=C.UTF-8"},
                  list);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    fs::remove_all(dir.file("out"));
    fs::remove(dir.file("list"));
    EXPECT_EQ(tree_under(dir.path), converted);
  }

  ScratchDir dir;
  make_files(dir, files);
  ProgramResult r = charshift({"-f", "ISO-8859-1", "-x", "", "--files0-from", "-", "--output-dir", "out"}, dir.path,
                              {"LC_ALL=C.UTF-8"}, std::string("two words.txt\0-\0\0", 17));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "-: not converted.\nStandard input cannot be converted in place or into a folder.\n"
            "'': not converted.\nA file name cannot be empty.\n");
  EXPECT_EQ(tree_under(dir.file("out")),
            (std::map<std::string, std::string>{{"two words.txt", "\xc3\xa9t\xc3\xa9\n"}}));

  r = charshift({"-f", "ISO-8859-1", "-x", "", "--files0-from", "-"}, dir.path, {"LC_ALL=C.UTF-8"}, list);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\xc3\xa9t\xc3\xa9\n\xc3\xa0\n\xc3\xbc\n");
  r = charshift({"--files0-from", "-"}, dir.path, {"LC_ALL=C.UTF-8"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = charshift({"--files0-from", "no such list", "--in-place"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Couldn't open input file no such list: No such file or directory.\n");
}

// Set-up failures that concern every file are told once, before any file is
// touched.
TEST(ManyFiles, SetUpFailureIsToldOnce) {
  ScratchDir dir;
  make_files(dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  const ProgramResult r = charshift({"-f", "no-such-encoding", "--in-place", "a.txt", "b.txt"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Couldn't open converter for original encoding no-such-encoding: Problem accessing that file/object.\n");
  EXPECT_EQ(tree_under(dir.path), (std::map<std::string, std::string>{{"a.txt", "a\n"}, {"b.txt", "b\n"}}));
}

// A run ended by SIGINT or SIGTERM while a file waits on a pipe (its
// temporary file open): every output is whole or absent, every file in
// place keeps its old text or has its new one, no temporary file is left.
TEST(ManyFiles, InterruptedRunLeavesNoTemporaryFile) {
  for (const char* signal_name : {"INT", "TERM"}) {
    SCOPED_TRACE(signal_name);
    ScratchDir dir;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 20; ++i) files["f" + std::to_string(i) + ".txt"] = "caf\xe9 " + std::to_string(i) + "\n";
    make_files(dir, files);
    // The pipe is opened for writing by the script only once the run is
    // waiting on it; the run is interrupted while it waits.
    const std::string script =
        std::string(
            "mkfifo pipe; env --default-signal=INT \"$1\" -f ISO-8859-1 -x '' --output-dir out f0.txt f1.txt pipe "
            "f2.txt & pid=$!; "
            "exec 3>pipe; "
            "while ! ls -a out 2>/dev/null | grep -q '^.charshift-'; do sleep 0.01; done; "
            "kill -") +
        signal_name + " $pid; wait $pid; echo $? >status";
    const ProgramResult r =
        run_program("/bin/sh", {"-c", script, "sh", CHARSHIFT_PATH}, "", {"LC_ALL=C.UTF-8"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("status")), std::string(signal_name) == "INT" ? "130\n" : "143\n");
    for (const auto& [name, bytes] : tree_under(dir.file("out"))) {
      EXPECT_NE(name.find(".charshift-"), 0u) << name;
      EXPECT_TRUE(name == "f0.txt" || name == "f1.txt" || name == "f2.txt") << name;
      EXPECT_EQ(bytes.size(), files.at(name).size() + 1) << name;
    }

    // In place, a file being converted when the signal comes.
    ScratchDir place;
    std::string large;
    for (int i = 0; large.size() < (size_t{4} << 20); ++i)
      large += "\xce\xb1\xce\xb2\xce\xb3 " + std::to_string(i) + "\n";
    make_files(place, {{"a.txt", "caf\xc3\xa9\n"}, {"large.txt", large}, {"z.txt", "\xef\xac\x81\n"}});
    const std::string in_place =
        std::string(
            "env --default-signal=INT \"$1\" -x Any-Latin --in-place a.txt large.txt z.txt & pid=$!; "
            "while kill -0 $pid && ! ls -a | grep -q '^.charshift-'; do sleep 0.01; done; kill -") +
        signal_name + " $pid; wait $pid; echo $? >status";
    const ProgramResult p = run_program("/bin/sh", {"-c", in_place, "sh", CHARSHIFT_PATH}, "",
                                        {"LC_ALL=C.UTF-8", "CHARSHIFT_THREADS=1"}, place.path);
    EXPECT_EQ(p.status, 0);
    const std::map<std::string, std::string> after = tree_under(place.path);
    EXPECT_EQ(after.size(), 4u);  // the three files and the status
    for (const auto& [name, bytes] : after) EXPECT_NE(name.find(".charshift-"), 0u) << name;
    EXPECT_TRUE(after.at("large.txt") == large || after.at("large.txt").find("\xce") == std::string::npos);
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// An output file that is also an input, end to end: the text replaces the
// file when the run succeeds, and the file keeps every byte, with no other
// file left beside it, when the run fails or is killed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// Every entry of a directory, hidden ones included: a regular file as its
// octal permission bits and bytes, a symbolic link as "-> target".
using Listing = std::map<std::string, std::string>;

std::string entry(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "(missing)";
  if (S_ISLNK(st.st_mode)) return "-> " + fs::read_symlink(path).string();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%03o ", static_cast<unsigned>(st.st_mode & 07777));
  return mode + hex_dump(read_file(path));
}

Listing list_directory(const std::string& dir) {
  Listing listing;
  for (const auto& item : fs::directory_iterator(dir)) {
    listing[item.path().filename().string()] = entry(item.path().string());
  }
  return listing;
}

std::string file_entry(unsigned mode, const std::string& bytes) {
  char text[8];
  std::snprintf(text, sizeof text, "%03o ", mode);
  return text + hex_dump(bytes);
}

struct Fixture {
  std::string name;
  std::string bytes;  // a file with these bytes, or, with `link`, a symbolic link to this name
  unsigned mode = 0640;
  bool link = false;
  bool hard_link = false;  // a second name of the file named in `bytes`
};

Fixture file(std::string name, std::string bytes, unsigned mode = 0640) {
  return {std::move(name), std::move(bytes), mode};
}
Fixture symlink_to(std::string name, std::string target) { return {std::move(name), std::move(target), 0, true}; }
Fixture hard_link_to(std::string name, std::string target) {
  return {std::move(name), std::move(target), 0, false, true};
}

void make_fixtures(const ScratchDir& dir, const std::vector<Fixture>& fixtures) {
  for (const Fixture& f : fixtures) {
    const std::string path = dir.file(f.name);
    if (f.link) {
      fs::create_symlink(f.bytes, path);
    } else if (f.hard_link) {
      fs::create_hard_link(dir.file(f.bytes), path);
    } else {
      write_file(path, f.bytes);
      ASSERT_EQ(chmod(path.c_str(), f.mode), 0);
    }
  }
}

const std::string latin1 = "caf\xe9 \xbd\n";
const std::string latin1_as_utf8 = "caf\xc3\xa9 \xc2\xbd\n";
const std::string invalid_utf8 =
    "ab\xff"
    "cd\n";
const std::string bad_byte_report =
    "Conversion to Unicode from codepage failed at input byte position 2. Bytes: ff Error: Illegal character found\n";

struct InPlaceCase {
  const char* name;
  std::vector<Fixture> fixtures;
  std::vector<std::string> args;
  int status;
  std::string err;
  Listing after;
};

const std::vector<InPlaceCase> cases = {
    {"Latin1ToUtf8",
     {file("a.txt", latin1)},
     {"-f", "ISO-8859-1", "-x", "", "-o", "a.txt", "a.txt"},
     0,
     "",
     {{"a.txt", file_entry(0640, latin1_as_utf8)}}},
    {"OutputSpelledWithDotSlash",
     {file("a.txt", latin1)},
     {"-f", "ISO-8859-1", "-x", "", "-o", "./a.txt", "a.txt"},
     0,
     "",
     {{"a.txt", file_entry(0640, latin1_as_utf8)}}},
    {"OutputIsTheSecondOfTwoInputs",
     {file("a.txt", "x\n"), file("b.txt", latin1)},
     {"-f", "ISO-8859-1", "-x", "", "-o", "b.txt", "a.txt", "b.txt"},
     0,
     "",
     {{"a.txt", file_entry(0640, "x\n")}, {"b.txt", file_entry(0640, "x\n" + latin1_as_utf8)}}},
    // The permission bits of the original, not the 0600 of a new temporary.
    {"DefaultNfkdKeepsTheModeBits",
     {file("a.txt", "\xef\xac\x81ne \xe2\x91\xa1\n", 0755)},
     {"-o", "a.txt", "a.txt"},
     0,
     "",
     {{"a.txt", file_entry(0755, "fine 2\n")}}},
    // The link stays a link; the file it names gets the text.
    {"ThroughASymbolicLink",
     {file("a.txt", latin1, 0604), symlink_to("link", "a.txt")},
     {"-f", "ISO-8859-1", "-x", "", "-o", "link", "a.txt"},
     0,
     "",
     {{"a.txt", file_entry(0604, latin1_as_utf8)}, {"link", "-> a.txt"}}},
    // The output name is replaced, so the other name keeps the old text.
    {"ThroughAHardLink",
     {file("a.txt", latin1), hard_link_to("b.txt", "a.txt")},
     {"-f", "ISO-8859-1", "-x", "", "-o", "b.txt", "a.txt"},
     0,
     "",
     {{"a.txt", file_entry(0640, latin1)}, {"b.txt", file_entry(0640, latin1_as_utf8)}}},
    {"ConversionFailureKeepsTheOriginal",
     {file("a.txt", invalid_utf8)},
     {"-x", "", "-o", "a.txt", "a.txt"},
     1,
     bad_byte_report,
     {{"a.txt", file_entry(0640, invalid_utf8)}}},
    {"FailureInALaterInputKeepsTheOriginal",
     {file("a.txt", "x\n"), file("b.txt", invalid_utf8)},
     {"-x", "", "-o", "a.txt", "a.txt", "b.txt"},
     1,
     bad_byte_report,
     {{"a.txt", file_entry(0640, "x\n")}, {"b.txt", file_entry(0640, invalid_utf8)}}},
    {"UnreadableInputKeepsTheOriginal",
     {file("a.txt", latin1)},
     {"-f", "ISO-8859-1", "-o", "a.txt", "a.txt", "missing.txt"},
     1,
     "Couldn't open input file missing.txt: No such file or directory.\n",
     {{"a.txt", file_entry(0640, latin1)}}},
    {"UnknownEncodingKeepsTheOriginal",
     {file("a.txt", latin1)},
     {"-f", "no-such-encoding", "-o", "a.txt", "a.txt"},
     1,
     "Couldn't open converter for original encoding no-such-encoding: Problem accessing that file/object.\n",
     {{"a.txt", file_entry(0640, latin1)}}},
    // Not in place: the output is truncated before the inputs, as always.
    {"OtherOutputIsTruncatedBeforeTheInputs",
     {file("a.txt", latin1), file("out.txt", "old\n")},
     {"-o", "out.txt", "missing.txt", "a.txt"},
     1,
     "Couldn't open input file missing.txt: No such file or directory.\n",
     {{"a.txt", file_entry(0640, latin1)}, {"out.txt", file_entry(0640, "")}}},
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class InPlace : public testing::TestWithParam<InPlaceCase> {};

TEST_P(InPlace, LeavesTheDirectoryAsExpected) {
  const InPlaceCase& c = GetParam();
  ScratchDir dir;
  make_fixtures(dir, c.fixtures);
  const ProgramResult r = run_program(CHARSHIFT_PATH, c.args, "", {"LC_ALL=C.UTF-8"}, dir.path);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(list_directory(dir.path), c.after);
}

std::string case_name(const testing::TestParamInfo<InPlaceCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, InPlace, testing::ValuesIn(cases), case_name);

// The programs run through the shell for what run_program cannot give:
// standard input from the output file itself, a file size limit.
ProgramResult run_shell(const std::string& script, const std::string& cwd) {
  return run_program("/bin/sh", {"-c", script, "sh", CHARSHIFT_PATH}, "", {"LC_ALL=C.UTF-8"}, cwd);
}

TEST(InPlaceShell, StandardInputThatIsTheOutputFile) {
  ScratchDir dir;
  make_fixtures(dir, {file("a.txt", latin1)});
  const ProgramResult r = run_shell("exec \"$1\" -f ISO-8859-1 -x '' -o a.txt < a.txt", dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_directory(dir.path), (Listing{{"a.txt", file_entry(0640, latin1_as_utf8)}}));
}

// A text far above a 1-block size limit: with SIGXFSZ ignored the writes
// fail with EFBIG; with its default action the process is killed while the
// temporary file is open. Either way only the untouched original remains.
const std::string long_text(64 * 1024, 'x');

TEST(InPlaceShell, WriteFailureKeepsTheOriginal) {
  ScratchDir dir;
  make_fixtures(dir, {file("a.txt", long_text)});
  const ProgramResult r = run_shell("ulimit -f 1 && trap '' XFSZ && exec \"$1\" -x '' -o a.txt a.txt", dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "The converted text couldn't be written: File too large.\n");
  EXPECT_EQ(list_directory(dir.path), (Listing{{"a.txt", file_entry(0640, long_text)}}));
}

TEST(InPlaceShell, KilledBySignalRemovesTheTemporaryFile) {
  ScratchDir dir;
  make_fixtures(dir, {file("a.txt", long_text)});
  const ProgramResult r = run_shell("ulimit -f 1 && exec \"$1\" -x '' -o a.txt a.txt", dir.path);
  EXPECT_EQ(r.signal, SIGXFSZ);
  EXPECT_EQ(list_directory(dir.path), (Listing{{"a.txt", file_entry(0640, long_text)}}));
}

// Not a regular file: written directly, never replaced (as root a rename
// would put a regular file in place of the device).
TEST(InPlaceShell, DeviceAsInputAndOutputIsWrittenDirectly) {
  const ProgramResult r = run_program(CHARSHIFT_PATH, {"-o", "/dev/null", "/dev/null"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace

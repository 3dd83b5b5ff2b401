// SPDX-License-Identifier: MIT
// The Debian package, packed from this build tree with the package
// configuration `make deb` uses (which builds in a tree of its own, with
// Debian's compiler flags), unpacked into a scratch root and run from there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

std::vector<std::string> tool_env() {
  const char* path = std::getenv("PATH");
  return {"LC_ALL=C.UTF-8", std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

// The Debian package that holds the ICU library the built program runs with,
// as the package manager knows it.
std::string icu_package() {
  ProgramResult ldd = run_program("ldd", {CHARSHIFT_PATH}, "", tool_env());
  EXPECT_EQ(ldd.status, 0) << ldd.err;
  std::istringstream lines(ldd.out);
  for (std::string line; std::getline(lines, line);) {
    size_t arrow = line.find(" => ");
    if (line.find("libicuuc.so") == std::string::npos || arrow == std::string::npos) continue;
    std::string library = line.substr(arrow + 4, line.find(" (") - arrow - 4);
    ProgramResult owner =
        run_program("dpkg-query", {"-S", std::filesystem::canonical(library).string()}, "", tool_env());
    EXPECT_EQ(owner.status, 0) << owner.err;
    return owner.out.substr(0, owner.out.find_first_of(":"));
  }
  ADD_FAILURE() << "no ICU library in:\n" << ldd.out;
  return "";
}

bool depends_on(const std::string& depends, const std::string& package) {
  std::istringstream entries(depends);
  for (std::string entry; std::getline(entries, entry, ',');) {
    entry.erase(0, entry.find_first_not_of(' '));
    if (entry == package || entry.compare(0, package.size() + 1, package + " ") == 0) return true;
  }
  return false;
}

TEST(DebPackage, InstallsBothProgramsWithTheirPagesAndCompletion) {
  ScratchDir dir;
  ProgramResult pack =
      run_program(CPACK_COMMAND, {"--config", CPACK_CONFIG, "-G", "DEB", "-B", dir.file("out")}, "", tool_env());
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  std::string deb;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) {
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  }
  ASSERT_NE(deb, "") << pack.out;

  ProgramResult fields =
      run_program("dpkg-deb", {"-f", deb, "Package", "Version", "Section", "Priority", "Recommends"}, "", tool_env());
  EXPECT_EQ(fields.out,
            "Package: charshift\nVersion: 2.1-1\nSection: text\nPriority: optional\n"
            "Recommends: bash-completion\n");
  ProgramResult depends = run_program("dpkg-deb", {"-f", deb, "Depends"}, "", tool_env());
  EXPECT_TRUE(depends_on(depends.out.substr(0, depends.out.find('\n')), icu_package())) << depends.out;
  EXPECT_TRUE(depends_on(depends.out.substr(0, depends.out.find('\n')), "libc6")) << depends.out;
  ProgramResult maintainer = run_program("dpkg-deb", {"-f", deb, "Maintainer"}, "", tool_env());
  EXPECT_NE(maintainer.out.find('@'), std::string::npos) << maintainer.out;

  const std::string root = dir.file("root");
  ProgramResult unpack = run_program("dpkg", {"-x", deb, root}, "", tool_env());
  ASSERT_EQ(unpack.status, 0) << unpack.err;

  for (const char* page : {"charshift.1", "utf16to8.1"}) {
    ProgramResult installed =
        run_program("gzip", {"-dc", root + "/usr/share/man/man1/" + page + ".gz"}, "", tool_env());
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out, read_file(std::string(TEST_SOURCE_DIR) + "/../docs/" + page)) << page;
  }
  EXPECT_EQ(read_file(root + "/usr/share/bash-completion/completions/charshift"),
            read_file(std::string(TEST_SOURCE_DIR) + "/../completion/charshift.bash"));
  EXPECT_EQ(read_file(root + "/usr/share/zsh/vendor-completions/_charshift"),
            read_file(std::string(TEST_SOURCE_DIR) + "/../completion/_charshift"));
  EXPECT_EQ(read_file(root + "/usr/share/doc/charshift/copyright"),
            read_file(std::string(TEST_SOURCE_DIR) + "/../packaging/copyright"));
  EXPECT_EQ(read_file(root + "/usr/share/lintian/overrides/charshift"),
            read_file(std::string(TEST_SOURCE_DIR) + "/../packaging/lintian-overrides"));
  ProgramResult changelog =
      run_program("gzip", {"-dc", root + "/usr/share/doc/charshift/changelog.Debian.gz"}, "", tool_env());
  EXPECT_EQ(changelog.status, 0) << changelog.err;
  EXPECT_EQ(changelog.out.substr(0, changelog.out.find('\n')), "charshift (2.1-1) unstable; urgency=medium");

  // The checksums of the control area hold for every file unpacked.
  ProgramResult control = run_program("dpkg-deb", {"-e", deb, dir.file("control")}, "", tool_env());
  ASSERT_EQ(control.status, 0) << control.err;
  ProgramResult sums = run_program("md5sum", {"-c", "--quiet", dir.file("control/md5sums")}, "", tool_env(), root);
  EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
  EXPECT_NE(read_file(dir.file("control/md5sums")).find(" usr/bin/charshift\n"), std::string::npos);

  // Stripped of symbols, debug information and the compilers' notes.
  for (const char* program : {"charshift", "utf16to8"}) {
    ProgramResult sections = run_program("readelf", {"-S", "-W", root + "/usr/bin/" + program}, "", tool_env());
    EXPECT_EQ(sections.status, 0) << sections.err;
    for (const char* section : {" .symtab ", " .debug_info ", " .comment "}) {
      EXPECT_EQ(sections.out.find(section), std::string::npos) << program << " keeps" << section;
    }
  }

  const std::string charshift = root + "/usr/bin/charshift";
  ProgramResult version = run_program(charshift, {"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, run_program(CHARSHIFT_PATH, {"-V"}).out);
  EXPECT_EQ(version.out.compare(0, 20, "charshift v2.1  ICU "), 0) << version.out;
  EXPECT_EQ(version.err, "");

  ProgramResult latin1 = run_program(charshift, {"-f", "ISO-8859-1", "-x", ""}, "caf\xe9\n");
  EXPECT_EQ(latin1.status, 0);
  EXPECT_EQ(latin1.out, "caf\xc3\xa9\n");
  EXPECT_EQ(latin1.err, "");

  write_file(dir.file("hi.u16"), std::string("\0h\0i\0\n", 6));
  ProgramResult utf16 = run_program(root + "/usr/bin/utf16to8", {dir.file("hi.u16")});
  EXPECT_EQ(utf16.status, 0);
  EXPECT_EQ(utf16.out, "hi\n");
  EXPECT_EQ(utf16.err, "");
}

}  // namespace

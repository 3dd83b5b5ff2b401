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

// Environment for the tools looked up by name: the caller's PATH, or the two usual directories
// when it has none, and a fixed locale so that the output parsed below is not translated.
std::vector<std::string> tool_env() {
  const char* path = std::getenv("PATH");
  return {"LC_ALL=C.UTF-8", std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

// The Debian package that holds the ICU library the built program runs with,
// as the package manager knows it.
std::string icu_package() {
  // Goes from the loader's view of the program to a package name: ldd gives the library path,
  // dpkg-query the owner of that path. The name is asked of the system because it changes with the
  // ICU release.
  ProgramResult ldd = run_program("ldd", {CHARSHIFT_PATH}, "", tool_env());
  EXPECT_EQ(ldd.status, 0) << ldd.err;
  std::istringstream lines(ldd.out);
  for (std::string line; std::getline(lines, line);) {
    size_t arrow = line.find(" => ");
    if (line.find("libicuuc.so") == std::string::npos || arrow == std::string::npos) continue;
    // Takes the text between " => " (four characters) and the " (" before the load address. With "
    // => " at 15 and " (" at 42, the path starts at 19 and is 42 - 15 - 4 = 23 characters long.
    std::string library = line.substr(arrow + 4, line.find(" (") - arrow - 4);
    // Links are resolved first, since the path the loader reports may run through a linked
    // directory or a version link, while dpkg looks up paths as packages ship them. canonical
    // throws if the path does not exist.
    ProgramResult owner =
        run_program("dpkg-query", {"-S", std::filesystem::canonical(library).string()}, "", tool_env());
    EXPECT_EQ(owner.status, 0) << owner.err;
    // The answer reads like "libicu72:amd64: /usr/lib/...". Cutting at the first colon drops the
    // architecture as well as the path, leaving the name as a Depends field writes it.
    return owner.out.substr(0, owner.out.find_first_of(":"));
  }
  // A non-fatal failure, because gtest's fatal assertions cannot be used in a function that
  // returns a value.
  ADD_FAILURE() << "no ICU library in:\n" << ldd.out;
  return "";
}

// Looks for a package among comma-separated entries, with or without a version after it. In "libc6
// (>= 2.34), libicu72", both "libc6" and "libicu72" match; "libc6-dev" would not match "libc6", as
// the name must end the entry or be followed by a space. A newline at the end of the list would
// stick to the last entry, so callers cut it off first.
bool depends_on(const std::string& depends, const std::string& package) {
  std::istringstream entries(depends);
  for (std::string entry; std::getline(entries, entry, ',');) {
    entry.erase(0, entry.find_first_not_of(' '));
    if (entry == package || entry.compare(0, package.size() + 1, package + " ") == 0) return true;
  }
  return false;
}

// Expected in the control field and in the changelog trailer alike, unless the packing environment
// names someone else.
const char* const project_maintainer = "The charshift authors <maintainers@users.noreply.c-seed-277916be.example>";

// Packs the tree into `out` with the environment `env`, unless `out` holds
// the packages already; returns the path of the package named `package`
// (charshift, charshift-cluster).
std::string pack(const std::string& out, const std::string& package, const std::vector<std::string>& env) {
  // The directory's existence alone decides, and env is not compared: a second call with the same
  // `out` gets the packages of the first. Tests that pack with different environments therefore
  // need different directories.
  if (!std::filesystem::exists(out)) {
    ProgramResult packed = run_program(CPACK_COMMAND, {"--config", CPACK_CONFIG, "-G", "DEB", "-B", out}, "", env);
    EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
  }
  std::string deb;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    // The underscore ends the package name in a .deb file name. For "charshift" the first 10
    // characters must be "charshift_", which keeps "charshift-cluster_..." from being taken for
    // it.
    if (entry.path().extension() == ".deb" && name.compare(0, package.size() + 1, package + "_") == 0) {
      deb = entry.path().string();
    }
  }
  // Reports the missing package but still returns an empty path, so callers assert on the result
  // before using it.
  EXPECT_NE(deb, "") << package;
  return deb;
}

TEST(DebPackage, InstallsBothProgramsWithTheirPagesAndCompletion) {
  ScratchDir dir;
  const std::string deb = pack(dir.file("out"), "charshift", tool_env());
  ASSERT_NE(deb, "");

  // Asked for several fields, dpkg-deb puts each name before its value; asked for one, as for
  // Depends and Maintainer below, it prints the value alone.
  ProgramResult fields =
      run_program("dpkg-deb", {"-f", deb, "Package", "Version", "Section", "Priority", "Recommends"}, "", tool_env());
  EXPECT_EQ(fields.out,
            "Package: charshift\nVersion: 2.1-1\nSection: text\nPriority: optional\n"
            "Recommends: bash-completion\n");
  ProgramResult depends = run_program("dpkg-deb", {"-f", deb, "Depends"}, "", tool_env());
  EXPECT_TRUE(depends_on(depends.out.substr(0, depends.out.find('\n')), icu_package())) << depends.out;
  EXPECT_TRUE(depends_on(depends.out.substr(0, depends.out.find('\n')), "libc6")) << depends.out;
  ProgramResult maintainer = run_program("dpkg-deb", {"-f", deb, "Maintainer"}, "", tool_env());
  EXPECT_EQ(maintainer.out, std::string(project_maintainer) + "\n");

  const std::string root = dir.file("root");
  // Extraction only: nothing is registered with the package manager and no maintainer script runs,
  // so a scratch root is enough.
  ProgramResult unpack = run_program("dpkg", {"-x", deb, root}, "", tool_env());
  ASSERT_EQ(unpack.status, 0) << unpack.err;

  for (const char* page : {"charshift.1", "utf16to8.1"}) {
    ProgramResult installed =
        run_program("gzip", {"-dc", root + "/usr/share/man/man1/" + page + ".gz"}, "", tool_env());
    // Pages are compared after decompression, so the check covers their text and not the
    // compressed bytes.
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
            read_file(std::string(TEST_SOURCE_DIR) + "/../packaging/charshift.lintian-overrides"));
  ProgramResult changelog =
      run_program("gzip", {"-dc", root + "/usr/share/doc/charshift/changelog.Debian.gz"}, "", tool_env());
  EXPECT_EQ(changelog.status, 0) << changelog.err;
  EXPECT_EQ(changelog.out.substr(0, changelog.out.find('\n')), "charshift (2.1-1) unstable; urgency=medium");
  // The trailer line of a changelog entry has two spaces between the maintainer and the date; the
  // date itself is not checked.
  EXPECT_NE(changelog.out.find(std::string(" -- ") + project_maintainer + "  "), std::string::npos) << changelog.out;

  // The checksums of the control area hold for every file unpacked.
  ProgramResult control = run_program("dpkg-deb", {"-e", deb, dir.file("control")}, "", tool_env());
  ASSERT_EQ(control.status, 0) << control.err;
  // Run from the unpacked root because the listed paths are relative to it. With --quiet, only
  // files that fail are printed.
  ProgramResult sums = run_program("md5sum", {"-c", "--quiet", dir.file("control/md5sums")}, "", tool_env(), root);
  EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
  // The check above covers only files that are listed, so this makes sure the main program is
  // among them. The newline keeps a longer path from matching.
  EXPECT_NE(read_file(dir.file("control/md5sums")).find(" usr/bin/charshift\n"), std::string::npos);

  // Stripped of symbols, debug information and the compilers' notes.
  for (const char* program : {"charshift", "utf16to8"}) {
    // -W keeps each section on one line with its name in full; the spaces around the names
    // searched for make them match whole names.
    ProgramResult sections = run_program("readelf", {"-S", "-W", root + "/usr/bin/" + program}, "", tool_env());
    EXPECT_EQ(sections.status, 0) << sections.err;
    for (const char* section : {" .symtab ", " .debug_info ", " .comment "}) {
      EXPECT_EQ(sections.out.find(section), std::string::npos) << program << " keeps" << section;
    }
  }

  const std::string charshift = root + "/usr/bin/charshift";
  ProgramResult version = run_program(charshift, {"-V"});
  EXPECT_EQ(version.status, 0);
  // The packaged program must report the same versions as the one in the build tree.
  EXPECT_EQ(version.out, run_program(CHARSHIFT_PATH, {"-V"}).out);
  // The first 20 characters run up to the space after "ICU"; the ICU version that follows depends
  // on the system.
  EXPECT_EQ(version.out.compare(0, 20, "charshift v2.1  ICU "), 0) << version.out;
  EXPECT_EQ(version.err, "");

  // The single byte E9 is U+00E9 in ISO-8859-1, which UTF-8 writes as the two bytes C3 A9.
  ProgramResult latin1 = run_program(charshift, {"-f", "ISO-8859-1", "-x", ""}, "caf\xe9\n");
  EXPECT_EQ(latin1.status, 0);
  EXPECT_EQ(latin1.out, "caf\xc3\xa9\n");
  EXPECT_EQ(latin1.err, "");

  // The length is given because the text starts with a zero byte, where a plain C string would
  // end. The six bytes 00 68 00 69 00 0A are "hi" and a newline in big-endian UTF-16.
  write_file(dir.file("hi.u16"), std::string("\0h\0i\0\n", 6));
  ProgramResult utf16 = run_program(root + "/usr/bin/utf16to8", {dir.file("hi.u16")});
  EXPECT_EQ(utf16.status, 0);
  EXPECT_EQ(utf16.out, "hi\n");
  EXPECT_EQ(utf16.err, "");
}

// charshift-cluster: Python for every architecture, run by Debian's python3
// from where it is installed, with its page, completion and Debian files.
TEST(DebPackage, InstallsTheClusterProgramApart) {
  ScratchDir dir;
  // A new scratch directory means cpack runs again here, so this test does not depend on the one
  // before it.
  const std::string deb = pack(dir.file("out"), "charshift-cluster", tool_env());
  ASSERT_NE(deb, "");
  ProgramResult fields =
      run_program("dpkg-deb", {"-f", deb, "Package", "Version", "Architecture", "Maintainer", "Depends", "Section"}, "",
                  tool_env());
  EXPECT_EQ(fields.out, std::string("Package: charshift-cluster\nVersion: 2.1-1\nArchitecture: all\nMaintainer: ") +
                            project_maintainer + "\nDepends: charshift, python3, python3-distributed\nSection: text\n");

  const std::string root = dir.file("root");
  ProgramResult unpack = run_program("dpkg", {"-x", deb, root}, "", tool_env());
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  const std::string source = std::string(TEST_SOURCE_DIR) + "/../";
  ProgramResult page =
      run_program("gzip", {"-dc", root + "/usr/share/man/man1/charshift-cluster.1.gz"}, "", tool_env());
  EXPECT_EQ(page.out, read_file(source + "cluster/charshift-cluster.1"));
  EXPECT_EQ(read_file(root + "/usr/share/bash-completion/completions/charshift-cluster"),
            read_file(source + "completion/charshift-cluster.bash"));
  EXPECT_EQ(read_file(root + "/usr/share/doc/charshift-cluster/copyright"), read_file(source + "packaging/copyright"));
  EXPECT_EQ(read_file(root + "/usr/share/lintian/overrides/charshift-cluster"),
            read_file(source + "packaging/charshift-cluster.lintian-overrides"));
  ProgramResult changelog =
      run_program("gzip", {"-dc", root + "/usr/share/doc/charshift-cluster/changelog.Debian.gz"}, "", tool_env());
  EXPECT_EQ(changelog.out.substr(0, changelog.out.find('\n')), "charshift-cluster (2.1-1) unstable; urgency=medium");
  EXPECT_EQ(read_file(root + "/usr/share/charshift-cluster/charshift_cluster/main.py"),
            read_file(source + "cluster/charshift_cluster/main.py"));

  // Installed, the program finds its modules under share/.
  ProgramResult help = run_program("/usr/bin/python3", {root + "/usr/bin/charshift-cluster", "--help"}, "", tool_env());
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.compare(0, 25, "usage: charshift-cluster "), 0) << help.out;
  EXPECT_EQ(help.err, "");
}

// DEBFULLNAME and DEBEMAIL, read when cpack packs, name another maintainer
// in both packages and their changelogs.
TEST(DebPackage, DebianVariablesNameAnotherMaintainer) {
  ScratchDir dir;
  std::vector<std::string> env = tool_env();
  env.push_back("DEBFULLNAME=Ada Packager");
  env.push_back("DEBEMAIL=ada@example.org");
  for (const char* package : {"charshift", "charshift-cluster"}) {
    // The first pass packs both packages; the second finds the directory and only picks the other
    // file, so both come from one cpack run with these variables set.
    const std::string deb = pack(dir.file("out"), package, env);
    ASSERT_NE(deb, "");
    ProgramResult maintainer = run_program("dpkg-deb", {"-f", deb, "Maintainer"}, "", tool_env());
    EXPECT_EQ(maintainer.out, "Ada Packager <ada@example.org>\n") << package;
    // One root for each package, so that the files of one cannot stand in for those of the other.
    const std::string root = dir.file(std::string("root-") + package);
    ASSERT_EQ(run_program("dpkg", {"-x", deb, root}, "", tool_env()).status, 0);
    ProgramResult changelog =
        run_program("gzip", {"-dc", root + "/usr/share/doc/" + package + "/changelog.Debian.gz"}, "", tool_env());
    EXPECT_NE(changelog.out.find(" -- Ada Packager <ada@example.org>  "), std::string::npos) << changelog.out;
  }
}

}  // namespace

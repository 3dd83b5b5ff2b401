// SPDX-License-Identifier: MIT
// The bytes of the compiled package, checked against a fixture laid out by
// hand from the published format: the two-bundle example (root: bye =
// "Goodbye", hi = "Hello"; fr: bye = "Au revoir", hi = "Allô").
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bundle_compiler.h"
#include "bundle_source.h"
#include "common_data_package.h"
#include "resource_bundle.h"
#include "run_program.h"

namespace {

const char root_source[] = "root {\n    bye { \"Goodbye\" }\n    hi { \"Hello\" }\n}\n";
const char fr_source[] = "fr {\n    bye { \"Au revoir\" }\n    hi { \"All\xC3\xB4\" }\n}\n";

const char example_bytes[] =
    // package header: 32 bytes, "CmnD" 1.0.0.0, data version 3.0.0.0
    "\x20\x00\xda\x27\x14\x00\x00\x00\x00\x00\x02\x00\x43\x6d\x6e\x44"
    "\x01\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    // table of contents at 0x20: 2 items; name and data offsets from 0x20
    "\x02\x00\x00\x00\x14\x00\x00\x00\x40\x00\x00\x00\x28\x00\x00\x00"
    "\xc0\x00\x00\x00"
    // "charshiftmsg/fr.res", "charshiftmsg/root.res", padding to 0x60
    "charshiftmsg/fr.res\0charshiftmsg/root.res\0\xaa\xaa"
    // fr.res at 0x60: header "ResB" 2.0.0.0, data version 1.4.0.0
    "\x20\x00\xda\x27\x14\x00\x00\x00\x00\x00\x02\x00\x52\x65\x73\x42"
    "\x02\x00\x00\x00\x01\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    // root = TABLE16 at unit 16; indexes 7, 10, 21, 21, 2, 0, 21
    "\x10\x00\x00\x50\x07\x00\x00\x00\x0a\x00\x00\x00\x15\x00\x00\x00"
    "\x15\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x15\x00\x00\x00"
    // keys "bye" (0x20), "hi" (0x24), one pad byte
    "bye\0hi\0\xaa"
    // unit 0 empty; unit 1 "Allô"; unit 6 "Au revoir" (shorter text first)
    "\x00\x00\x41\x00\x6c\x00\x6c\x00\xf4\x00\x00\x00"
    "\x41\x00\x75\x00\x20\x00\x72\x00\x65\x00\x76\x00\x6f\x00\x69\x00\x72\x00\x00\x00"
    // table: count 2, keys 0x20 0x24, values unit 6 and unit 1, one pad unit
    "\x02\x00\x20\x00\x24\x00\x06\x00\x01\x00\xaa\xaa"
    // item padding to 16 bytes: 116 -> 128
    "\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa"
    // root.res at 0xe0
    "\x20\x00\xda\x27\x14\x00\x00\x00\x00\x00\x02\x00\x52\x65\x73\x42"
    "\x02\x00\x00\x00\x01\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    // root = TABLE16 at unit 15; indexes 7, 10, 20, 20, 2, 0, 20
    "\x0f\x00\x00\x50\x07\x00\x00\x00\x0a\x00\x00\x00\x14\x00\x00\x00"
    "\x14\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x14\x00\x00\x00"
    "bye\0hi\0\xaa"
    // unit 0 empty; unit 1 "Hello"; unit 7 "Goodbye"
    "\x00\x00\x48\x00\x65\x00\x6c\x00\x6c\x00\x6f\x00\x00\x00"
    "\x47\x00\x6f\x00\x6f\x00\x64\x00\x62\x00\x79\x00\x65\x00\x00\x00"
    // table: count 2, keys 0x20 0x24, values unit 7 and unit 1; even, no padding
    "\x02\x00\x20\x00\x24\x00\x07\x00\x01\x00";
static_assert(sizeof example_bytes - 1 == 336, "the example package is 336 bytes");
const std::string example_package(example_bytes, sizeof example_bytes - 1);

PackageItem compile_item(const char* source) {
  BundleSource bundle;
  std::string error;
  EXPECT_TRUE(parse_bundle_source("example.txt", source, bundle, error)) << error;
  PackageItem item{"charshiftmsg/" + bundle.locale + ".res", {}};
  EXPECT_TRUE(build_resource_bundle(bundle, item.block, error)) << error;
  return item;
}

TEST(PackageLayout, WorkedExampleIsByteExact) {
  // Items given root first: the package must still list fr first.
  std::string package = build_common_data_package({compile_item(root_source), compile_item(fr_source)});
  EXPECT_EQ(package, example_package) << "actual:\n" << hex_dump(package) << "expected:\n" << hex_dump(example_package);
}

struct CompilerRun {
  int status = -1;
  std::string diagnostics;
};

CompilerRun run_compiler(std::vector<std::string> args) {
  std::vector<const char*> argv{"bundle_compiler"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  char* text = nullptr;
  size_t size = 0;
  FILE* diagnostics = open_memstream(&text, &size);
  CompilerRun run;
  run.status = run_bundle_compiler(static_cast<int>(argv.size()), argv.data(), diagnostics);
  std::fclose(diagnostics);
  run.diagnostics.assign(text, size);
  std::free(text);
  return run;
}

TEST(BundleCompiler, WritesThePackageAsAlignedArrayAndRawBytes) {
  ScratchDir dir;
  write_file(dir.file("root.txt"), root_source);
  write_file(dir.file("fr.txt"), fr_source);
  CompilerRun run =
      run_compiler({"--package", "charshiftmsg", "--symbol", "example_package", "--output", dir.file("out.cpp"),
                    "--binary", dir.file("out.dat"), dir.file("root.txt"), dir.file("fr.txt")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.diagnostics, "");
  EXPECT_EQ(read_file(dir.file("out.dat")), example_package);
  std::string source = read_file(dir.file("out.cpp"));
  EXPECT_NE(source.find("alignas(16) extern const unsigned char example_package[] = {\n"
                        "    0x20, 0x00, 0xda, 0x27, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x43, 0x6d, "
                        "0x6e, 0x44,\n"),
            std::string::npos)
      << source;
  EXPECT_NE(source.find(" 0x24, 0x00, 0x07, 0x00, 0x01, 0x00,\n};\n"
                        "extern const std::size_t example_package_size = sizeof example_package;\n"),
            std::string::npos)
      << source;
}

TEST(BundleCompiler, MalformedSourceFailsWithoutWritingAnything) {
  ScratchDir dir;
  write_file(dir.file("root.txt"), root_source);
  write_file(dir.file("fr.txt"), "fr {\n    bye { \"Au revoir\" }\n    hi { \"All\\o\" }\n}\n");
  CompilerRun run =
      run_compiler({"--package", "charshiftmsg", "--symbol", "example_package", "--output", dir.file("out.cpp"),
                    "--binary", dir.file("out.dat"), dir.file("root.txt"), dir.file("fr.txt")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.diagnostics, dir.file("fr.txt") + ":3: unknown escape \\o\n");
  EXPECT_FALSE(std::ifstream(dir.file("out.cpp")).good());
  EXPECT_FALSE(std::ifstream(dir.file("out.dat")).good());
}

TEST(BundleCompiler, RejectsTwoSourcesOfOneLocaleAndMissingFiles) {
  ScratchDir dir;
  write_file(dir.file("a.txt"), root_source);
  write_file(dir.file("b.txt"), std::string("\n") + root_source);
  CompilerRun twice = run_compiler(
      {"--package", "p", "--symbol", "s", "--output", dir.file("out.cpp"), dir.file("a.txt"), dir.file("b.txt")});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.diagnostics,
            dir.file("b.txt") + ":2: locale \"root\" is already defined in " + dir.file("a.txt") + "\n");

  CompilerRun missing =
      run_compiler({"--package", "p", "--symbol", "s", "--output", dir.file("out.cpp"), dir.file("none.txt")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.diagnostics,
            "bundle_compiler: cannot open " + dir.file("none.txt") + ": No such file or directory\n");
  EXPECT_FALSE(std::ifstream(dir.file("out.cpp")).good());

  CompilerRun no_output = run_compiler({"--package", "p", "--symbol", "s", dir.file("a.txt")});
  EXPECT_EQ(no_output.status, 1);
  EXPECT_NE(no_output.diagnostics.find("usage: bundle_compiler"), std::string::npos);
}

}  // namespace

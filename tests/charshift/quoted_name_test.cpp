// SPDX-License-Identifier: MIT
// File names quoted for a terminal, checked against what coreutils' ls
// prints for the same names in its shell-escape style.
#include "quoted_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

const std::vector<std::string> names = {
    "plain",
    "a b",
    "it's",
    "a\"b",
    "$x",
    "~x",
    "a~",
    "#x",
    "a#",
    "a=b",
    "x]",
    "x[",
    "x{",
    "{",
    "a!b",
    "a*",
    "a?",
    "a^b",
    "a%b",
    "a+b",
    "a,b",
    "a:b",
    "a@b",
    "it's $x",
    "\xc3\xa9",
    "a\nb",
    "\nab",
    "ab\t",
    "a\x1b[31mb",
    "a\n\tb",
    "\x7f",
    "a b\nc",
    "a'b c",
    "'",
    "''",
    "a\rb",
    "\a\b\f\v",
    "x'y\"z",
    "-x",
    "a;b",
    "a|b",
    "a&b",
    "a(b",
    "a<b",
    "a`b",
    "a\\b",
    "\xff",
    "a\xc3",
    "\xc2\x85",
    "\xe6\x97\xa5\xe6\x9c\xac",
    "sub/d\xc3\xa9j\xc3\xa0 vu.txt",
};

// In a UTF-8 locale, as ls shows them; ls is given the names as files of a
// scratch folder, one at a time.
TEST(QuotedName, AsLsShowsNamesInAUtf8Locale) {
  ScratchDir dir;
  for (const std::string& name : names) {
    if (name.find('/') != std::string::npos) continue;
    write_file(dir.file(name), "");
    const ProgramResult r =
        run_program("/bin/ls", {"--quoting-style=shell-escape", "-d", "--", name}, "", {"LC_ALL=C.UTF-8"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(quoted_name(name, true) + "\n", r.out) << hex_dump(name);
    std::remove(dir.file(name).c_str());
  }
}

// In a locale of another encoding every byte above 0x7f is an escape.
TEST(QuotedName, NonAsciiBytesAreEscapesOutsideUtf8) {
  EXPECT_EQ(quoted_name("caf\xc3\xa9", false), "'caf'$'\\303\\251'");
  EXPECT_EQ(quoted_name("\xe9t\xe9", false), "''$'\\351''t'$'\\351'");
  EXPECT_EQ(quoted_name("", true), "''");
  EXPECT_EQ(quoted_name("dir/name.txt", false), "dir/name.txt");
}

// A single quote among control characters, which ls writes in a longer
// form of its own: still one word for the shell, with no control character.
TEST(QuotedName, SingleQuoteWithControlCharacters) { EXPECT_EQ(quoted_name("it's\n", true), "'it'\\''s'$'\\n'"); }

}  // namespace

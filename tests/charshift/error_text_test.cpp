// SPDX-License-Identifier: MIT
// error_text: status texts from the bundle, names otherwise, one pointer per
// code for the life of the process.
#include <gtest/gtest.h>
#include <unicode/utypes.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "catalog.h"
#include "child_process.h"

namespace {

struct TextCase {
  int code;
  const char* text;
};

// The first and last codes of both tables, the bundle's texts, and codes
// whose names have no entry.
const TextCase with_catalogue[] = {
    {0, "No error has occured"},
    {4, "Problem accessing that file/object"},
    {7, "Out of memory"},
    {15, "Buffer overflow"},
    {19, "Unsupported escape sequence found"},
    {27, "U_INVALID_STATE_ERROR"},
    {-127, "U_USING_DEFAULT_WARNING"},
    {-128, "U_USING_FALLBACK_WARNING"},
    {-120, "U_PLUGIN_CHANGED_LEVEL_WARNING"},
    {66817, "U_PLUGIN_DIDNT_SET_LEVEL"},
    {0x10000, "U_BAD_VARIABLE_DEFINITION"},
};

// Codes without a slot in either table (all within the range of the
// enumeration, which is what a UErrorCode can hold).
const int slotless_codes[] = {-1, -119, -129, 66818, 100000};

// In the child: "<text>|<same pointer on a second call>" per code.
void print_texts(const int* codes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto code = static_cast<UErrorCode>(codes[i]);
    const UChar* first = error_text(code);
    const UChar* second = error_text(code);
    std::printf("%s|%s\n", utf8_of(first).c_str(), first == second ? "same" : "different");
  }
}

std::string expected_lines(const TextCase* cases, size_t count) {
  std::string lines;
  for (size_t i = 0; i < count; ++i) lines += std::string(cases[i].text) + "|same\n";
  return lines;
}

TEST(ErrorText, BundleTextsUnderRootAndFrenchLocalesNamesOtherwise) {
  static int codes[std::size(with_catalogue)];
  for (size_t i = 0; i < std::size(with_catalogue); ++i) codes[i] = with_catalogue[i].code;
  for (const char* lc_all : {"C.UTF-8", "fr_CA.UTF-8"}) {
    ChildResult child = run_in_child(lc_all, [] {
      open_catalog("charshift");
      print_texts(codes, std::size(codes));
    });
    EXPECT_EQ(child.status, 0) << lc_all;
    EXPECT_EQ(child.err, "") << lc_all;
    EXPECT_EQ(child.out, expected_lines(with_catalogue, std::size(with_catalogue))) << lc_all;
  }
}

TEST(ErrorText, CodesWithoutSlotGetTheirNameAndKeepOnePointer) {
  std::string expected;
  for (int code : slotless_codes) expected += std::string(u_errorName(static_cast<UErrorCode>(code))) + "|same\n";
  ChildResult child = run_in_child("C.UTF-8", [] {
    open_catalog("charshift");
    print_texts(slotless_codes, std::size(slotless_codes));
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(child.out, expected);
}

// A text made before the catalogue opens is the name, and stays the name.
TEST(ErrorText, NamesWithoutCatalogueAndTheyStay) {
  ChildResult child = run_in_child("C.UTF-8", [] {
    static const int codes[] = {7, 0, 4};
    print_texts(codes, 3);
    open_catalog("charshift");
    print_texts(codes, 3);
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(child.out,
            "U_MEMORY_ALLOCATION_ERROR|same\nU_ZERO_ERROR|same\nU_FILE_ACCESS_ERROR|same\n"
            "U_MEMORY_ALLOCATION_ERROR|same\nU_ZERO_ERROR|same\nU_FILE_ACCESS_ERROR|same\n");
}

}  // namespace

// SPDX-License-Identifier: MIT
#include "error_actions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "run_program.h"
#include "unicode_bytes.h"

namespace {

struct LookupCase {
  const char* typed;
  const char* row;  // null: no row matches
};

const LookupCase lookup_cases[] = {
    {"skip", "skip"},
    {"SKIP", "skip"},
    {"Skip", "skip"},
    {"eScApE-XmL", "escape-xml"},
    {"ESCAPE-XML-DEC", "escape-xml-dec"},
    {"escape_xml", nullptr},
    {"skip ", nullptr},
    {"", nullptr},
    {"stopped", nullptr},
    {"sto", nullptr},
    // Only ASCII letters fold: a Latin-1 capital must not match anything.
    {"SK\xc3\x8dP", nullptr},
};

TEST(FindErrorAction, MatchesWholeNameIgnoringAsciiCase) {
  for (const LookupCase& c : lookup_cases) {
    const ErrorAction* row = find_error_action(c.typed);
    if (c.row == nullptr) {
      EXPECT_EQ(row, nullptr) << '"' << c.typed << '"';
    } else {
      ASSERT_NE(row, nullptr) << '"' << c.typed << '"';
      EXPECT_STREQ(row->name, c.row);
    }
  }
}

// What each action does end to end, written from the escape forms ICU
// documents for its callbacks: from Unicode, an unmappable character (as
// UTF-16 units for the ICU and Java forms, as a code point for the others);
// to Unicode, an illegal byte (the Java and Unicode forms have none of their
// own there and fall back to ICU's). The order of the actions is the help
// screen's, which its golden file pins.
std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string per_unit(char32_t c, const std::string& before) {
  std::string escaped;
  for (char16_t unit : utf16(std::u32string(1, c))) escaped += before + hex(unit, 4);
  return escaped;
}

struct ActionForms {
  const char* name;
  std::string (*character)(char32_t);  // an unmappable character, in US-ASCII output
  std::string (*byte)(unsigned char);  // an illegal UTF-8 byte, in UTF-8 output
};

std::string icu_byte(unsigned char b) { return "%X" + hex(b, 2); }

const ActionForms action_forms[] = {
    {"substitute", [](char32_t) { return std::string("\x1a"); },
     [](unsigned char) { return std::string("\xef\xbf\xbd"); }},
    {"skip", [](char32_t) { return std::string(); }, [](unsigned char) { return std::string(); }},
    {"escape", [](char32_t c) { return per_unit(c, "%U"); }, icu_byte},
    {"escape-icu", [](char32_t c) { return per_unit(c, "%U"); }, icu_byte},
    {"escape-java", [](char32_t c) { return per_unit(c, "\\u"); }, icu_byte},
    {"escape-c",
     [](char32_t c) {
       return c < 0x10000 ? "\\u" + hex(static_cast<unsigned>(c), 4) : "\\U" + hex(static_cast<unsigned>(c), 8);
     },
     [](unsigned char b) { return "\\x" + hex(b, 2); }},
    {"escape-xml", [](char32_t c) { return "&#x" + hex(static_cast<unsigned>(c), 1) + ";"; },
     [](unsigned char b) { return "&#x" + hex(b, 2) + ";"; }},
    {"escape-xml-hex", [](char32_t c) { return "&#x" + hex(static_cast<unsigned>(c), 1) + ";"; },
     [](unsigned char b) { return "&#x" + hex(b, 2) + ";"; }},
    {"escape-xml-dec", [](char32_t c) { return "&#" + std::to_string(static_cast<unsigned>(c)) + ";"; },
     [](unsigned char b) { return "&#" + std::to_string(b) + ";"; }},
    {"escape-unicode", [](char32_t c) { return "{U+" + hex(static_cast<unsigned>(c), 4) + "}"; }, icu_byte},
};

TEST(ErrorActions, EachActionEscapesAsDocumented) {
  // a, U+00E9, U+1F600 in UTF-8; then a, the illegal bytes FF FE, b.
  const std::string unmappable = "a\xc3\xa9\xf0\x9f\x98\x80\n";
  const std::string illegal =
      "a\xff\xfe"
      "b\n";
  int checked = 0;
  for (const ErrorAction& action : error_actions) {
    if (std::strcmp(action.name, "stop") == 0) continue;  // the failure reports have their own tests
    const ActionForms* forms = nullptr;
    for (const ActionForms& f : action_forms) {
      if (std::strcmp(f.name, action.name) == 0) forms = &f;
    }
    ASSERT_NE(forms, nullptr) << "no expected forms for the action " << action.name;
    SCOPED_TRACE(action.name);
    const ProgramResult to =
        run_program(CHARSHIFT_PATH, {"-x", "", "-t", "US-ASCII", "--to-callback", action.name}, unmappable);
    EXPECT_EQ(to.status, 0);
    EXPECT_EQ(to.err, "");
    EXPECT_EQ(to.out, "a" + forms->character(0xE9) + forms->character(0x1F600) + "\n");
    const ProgramResult from = run_program(CHARSHIFT_PATH, {"-x", "", "--from-callback", action.name}, illegal);
    EXPECT_EQ(from.status, 0);
    EXPECT_EQ(from.err, "");
    EXPECT_EQ(from.out, "a" + forms->byte(0xFF) + forms->byte(0xFE) + "b\n");
    ++checked;
  }
  EXPECT_EQ(checked, std::size(action_forms));
}

}  // namespace

// SPDX-License-Identifier: MIT
#include "error_actions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

TEST(FindErrorAction, TableOrderAndAliases) {
  const char* order[] = {"substitute", "skip",       "stop",           "escape",         "escape-icu",    "escape-java",
                         "escape-c",   "escape-xml", "escape-xml-hex", "escape-xml-dec", "escape-unicode"};
  for (int i = 0; i < error_action_count; ++i) EXPECT_STREQ(error_actions[i].name, order[i]);

  const ErrorAction* escape = find_error_action("escape");
  const ErrorAction* icu = find_error_action("escape-icu");
  EXPECT_EQ(escape->from_unicode_callback, icu->from_unicode_callback);
  EXPECT_EQ(escape->to_unicode_context, nullptr);
  EXPECT_EQ(icu->from_unicode_context, nullptr);

  const ErrorAction* xml = find_error_action("escape-xml");
  const ErrorAction* xml_hex = find_error_action("escape-xml-hex");
  EXPECT_STREQ(static_cast<const char*>(xml->from_unicode_context), UCNV_ESCAPE_XML_HEX);
  EXPECT_STREQ(static_cast<const char*>(xml_hex->to_unicode_context), UCNV_ESCAPE_XML_HEX);
  EXPECT_STREQ(static_cast<const char*>(find_error_action("escape-java")->to_unicode_context), UCNV_ESCAPE_JAVA);
  EXPECT_EQ(find_error_action("stop")->to_unicode_callback, UCNV_TO_U_CALLBACK_STOP);
}

}  // namespace

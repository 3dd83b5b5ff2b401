// SPDX-License-Identifier: MIT
#include "error_actions.h"

// Maps action names to the ICU callbacks, with their contexts, that handle text a converter cannot
// convert, one callback for each direction. find_error_action walks the table from the top and
// returns a pointer into it, so the result stays valid for the whole run. The rows must number
// error_action_count: a missing one would be filled with nulls, and the search would read a null
// name.
const ErrorAction error_actions[error_action_count] = {
    {"substitute", UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr},
    {"skip", UCNV_FROM_U_CALLBACK_SKIP, nullptr, UCNV_TO_U_CALLBACK_SKIP, nullptr},
    {"stop", UCNV_FROM_U_CALLBACK_STOP, nullptr, UCNV_TO_U_CALLBACK_STOP, nullptr},
    {"escape", UCNV_FROM_U_CALLBACK_ESCAPE, nullptr, UCNV_TO_U_CALLBACK_ESCAPE, nullptr},
    {"escape-icu", UCNV_FROM_U_CALLBACK_ESCAPE, nullptr, UCNV_TO_U_CALLBACK_ESCAPE, nullptr},
    {"escape-java", UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_JAVA, UCNV_TO_U_CALLBACK_ESCAPE, UCNV_ESCAPE_JAVA},
    {"escape-c", UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_C, UCNV_TO_U_CALLBACK_ESCAPE, UCNV_ESCAPE_C},
    {"escape-xml", UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_HEX, UCNV_TO_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_HEX},
    {"escape-xml-hex", UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_HEX, UCNV_TO_U_CALLBACK_ESCAPE,
     UCNV_ESCAPE_XML_HEX},
    {"escape-xml-dec", UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, UCNV_TO_U_CALLBACK_ESCAPE,
     UCNV_ESCAPE_XML_DEC},
    {"escape-unicode", UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_UNICODE, UCNV_TO_U_CALLBACK_ESCAPE,
     UCNV_ESCAPE_UNICODE},
};

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  // True only when both strings end together: "skip" against "skips" leaves the terminating null
  // against an s.
  return *a == *b;
}

}  // namespace

const ErrorAction* find_error_action(const char* name) {
  for (const ErrorAction& row : error_actions) {
    if (equal_ignoring_ascii_case(row.name, name)) return &row;
  }
  return nullptr;
}

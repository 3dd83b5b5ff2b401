// SPDX-License-Identifier: MIT
// Every entry of the compiled-in package, read back through the library
// under several locales and compared with the bundle sources.
#include <gtest/gtest.h>
#include <unicode/uloc.h>
#include <unicode/ures.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalog.h"
#include "child_process.h"

namespace {

// The bundle sources, read here by a reader of their own: a table of string
// entries, `name { key { "text" "more text" } ... }`, with // comments and
// the escapes \n, \" and \\ inside strings. It is kept apart from the
// build's compiler on purpose, so that a fault in that compiler shows as a
// difference between what the sources say and what the library reads.
std::map<std::string, std::string> read_bundle_source(const std::string& path) {
  const std::string source = read_file(path);
  std::map<std::string, std::string> table;
  std::vector<std::string> open;  // the names of the braces still open
  std::string word;
  size_t at = 0;
  auto fail = [&](const std::string& why) {
    ADD_FAILURE() << path << " at byte " << at << ": " << why;
    at = source.size();
  };
  while (at < source.size()) {
    const char c = source[at];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++at;
    } else if (source.compare(at, 2, "//") == 0) {
      at = source.find('\n', at);
      if (at == std::string::npos) at = source.size();
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word.clear();
      while (at < source.size() && (std::isalnum(static_cast<unsigned char>(source[at])) || source[at] == '_')) {
        word += source[at++];
      }
    } else if (c == '{') {
      if (word.empty()) fail("a brace without a name");
      open.push_back(word);
      word.clear();
      ++at;
    } else if (c == '}') {
      if (open.empty()) fail("an unmatched closing brace");
      if (!open.empty()) open.pop_back();
      ++at;
    } else if (c == '"') {
      if (open.size() != 2) fail("a string outside a key");
      std::string& text = table[open.back()];
      for (++at; at < source.size() && source[at] != '"'; ++at) {
        if (source[at] != '\\') {
          text += source[at];
          continue;
        }
        const char escaped = source[++at];
        if (escaped == 'n') {
          text += '\n';
        } else if (escaped == '"' || escaped == '\\') {
          text += escaped;
        } else {
          fail(std::string("an escape this reader does not know: \\") + escaped);
        }
      }
      ++at;
    } else {
      fail(std::string("an unexpected character '") + c + "'");
    }
  }
  if (!open.empty()) ADD_FAILURE() << path << ": " << open.size() << " braces left open";
  return table;
}

const std::string messages_dir = std::string(TEST_SOURCE_DIR) + "/../charshift/messages/";
const std::map<std::string, std::string> root_entries = read_bundle_source(messages_dir + "root.txt");
const std::map<std::string, std::string> fr_entries = read_bundle_source(messages_dir + "fr.txt");

// Key, then text (or "<status>" when the lookup failed), each followed by NUL.
std::map<std::string, std::string> parse_records(const std::string& out, size_t start) {
  std::map<std::string, std::string> records;
  while (start < out.size()) {
    size_t key_end = out.find('\0', start);
    size_t text_end = out.find('\0', key_end + 1);
    if (key_end == std::string::npos || text_end == std::string::npos) break;
    records[out.substr(start, key_end - start)] = out.substr(key_end + 1, text_end - key_end - 1);
    start = text_end + 1;
  }
  return records;
}

void write_record(const char* key, const std::string& text) {
  std::fwrite(key, 1, std::strlen(key) + 1, stdout);
  std::fwrite(text.c_str(), 1, text.size() + 1, stdout);
}

// In the child: the default locale, the bundle's actual locale, then one
// record per key of the table and one for a key no bundle has.
void read_every_key() {
  const UResourceBundle* catalog_bundle = open_catalog("charshift");
  if (catalog_bundle == nullptr) return;
  UErrorCode status = U_ZERO_ERROR;
  std::printf("%s\n%s\n", uloc_getDefault(), ures_getLocaleByType(catalog_bundle, ULOC_ACTUAL_LOCALE, &status));
  std::vector<std::string> keys;
  for (const auto& entry : root_entries) keys.push_back(entry.first);
  keys.push_back("noSuchKey");
  for (const std::string& name : keys) {
    const char* key = name.c_str();
    status = U_ZERO_ERROR;
    int32_t length = -1;
    const UChar* text = ures_getStringByKey(catalog_bundle, key, &length, &status);
    if (U_FAILURE(status)) {
      write_record(key, std::string("<") + u_errorName(status) + ">");
    } else if (text[length] != 0) {
      write_record(key, "<not NUL-terminated>");
    } else {
      write_record(key, utf8_of(text, length));
    }
  }
}

struct LocaleCase {
  const char* lc_all;
  const char* default_locale;
  const char* bundle_locale;
};

const LocaleCase locale_cases[] = {
    {"C.UTF-8", "en_US_POSIX", "root"},
    {"de_DE.UTF-8", "de_DE", "root"},
    {"fr_FR.UTF-8", "fr_FR", "fr"},
    {"fr_CA.UTF-8", "fr_CA", "fr"},
};

TEST(BundleContents, EveryKeyReadsBackUnderEachLocale) {
  for (const LocaleCase& c : locale_cases) {
    SCOPED_TRACE(c.lc_all);
    ChildResult child = run_in_child(c.lc_all, read_every_key);
    ASSERT_EQ(child.status, 0);
    EXPECT_EQ(child.err, "");
    std::string expected_head = std::string(c.default_locale) + "\n" + c.bundle_locale + "\n";
    ASSERT_EQ(child.out.substr(0, expected_head.size()), expected_head);
    std::map<std::string, std::string> read = parse_records(child.out, expected_head.size());
    bool french = std::string(c.bundle_locale) == "fr";
    ASSERT_FALSE(root_entries.empty());
    for (const auto& [key, root_text] : root_entries) {
      const auto fr = fr_entries.find(key);
      EXPECT_EQ(read[key], french && fr != fr_entries.end() ? fr->second : root_text) << key;
    }
    EXPECT_EQ(read["noSuchKey"], "<U_MISSING_RESOURCE_ERROR>");
  }
}

// In the child: the keys each bundle holds by itself, without fallback.
void list_own_keys() {
  open_catalog("charshift");
  for (const char* locale : {"root", "fr"}) {
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* bundle = ures_openDirect("charshiftmsg", locale, &status);
    std::printf("%s %s:", locale, u_errorName(status));
    while (U_SUCCESS(status) && ures_hasNext(bundle)) {
      UResourceBundle* item = ures_getNextResource(bundle, nullptr, &status);
      if (U_SUCCESS(status)) std::printf(" %s", ures_getKey(item));
      if (U_SUCCESS(status) && ures_getType(item) != URES_STRING) std::printf("(not a string)");
      ures_close(item);
    }
    std::printf("\n");
    ures_close(bundle);
  }
}

TEST(BundleContents, RootHoldsEveryKeyAndFrExactlyItsTranslationsInKeyOrder) {
  std::string root_line = "root U_ZERO_ERROR:", fr_line = "fr U_ZERO_ERROR:";
  for (const auto& entry : root_entries) root_line += " " + entry.first;
  for (const auto& entry : fr_entries) {
    fr_line += " " + entry.first;
    EXPECT_EQ(root_entries.count(entry.first), 1u) << entry.first << " is in fr but not in root";
  }
  ChildResult child = run_in_child("C.UTF-8", list_own_keys);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(child.out, root_line + "\n" + fr_line + "\n");
}

// Both help texts line their descriptions up in column 41 (counted in
// characters), so the French layout must match the English one.
TEST(BundleContents, HelpDescriptionsStartInColumn41) {
  for (const auto* table : {&root_entries, &fr_entries}) {
    const auto help = table->find("help");
    ASSERT_NE(help, table->end());
    std::istringstream lines(help->second);
    int options = 0;
    for (std::string line; std::getline(lines, line) && !line.empty(); ++options) {
      std::u16string text;
      UErrorCode status = U_ZERO_ERROR;
      int32_t length = 0;
      UChar buffer[200];
      u_strFromUTF8(buffer, 200, &length, line.c_str(), -1, &status);
      ASSERT_TRUE(U_SUCCESS(status));
      ASSERT_GT(length, 41);
      EXPECT_EQ(buffer[39], u' ') << line;
      EXPECT_NE(buffer[40], u' ') << line;
    }
    EXPECT_GT(options, 0);
  }
}

}  // namespace

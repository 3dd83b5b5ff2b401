// SPDX-License-Identifier: MIT
// Every entry of the compiled-in package, read back through the library
// under several locales and compared with the texts written out here.
#include <gtest/gtest.h>
#include <unicode/uloc.h>
#include <unicode/ures.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "catalog.h"
#include "child_process.h"

namespace {

const char* const help_root_lines[] = {
    "Options:  -h, --help                    print this message",
    "          -V, --version                 print the program version",
    "          -s, --silent                  suppress messages",
    "          -v, --verbose                 display progress information",
    "          -l, --list                    list all available encodings",
    "          --list-code code              list only the given encoding",
    "          --default-code                list only the default encoding",
    "          -L, --list-transliterators    list all available transliterators",
    "          --canon                       print list in cnvrtrs.txt(5) format",
    "          -x transliteration            run everything through transliteration",
    "          --to-callback callback        use callback on destination encoding",
    "          -c                            omit invalid characters from the output",
    "          --from-callback callback      use callback on original encoding",
    "          -i                            ignore invalid sequences in the input",
    "          --callback callback           use callback on both encodings",
    "          -b, --block-size size         read size bytes blocks (default: 4096)",
    "          --fallback                    use fallback mapping",
    "          --no-fallback                 do not use fallback mapping",
    "          -f, --from-code code          set the original encoding",
    "          -t, --to-code code            set the destination encoding",
    "          --add-signature               add a U+FEFF Unicode signature character (BOM)",
    "          --remove-signature            remove a U+FEFF Unicode signature character (BOM)",
    "          -o, --output file             write output to file",
    "",
    "Callbacks:",
};

const char* const help_fr_lines[] = {
    "Options :  -h, --help                   affiche ce message",
    "           -V, --version                affiche la version du programme",
    "           -s, --silent                 supprime les messages",
    "           -v, --verbose                affiche les progrès",
    "           -l, --list                   liste tous les encodages disponibles",
    "           --list-code code             liste juste l''encodage donné",
    "           --default-code               liste juste l''encodage par défaut",
    "           -L, --list-transliterators   liste tous les translitérateurs",
    "           --canon                      affiche la liste dans le format de cnvrtrs.txt(5)",
    "           -x translitération           passe le texte à travers translitération",
    "           --to-callback callback       utilise callback sur l''encodage cible",
    "           -c                           omet les caractères invalides de la sortie",
    "           --from-callback callback     utilise callback sur l''encodage source",
    "           -i                           omet les séquences invalides de l''entrée",
    "           --callback callback          utilise callback sur les deux encodages",
    "           -b, --block-size taille      lit des blocks de taille octets (défaut : 4096)",
    "           --fallback                   utilise les correspondances de secours",
    "           --no-fallback                n''utilise pas les correspondances de secours",
    "           -f, --from-code code         fixe l''encodage d''origine",
    "           -t, --to-code code           fixe l''encodage de destination",
    "          --add-signature               add a U+FEFF Unicode signature character (BOM)",
    "          --remove-signature            remove a U+FEFF Unicode signature character (BOM)",
    "           -o, --output fichier         écrit la sortie dans fichier",
    "",
    "Callbacks :",
};

std::string joined(const char* const (&lines)[25]) {
  std::string text = lines[0];
  for (int i = 1; i < 25; ++i) text += std::string("\n") + lines[i];
  return text;
}

struct Entry {
  const char* key;
  std::string root;
  std::string fr;  // empty: the key is not in fr, which reads it from root
};

const std::vector<Entry> entries = {
    {"U_BUFFER_OVERFLOW_ERROR", "Buffer overflow", ""},
    {"U_FILE_ACCESS_ERROR", "Problem accessing that file/object", ""},
    {"U_ILLEGAL_ARGUMENT_ERROR", "Illegal argument", ""},
    {"U_ILLEGAL_CHAR_FOUND", "Illegal character found", ""},
    {"U_ILLEGAL_ESCAPE_SEQUENCE", "Illegal escape sequence found", ""},
    {"U_INDEX_OUTOFBOUNDS_ERROR", "An index was out-of-bounds", ""},
    {"U_INTERNAL_PROGRAM_ERROR", "Internal program error", ""},
    {"U_INVALID_CHAR_FOUND", "Invalid character found", ""},
    {"U_INVALID_FORMAT_ERROR", "Invalid format", ""},
    {"U_INVALID_TABLE_FILE", "Invalid table data file", ""},
    {"U_INVALID_TABLE_FORMAT", "Invalid table data format", ""},
    {"U_MEMORY_ALLOCATION_ERROR", "Out of memory", ""},
    {"U_MESSAGE_PARSE_ERROR", "Parse error on message format", ""},
    {"U_MISSING_RESOURCE_ERROR", "A resource was missing", ""},
    {"U_PARSE_ERROR", "Parse error", ""},
    {"U_RESOURCE_TYPE_MISMATCH", "Resource type mismatch", ""},
    {"U_TRUNCATED_CHAR_FOUND", "Truncated character found", ""},
    {"U_UNSUPPORTED_ERROR", "A feature was unsupported", ""},
    {"U_UNSUPPORTED_ESCAPE_SEQUENCE", "Unsupported escape sequence found", ""},
    {"U_USING_DEFAULT_ERROR", "Using default data", ""},
    {"U_USING_FALLBACK_ERROR", "Using fallback data", ""},
    {"U_ZERO_ERROR", "No error has occured", ""},
    {"badBlockSize", "Bad block size: {0}.\n", "Taille de bloc incorrecte : {0}.\n"},
    {"cantCreateOutputF", "Couldn''t create output file {0}: {1}.\n",
     "Ne peux créer le fichier de sortie {0} : {1}.\n"},
    {"cantCreateTranslit", "Couldn''t create transliteration \"{0}\": {1}.\n",
     "Ne peux créer la translitération \"{0}\": {1}.\n"},
    {"cantCreateTranslitParseErr", "Couldn''t create transliteration \"{0}\": {1}, line {2}, offset {3}.\n",
     "Ne peux créer la translitération \"{0}\": {1}, ligne {2}, position {3}.\n"},
    {"cantGetAliases", "Couldn''t get aliases for encoding {0}: {1}.\n",
     "Ne peux obtenir les alias de l''encodage {0} : {1}.\n"},
    {"cantGetNames", "Couldn''t get available converter names.\n", "Ne peux obtenir la liste des encodages.\n"},
    {"cantGetTag", "Couldn''t get standard tag name: {0}.\n",
     "Ne peux obtenir le nom de l'étiquette standard : {0}.\n"},
    {"cantOpenFromCodeset", "Couldn''t open converter for original encoding {0}: {1}.\n",
     "Ne peux ouvrir de convertisseur pour l''encodage d''origine {0} : {1}.\n"},
    {"cantOpenInputF", "Couldn''t open input file {0}: {1}.\n", "Ne peux ouvrir le fichier d''entrée {0} : {1}.\n"},
    {"cantOpenToCodeset", "Couldn''t open converteur for destination encoding {0}: {1}.\n",
     "Ne peux ouvrir de convertisseur pour l''encodage de destination {0} : {1}.\n"},
    {"cantRead", "Error reading from input file: {0}.\n", "Erreur de lecture du fichier d''entrée : {0}.\n"},
    {"cantSetCallback", "Couldn''t set transcoding callback: {0}.\n",
     "Ne peux fixer le callack de transcodage : {0}.\n"},
    {"cantSetInBinMode", "Couldn't set standard input to binary mode.",
     "Ne peux mettre l''entrée standard en mode binaire.\n"},
    {"cantSetOutBinMode", "Couldn't set standard output to binary mode.",
     "Ne peux mettre la sortie standard en mode binaire.\n"},
    {"cantWrite", "The converted text couldn't be written: {0}.\n",
     "Le texte converti ne peut pas être écrit : {0}.\n"},
    {"lcUsageWord", "usage", "usage"},
    {"noFromCodeset", "No original encoding set (use -f).\n",
     "L''encodage d''origine n''a pas été fixé (utilisez -f).\n"},
    {"noSuchCodeset", "Couldn''t find encoding: {0}.\n", "Ne peux trouver l''encodage : {0}.\n"},
    {"noToCodeset", "No destination encoding set (use -t).\n",
     "L''encodage de destination n''a pas été fixé (utilisez -t).\n"},
    {"problemCvtFromU",
     "Conversion from Unicode to codepage failed at input byte position {0}. Unicode: {1} Error: {2}\n", ""},
    {"problemCvtFromUOut",
     "Conversion from Unicode to codepage failed at output byte position {0}. Unicode: {1} Error: {2}\n", ""},
    {"problemCvtToU", "Conversion to Unicode from codepage failed at input byte position {0}. Bytes: {1} Error: {2}\n",
     ""},
    {"ucUsageWord", "Usage", "Usage"},
    {"unknownCallback", "Unknown callback: {0}.\n", "Callback inconnu : {0}.\n"},
    {"usage",
     "{0}: {1} [ -h, -?, --help ] [ -V, --version ] [ -s, --silent ] [ -v, --verbose ] [ -l, --list | --list-code code "
     "| --default-code | -L, --list-transliterators ] [ --canon ] [ -x transliteration ] [ --to-callback callback | -c "
     "] [ --from-callback callback | -i ] [ --callback callback ] [ --fallback | --no-fallback ] [ -b, --block-size "
     "size ] [ -f, --from-code code ] [ -t, --to-code code ] [ --add-signature ] [ --remove-signature ] [ -o, --output "
     "file ] [ file ... ]\n",
     "{0}: {1} [ -h, -?, --help ] [ -V, --version ] [ -s, --silent ] [ -v, --verbose ] [ -l, --list | --list-code code "
     "| --default-code | -L, --list-transliterators ] [ --canon ] [ -x translitération ] [ --to-callback callback | -c "
     "] [ --from-callback callback | -i ] [ --callback callback ] [ --fallback | --no-fallback ] [ -b, --block-size "
     "taille ] [ -f, --from-code code ] [ -t, --to-code code ] [ --add-signature ] [ --remove-signature ] [ -o, "
     "--output fichier ] [ fichier ... ]\n"},
    {"help", joined(help_root_lines), joined(help_fr_lines)},
};

std::string fr_text(const Entry& entry) { return entry.fr.empty() ? entry.root : entry.fr; }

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
  std::vector<const char*> keys;
  for (const Entry& entry : entries) keys.push_back(entry.key);
  keys.push_back("noSuchKey");
  for (const char* key : keys) {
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
    for (const Entry& entry : entries) {
      EXPECT_EQ(read[entry.key], french ? fr_text(entry) : entry.root) << entry.key;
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
  std::vector<std::string> all_keys, fr_keys;
  for (const Entry& entry : entries) all_keys.push_back(entry.key);
  std::sort(all_keys.begin(), all_keys.end());
  std::string root_line = "root U_ZERO_ERROR:", fr_line = "fr U_ZERO_ERROR:";
  for (const std::string& key : all_keys) {
    root_line += " " + key;
    for (const Entry& entry : entries) {
      if (key == entry.key && !entry.fr.empty()) fr_line += " " + key;
    }
  }
  ChildResult child = run_in_child("C.UTF-8", list_own_keys);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(child.out, root_line + "\n" + fr_line + "\n");
  EXPECT_EQ(all_keys.size(), 48u);
  EXPECT_EQ(std::count(fr_line.begin(), fr_line.end(), ' '), 1 + 23);
}

// Both help texts line their descriptions up in column 41 (counted in
// characters), so the French layout must match the English one.
TEST(BundleContents, HelpDescriptionsStartInColumn41) {
  for (const char* const* lines : {help_root_lines, help_fr_lines}) {
    for (int i = 0; i < 23; ++i) {
      std::u16string line;
      UErrorCode status = U_ZERO_ERROR;
      int32_t length = 0;
      UChar buffer[200];
      u_strFromUTF8(buffer, 200, &length, lines[i], -1, &status);
      ASSERT_TRUE(U_SUCCESS(status));
      ASSERT_GT(length, 41);
      EXPECT_EQ(buffer[39], u' ') << lines[i];
      EXPECT_NE(buffer[40], u' ') << lines[i];
    }
  }
}

}  // namespace

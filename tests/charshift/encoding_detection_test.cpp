// SPDX-License-Identifier: MIT
// -f auto end to end: each input's encoding told from its head (signature,
// UTF-8, then the detectors), converted as if it had been named, refused with
// its candidates when no encoding is likely enough.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// `utf8` in `encoding`, by ICU (the program's own detectors are what is
// tested, not its converters).
std::string encoded(const std::string& utf8, const char* encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(utf8.size() * 4 + 16, '\0');
  const int32_t n = ucnv_convert(encoding, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                 static_cast<int32_t>(utf8.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << encoding << ": " << u_errorName(status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(n) : 0);
  return out;
}

// A few sentences of each language, as a user's file would hold them.
const std::string french =
    "Le c\u0153ur de l\u2019\u00e9t\u00e9 : les \u00e9l\u00e8ves ont pr\u00e9par\u00e9 une f\u00eate \u00e0 la "
    "biblioth\u00e8que, o\u00f9 l\u2019on a lu des po\u00e8mes \u00e0 voix haute. Le g\u00e2teau co\u00fbtait "
    "12 \u20ac, et chacun a pay\u00e9 sa part sans r\u00e2ler. Apr\u00e8s la f\u00eate, on a rang\u00e9 les "
    "chaises et ferm\u00e9 les fen\u00eatres avant de rentrer \u00e0 pied.\n";
const std::string russian =
    "\u0424\u0430\u0439\u043b \u043a\u043e\u043d\u0444\u0438\u0433\u0443\u0440\u0430\u0446\u0438\u0438 "
    "\u0441\u043e\u0434\u0435\u0440\u0436\u0438\u0442 \u0441\u043f\u0438\u0441\u043e\u043a "
    "\u043f\u0430\u0440\u0430\u043c\u0435\u0442\u0440\u043e\u0432, \u043a\u043e\u0442\u043e\u0440\u044b\u0435 "
    "\u043f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430 \u0447\u0438\u0442\u0430\u0435\u0442 \u043f\u0440\u0438 "
    "\u0437\u0430\u043f\u0443\u0441\u043a\u0435. \u0415\u0441\u043b\u0438 \u0444\u0430\u0439\u043b "
    "\u043d\u0435 \u043d\u0430\u0439\u0434\u0435\u043d, "
    "\u0438\u0441\u043f\u043e\u043b\u044c\u0437\u0443\u044e\u0442\u0441\u044f "
    "\u0437\u043d\u0430\u0447\u0435\u043d\u0438\u044f \u043f\u043e "
    "\u0443\u043c\u043e\u043b\u0447\u0430\u043d\u0438\u044e, "
    "\u0430 \u043e\u0448\u0438\u0431\u043a\u0430 "
    "\u0437\u0430\u043f\u0438\u0441\u044b\u0432\u0430\u0435\u0442\u0441\u044f "
    "\u0432 \u0436\u0443\u0440\u043d\u0430\u043b.\n";
const std::string japanese =
    "\u3053\u306e\u30b3\u30de\u30f3\u30c9\u306f\u3001\u6307\u5b9a\u3055\u308c\u305f\u30d5\u30a1\u30a4\u30eb"
    "\u306e\u5185\u5bb9\u3092\u6a19\u6e96\u51fa\u529b\u306b\u8868\u793a\u3057\u307e\u3059\u3002\u30d5\u30a1"
    "\u30a4\u30eb\u304c\u6307\u5b9a\u3055\u308c\u306a\u3044\u5834\u5408\u306f\u3001\u6a19\u6e96\u5165\u529b"
    "\u304b\u3089\u8aad\u307f\u8fbc\u307f\u307e\u3059\u3002\u30aa\u30d7\u30b7\u30e7\u30f3\u3092\u4f7f\u3046"
    "\u3068\u3001\u884c\u756a\u53f7\u3092\u4ed8\u3051\u308b\u3053\u3068\u3082\u3067\u304d\u307e\u3059\u3002\n";
const std::string chinese =
    "\u8fd9\u4e2a\u547d\u4ee4\u628a\u6307\u5b9a\u7684\u6587\u4ef6\u5185\u5bb9\u663e\u793a\u5728\u6807\u51c6"
    "\u8f93\u51fa\u4e0a\u3002\u5982\u679c\u6ca1\u6709\u6307\u5b9a\u6587\u4ef6\uff0c\u5c31\u4ece\u6807\u51c6"
    "\u8f93\u5165\u8bfb\u53d6\u3002\u4f7f\u7528\u8fd9\u4e2a\u9009\u9879\u53ef\u4ee5\u5728\u6bcf\u4e00\u884c"
    "\u524d\u9762\u52a0\u4e0a\u884c\u53f7\uff0c\u4e5f\u53ef\u4ee5\u538b\u7f29\u8fde\u7eed\u7684\u7a7a\u884c\u3002\n";
const std::string traditional_chinese =
    "\u9019\u500b\u547d\u4ee4\u628a\u6307\u5b9a\u7684\u6a94\u6848\u5167\u5bb9\u986f\u793a\u5728\u6a19\u6e96"
    "\u8f38\u51fa\u4e0a\u3002\u5982\u679c\u6c92\u6709\u6307\u5b9a\u6a94\u6848\uff0c\u5c31\u5f9e\u6a19\u6e96"
    "\u8f38\u5165\u8b80\u53d6\u3002\u4f7f\u7528\u9019\u500b\u9078\u9805\u53ef\u4ee5\u5728\u6bcf\u4e00\u884c"
    "\u524d\u9762\u52a0\u4e0a\u884c\u865f\uff0c\u4e5f\u53ef\u4ee5\u58d3\u7e2e\u9023\u7e8c\u7684\u7a7a\u884c\u3002\n";
const std::string korean =
    "\uc774 \uba85\ub839\uc740 \uc9c0\uc815\ud55c \ud30c\uc77c\uc758 \ub0b4\uc6a9\uc744 \ud45c\uc900 "
    "\ucd9c\ub825\uc5d0 \ubcf4\uc5ec \uc90d\ub2c8\ub2e4. \ud30c\uc77c\uc744 \uc9c0\uc815\ud558\uc9c0 "
    "\uc54a\uc73c\uba74 \ud45c\uc900 \uc785\ub825\uc5d0\uc11c \uc77d\uc2b5\ub2c8\ub2e4. \uc774 \uc635\uc158\uc744 "
    "\uc4f0\uba74 \uac01 \uc904 \uc55e\uc5d0 \uc904 \ubc88\ud638\ub97c \ubd99\uc77c \uc218 \uc788\uc2b5\ub2c8\ub2e4.\n";
const std::string greek =
    "\u0397 \u03b5\u03bd\u03c4\u03bf\u03bb\u03ae \u03b1\u03c5\u03c4\u03ae \u03b5\u03bc\u03c6\u03b1\u03bd\u03af"
    "\u03b6\u03b5\u03b9 \u03c4\u03bf \u03c0\u03b5\u03c1\u03b9\u03b5\u03c7\u03cc\u03bc\u03b5\u03bd\u03bf "
    "\u03c4\u03bf\u03c5 \u03b1\u03c1\u03c7\u03b5\u03af\u03bf\u03c5 \u03c3\u03c4\u03b7\u03bd \u03ba\u03b1\u03c4"
    "\u03ac\u03bb\u03bb\u03b7\u03bb\u03b7 \u03ad\u03be\u03bf\u03b4\u03bf. \u0391\u03bd \u03b4\u03b5\u03bd "
    "\u03b4\u03bf\u03b8\u03b5\u03af \u03b1\u03c1\u03c7\u03b5\u03af\u03bf, \u03b4\u03b9\u03b1\u03b2\u03ac\u03b6"
    "\u03b5\u03b9 \u03c4\u03b7\u03bd \u03ba\u03b1\u03bd\u03bf\u03bd\u03b9\u03ba\u03ae \u03b5\u03af\u03c3\u03bf"
    "\u03b4\u03bf \u03ba\u03b1\u03b9 \u03b3\u03c1\u03ac\u03c6\u03b5\u03b9 \u03c4\u03b9\u03c2 \u03b3\u03c1"
    "\u03b1\u03bc\u03bc\u03ad\u03c2 \u03bc\u03af\u03b1 \u03c0\u03c1\u03bf\u03c2 \u03bc\u03af\u03b1.\n";
const std::string polish =
    "Ten program wy\u015bwietla zawarto\u015b\u0107 podanych plik\u00f3w na standardowym wyj\u015bciu. "
    "Je\u015bli nie podano \u017cadnego pliku, czyta ze standardowego wej\u015bcia. Opcja pozwala "
    "doda\u0107 numery wierszy, a tak\u017ce usun\u0105\u0107 powt\u00f3rzone puste wiersze. "
    "Gdy wyst\u0105pi b\u0142\u0105d, program ko\u0144czy dzia\u0142anie z kodem r\u00f3\u017cnym od zera.\n";
const std::string english =
    "The command reads each file in turn and writes its lines to standard output, numbering them when asked.\n";
// Text in which the related encodings differ: Czech with ť (» in
// windows-1250's byte), Ukrainian with і, ї, є (box drawings in KOI8-R),
// Italian with à, è, ì, ò, ù (other letters and signs in IBM852), and
// Lithuanian, whose letters windows-1252 decodes to other letters.
const std::string czech =
    "Příliš žluťoučký kůň úpěl ďábelské "
    "ódy. Chuť na čaj a ťuknutí na dveře: soubor nelze otevřít, "
    "protože neexistuje nebo k němu nemáte přístup. Zkuste to znovu později, "
    "až bude systém méně vytížený.\n";
const std::string ukrainian =
    "Невірний параметр: "
    "файл не знайдено. Їхній "
    "єдиний шлях - викори"
    "стати іншу команду "
    "та перевірити права "
    "доступу.\n";
const std::string italian =
    "Perché la città è più bella di sera? Però là non c'è niente, "
    "così dicono. Il file non può essere aperto perché non esiste: verrà creato "
    "alla prossima esecuzione, e l'unità sarà già pronta.\n";
const std::string lithuanian =
    "Lietuvių kalba yra viena iš seniausių indoeuropiečių kalbų. "
    "Failo nepavyko atverti, nes jis neegzistuoja arba jūs neturite teisių. Ąžuolas, "
    "ėjimas, ūkis ir žodis šventas.\n";

// `text` `times` over: the detectors' second opinion counts from a kibibyte.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}
// French with œ and € and without the typographic apostrophe, which
// ISO-8859-15 lacks.
const std::string french_latin9 = [] {
  std::string text = french;
  for (size_t at = text.find("\u2019"); at != std::string::npos; at = text.find("\u2019")) text.replace(at, 3, "'");
  return text;
}();
const std::string czech_page = repeated(czech, 4);
const std::string ukrainian_page = repeated(ukrainian, 4);
const std::string italian_page = repeated(italian, 5);
const std::string japanese_page = repeated(japanese, 2);
const std::string korean_page = repeated(korean, 2);
const std::string chinese_page = repeated(chinese, 2);

struct FamilyCase {
  const char* name;
  const std::string* text;
  const char* encoding;  // what the text is written in
  const char* detected;  // what -v names
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

const std::vector<FamilyCase> family_cases = {
    {"Windows1252", &french, "windows-1252", "windows-1252"},
    {"Windows1251", &russian, "windows-1251", "windows-1251"},
    {"Koi8R", &russian, "KOI8-R", "KOI8-R"},
    {"Iso88597", &greek, "ISO-8859-7", "ISO-8859-7"},
    {"Iso88592", &polish, "ISO-8859-2", "ISO-8859-2"},
    {"ShiftJis", &japanese, "Shift_JIS", "Shift_JIS"},
    {"EucJp", &japanese, "EUC-JP", "EUC-JP"},
    {"Gb18030", &chinese, "GB18030", "GB18030"},
    {"Big5", &traditional_chinese, "Big5", "Big5"},
    {"EucKr", &korean, "EUC-KR", "EUC-KR"},
    {"Utf8", &russian, "UTF-8", "UTF-8"},
    {"Ascii", &english, "US-ASCII", "UTF-8"},
    {"Utf16BeWithoutSignature", &english, "UTF-16BE", "UTF-16BE"},
    // The escape-based 7-bit encodings, which are valid ASCII too.
    {"Iso2022Jp", &japanese_page, "ISO-2022-JP", "ISO-2022-JP"},
    {"Iso2022Kr", &korean_page, "ISO-2022-KR", "ISO-2022-KR"},
    {"Iso2022Cn", &chinese_page, "ISO-2022-CN", "ISO-2022-CN"},
    {"Hz", &chinese_page, "HZ", "HZ-GB-2312"},
    // Related encodings, told apart on the bytes in which they differ.
    {"Iso885915", &french_latin9, "ISO-8859-15", "ISO-8859-15"},
    {"Iso88592Czech", &czech_page, "ISO-8859-2", "ISO-8859-2"},
    {"Windows1250Czech", &czech_page, "windows-1250", "windows-1250"},
    {"Koi8U", &ukrainian_page, "KOI8-U", "KOI8-U"},
    // Latin-1 that decodes alike in windows-1252, which stands for it.
    {"Iso88591Italian", &italian_page, "ISO-8859-1", "windows-1252"},
};

const std::vector<std::string> plain_env = {"LC_ALL=C.UTF-8"};

class EachFamily : public testing::TestWithParam<FamilyCase> {};

TEST_P(EachFamily, IsDetectedAndConvertedFromAFileAndFromStandardInput) {
  const FamilyCase& c = GetParam();
  ScratchDir dir;
  const std::string bytes = encoded(*c.text, c.encoding);
  write_file(dir.file("in.txt"), bytes);
  const ProgramResult file =
      run_program(CHARSHIFT_PATH, {"-f", "auto", "-x", "", "-v", "in.txt"}, "", plain_env, dir.path);
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out, *c.text);
  EXPECT_EQ(file.err.substr(0, file.err.find(" (")), std::string("in.txt: ") + c.detected);

  const ProgramResult in = run_program(CHARSHIFT_PATH, {"-f", "Auto", "-x", ""}, bytes, plain_env);
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, *c.text);
  EXPECT_EQ(in.err, "");
}

INSTANTIATE_TEST_SUITE_P(Detection, EachFamily, testing::ValuesIn(family_cases),
                         [](const testing::TestParamInfo<FamilyCase>& param) { return std::string(param.param.name); });

struct AutoCase {
  const char* name;
  std::vector<std::string> args;
  std::string in;
  int status;
  std::string out;
  std::string err;  // exactly, or a pattern where the detectors' candidates show
  const char* lc_all = "C.UTF-8";
};

// The candidates and confidences of an undecided input are the detectors'
// (they change with their versions): a list of one to three "name (n%)".
const std::string candidates = "[A-Za-z0-9_:-]+ \\([0-9]+%\\)(, [A-Za-z0-9_:-]+ \\([0-9]+%\\)){0,2}";

void PrintTo(const AutoCase& c, std::ostream* os) { *os << c.name; }

// Bytes that no detector takes for text in any encoding.
const std::string undecided = "\x81\x82";

const std::vector<AutoCase> auto_cases = {
    // A signature decides, and is the encoding scheme's mark, not text: it
    // is not written unless --add-signature asks for one.
    {"Utf16LeSignature",
     {"-f", "auto", "-x", "", "-v"},
     std::string("\xff\xfeh\0i\0", 6),
     0,
     "hi",
     "-: UTF-16LE (confidence 100%)\n"},
    {"Utf16LeSignatureRemoved",
     {"--from-code", "AUTO", "-x", "", "--remove-signature"},
     std::string("\xff\xfeh\0i\0", 6),
     0,
     "hi",
     ""},
    {"Utf16LeSignatureAdded",
     {"-f", "auto", "-x", "", "--add-signature", "-t", "UTF-16BE"},
     std::string("\xff\xfeh\0i\0", 6),
     0,
     std::string("\xfe\xff\0h\0i", 6),
     ""},
    {"Utf32BeSignature",
     {"-f", "auto", "-x", "", "-v"},
     std::string("\0\0\xfe\xff\0\0\0h", 8),
     0,
     "h",
     "-: UTF-32BE (confidence 100%)\n"},
    {"Utf8Signature",
     {"-f", "auto", "-x", "", "-v"},
     "\xef\xbb\xbf\xc3\xa9",
     0,
     "\xc3\xa9",
     "-: UTF-8 (confidence 100%)\n"},
    // Only the first U+FEFF is the mark: a second one is text.
    {"Utf8SignatureTwice",
     {"-f", "auto", "-x", ""},
     "\xef\xbb\xbf\xef\xbb\xbf"
     "a",
     0,
     "\xef\xbb\xbf"
     "a",
     ""},
    // Valid UTF-8, and the default transliteration applies as usual.
    {"Utf8WithNfkd", {"-f", "auto", "-v"}, "\xef\xac\x81ne\n", 0, "fine\n", "-: UTF-8 (confidence 100%)\n"},
    {"EmptyInput", {"-f", "auto", "-v"}, "", 0, "", "-: UTF-8 (confidence 100%)\n"},
    // Nothing likely enough: the candidates, status 1, nothing written.
    {"Undecided",
     {"-f", "auto", "-x", ""},
     undecided,
     1,
     "",
     "Couldn't tell the encoding of -; best candidates: " + candidates + "\\. Name it with -f\\.\n"},
    {"UndecidedInFrench",
     {"-f", "auto", "-x", "", "-v"},
     undecided,
     1,
     "",
     "Ne peux d\xc3\xa9terminer l'encodage de - ; meilleurs candidats : " + candidates + "\\. Indiquez-le avec -f\\.\n",
     "fr_FR.UTF-8"},
    {"DetectedInFrench",
     {"-f", "auto", "-x", "", "-v"},
     "caf\xc3\xa9\n",
     0,
     "caf\xc3\xa9\n",
     "- : UTF-8 (confiance 100 %)\n",
     "fr_FR.UTF-8"},
};

class AutoRuns : public testing::TestWithParam<AutoCase> {};

TEST_P(AutoRuns, GiveTheirOutputMessagesAndStatus) {
  const AutoCase& c = GetParam();
  const ProgramResult r = run_program(CHARSHIFT_PATH, c.args, c.in, {std::string("LC_ALL=") + c.lc_all});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(hex_dump(r.out), hex_dump(c.out));
  if (c.status == 0) {
    EXPECT_EQ(r.err, c.err);
  } else {
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Detection, AutoRuns, testing::ValuesIn(auto_cases),
                         [](const testing::TestParamInfo<AutoCase>& param) { return std::string(param.param.name); });

// Several inputs are detected one by one; the first that cannot be detected
// ends the run like any failed input: what came before stays, nothing of it
// is written, and the inputs after it are not opened.
TEST(SeveralInputs, AreDetectedOneByOneAndStopAtTheFirstUndecided) {
  ScratchDir dir;
  write_file(dir.file("ru.txt"), encoded(russian, "KOI8-R"));
  write_file(dir.file("ja.txt"), encoded(japanese, "Shift_JIS"));
  write_file(dir.file("odd.bin"), undecided);
  const ProgramResult both =
      run_program(CHARSHIFT_PATH, {"-f", "auto", "-x", "", "-v", "ru.txt", "ja.txt"}, "", plain_env, dir.path);
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.out, russian + japanese);
  EXPECT_TRUE(std::regex_match(
      both.err,
      std::regex("ru\\.txt: KOI8-R \\(confidence [0-9]+%\\)\nja\\.txt: Shift_JIS \\(confidence [0-9]+%\\)\n")))
      << both.err;

  const ProgramResult stopped =
      run_program(CHARSHIFT_PATH, {"-f", "auto", "-x", "", "-o", "out.txt", "ru.txt", "odd.bin", "missing.txt"}, "",
                  plain_env, dir.path);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_TRUE(std::regex_match(stopped.err, std::regex("Couldn't tell the encoding of odd\\.bin; best candidates: " +
                                                       candidates + "\\. Name it with -f\\.\n")))
      << stopped.err;
  EXPECT_EQ(read_file(dir.file("out.txt")), russian);
}

// Past the head that detection reads (64 KiB), the input is converted as
// from a named encoding: a bad byte there is reported at its position in the
// whole input. The head ends inside a two-byte character, which is still
// UTF-8.
TEST(PastTheHead, ADecodingFailureIsReportedAsWithANamedEncoding) {
  std::string text(65535, 'a');
  text += "\xc3\xa9 more text\n";
  const size_t bad = text.size();
  text += "\xff tail\n";
  ScratchDir dir;
  write_file(dir.file("long.txt"), text);
  const ProgramResult r =
      run_program(CHARSHIFT_PATH, {"-f", "auto", "-x", "", "-v", "long.txt"}, "", plain_env, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, text.substr(0, bad));
  EXPECT_EQ(r.err,
            "long.txt: UTF-8 (confidence 100%)\nConversion to Unicode from codepage failed at input byte position " +
                std::to_string(bad) + ". Bytes: ff Error: Illegal character found\n");
}

// A head of ASCII proves nothing: a regular file is sampled further (all of
// it when small), standard input is read ahead, and the text further on
// decides.
TEST(AsciiHead, IsNotTakenForUtf8WhenLaterTextIsNot) {
  std::string ascii;
  while (ascii.size() < (size_t{70} << 10)) ascii += english;
  const std::string text = ascii + italian_page;
  const std::string bytes = encoded(text, "ISO-8859-1");
  ScratchDir dir;
  write_file(dir.file("late.txt"), bytes);
  const ProgramResult file =
      run_program(CHARSHIFT_PATH, {"-f", "auto", "-x", "", "-v", "late.txt"}, "", plain_env, dir.path);
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out, text);
  EXPECT_EQ(file.err.substr(0, file.err.find(" (")), "late.txt: windows-1252");

  const ProgramResult in = run_program(CHARSHIFT_PATH, {"-f", "auto", "-x", ""}, bytes, plain_env);
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, text);
  EXPECT_EQ(in.err, "");
}

// Past the read-ahead of standard input (1 MiB), ASCII is taken for UTF-8;
// a byte that UTF-8 cannot decode further on fails as usual, after a note
// that the encoding was detected on bytes that could not tell.
TEST(AsciiHead, ADecodingFailureBeyondTheReadAheadSaysTheEncodingWasDetected) {
  std::string text;
  while (text.size() < (size_t{1} << 20) + 100) text += english;
  const size_t bad = text.size();
  const std::string input = text + "caf\xe9\n";
  const ProgramResult r = run_program(CHARSHIFT_PATH, {"-f", "auto", "-x", ""}, input, plain_env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.size(), bad + 3);
  EXPECT_EQ(r.err,
            "-: the encoding UTF-8 was detected from parts that could not tell it from others. Name the encoding "
            "with -f.\nConversion to Unicode from codepage failed at input byte position " +
                std::to_string(bad + 3) + ". Bytes: e9 Error: Illegal character found\n");

  const ProgramResult in_french = run_program(CHARSHIFT_PATH, {"-f", "auto", "-x", ""}, input, {"LC_ALL=fr_FR.UTF-8"});
  EXPECT_EQ(in_french.status, 1);
  EXPECT_EQ(in_french.err.substr(0, in_french.err.find('\n') + 1),
            "- : l'encodage UTF-8 a \xc3\xa9t\xc3\xa9 d\xc3\xa9tect\xc3\xa9 sur des parties qui ne le distinguaient "
            "pas d'autres. Indiquez l'encodage avec -f.\n");
}

// Where the detectors and the related encodings disagree and the bytes
// cannot tell (Lithuanian, whose letters windows-1252 decodes to other
// letters), the input is refused: its candidates best first, none as sure
// as the threshold.
TEST(Refusal, ListsItsCandidatesBestFirstAndBelowTheThreshold) {
  const std::string bytes = encoded(repeated(lithuanian, 6), "windows-1257");
  const ProgramResult r = run_program(CHARSHIFT_PATH, {"-f", "auto", "-x", ""}, bytes, plain_env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::smatch list;
  ASSERT_TRUE(std::regex_match(
      r.err, list,
      std::regex("Couldn't tell the encoding of -; best candidates: (" + candidates + ")\\. Name it with -f\\.\n")))
      << r.err;
  const std::string listed = list[1].str();
  const std::regex confidence("\\(([0-9]+)%\\)");
  int previous = 100;
  for (auto it = std::sregex_iterator(listed.begin(), listed.end(), confidence); it != std::sregex_iterator(); ++it) {
    const int value = std::stoi((*it)[1].str());
    EXPECT_LE(value, previous) << listed;
    EXPECT_LT(value, 25) << listed;
    previous = value;
  }
}

}  // namespace

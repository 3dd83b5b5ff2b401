// SPDX-License-Identifier: MIT
// One input at a time, end to end: failure reports and what reaches the
// output before them, signatures, paragraph-wise transliteration seen
// through rules, decoding steps within a block, and the set-up failures.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace {

const std::string bom = "\xef\xbb\xbf";

std::string to_u(const std::string& position, const std::string& bytes, const std::string& status) {
  return "Conversion to Unicode from codepage failed at input byte position " + position + ". Bytes: " + bytes +
         " Error: " + status + "\n";
}

std::string from_u(const std::string& position, const std::string& units, const std::string& status) {
  return "Conversion from Unicode to codepage failed at input byte position " + position + ". Unicode: " + units +
         " Error: " + status + "\n";
}

std::string from_u_out(const std::string& position, const std::string& units, const std::string& status) {
  return "Conversion from Unicode to codepage failed at output byte position " + position + ". Unicode: " + units +
         " Error: " + status + "\n";
}

const std::string illegal = "Illegal character found";
const std::string invalid = "Invalid character found";
const std::string truncated = "Truncated character found";

// Marks the start of every piece the transliterator is given.
const std::string marker = "^ ([:any:]) > '[' $1 ;";

// 4095 letters and a line end fill the first block of the default size.
const std::string first_block = std::string(4095, 'a') + "\n";

struct EngineCase {
  const char* name;
  std::vector<std::string> args;
  std::string in;
  int status;
  std::string out;
  std::string err{};
  std::map<std::string, std::string> files{};  // written into the run's directory
};

const std::vector<EngineCase> cases = {
    // Decoding failures: the position of the sequence's first byte, from the
    // start of its own input.
    {"InvalidByte",
     {"-x", ""},
     "ab\xff"
     "cd",
     1,
     "ab",
     to_u("2", "ff", illegal)},
    {"InvalidByteTransliterated",
     {},
     "ab\xff"
     "cd",
     1,
     "",
     to_u("2", "ff", illegal)},
    {"InvalidByteInSecondBlock",
     {"-x", ""},
     first_block + "0123456789\xff"
                   "z",
     1,
     first_block + "0123456789",
     to_u("4106", "ff", illegal)},
    // Only paragraphs completed before the failing step are written.
    {"InvalidByteInSecondBlockTransliterated",
     {},
     first_block + "0123456789\xff"
                   "z",
     1,
     first_block,
     to_u("4106", "ff", illegal)},
    // What the failing step decoded is written whole, though its encoded form
    // takes more than one out_buffer.
    {"InvalidByteAfterMoreThanOneOutputBuffer",
     {"-t", "UTF-16BE", "-x", "", "-b", "4"},
     "abc\xff",
     1,
     std::string("\0a\0b\0c", 6),
     to_u("3", "ff", illegal)},
    {"InvalidByteStartsTheStep",
     {"-x", "", "-b", "2"},
     "ab\xff"
     "cdef",
     1,
     "ab",
     to_u("2", "ff", illegal)},
    {"SequenceCutByItsEnd", {"-x", "", "-b", "3"}, "abc\xe2\x82", 1, "abc", to_u("3", "e2 82", truncated)},
    // The input ends on a block boundary: the failure shows in the read of
    // nothing that follows.
    {"SequenceCutAtBlockBoundary", {"-x", "", "-b", "2"}, "a\xc3", 1, "a", to_u("1", "c3", truncated)},
    {"SequenceSplitAcrossBlocks", {"-x", "", "-b", "2"}, "a\xe2\x82\xff", 1, "a", to_u("1", "e2 82", illegal)},

    // Encoding failures: input positions without a transliterator, output
    // positions with one.
    {"UnmappableInputPosition",
     {"-t", "US-ASCII", "-x", ""},
     "a\xc3\xa9"
     "b",
     1,
     "a",
     from_u("1", "00e9", invalid)},
    {"UnmappableOutputPosition",
     {"-t", "US-ASCII"},
     "a\xc3\xa9"
     "b",
     1,
     "ae",
     from_u_out("2", "0301", invalid)},
    {"UnmappableSupplementary",
     {"-t", "ISO-8859-1", "-x", ""},
     "a\xf0\x9f\x98\x80",
     1,
     "a",
     from_u("1", "1f600", invalid)},
    {"UnmappableLastPlane",
     {"-t", "ISO-8859-1", "-x", ""},
     "ab\xf4\x8f\xbf\xbd",
     1,
     "ab",
     from_u("2", "10fffd", invalid)},
    {"UnmappableAfterSignatureAdded",
     {"-t", "UTF-16BE", "--add-signature", "-x", "", "--to-callback", "stop"},
     "ab",
     0,
     std::string("\xfe\xff\0a\0b", 6),
     ""},
    {"UnmappableAfterRemovedSignature",
     {"-t", "US-ASCII", "--remove-signature", "-x", ""},
     bom + "ab\xc3\xa9",
     1,
     "ab",
     from_u("5", "00e9", invalid)},
    {"UnmappableAfterSignatureInSameStep",
     {"-t", "US-ASCII", "--add-signature", "-x", ""},
     "ab\xc3\xa9",
     1,
     "ab",
     from_u("2", "00e9", invalid)},
    // A lone lead surrogate (SCSU writes UTF-16 units as they come): the
    // encoder finds it cut off only when flushed.
    {"LoneLeadSurrogate", {"-f", "SCSU", "-x", ""}, "\x0f\xd8\x3d", 1, "", from_u("1", "d83d", truncated)},
    // Flushed in a final step that decoded nothing: the surrogate came with
    // the step before, and its position is the same as in one block.
    {"LoneLeadSurrogateFlushedAfterLastBlock",
     {"-f", "SCSU", "-x", "", "-b", "3"},
     "\x0f\xd8\x3d",
     1,
     "",
     from_u("1", "d83d", truncated)},

    // The first failing input ends the run; positions count from the start
    // of that input and of its own output.
    {"SecondOfThreeFails",
     {"-t", "US-ASCII", "good.txt", "bad.txt", "never.txt"},
     "",
     1,
     "one\ntwo\nxe",
     from_u_out("6", "0301", invalid),
     {{"good.txt", "one\n"}, {"bad.txt", "two\nx\xc3\xa9"}, {"never.txt", "three\n"}}},
    // The failing step is the whole of bad.txt, so none of it is written.
    {"SecondOfThreeFailsToDecode",
     {"good.txt", "bad.txt", "never.txt"},
     "",
     1,
     "one\n",
     to_u("5", "ff", illegal),
     {{"good.txt", "one\n"}, {"bad.txt", "two\nx\xff"}, {"never.txt", "three\n"}}},

    // Signatures.
    {"RemoveSignature", {"--remove-signature"}, bom + "a" + bom + "b", 0, "a" + bom + "b"},
    {"RemoveAbsentSignature", {"--remove-signature", "-x", ""}, "ab", 0, "ab"},
    {"RemoveSignatureOnly", {"--remove-signature", "-b", "3"}, bom, 0, ""},
    {"AddSignatureUtf8", {"--add-signature"}, "a\n", 0, bom + "a\n"},
    {"AddSignatureUtf16be", {"--add-signature", "-t", "UTF-16BE"}, "a", 0, std::string("\xfe\xff\0a", 4)},
    // Its encoder writes a signature of its own, in the platform's order.
    {"AddSignatureUtf16",
     {"--add-signature", "-t", "UTF-16"},
     "a",
     0,
     std::string("\xff\xfe"
                 "a\0",
                 4)},
    {"AddSignatureLatin1", {"--add-signature", "-t", "ISO-8859-1"}, "a", 0, "a"},
    {"AddSignatureKeepsOne", {"--add-signature"}, bom + "a\n", 0, bom + "a\n"},
    {"AddSignatureTwoInputs",
     {"--add-signature", "x.txt", "y.txt"},
     "",
     0,
     bom + "x\n" + bom + "y",
     "",
     {{"x.txt", "x\n"}, {"y.txt", "y"}}},
    {"AddSignatureEmptyInputs",
     {"--add-signature", "empty.txt", "y.txt", "empty.txt"},
     "",
     0,
     bom + "y",
     "",
     {{"empty.txt", ""}, {"y.txt", "y"}}},
    // The first paragraph is held back past the first steps: the signature
    // waits for the first text there is, which already begins with one.
    {"AddSignatureLongFirstParagraph",
     {"--add-signature", "-b", "4"},
     bom + "aaaaaaaaaaaa\nb",
     0,
     bom + "aaaaaaaaaaaa\nb"},
    {"AddSignatureParagraphWithoutEnd", {"--add-signature", "-b", "4"}, bom + "aaaaaaaaaaaa", 0, bom + "aaaaaaaaaaaa"},
    {"AddSignatureHeldBackUntilLastRead", {"--add-signature", "-b", "4"}, "abcd", 0, bom + "abcd"},
    {"AddSignatureNothingConverted", {"--add-signature", "-x", "a > ;", "-b", "2"}, "aaa", 0, ""},
    {"AddSignatureDecodingFailure", {"--add-signature", "-b", "2"}, "ab\xff", 1, "", to_u("2", "ff", illegal)},

    // Paragraph pieces, marked at their start.
    {"CrLfAcrossBlocks", {"-x", marker, "-b", "2"}, "a\r\nb", 0, "[a\r\n[b"},
    {"LoneCrAcrossBlocks", {"-x", marker, "-b", "2"}, "a\rb\r", 0, "[a\r[b\r"},
    {"ParagraphEnds",
     {"-x", marker, "-b", "3"},
     "a\xc2\x85"
     "b\xe2\x80\xa8"
     "c\xe2\x80\xa9"
     "d\fe\v\n",
     0,
     "[a\xc2\x85[b\xe2\x80\xa8[c\xe2\x80\xa9[d\fe\v\n"},
    {"NoLineEnd", {"-x", marker, "-b", "3"}, "abcdefg", 0, "[abcdefg"},
    {"LastLineAtBlockBoundary", {"-x", marker, "-b", "3"}, "ab\ncde", 0, "[ab\n[cde"},
    {"RulesSeeNoContextAcrossLineEnds", {"-x", "\\u000A { x > Y ;"}, "ax\nx\fx", 0, "ax\nx\fx"},

    // An escape writes several units for one byte, more than a block holds:
    // decoding goes on in the same block.
    {"EscapesOverflowTheBlock",
     {"-x", "", "-b", "4", "--from-callback", "escape-xml-dec"},
     "\xff\xfe\xfd"
     "ab",
     0,
     "&#255;&#254;&#253;ab"},
    {"EscapesOverflowTheBlockTransliterated", {"-b", "2", "--from-callback", "escape"}, "\xff\n\xfe", 0, "%XFF\n%XFE"},

    // Set-up failures.
    {"DirectoryAsInput", {"."}, "", 1, "", "Error reading from input file: Is a directory.\n"},
    {"MissingInput",
     {"-f", "nonesuch", "missing.txt"},
     "",
     1,
     "",
     "Couldn't open input file missing.txt: No such file or directory.\n"},
    {"UnknownFromCode",
     {"-f", "nonesuch"},
     "a",
     1,
     "",
     "Couldn't open converter for original encoding nonesuch: Problem accessing that file/object.\n"},
    {"UnknownToCode",
     {"-t", "nonesuch"},
     "a",
     1,
     "",
     "Couldn't open converteur for destination encoding nonesuch: Problem accessing that file/object.\n"},
    {"UnknownTransliterator",
     {"-x", "Nonesuch-Id"},
     "a",
     1,
     "",
     "Couldn't create transliteration \"Nonesuch-Id\": U_INVALID_ID.\n"},
    {"BadRules",
     {"-x", "a > b; c >"},
     "a",
     1,
     "",
     "Couldn't create transliteration \"a > b; c >\": U_MISSING_OPERATOR, line 0, offset 7.\n"},
    {"EmptyInput", {"-t", "ISO-2022-JP"}, "", 0, ""},
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class Transcode : public testing::TestWithParam<EngineCase> {};

TEST_P(Transcode, StatusAndStreams) {
  const EngineCase& c = GetParam();
  ScratchDir dir;
  for (const auto& [name, bytes] : c.files) write_file(dir.file(name), bytes);
  ProgramResult r = run_program(CHARSHIFT_PATH, c.args, c.in, {"LC_ALL=C.UTF-8"}, dir.path);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out) << hex_dump(r.out);
  EXPECT_EQ(r.err, c.err) << hex_dump(r.err);
}

std::string case_name(const testing::TestParamInfo<EngineCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, Transcode, testing::ValuesIn(cases), case_name);

// A failure's position is that of the first byte of the bad sequence or of
// the character that cannot be encoded, whatever the block size, also when
// the block before holds its first bytes. Positions and bytes as Python's
// UTF-8 codec gives them (the start of its UnicodeDecodeError, and the
// character's offset in the encoded prefix).
TEST(Transcode, FailurePositionsDoNotDependOnTheBlockSize) {
  struct Case {
    std::string in;
    std::string out;  // what reaches the output before the failure
    std::string err;
  };
  const Case failures[] = {
      {"ab\xc3\xa9"
       "d",
       "ab", from_u("2", "00e9", invalid)},
      {"abc\xe2\x82\xac"
       "d",
       "abc", from_u("3", "20ac", invalid)},
      {"ab\xf0\x9f\x98\x80"
       "d",
       "ab", from_u("2", "1f600", invalid)},
      {"abcde\xf0\x9f\x98\x80", "abcde", from_u("5", "1f600", invalid)},
      {"ab\xe2\x82"
       "d",
       "ab", to_u("2", "e2 82", illegal)},
      {"abc\xff"
       "d",
       "abc", to_u("3", "ff", illegal)},
      {"abc\xf0\x9f\x98", "abc", to_u("3", "f0 9f 98", truncated)},
  };
  for (const Case& c : failures) {
    for (int block_size = 1; block_size <= 8; ++block_size) {
      SCOPED_TRACE(hex_dump(c.in) + " -b " + std::to_string(block_size));
      ProgramResult r = run_program(CHARSHIFT_PATH, {"-x", "", "-t", "US-ASCII", "-b", std::to_string(block_size)},
                                    c.in, {"LC_ALL=C.UTF-8"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// Malformed bytes of every kind through decoders of every kind, in blocks
// that split everything: the run ends with a status, never a crash or a
// sanitizer report.
TEST(Transcode, MalformedInputNeverCrashes) {
  std::string noise;
  uint32_t state = 12345;
  for (int i = 0; i < 600; ++i) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 16);
  }
  const char* encodings[] = {"UTF-8",  "UTF-16",      "UTF-32", "SCSU",    "BOCU-1",    "UTF-7",
                             "CESU-8", "ISO-2022-JP", "HZ",     "GB18030", "Shift_JIS", "EUC-KR"};
  for (const char* encoding : encodings) {
    for (const char* action : {"stop", "escape-c", "skip"}) {
      for (const char* block_size : {"1", "5", "4096"}) {
        for (const char* transliteration : {"", "NFKD"}) {
          ProgramResult r = run_program(CHARSHIFT_PATH,
                                        {"-f", encoding, "-t", "ISO-2022-JP", "--callback", action, "-b", block_size,
                                         "-x", transliteration, "--add-signature"},
                                        noise);
          const std::string what = std::string(encoding) + " " + action + " " + block_size + " " + transliteration;
          EXPECT_EQ(r.signal, 0) << what;
          EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": " << r.status << "\n" << r.err;
        }
      }
    }
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool under_sanitizer = true;
#else
constexpr bool under_sanitizer = false;
#endif

// Memory that runs out is reported as such, with status 1, and what was
// written before stays: here one paragraph of combining marks, which no
// normalisation form can cut (their order is settled only at their end),
// under an address-space limit of about 100 MB that its held-back text
// outgrows.
TEST(Transcode, MemoryRunningOutIsReportedAsSuch) {
  if (under_sanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
  std::string marks;
  for (int i = 0; i < 30000000; ++i) marks += "\xcc\x81";
  const std::string in = "first line\nxyz" + marks;
  // The reason is the system's text for ENOMEM, in French as the C library
  // has it there.
  const struct {
    const char* locale;
    std::string message;
  } languages[] = {{"C.UTF-8", "Out of memory while converting the input: "},
                   {"fr_FR.UTF-8",
                    "M\xc3\xa9moire insuffisante pour convertir l'entr\xc3\xa9"
                    "e : "}};
  for (const auto& language : languages) {
    ProgramResult r = run_program("/bin/sh", {"-c", "ulimit -v 100000 && exec \"$0\"", CHARSHIFT_PATH}, in,
                                  {std::string("LC_ALL=") + language.locale, "CHARSHIFT_THREADS=1"});
    EXPECT_EQ(r.status, 1) << language.locale;
    EXPECT_EQ(r.out, "first line\nxyz") << language.locale;
    EXPECT_EQ(r.err.rfind(language.message, 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), language.message.size() + 2) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 2), ".\n") << r.err;
    if (language.locale[0] == 'C') {
      EXPECT_EQ(r.err, language.message + "Cannot allocate memory.\n");
    }
  }
}

}  // namespace

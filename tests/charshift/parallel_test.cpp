// SPDX-License-Identifier: MIT
// Converting one input on several threads changes nothing a user can
// observe: every input here goes through the engine on one thread and on 2,
// 3 and 8, with chunks of one and of three blocks, so that even these few
// KiB are cut many times (with blocks of 1 byte, between every two bytes);
// the output bytes, the failures reported and the result must be the same.
// Stateful encodings must give the one-thread result too (they are converted
// on one thread whatever is asked). The inputs carry every paragraph end,
// U+FEFF at the start and inside, characters of 1 to 4 bytes, invalid and
// truncated sequences near the start, in the middle and at the end, and
// characters the destination lacks. Workers that learn the rows of one
// code page's tables at the same time give the same result too.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "differential.h"
#include "engine.h"
#include "lanes/code_page_tables.h"

namespace {

// Paragraph ends of every kind (LF, CR, CR LF, NEL, LS, PS), U+FEFF at the
// start and inside, letters that the normalisation forms and Any-Latin
// change, characters of 1 to 4 bytes in UTF-8, and letters next to line ends
// for the rules below.
const char* const mixed_text =
    "\xef\xbb\xbf"
    "Latin caf\xc3\xa9 \xc3\xbc\xc3\x9f \xef\xac\x81ne \xe2\x91\xa0 \xc2\xbd \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 "
    "\xd0\xb6\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c \xe4\xb8\xad\xe6\x96\x87 \xe3\x81\x8b\xe3\x81\xaa "
    "\xed\x95\x9c\xea\xb5\xad \xf0\x9f\x98\x80 e\xcc\x81\r\n"
    "data\nbanana\r\nsofa\rthird\xc2\x85"
    "fourth\xe2\x80\xa8"
    "fifth\xe2\x80\xa9"
    "b sixth \xef\xbd\xb6\xef\xbe\x9e\n\r\n\xef\xbb\xbf inside\n";

const char* const japanese_text =
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88\xe3\x80\x81"
    "\xe3\x82\xab\xe3\x82\xbf\xe3\x82\xab\xe3\x83\x8a\xe3\x80\x82 ABC def\r\n"
    "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa 123\n\xef\xbd\xb6\xef\xbe\x80\xef\xbd\xb6\xef\xbe\x85\r";

const char* const chinese_text =
    "\xe4\xb8\xad\xe6\x96\x87\xe6\x96\x87\xe6\x9c\xac\xef\xbc\x8c\xe7\xae\x80\xe4\xbd\x93\xe5\xad\x97\xe3\x80\x82"
    " ABC\r\n\xe7\xac\xac\xe4\xba\x8c\xe8\xa1\x8c ~ tilde\n";

// One paragraph, repeated without an end: characters that the forms
// decompose, compose and reorder, marks of several classes in a row, and
// supplementary characters that decompose.
const char* const long_line_text =
    "caf\xc3\xa9 e\xcc\x81\xcc\xa3 a\xcc\xa3\xcc\x81\xcc\x81 \xef\xac\x81 \xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8"
    "\xea\xb0\x80\xe1\x86\xa8 \xf0\x9d\x90\x80\xf0\x9f\x98\x80 \xc3\x85\xe2\x84\xab \xcd\x85\xcc\x81x ";

// Rules that see paragraph ends: a mark for each end, and letters changed
// by what stands next to a line end.
const char* const line_end_rules =
    "\\r\\n > '[CRLF]' \\r\\n; \\n > '[NL]' \\n; \\u2029 > '[PS]' \\u2029; a } \\n > A; \\n { b > B;"
    " \\r { t > T; \\u0085 > '[NEL]' \\u0085;";

// Sequences the decoder rejects or waits for, by encoding.
const std::vector<std::string> utf8_junk = {"\xe2\x82", "\xf0\x9f\x98", "\xc0\x80", "\xed\xa0\x80", "\x80", "\xff"};
const std::vector<std::string> utf16be_junk = {std::string("\xd8\x3d\x00\x41", 4), std::string("\xde\x00", 2),
                                               "\xd8\x3d", "\x41"};
const std::vector<std::string> utf16le_junk = {std::string("\x3d\xd8\x41\x00", 4), std::string("\x00\xde", 2),
                                               "\x3d\xd8", "\x41"};
const std::vector<std::string> utf32le_junk = {std::string("\x00\x00\x11\x00", 4), std::string("\x00\xd8\x00\x00", 4),
                                               std::string("\x41\x00", 2)};
const std::vector<std::string> sjis_junk = {"\x81\x20", "\xa0", "\x81", "\xfc\x20"};
const std::vector<std::string> gb18030_junk = {"\x81\x30\x81", "\xff", "\x81", "\x81\x30"};

struct Case {
  const char* name;
  const char* from;
  const char* to;
  const char* transliteration;
  const char* text;               // UTF-8, repeated to fill the input
  std::vector<std::string> junk;  // put in near the start, in the middle, at the end
  bool decoding_failures;         // some run of the case must report one
  bool encoding_failures;
  int32_t normalization_piece = 0;  // 0: the engine's default
};

const std::vector<Case> cases = {
    // Stateless encodings, no transliteration.
    {"utf8 plain", "UTF-8", "UTF-8", "", mixed_text, utf8_junk, true, false},
    {"utf8 to utf16le", "UTF-8", "UTF-16LE", "", mixed_text, utf8_junk, true, false},
    {"latin1", "ISO-8859-1", "UTF-8", "", mixed_text, {}, false, false},
    {"windows-1252", "windows-1252", "UTF-8", "", mixed_text, {}, false, false},
    {"shift_jis", "Shift_JIS", "UTF-8", "", japanese_text, sjis_junk, true, false},
    {"utf16be", "UTF-16BE", "UTF-8", "", mixed_text, utf16be_junk, true, false},
    {"utf16le", "UTF-16LE", "UTF-16BE", "", mixed_text, utf16le_junk, true, false},
    {"utf32le", "UTF-32LE", "UTF-8", "", mixed_text, utf32le_junk, true, false},
    {"gb18030", "GB18030", "UTF-8", "", chinese_text, gb18030_junk, true, false},
    {"to gb18030", "UTF-8", "GB18030", "", mixed_text, utf8_junk, true, false},
    {"to utf32le", "UTF-16BE", "UTF-32LE", "", mixed_text, utf16be_junk, true, false},
    // A signature before the first bytes only, not before every chunk's.
    {"to utf16be with signature", "UTF-8", "UTF-16BE,version=1", "", mixed_text, utf8_junk, true, false},
    // Transliterations.
    {"nfkd", "UTF-8", "UTF-8", "NFKD", mixed_text, utf8_junk, true, false},
    {"nfc", "UTF-8", "UTF-8", "NFC", mixed_text, utf8_junk, true, false},
    {"nfkd utf16be", "UTF-16BE", "UTF-8", "NFKD", mixed_text, utf16be_junk, true, false},
    {"rules", "UTF-8", "UTF-8", line_end_rules, mixed_text, utf8_junk, true, false},
    {"rules latin1", "ISO-8859-1", "UTF-16LE", line_end_rules, mixed_text, {}, false, false},
    {"any-latin", "UTF-8", "UTF-8", "Any-Latin", mixed_text, utf8_junk, true, false},
    // Characters the destination lacks: input positions without a
    // transliteration, output positions behind one.
    {"unmappable latin1", "UTF-8", "ISO-8859-1", "", mixed_text, utf8_junk, true, true},
    {"unmappable nfkd", "UTF-8", "windows-1252", "NFKD", mixed_text, utf8_junk, true, true},
    {"unmappable shift_jis", "UTF-16LE", "Shift_JIS", "NFC", mixed_text, utf16le_junk, true, true},
    {"unmappable any-latin", "UTF-8", "US-ASCII", "Any-Latin", mixed_text, {}, false, true},
    {"unmappable rules", "UTF-8", "US-ASCII", line_end_rules, mixed_text, {}, false, true},
    // Stateful encodings on either side.
    {"from iso-2022-jp", "ISO-2022-JP", "UTF-8", "", japanese_text, {"\x1b(Z", "\x80", "\x1b$B\x21"}, true, false},
    {"to iso-2022-jp", "UTF-8", "ISO-2022-JP", "NFKD", mixed_text, utf8_junk, true, true},
    {"from utf-7", "UTF-7", "UTF-8", "", mixed_text, {"+\x80", "\x80"}, true, false},
    {"to utf-7", "UTF-8", "UTF-7", "NFC", mixed_text, utf8_junk, true, false},
    {"from utf-16", "UTF-16", "UTF-8", "", mixed_text, {std::string("\xd8\x3d\x00\x41", 4), "\xdc"}, true, false},
    {"to utf-16", "UTF-8", "UTF-16", "", mixed_text, utf8_junk, true, false},
    {"from hz", "HZ", "UTF-8", "", chinese_text, {"~{\x80", "~x"}, true, false},
    {"to hz", "UTF-8", "HZ", "", chinese_text, utf8_junk, true, false},
    {"from scsu", "SCSU", "UTF-8", "", mixed_text, {"\x0c", "\x0f\xdb"}, true, false},
    {"to scsu", "UTF-8", "SCSU", "NFKD", mixed_text, utf8_junk, true, false},
    // Paragraphs longer than what a normalisation form holds back of them:
    // given out in pieces, and the chunks seeded with their last bytes.
    {"nfkd pieces", "UTF-8", "UTF-8", "NFKD", long_line_text, utf8_junk, true, false, 3},
    {"nfc pieces", "UTF-16LE", "UTF-8", "NFC", long_line_text, utf16le_junk, true, false, 5},
};

// Where junk goes in: after a few characters, in the middle, at the very
// end, or at all three.
enum class Placement { start, middle, end, all };

// The case's text repeated to about `size` bytes of its encoding, with
// `junk` put in at `placement`. Pieces are encoded separately, so a stateful
// encoding starts each in its initial state.
std::string make_input(const Case& c, size_t size, const std::string& junk, Placement placement) {
  const std::string unit = encoded(c.from, c.text);
  const size_t copies = std::max<size_t>(1, (size + unit.size() - 1) / std::max<size_t>(1, unit.size()));
  std::string utf8;
  for (size_t i = 0; i < copies; ++i) utf8 += c.text;
  if (junk.empty()) return encoded(c.from, utf8);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  const int32_t length = text.length();
  std::vector<int32_t> cuts;
  if (placement == Placement::start || placement == Placement::all) cuts.push_back(3);
  if (placement == Placement::middle || placement == Placement::all) cuts.push_back(length / 2);
  if (placement == Placement::end || placement == Placement::all) cuts.push_back(length);
  std::string input;
  int32_t from = 0;
  for (int32_t cut : cuts) {
    cut = text.getChar32Start(std::min(cut, length));
    std::string piece;
    text.tempSubStringBetween(from, cut).toUTF8String(piece);
    input += encoded(c.from, piece) + junk;
    from = cut;
  }
  std::string rest;
  text.tempSubStringBetween(from).toUTF8String(rest);
  return input + encoded(c.from, rest);
}

// A run's result, output from shortly before byte `around`, and failures.
std::string describe(const EngineRun& run, size_t around) {
  const size_t from = around > 32 ? around - 32 : 0;
  return std::string(run.outcome.succeeded() ? "succeeded" : "failed") + ", " + std::to_string(run.output.size()) +
         " bytes, from byte " + std::to_string(from) + ": " + hex(run.output, from, 96) + "\n    " +
         describe_outcome(run.outcome);
}

constexpr int32_t small_input = 2500;
// Chunks of 4096-byte blocks too: past the first eight chunks of three
// blocks, four more.
constexpr int32_t large_input = 144 * 1024;

// For every block size of interest, the settings of one combination (the
// error actions of both directions, fallbacks, the signature mode and the
// fast lanes come round from one combination to the next), and every
// placement of every junk sequence, the one-thread run against 2, 3 and 8
// threads with chunks of one and of three blocks.
void check_case(const Case& c) {
  SCOPED_TRACE(c.name);
  const std::vector<int32_t> block_sizes = {1, 2, 3, 4, 5, 6, 7, 8, 4096};
  const size_t variants = c.junk.empty() ? 1 : std::max<size_t>(4, c.junk.size());
  size_t combination = 0;
  bool saw_decoding = false, saw_encoding = false, converted = false;
  for (size_t v = 0; v < variants; ++v) {
    const std::string junk = c.junk.empty() ? "" : c.junk[v % c.junk.size()];
    const auto placement = static_cast<Placement>(v % 4);
    const std::string small = make_input(c, small_input, junk, placement);
    const std::string large = make_input(c, large_input, junk, placement);
    for (int32_t block_size : block_sizes) {
      DifferentialSettings s = rotated_settings(combination++, c.from, c.to, c.transliteration, block_size);
      s.normalization_piece = c.normalization_piece;
      const std::string& input = block_size < 4096 ? small : large;
      const ComparableRun one = differential_run(s, input);
      ASSERT_TRUE(one.streams_ok);
      for (const Failure& f : one.outcome.failures) {
        ASSERT_TRUE(f.kind == FailureKind::decoding || f.kind == FailureKind::encoding ||
                    f.kind == FailureKind::encoding_after_rules)
            << "the conversion itself failed: " << one.report;
        saw_decoding = saw_decoding || f.kind == FailureKind::decoding;
        saw_encoding = saw_encoding || f.kind != FailureKind::decoding;
      }
      converted = converted || one.output.size() > input.size() / 4;
      for (int threads : {2, 3, 8}) {
        for (size_t blocks : {1, 3}) {
          DifferentialSettings on_threads = s;
          on_threads.threads = threads;
          on_threads.chunk_size = blocks * static_cast<size_t>(block_size);
          const ComparableRun many = differential_run(on_threads, input);
          ASSERT_TRUE(many.streams_ok);
          const std::string mismatch = mismatch_report(on_threads, input, "1 thread", one, "threads", many);
          if (!mismatch.empty()) {
            ADD_FAILURE() << mismatch;
            return;
          }
        }
      }
    }
  }
  // The case did what it is there for.
  EXPECT_TRUE(converted) << "no run converted a quarter of its input";
  EXPECT_TRUE(saw_decoding || !c.decoding_failures) << "no decoding failure was reported";
  EXPECT_TRUE(saw_encoding || !c.encoding_failures) << "no encoding failure was reported";
}

// Streams that fail: the input after `read_limit` bytes with EIO, the output
// once `write_limit` bytes have gone through with ENOSPC. The output is
// unbuffered, so the bytes kept are exactly those of the writes that went
// through, call for call.
struct FailingStreams {
  std::string input;
  size_t read_limit;
  size_t write_limit;
  size_t offset = 0;
  std::string written;
  bool write_failed = false;
};

EngineRun convert_with_faults(const EngineSettings& settings, FailingStreams& streams) {
  cookie_io_functions_t reading{};
  reading.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
    auto* s = static_cast<FailingStreams*>(cookie);
    if (s->offset >= s->read_limit) {
      errno = EIO;
      return -1;
    }
    const size_t n = std::min(size, std::min(s->input.size(), s->read_limit) - s->offset);
    s->input.copy(buffer, n, s->offset);
    s->offset += n;
    return static_cast<ssize_t>(n);
  };
  cookie_io_functions_t writing{};
  writing.write = [](void* cookie, const char* buffer, size_t size) -> ssize_t {
    auto* s = static_cast<FailingStreams*>(cookie);
    // A full disk stays full: stdio's later attempts (the close flushes
    // what it kept back) fail too. A cookie's write tells a failure by 0,
    // never -1, which stdio would take for a count.
    if (s->write_failed || s->written.size() + size > s->write_limit) {
      s->write_failed = true;
      errno = ENOSPC;
      return 0;
    }
    s->written.append(buffer, size);
    return static_cast<ssize_t>(size);
  };
  EngineRun run;
  FILE* in = fopencookie(&streams, "r", reading);
  FILE* out = fopencookie(&streams, "w", writing);
  if (in == nullptr || out == nullptr || setvbuf(out, nullptr, _IONBF, 0) != 0) {
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) std::fclose(out);
    return run;
  }
  EngineBuffers buffers;
  run.outcome = transcode(settings, buffers, in, out);
  std::fclose(in);
  std::fclose(out);
  run.streams_ok = true;
  run.output = streams.written;
  return run;
}

// Where two outputs first differ.
size_t at(const EngineRun& a, const EngineRun& b) {
  const auto mismatch = std::mismatch(a.output.begin(), a.output.end(), b.output.begin(), b.output.end());
  return static_cast<size_t>(mismatch.first - a.output.begin());
}

// A read or write failure at the start, in the middle and near the end of
// the input or the output ends the run as on one thread: the same failures,
// and exactly the same bytes handed to the output before it.
TEST(Parallel, ReadAndWriteFailuresAsOneThread) {
  const Case* const chosen[] = {&cases[0], &cases[11], &cases[14], &cases[16]};
  for (const Case* c : chosen) {
    SCOPED_TRACE(c->name);
    for (int32_t block_size : {3, 4096}) {
      const std::string input = make_input(*c, block_size < 4096 ? small_input : large_input, "", Placement::start);
      EngineSettings settings;
      settings.from_code = c->from;
      settings.to_code = c->to;
      settings.transliteration = c->transliteration;
      settings.block_size = block_size;
      FailingStreams whole{input, input.size(), std::string::npos, 0, "", false};
      const size_t output_size = convert_with_faults(settings, whole).output.size();
      ASSERT_GT(output_size, 0u);
      for (size_t point : {size_t{1}, size_t{2}, size_t{5}, size_t{9}}) {
        for (const bool reading : {true, false}) {
          const size_t read_limit = reading ? input.size() * point / 10 : input.size();
          const size_t write_limit = reading ? std::string::npos : output_size * point / 10;
          settings.threads = 1;
          FailingStreams one_streams{input, read_limit, write_limit, 0, "", false};
          const EngineRun one = convert_with_faults(settings, one_streams);
          ASSERT_TRUE(one.streams_ok);
          ASSERT_FALSE(one.outcome.succeeded());
          for (int threads : {2, 8}) {
            settings.threads = threads;
            settings.chunk_size = static_cast<size_t>(block_size);
            FailingStreams many_streams{input, read_limit, write_limit, 0, "", false};
            const EngineRun many = convert_with_faults(settings, many_streams);
            ASSERT_TRUE(many.streams_ok);
            EXPECT_EQ(describe_outcome(many.outcome), describe_outcome(one.outcome))
                << (reading ? "read" : "write") << " failure after " << (reading ? read_limit : write_limit)
                << " bytes, -b " << block_size << ", threads " << threads;
            EXPECT_TRUE(many.output == one.output)
                << (reading ? "read" : "write") << " failure after " << (reading ? read_limit : write_limit)
                << " bytes, -b " << block_size << ", threads " << threads << ": " << many.output.size()
                << " bytes written against " << one.output.size() << "\n  1 thread:  " << describe(one, at(one, many))
                << "\n  " << threads << " threads: " << describe(many, at(one, many));
          }
          settings.chunk_size = EngineSettings{}.chunk_size;
        }
      }
    }
  }
}

// Whether the row of `lead` in the decoding table (`decoding`), or the page
// `page` of the encoding table, of the converter `name` is learnt.
bool learnt(const char* name, bool decoding, uint8_t index) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return false;
  CodePageTables* tables = code_page_tables(converter.getAlias(), false);
  if (tables == nullptr) return false;
  if (decoding) {
    const CodePageDecoding* table = decoding_table(*tables, false);
    return table != nullptr && table->pairs[index].load() != nullptr;
  }
  const CodePageEncoding* table = encoding_table(*tables, false);
  return table != nullptr && table->pages[index].load() != nullptr;
}

// The characters of the double-byte rows `first` to `last` of the code page
// `name` (trail bytes 0xA1 to 0xFE), in UTF-8, each row a line repeated
// `copies` times: text whose every few KiB need rows of the code page's
// tables that the text before has not needed.
std::string double_byte_rows(const char* name, unsigned first, unsigned last, int copies) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(name, &status));
  ucnv_setToUCallBack(converter.getAlias(), UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
  std::string text;
  for (unsigned lead = first; lead <= last && U_SUCCESS(status); ++lead) {
    std::string bytes;
    for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
      bytes += static_cast<char>(lead);
      bytes += static_cast<char>(trail);
    }
    UChar units[256];
    const int32_t length =
        ucnv_toUChars(converter.getAlias(), units, 256, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    std::string line;
    icu::UnicodeString(units, U_SUCCESS(status) ? length : 0).toUTF8String(line);
    for (int k = 0; k < copies; ++k) text += line + "\n";
  }
  return text;
}

// Workers that convert chunks at the same time learn rows of the same code
// page's tables at once, and read them while others learn more (the case
// ThreadSanitizer must see): every block may learn here, the input's
// start, which the calling thread converts before any worker starts, is
// ASCII, and each chunk after it needs rows that no chunk before has. The
// result is the one thread's without the lanes.
TEST(Parallel, WorkersLearningTheSameTablesAtOnce) {
  struct Learning {
    const char* from;
    const char* to;
    const char* code_page;
    unsigned first_lead;
    unsigned last_lead;
    bool decoding;  // the decoding table's rows are learnt, else the encoding table's pages
    uint8_t index;  // a row or page the text needs
  };
  const Learning learnings[] = {
      {"EUC-JP", "UTF-8", "EUC-JP", 0xA1, 0xF4, true, 0xD0},
      {"UTF-8", "EUC-KR", "EUC-KR", 0xB0, 0xC8, false, 0xC0},
  };
  const int64_t threshold = code_page_learning_threshold();
  set_code_page_learning_threshold(0);
  for (const Learning& l : learnings) {
    SCOPED_TRACE(std::string(l.from) + " to " + l.to);
    std::string text;
    while (text.size() < 80 * 1024) text += "Plain ASCII lines, as many as the start takes.\n";
    text += double_byte_rows(l.code_page, l.first_lead, l.last_lead, 12);
    const std::string input = encoded(l.from, text);
    ASSERT_FALSE(learnt(l.code_page, l.decoding, l.index)) << "learnt before the workers start";
    DifferentialSettings s;
    s.from = l.from;
    s.to = l.to;
    s.threads = 4;
    s.chunk_size = 4096;
    const ComparableRun many = differential_run(s, input);
    EXPECT_TRUE(learnt(l.code_page, l.decoding, l.index)) << "the lanes learnt nothing";
    s.threads = 1;
    s.fast_lanes = false;
    const ComparableRun one = differential_run(s, input);
    ASSERT_TRUE(one.streams_ok && many.streams_ok);
    EXPECT_TRUE(one.ok) << one.report;
    EXPECT_GT(one.output.size(), input.size() / 2);
    EXPECT_EQ(mismatch_report(s, input, "1 thread without the lanes", one, "4 threads", many), "");
  }
  set_code_page_learning_threshold(threshold);
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Parallel : public ::testing::TestWithParam<Case> {};

TEST_P(Parallel, SameBytesReportsAndResultsAsOneThread) { check_case(GetParam()); }

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    const char ch = *p;
    name += (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ? ch : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Parallel, ::testing::ValuesIn(cases), case_name);

}  // namespace

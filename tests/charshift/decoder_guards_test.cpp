// SPDX-License-Identifier: MIT
// What the engine guards in ICU's decoders. ISO-2022-CN-CNS and the
// designation of ISO-IR-165, a set it has no table for: ICU 72's decoder
// accepts ESC $ ) E and dies at the next two-byte character of a shift-out
// segment; charshift reports the escape sequence there as ISO-2022-CN does
// and decodes every other input as ICU does. x11-compound-text, whose
// decoder writes no offsets: a failure to encode its text has a position
// within the input all the same; and the decoders that do write them (the
// double-byte-only code pages among them, which have no ASCII) are believed.
#include "stream/decoder_guards.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "engine_in_memory.h"
#include "run_program.h"

namespace {

const std::string eight_bytes = "\x1b$)E\x0e~k\x0f\n";

std::string report_at(int64_t position) {
  return "Conversion to Unicode from codepage failed at input byte position " + std::to_string(position) +
         ". Bytes: 1b 24 29 45 Error: Unsupported escape sequence found\n";
}

TEST(DecoderGuards, TheEightBytesAreReportedAsIso2022CnReportsThem) {
  for (const char* lanes : {"1", "0"}) {
    SCOPED_TRACE(lanes);
    const std::vector<std::string> env = {"LC_ALL=C.UTF-8", std::string("CHARSHIFT_FAST_LANES=") + lanes};
    const ProgramResult cns = run_program(CHARSHIFT_PATH, {"-x", "", "-f", "ISO-2022-CN-CNS"}, eight_bytes, env);
    EXPECT_EQ(cns.signal, 0);
    EXPECT_EQ(cns.status, 1);
    EXPECT_EQ(cns.out, "");
    EXPECT_EQ(cns.err, report_at(0));
    const ProgramResult cn = run_program(CHARSHIFT_PATH, {"-x", "", "-f", "ISO-2022-CN"}, eight_bytes, env);
    EXPECT_EQ(cn.status, 1);
    EXPECT_EQ(cn.err, cns.err);
  }
}

// GB2312 and CNS 11643 text, then a line of ISO-IR-165 text, then more.
TEST(DecoderGuards, Iso_ir_165TextInValidTextFailsAtItsDesignationWhateverTheBlocksAndAction) {
  const std::string before =
      "line one\n\x1b$)A\x0e\x30\x21\x0f gb\n"
      "\x1b$)G\x0e\x44\x21\x0f cns ";
  const std::string input = before + "\x1b$)E\x0e\x30\x21\x7e\x6b\x0f\nafter\n";
  const std::string expected = "line one\n\u554a gb\n\u4e00 cns ";
  for (const char* action : {"stop", "skip", "substitute", "escape-c"}) {
    for (const char* block_size : {"1", "2", "3", "5", "8", "4096"}) {
      SCOPED_TRACE(std::string(action) + " -b " + block_size);
      const ProgramResult r = run_program(
          CHARSHIFT_PATH, {"-x", "", "-f", "ISO-2022-CN-CNS", "--from-callback", action, "-b", block_size}, input);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, expected);
      EXPECT_EQ(r.err, report_at(static_cast<int64_t>(before.size())));
    }
  }
}

// A designation of ISO-IR-165 that no two-byte character follows before a
// line end or another designation is harmless, and stays accepted.
TEST(DecoderGuards, AnUnusedDesignationDecodesAsBefore) {
  const std::string input =
      "x\x1b$)E abc\n\x1b$)E\x0e\n\x0e\n"
      "\x1b$)E\x1b$)A\x0e\x30\x21\x0f\n";
  const ProgramResult r = run_program(CHARSHIFT_PATH, {"-x", "", "-f", "ISO-2022-CN-CNS", "-b", "3"}, input);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);  // the SO after a line end, with G1 undesignated
  EXPECT_EQ(r.out, "x abc\n\n");
  EXPECT_EQ(r.err,
            "Conversion to Unicode from codepage failed at input byte position 16. Bytes: 0e Error: Illegal "
            "character found\n");
  const std::string valid = "x\x1b$)E abc\n\x1b$)E\x1b$)A\x0e\x30\x21\x0f\n";
  const ProgramResult v = run_program(CHARSHIFT_PATH, {"-x", "", "-f", "ISO-2022-CN-CNS", "-b", "2"}, valid);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "x abc\n\u554a\n");
  EXPECT_EQ(v.err, "");
}

// The guard's table of escape sequences against ICU's decoder: for every
// prefix of a sequence it knows and every byte after it, a fresh
// ISO-2022-CN-CNS decoder that stops at errors fails exactly when the guard
// says it does. An escape sequence the guard did not know, or took for
// another, would part them.
TEST(DecoderGuards, TheGuardReadsEscapeSequencesAsIcuDoes) {
  const std::vector<std::string> sequences = {"\x1bN",   "\x1bO",   "\x1b$)A", "\x1b$)C", "\x1b$)E", "\x1b$)G",
                                              "\x1b$*H", "\x1b$+I", "\x1b$+M", "\x1b$(D", "\x1b$B",  "\x1b%/F",
                                              "\x1b%B",  "\x1b&@",  "\x1b(B",  "\x1b(R",  "\x1b.A",  "\x1b.F"};
  int checked = 0;
  for (const std::string& sequence : sequences) {
    for (size_t length = 1; length < sequence.size(); ++length) {
      for (int byte = 0; byte < 256; ++byte) {
        const std::string bytes = sequence.substr(0, length) + static_cast<char>(byte);
        UErrorCode status = U_ZERO_ERROR;
        icu::LocalUConverterPointer decoder(ucnv_open("ISO-2022-CN-CNS", &status));
        ucnv_setToUCallBack(decoder.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        DesignationGuard guard;
        arm_designation_guard(guard, decoder.getAlias());
        ASSERT_TRUE(guard.active);
        ASSERT_TRUE(guard.errors_stop);
        // The guard stops the decoder just past the byte it finds an error
        // at; an ASCII byte after them tells an error at the last one.
        const std::string checked_bytes = bytes + "A";
        const bool guard_fails = unguarded_length(guard, checked_bytes.data(), checked_bytes.size()) <= bytes.size();
        UChar units[16];
        UChar* target = units;
        const char* source = bytes.data();
        ucnv_toUnicode(decoder.getAlias(), &target, units + 16, &source, bytes.data() + bytes.size(), nullptr, false,
                       &status);
        SCOPED_TRACE(hex_dump(bytes));
        EXPECT_EQ(U_FAILURE(status), guard_fails) << u_errorName(status);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 10000);
}

// One decoding of `input` in the calls that `cuts` mark, by a fresh
// ISO-2022-CN-CNS decoder with `action`, fed as the engine feeds it (only as
// far as the guard allows) or, unguarded, as far as each call goes.
struct Decoding {
  bool guard_stopped = false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t consumed = 0;
  int32_t length = 0;
  UChar text[1024];
};

void decode(const std::string& input, const std::vector<size_t>& cuts, UConverterToUCallback action,
            const void* context, bool guarded, Decoding& d) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer decoder(ucnv_open("ISO-2022-CN-CNS", &status));
  ucnv_setToUCallBack(decoder.getAlias(), action, context, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return;
  DesignationGuard guard;
  arm_designation_guard(guard, decoder.getAlias());
  UChar* target = d.text;
  const char* source = input.data();
  const char* const end = input.data() + input.size();
  size_t next_cut = 0;
  for (;;) {
    while (next_cut < cuts.size() && input.data() + cuts[next_cut] <= source) ++next_cut;
    const char* limit = next_cut < cuts.size() ? input.data() + cuts[next_cut] : end;
    if (guarded) {
      const size_t unguarded = unguarded_length(guard, source, static_cast<size_t>(limit - source));
      if (unguarded == 0 && source < limit) {
        d.guard_stopped = true;
        break;
      }
      limit = source + unguarded;
    }
    const char* const call_start = source;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(decoder.getAlias(), &target, d.text + 1024, &source, limit, nullptr, limit == end, &status);
    follow_decoder(guard, call_start, static_cast<size_t>(source - call_start), call_start - input.data());
    if (U_FAILURE(status) || (source == end && limit == end)) break;
  }
  d.status = status;
  d.consumed = static_cast<int32_t>(source - input.data());
  d.length = static_cast<int32_t>(target - d.text);
}

// Runs the decoding in a child; false when the child died.
bool decode_in_child(const std::string& input, const std::vector<size_t>& cuts, UConverterToUCallback action,
                     const void* context, bool guarded, Decoding* shared) {
  *shared = Decoding{};
  const pid_t child = fork();
  if (child == 0) {
    // An unguarded decoder may die; a sanitizer would report it at length.
    if (!guarded) {
      const int null_device = open("/dev/null", O_WRONLY);
      if (null_device >= 0) dup2(null_device, STDERR_FILENO);
      std::signal(SIGSEGV, [](int) { _exit(1); });
    }
    decode(input, cuts, action, context, guarded, *shared);
    _exit(0);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

// Inputs built from the bytes that matter to the decoder's state, cut into
// calls at random, with each error action: the unguarded decoder dies
// exactly when the guard stops it, and otherwise the guarded calls decode
// what the unguarded ones do. Needs a decoder that dies on the eight bytes
// (ICU 72's): elsewhere there is nothing to compare.
TEST(DecoderGuards, TheGuardStopsTheDecoderExactlyWhereItWouldDie) {
  auto* shared = static_cast<Decoding*>(
      mmap(nullptr, 2 * sizeof(Decoding), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  if (decode_in_child(eight_bytes, {}, UCNV_TO_U_CALLBACK_STOP, nullptr, false, &shared[0])) {
    munmap(shared, 2 * sizeof(Decoding));
    GTEST_SKIP() << "this ICU's ISO-2022-CN-CNS decoder survives the eight bytes";
  }
  const char* const pieces[] = {"\x1b$)E", "\x1b$)E\x0e", "\x1b$)A", "\x1b$)G", "\x1b$*H", "\x1b$+I", "\x1bN",
                                "\x1bO",   "\x0e",        "\x0f",    "\r",      "\n",      "~k",      "!!",
                                "$",       "(",           "~",       " ",       "\x80",    "\x1b",    "\x1b$",
                                "\x1b$)",  "\x1b$(",      "E",       "\x1b$)C", "\x1b(B",  "D!"};
  const struct {
    UConverterToUCallback action;
    const void* context;
  } actions[] = {{UCNV_TO_U_CALLBACK_STOP, nullptr},
                 {UCNV_TO_U_CALLBACK_SKIP, nullptr},
                 {UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr},
                 {UCNV_TO_U_CALLBACK_ESCAPE, UCNV_ESCAPE_C}};
  std::mt19937 random(20261218);
  int deaths = 0;
  for (int round = 0; round < 400; ++round) {
    std::string input;
    const int count = 1 + static_cast<int>(random() % 10);
    for (int k = 0; k < count; ++k) input += pieces[random() % (sizeof pieces / sizeof pieces[0])];
    std::vector<size_t> cuts;
    for (size_t at = 1; at < input.size(); ++at) {
      if (random() % 3 == 0) cuts.push_back(at);
    }
    const auto& action = actions[random() % 4];
    const bool lived = decode_in_child(input, cuts, action.action, action.context, false, &shared[0]);
    const bool guarded_lived = decode_in_child(input, cuts, action.action, action.context, true, &shared[1]);
    SCOPED_TRACE(hex_dump(input));
    ASSERT_TRUE(guarded_lived);
    ASSERT_EQ(!lived, shared[1].guard_stopped);
    if (lived) {
      EXPECT_EQ(shared[0].status, shared[1].status);
      EXPECT_EQ(shared[0].consumed, shared[1].consumed);
      ASSERT_EQ(shared[0].length, shared[1].length);
      EXPECT_EQ(std::memcmp(shared[0].text, shared[1].text, sizeof(UChar) * static_cast<size_t>(shared[0].length)), 0);
    } else {
      ++deaths;
    }
  }
  munmap(shared, 2 * sizeof(Decoding));
  EXPECT_GT(deaths, 10);
}

// The offsets array holds what an earlier conversion left in it; the
// decoder writes none, so the position came from there.
TEST(DecoderGuards, AnEncodingFailureAfterX11CompoundTextHasAPositionInTheInput) {
  const std::string input = "abc\x1b-A\xe9!\n";  // ISO-8859-1's right half: U+00E9
  for (const int32_t block_size : {4096, 1}) {
    SCOPED_TRACE(block_size);
    EngineBuffers buffers;
    ASSERT_TRUE(equip_buffers(buffers, block_size));
    std::fill(buffers.offsets.get(), buffers.offsets.get() + block_size + 1, 777777);
    EngineSettings settings;
    settings.from_code = "x11-compound-text";
    settings.to_code = "US-ASCII";
    set_error_actions(settings, *find_error_action("stop"), *find_error_action("stop"));
    settings.transliteration = "";
    settings.block_size = block_size;
    settings.fast_lanes = false;
    std::string bytes = input;
    FILE* in = fmemopen(&bytes[0], bytes.size(), "rb");
    char* written = nullptr;
    size_t written_size = 0;
    FILE* out = open_memstream(&written, &written_size);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    const Outcome outcome = transcode(settings, buffers, in, out);
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(std::string(written, written_size), "abc");
    std::free(written);
    ASSERT_EQ(outcome.failures.size(), 1U);
    EXPECT_EQ(outcome.failures[0].kind, FailureKind::encoding);
    // The start of the decoding call that gave the character.
    EXPECT_EQ(outcome.failures[0].position, block_size == 1 ? 6 : 0);
    EXPECT_EQ(outcome.failures[0].characters, u"\u00e9");
  }
}

// ibm-16684 has double-byte characters only: 58 83 and 67 58 are two kanji
// that EUC-JP (ibm-33722) has, 82 41 a private-use character it lacks. The
// failure is at the third pair whatever the blocks, as ICU's offsets say.
TEST(DecoderGuards, AnEncodingFailureAfterADoubleByteOnlyCodePageIsWhereItsCharacterIs) {
  const std::string input = "\x58\x83\x67\x58\x82\x41\x67\x58";
  for (const int32_t block_size : {4096, 4, 2, 1}) {
    SCOPED_TRACE(block_size);
    EngineSettings settings;
    settings.from_code = "ibm-16684_P110-2003";
    settings.to_code = "ibm-33722_P12A_P12A-2009_U2";
    set_error_actions(settings, *find_error_action("escape-c"), *find_error_action("stop"));
    settings.transliteration = "";
    settings.block_size = block_size;
    const EngineRun run = run_engine_in_memory(settings, input);
    ASSERT_TRUE(run.streams_ok);
    EXPECT_EQ(run.output, "\xd4\xcb\xf1\xe2");
    ASSERT_EQ(run.outcome.failures.size(), 1U);
    EXPECT_EQ(run.outcome.failures[0].kind, FailureKind::encoding);
    EXPECT_EQ(run.outcome.failures[0].position, 4);
    EXPECT_EQ(run.outcome.failures[0].characters, u"\uf28e");
  }
}

}  // namespace

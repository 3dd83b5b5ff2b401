// SPDX-License-Identifier: MIT
// What the option scan settles that the program's output does not show
// directly: callbacks with their contexts, block sizes, where a scan stops.
#include "run_options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

// Calls scan_options directly on argument vectors built here and inspects the outcome and the
// options it fills in, without starting the program. A Scan keeps the words, the pointers to them
// and the results together, because results can point into the words: a refused block size is
// quoted by the very pointer from argv. The helper scan fills one Scan per call and does not clear
// argv, so every scan needs a fresh object. Most tests go through it; the tests for an empty
// vector and for random vectors build their own.
struct Scan {
  std::vector<std::string> words;
  std::vector<char*> argv;
  RunOptions options;
  ScanOutcome outcome;
};

// Scans "charshift" followed by `args`; the words live as long as the result.
void scan(Scan& s, std::initializer_list<const char*> args) {
  // All words are in place before the first pointer is taken. Growing the vector later would move
  // the strings, and a short string keeps its characters inside the object, so pointers taken
  // earlier would dangle.
  s.words = {"/usr/local/bin/charshift"};
  s.words.insert(s.words.end(), args.begin(), args.end());
  for (std::string& w : s.words) s.argv.push_back(w.data());
  // argv gets no closing null pointer here; the count alone bounds the scan.
  s.outcome = scan_options(static_cast<int>(s.argv.size()), s.argv.data(), s.options);
}

// Turns a callback context into text, so that the table can write "null" for a missing one and
// EXPECT_EQ compares characters instead of addresses. Building a string from a null pointer would
// be undefined.
std::string context(const void* c) { return c == nullptr ? "null" : std::string(static_cast<const char*>(c)); }

TEST(ScanOptions, ErrorActionsSetCallbacksAndContexts) {
  struct Case {
    std::initializer_list<const char*> args;
    // The names follow the direction of the conversion, the types follow ICU: the "to" side writes
    // the output code page from Unicode, hence a FromU callback, and the "from" side reads the
    // input into Unicode, hence a ToU callback.
    UConverterFromUCallback to_callback;
    const char* to_context;
    UConverterToUCallback from_callback;
    const char* from_context;
  };
  // --callback sets both sides, -c only the output side and -i only the input side, and for each
  // side the last option wins. Callback and context change together: "escape-c" followed by -i
  // leaves escape with "C" on the output side, but skip with no context on the input side. Action
  // names match in any case.
  const Case cases[] = {
      {{}, UCNV_FROM_U_CALLBACK_STOP, "null", UCNV_TO_U_CALLBACK_STOP, "null"},
      {{"--callback", "ESCAPE-JAVA"}, UCNV_FROM_U_CALLBACK_ESCAPE, "J", UCNV_TO_U_CALLBACK_ESCAPE, "J"},
      {{"--to-callback", "escape-xml-dec"}, UCNV_FROM_U_CALLBACK_ESCAPE, "D", UCNV_TO_U_CALLBACK_STOP, "null"},
      {{"--from-callback", "Skip"}, UCNV_FROM_U_CALLBACK_STOP, "null", UCNV_TO_U_CALLBACK_SKIP, "null"},
      {{"-c", "--to-callback", "escape-java"}, UCNV_FROM_U_CALLBACK_ESCAPE, "J", UCNV_TO_U_CALLBACK_STOP, "null"},
      // A skip callback with an escape context would stop instead of skipping.
      {{"--to-callback", "escape-java", "-c"}, UCNV_FROM_U_CALLBACK_SKIP, "null", UCNV_TO_U_CALLBACK_STOP, "null"},
      {{"--callback", "escape-c", "-i"}, UCNV_FROM_U_CALLBACK_ESCAPE, "C", UCNV_TO_U_CALLBACK_SKIP, "null"},
      {{"--callback", "escape-unicode", "--callback", "substitute"},
       UCNV_FROM_U_CALLBACK_SUBSTITUTE,
       "null",
       UCNV_TO_U_CALLBACK_SUBSTITUTE,
       "null"},
  };
  for (const Case& c : cases) {
    Scan s;
    scan(s, c.args);
    std::string shown;
    // The joined arguments name the failing row; the row without arguments shows as an empty
    // string.
    for (const char* a : c.args) shown += std::string(a) + " ";
    ASSERT_EQ(s.outcome.end, ScanEnd::none) << shown;
    EXPECT_EQ(s.options.to_callback, c.to_callback) << shown;
    EXPECT_EQ(context(s.options.to_context), c.to_context) << shown;
    EXPECT_EQ(s.options.from_callback, c.from_callback) << shown;
    EXPECT_EQ(context(s.options.from_context), c.from_context) << shown;
  }
}

// Digits are read up to the first other character, then the value is cut to 32 bits, and a result
// below 1 is refused. The rows past 2147483647 presume a 64-bit long: with 32 bits strtol would
// stop at its maximum, and 4294967297 would not become 1.
TEST(ScanOptions, BlockSizeIsReadLikeStrtolAndNarrowedTo32Bits) {
  struct Case {
    const char* typed;
    int32_t size;  // 0: refused as a bad block size
  };
  const Case cases[] = {
      {"12abc", 12},
      {" +7", 7},
      {"1", 1},
      {"2147483647", 2147483647},
      {"4294967297", 1},  // 2^32 + 1 keeps its low 32 bits
      {"0", 0},
      {"-5", 0},
      {"x", 0},
      {"", 0},
      {"0x10", 0},                  // base 10: reading stops at the 'x'
      {"2147483648", 0},            // 2^31 is negative in 32 bits
      {"99999999999999999999", 0},  // strtol's LONG_MAX has all low bits set: -1
  };
  for (const Case& c : cases) {
    Scan s;
    // The operand after the value shows whether the scan went on: a refused size ends it before
    // "in.txt" is stored.
    scan(s, {"-b", c.typed, "in.txt"});
    if (c.size == 0) {
      EXPECT_EQ(s.outcome.end, ScanEnd::bad_block_size) << '"' << c.typed << '"';
      // Compares addresses, not text: the outcome must point at the typed word itself, which is
      // argv[2] after the program name and -b.
      EXPECT_EQ(s.outcome.quoted, s.argv[2]) << '"' << c.typed << '"';
      EXPECT_TRUE(s.options.inputs.empty()) << "the scan goes no further";
    } else {
      EXPECT_EQ(s.outcome.end, ScanEnd::none) << '"' << c.typed << '"';
      EXPECT_EQ(s.options.block_size, c.size) << '"' << c.typed << '"';
      // The typed text is kept beside the number, so " +7" gives size 7 but stays " +7" here.
      EXPECT_STREQ(s.options.block_size_text, c.typed);
    }
  }
}

// Operands and options may be mixed. Of the seven words, -x takes the one after it as its value
// and --canon stands alone, which leaves four inputs in their typed order. The program name is the
// path's last component.
TEST(ScanOptions, DefaultsNameAndOperands) {
  Scan s;
  scan(s, {"a", "-", "", "-x", "", "--canon", "b"});
  ASSERT_EQ(s.outcome.end, ScanEnd::none);
  EXPECT_STREQ(s.options.program_name, "charshift");
  EXPECT_STREQ(s.options.from_code, "UTF-8");
  EXPECT_STREQ(s.options.to_code, "UTF-8");
  EXPECT_STREQ(s.options.transliteration, "");
  EXPECT_EQ(s.options.block_size, 4096);
  EXPECT_EQ(s.options.output_name, nullptr);
  // An assertion rather than an expectation, since the lines below index the vector.
  ASSERT_EQ(s.options.inputs.size(), 4u);
  EXPECT_STREQ(s.options.inputs[0], "a");
  EXPECT_STREQ(s.options.inputs[1], "-");
  EXPECT_STREQ(s.options.inputs[2], "");
  EXPECT_STREQ(s.options.inputs[3], "b");
  // --canon by itself does not turn the run into a listing.
  EXPECT_EQ(choose_mode(s.options), Mode::conversion);
}

// Tries both orders, so neither option can win by rank.
TEST(ScanOptions, SignatureOptionsLastOneWins) {
  Scan add;
  scan(add, {"--remove-signature", "--add-signature"});
  EXPECT_EQ(add.options.signature, SignatureMode::add);
  Scan remove;
  scan(remove, {"--add-signature", "--remove-signature"});
  EXPECT_EQ(remove.options.signature, SignatureMode::remove);
}

TEST(ScanOptions, WithoutArgumentsOrProgramName) {
  RunOptions options;
  char* argv[] = {nullptr};
  // Called directly because the helper always supplies a program name. With a count of 0 and a
  // null argv[0], the name has to come from a built-in default.
  EXPECT_EQ(scan_options(0, argv, options).end, ScanEnd::none);
  EXPECT_STREQ(options.program_name, "charshift");
  EXPECT_EQ(choose_mode(options), Mode::conversion);
}

TEST(ScanOptions, ListCodeStoresTheCanonicalName) {
  Scan s;
  scan(s, {"--list-code", "utf8"});
  ASSERT_EQ(s.outcome.end, ScanEnd::none);
  // The stored name is the converter's canonical one, not the alias typed, so this pointer does
  // not lead into argv.
  EXPECT_STREQ(s.options.list_name, "UTF-8");
}

// Any argument vector is scanned to an outcome: option names, values and
// stray bytes in random order, with a fixed seed.
TEST(ScanOptions, RandomArgumentVectors) {
  // Valid values such as "utf-8", "skip" and "4096" are mixed in so that options taking a value
  // can succeed and the scan gets past them; "-5" and the stray bytes provoke refusals.
  const std::vector<std::string> vocabulary = {"-f",
                                               "--from-code",
                                               "-t",
                                               "--to-code",
                                               "-x",
                                               "--fallback",
                                               "--no-fallback",
                                               "-b",
                                               "--block-size",
                                               "-l",
                                               "--list",
                                               "--default-code",
                                               "--list-code",
                                               "--canon",
                                               "-L",
                                               "--list-transliterators",
                                               "-h",
                                               "-?",
                                               "--help",
                                               "-c",
                                               "-i",
                                               "--to-callback",
                                               "--from-callback",
                                               "--callback",
                                               "-s",
                                               "--silent",
                                               "-v",
                                               "--verbose",
                                               "-V",
                                               "--version",
                                               "-o",
                                               "--output",
                                               "--add-signature",
                                               "--remove-signature",
                                               "-",
                                               "--",
                                               "",
                                               "utf-8",
                                               "skip",
                                               "4096",
                                               "-5",
                                               "\xff\xfe",
                                               "in.txt"};
  // The standard fixes the output of mt19937 for a given seed, and plain remainders replace the
  // library's distributions, whose results vary between implementations. A failing vector
  // therefore comes back on every run.
  std::mt19937 random(20240611);
  for (int run = 0; run < 3000; ++run) {
    std::vector<std::string> words = {"charshift"};
    // Zero to seven words, so the bare program name is covered too.
    const size_t count = random() % 8;
    for (size_t w = 0; w < count; ++w) words.push_back(vocabulary[random() % vocabulary.size()]);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    RunOptions options;
    ScanOutcome outcome = scan_options(static_cast<int>(argv.size()), argv.data(), options);
    if (outcome.end != ScanEnd::none) {
      // The endings that print a message carry the argument it quotes.
      const int status = scan_end_status(outcome.end);
      // Holds in both directions: a status of 2 or more comes with a quoted argument, and a lower
      // one, for an ending without such a message, comes with none.
      EXPECT_EQ(outcome.quoted != nullptr, status >= 2);
      // After an early end the options may be half filled, so the checks below apply only to
      // completed scans.
      continue;
    }
    // Either the default of 4096 is still there or a typed size was accepted; a refused one such
    // as "-5" has already ended the scan.
    EXPECT_GE(options.block_size, 1);
    // -l and -L refuse each other in either order.
    EXPECT_FALSE(options.list_all && options.transliterator_listing);
  }
}

}  // namespace

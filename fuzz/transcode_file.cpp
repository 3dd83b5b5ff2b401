// SPDX-License-Identifier: MIT
// The transcoding engine on arbitrary input. The first bytes choose the two
// encodings, an error action per direction, fallbacks, a transliteration, a
// signature mode and a block size; the rest is the input.
//
// The engine runs in memory: the input is read from the fuzzer's bytes, the
// output written to a growing buffer. Beyond "no crash, no sanitizer report,
// no leak":
// - a failed outcome holds only failures of the conversion itself (or of the
//   rules, for the rules that do not parse), each at a position within the
//   input;
// - without a transliteration, or with "NFKD" (ICU's normaliser applied to
//   the whole text), the output is ICU's conversion of the whole input in one
//   call with the same callbacks, whatever the block size; with a "stop"
//   action it lies between that conversion cut at the first failure and the
//   conversion that skips the failure (with "NFKD", it is a prefix of the
//   latter).
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "engine_in_memory.h"
#include "error_actions.h"
#include "fuzz_check.h"

namespace {

struct Encoding {
  const char* name;
  // Whether --add-signature puts a U+FEFF before the text: the encoding can
  // carry it and does not write a signature of its own.
  bool takes_signature;
  // Whether the encoder's bytes depend on how the text is cut into calls:
  // SCSU looks ahead within the text at hand to choose its windows, so only
  // the text its bytes decode to is the same for every block size.
  bool bytes_depend_on_cuts;
  // Whether the decoder's text depends on how invalid input is cut into
  // calls: ICU's BOCU-1 decoder hands its error callback none of the bytes of
  // an invalid sequence that straddles two calls, so an escape for "31 ff"
  // comes out in one call and nothing when the call ends after 31. The
  // reference conversion then gets the input in the engine's blocks.
  bool text_depends_on_cuts;
};

const Encoding encodings[] = {
    {"UTF-8", true, false, false},      {"UTF-16BE", true, false, false},    {"UTF-16LE", true, false, false},
    {"UTF-32", false, false, false},    {"ISO-8859-1", false, false, false}, {"windows-1252", false, false, false},
    {"Shift_JIS", false, false, false}, {"EUC-JP", false, false, false},     {"ISO-2022-JP", false, false, false},
    {"GB18030", true, false, false},    {"EUC-KR", false, false, false},     {"US-ASCII", false, false, false},
    {"SCSU", true, true, false},        {"BOCU-1", true, false, true},
};
constexpr size_t encoding_count = sizeof encodings / sizeof encodings[0];

const char* const transliterations[] = {"", "NFKD", "Any-Latin", "a > b; b > a; \\u00e9 > e;", "a > ; ) <"};
constexpr size_t transliteration_count = sizeof transliterations / sizeof transliterations[0];

struct Choices {
  const Encoding* from;
  const Encoding* to;
  const ErrorAction* from_action;  // its to-Unicode callback serves the decoder
  const ErrorAction* to_action;    // its from-Unicode callback serves the encoder
  bool use_fallback;
  const char* transliteration;
  SignatureMode signature;
  int32_t block_size;
};

constexpr size_t choice_bytes = 7;

Choices read_choices(const uint8_t* data) {
  Choices c;
  c.from = &encodings[data[0] % encoding_count];
  c.to = &encodings[data[1] % encoding_count];
  c.from_action = &error_actions[data[2] % error_action_count];
  c.to_action = &error_actions[data[3] % error_action_count];
  c.use_fallback = (data[4] & 0x80) != 0;
  c.transliteration = transliterations[(data[4] & 0x7F) % transliteration_count];
  const SignatureMode modes[] = {SignatureMode::remove, SignatureMode::keep, SignatureMode::add};
  c.signature = modes[data[5] % 3];
  c.block_size = 1 + data[6] % 64;
  return c;
}

bool stops(const ErrorAction* action) { return std::strcmp(action->name, "stop") == 0; }

const ErrorAction* skipping() { return find_error_action("skip"); }

// ICU's conversion of the whole input in one pass per direction (or in the
// engine's blocks, for a decoder that needs them), with the
// signature handling applied to the text between them. A failure ends the
// conversion: the text decoded before it is still encoded, without the
// encoder's final flush.
std::string convert_at_once(const Choices& c, const ErrorAction* from_action, const ErrorAction* to_action,
                            const std::string& input, bool& failed) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* decoder = ucnv_open(c.from->name, &status);
  FUZZ_CHECK(U_SUCCESS(status));
  ucnv_setToUCallBack(decoder, from_action->to_unicode_callback, from_action->to_unicode_context, nullptr, nullptr,
                      &status);
  FUZZ_CHECK(U_SUCCESS(status));
  UConverter* encoder = ucnv_open(c.to->name, &status);
  FUZZ_CHECK(U_SUCCESS(status));
  ucnv_setFromUCallBack(encoder, to_action->from_unicode_callback, to_action->from_unicode_context, nullptr, nullptr,
                        &status);
  FUZZ_CHECK(U_SUCCESS(status));
  ucnv_setFallback(encoder, c.use_fallback);

  // Every byte yields at most a few units (an escape callback writes up to
  // about ten per byte).
  icu::UnicodeString text;
  const int32_t capacity = static_cast<int32_t>(input.size() * 16 + 16);
  UChar* units = text.getBuffer(capacity);
  FUZZ_CHECK(units != nullptr);
  UChar* target = units;
  const char* source = input.data();
  const char* const input_end = input.data() + input.size();
  const size_t piece = c.from->text_depends_on_cuts ? static_cast<size_t>(c.block_size) : input.size() + 1;
  do {
    const char* piece_end = input_end - source > static_cast<std::ptrdiff_t>(piece) ? source + piece : input_end;
    ucnv_toUnicode(decoder, &target, units + capacity, &source, piece_end, nullptr, piece_end == input_end, &status);
  } while (U_SUCCESS(status) && source != input_end);
  FUZZ_CHECK(status != U_BUFFER_OVERFLOW_ERROR);
  text.releaseBuffer(static_cast<int32_t>(target - units));
  failed = U_FAILURE(status);
  status = U_ZERO_ERROR;

  if (c.signature == SignatureMode::remove && !text.isEmpty() && text.charAt(0) == 0xFEFF) text.remove(0, 1);
  // NFKD never reorders across a line end, which is a starter, so the whole
  // text normalised at once equals the paragraphs normalised one by one.
  if (std::strcmp(c.transliteration, "NFKD") == 0) {
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    FUZZ_CHECK(U_SUCCESS(status));
    text = nfkd->normalize(text, status);
    FUZZ_CHECK(U_SUCCESS(status));
  }
  if (c.signature == SignatureMode::add && c.to->takes_signature && !text.isEmpty() && text.charAt(0) != 0xFEFF) {
    text.insert(0, static_cast<UChar>(0xFEFF));
  }

  std::string bytes(static_cast<size_t>(text.length()) * 16 + 64, '\0');
  char* out = bytes.data();
  const UChar* from = text.getBuffer();
  ucnv_fromUnicode(encoder, &out, bytes.data() + bytes.size(), &from, from + text.length(), nullptr, !failed, &status);
  FUZZ_CHECK(status != U_BUFFER_OVERFLOW_ERROR);
  failed = failed || U_FAILURE(status);
  bytes.resize(static_cast<size_t>(out - bytes.data()));
  ucnv_close(encoder);
  ucnv_close(decoder);
  return bytes;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// What is compared of an output: its bytes, or for an encoding whose bytes
// depend on the cuts, the text they decode to (as UTF-16 code units in a
// byte string, so the prefix relation reads the same).
std::string comparable(const Encoding& to, const std::string& bytes) {
  if (!to.bytes_depend_on_cuts) return bytes;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* decoder = ucnv_open(to.name, &status);
  FUZZ_CHECK(U_SUCCESS(status));
  std::u16string text(bytes.size() * 2 + 16, u'\0');
  UChar* target = text.data();
  const char* source = bytes.data();
  ucnv_toUnicode(decoder, &target, text.data() + text.size(), &source, bytes.data() + bytes.size(), nullptr, true,
                 &status);
  FUZZ_CHECK(U_SUCCESS(status));
  ucnv_close(decoder);
  text.resize(static_cast<size_t>(target - text.data()));
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

// Runs the engine on `input` held in memory; the converted bytes come back
// in `output`.
Outcome run_engine(const Choices& c, const std::string& input, std::string& output) {
  EngineSettings settings;
  settings.from_code = c.from->name;
  settings.to_code = c.to->name;
  set_error_actions(settings, *c.from_action, *c.to_action);
  settings.use_fallback = c.use_fallback;
  settings.transliteration = c.transliteration;
  settings.signature = c.signature;
  settings.block_size = c.block_size;
  EngineRun run = run_engine_in_memory(settings, input);
  FUZZ_CHECK(run.streams_ok);
  output = std::move(run.output);
  return std::move(run.outcome);
}

// Failures of the conversion, where they may be.
bool plausible(const Failure& failure, const Choices& c, const std::string& input) {
  const auto size = static_cast<int64_t>(input.size());
  switch (failure.kind) {
    case FailureKind::decoding:
      return failure.position >= 0 && failure.position < size && U_FAILURE(failure.status);
    case FailureKind::encoding:
      return failure.position <= size && U_FAILURE(failure.status);
    case FailureKind::encoding_after_rules:
      return failure.position >= 0 && c.transliteration[0] != '\0' && U_FAILURE(failure.status);
    case FailureKind::transliterator_rules:
      return std::strcmp(c.transliteration, "a > ; ) <") == 0;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < choice_bytes) return -1;
  const Choices c = read_choices(data);
  const std::string input(reinterpret_cast<const char*>(data) + choice_bytes, size - choice_bytes);

  std::string output;
  const Outcome outcome = run_engine(c, input, output);
  for (const Failure& failure : outcome.failures) {
    if (!plausible(failure, c, input)) {
      std::fprintf(stderr, "failure of kind %d at %lld, status %s\n", static_cast<int>(failure.kind),
                   static_cast<long long>(failure.position), u_errorName(failure.status));
      FUZZ_CHECK(false);
    }
  }
  const bool ok = outcome.succeeded();
  if (c.transliteration[0] != '\0' && std::strcmp(c.transliteration, "NFKD") != 0) return 0;

  output = comparable(*c.to, output);
  bool failed = false;
  const std::string whole = comparable(*c.to, convert_at_once(c, c.from_action, c.to_action, input, failed));
  if (!stops(c.from_action) && !stops(c.to_action)) {
    FUZZ_CHECK(!failed);
    FUZZ_CHECK(ok);
    FUZZ_CHECK(output == whole);
    return 0;
  }
  // The conversion as if the stopping directions skipped what they cannot
  // convert: before the first failure the two agree.
  bool skipped_failed = false;
  const std::string skipping_whole =
      comparable(*c.to, convert_at_once(c, stops(c.from_action) ? skipping() : c.from_action,
                                        stops(c.to_action) ? skipping() : c.to_action, input, skipped_failed));
  FUZZ_CHECK(!skipped_failed);
  FUZZ_CHECK(ok == !failed);
  // With a transliterator the text of a failing step and the paragraph held
  // back are dropped, so only the upper bound holds.
  const bool transliterated = c.transliteration[0] != '\0';
  const bool between = ok ? output == skipping_whole
                          : (transliterated || starts_with(output, whole)) && starts_with(skipping_whole, output);
  if (!between) {
    std::fprintf(stderr, "output:           %s\ncut at the failure: %s\nskipping failures: %s\n", hex(output).c_str(),
                 hex(whole).c_str(), hex(skipping_whole).c_str());
    FUZZ_CHECK(between);
  }
  return 0;
}

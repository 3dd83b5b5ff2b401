// SPDX-License-Identifier: MIT
#include "failure_report.h"

#include <cstdio>
#include <cstring>

#include "message_arguments.h"
#include "messages/catalog.h"

using icu::UnicodeString;

namespace {

// Turns each recorded failure into a message on standard error. report_outcome passes the failures
// on one by one, and report_failure picks the message key by kind and builds its arguments; kinds
// that carry a system error number go through report_system_error. Small helpers format bytes,
// UTF-16 text and numbers as message arguments. Encoding names, the transliteration and the block
// size come from the settings, not from the failure, so the settings must be those of the failed
// run.
const char16_t hex_digits[] = u"0123456789abcdef";

void append_hex(UnicodeString& text, uint32_t value, int min_digits) {
  // Counts the significant digits, at least one so that zero still prints. Stopping at 8 keeps the
  // shift below 32, the width of the value. 0x1f600 gives 5 digits, while 0xe9 with min_digits 4
  // is padded to 00e9.
  int digits = 1;
  while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
  if (digits < min_digits) digits = min_digits;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text.append(hex_digits[(value >> shift) & 0xF]);
}

UnicodeString byte_text(const std::string& bytes) {
  UnicodeString text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text.append(u' ');
    // Without the cast, a byte such as 0xe9 would be sign-extended where char is signed, and print
    // as ffffffe9.
    append_hex(text, static_cast<uint8_t>(bytes[i]), 2);
  }
  return text;
}

UnicodeString character_text(const std::u16string& units) {
  UnicodeString text;
  for (size_t i = 0; i < units.size(); ++i) {
    if (i > 0) text.append(u' ');
    uint32_t c = units[i];
    // A surrogate pair counts as one character: d83d de00 prints as 1f600. A surrogate without its
    // partner prints as it is, d83d.
    if (U16_IS_LEAD(c) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
      c = U16_GET_SUPPLEMENTARY(c, units[i + 1]);
      ++i;
    }
    append_hex(text, c, 4);
  }
  return text;
}

UnicodeString signed_text(long long value) {
  // Room for the longest 64-bit value: 20 characters with the sign, and the terminating null.
  char number[24];
  std::snprintf(number, sizeof number, "%lld", value);
  return widened_argument(number);
}

// Positions that the report shows as unsigned, as it always has.
UnicodeString unsigned_text(unsigned long long value) {
  char number[24];
  std::snprintf(number, sizeof number, "%llu", value);
  return widened_argument(number);
}

}  // namespace

void report_system_error(const char* program_name, const char* key, int error_number) {
  const UnicodeString reason = decoded_argument(std::strerror(error_number));
  print_message(stderr, program_name, key, {reason});
}

void report_failure(const char* program_name, const EngineSettings& settings, const Failure& failure) {
  const char* const name = program_name;
  // There is no default case: a new kind needs its own case here, or its failure passes without a
  // message.
  switch (failure.kind) {
    case FailureKind::decoding:
      print_message(stderr, name, "problemCvtToU",
                    {signed_text(failure.position), byte_text(failure.bytes), failure.status});
      return;
    case FailureKind::encoding:
    case FailureKind::encoding_after_rules:
      // Both kinds take the same arguments and differ only in the message key.
      print_message(stderr, name, failure.kind == FailureKind::encoding ? "problemCvtFromU" : "problemCvtFromUOut",
                    {unsigned_text(static_cast<unsigned long long>(failure.position)),
                     character_text(failure.characters), failure.status});
      return;
    case FailureKind::read:
      report_system_error(name, "cantRead", failure.error_number);
      return;
    case FailureKind::out_of_memory:
      report_system_error(name, "outOfMemory", failure.error_number);
      return;
    case FailureKind::write:
      report_system_error(name, "cantWrite", failure.error_number);
      return;
    case FailureKind::transliterator:
      print_message(stderr, name, "cantCreateTranslit", {decoded_argument(settings.transliteration), failure.status});
      return;
    case FailureKind::transliterator_rules:
      print_message(stderr, name, "cantCreateTranslitParseErr",
                    {decoded_argument(settings.transliteration), failure.status,
                     unsigned_text(static_cast<unsigned>(failure.rule_line)),
                     unsigned_text(static_cast<unsigned>(failure.rule_offset))});
      return;
    case FailureKind::decoder:
      print_message(stderr, name, "cantOpenFromCodeset", {decoded_argument(settings.from_code), failure.status});
      return;
    case FailureKind::encoder:
      print_message(stderr, name, "cantOpenToCodeset", {decoded_argument(settings.to_code), failure.status});
      return;
    case FailureKind::decoder_callback:
    case FailureKind::encoder_callback:
      print_message(stderr, name, "cantSetCallback", {failure.status});
      return;
    case FailureKind::buffers:
      print_message(stderr, name, "badBlockSize", {signed_text(settings.block_size)});
      return;
  }
}

void report_outcome(const char* program_name, const EngineSettings& settings, const Outcome& outcome) {
  for (const Failure& failure : outcome.failures) report_failure(program_name, settings, failure);
}

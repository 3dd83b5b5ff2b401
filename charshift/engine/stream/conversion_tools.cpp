// SPDX-License-Identifier: MIT
#include "stream/conversion_tools.h"

#include <unicode/unistr.h>

#include <cstring>

#include "stream/normalization.h"

using icu::Transliterator;
using icu::UnicodeString;

namespace {

// Rules when the text holds what only rules hold, an id otherwise.
std::unique_ptr<Transliterator> open_transliterator(const char* transliteration, Failure& failure) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  parse_error.line = -1;
  parse_error.offset = -1;
  std::unique_ptr<Transliterator> transliterator;
  if (std::strpbrk(transliteration, ":<>") != nullptr) {
    // Rules are text of the user's, in the platform's encoding.
    const UnicodeString rules(transliteration);
    transliterator.reset(Transliterator::createFromRules(u"Charshift", rules, UTRANS_FORWARD, parse_error, status));
  } else {
    const UnicodeString id(transliteration, -1, UnicodeString::kInvariant);
    transliterator.reset(Transliterator::createInstance(id, UTRANS_FORWARD, status));
  }
  if (U_SUCCESS(status)) return transliterator;
  failure.status = status;
  if (parse_error.line < 0) {
    failure.kind = FailureKind::transliterator;
  } else {
    failure.kind = FailureKind::transliterator_rules;
    failure.rule_line = parse_error.line;
    failure.rule_offset = parse_error.offset;
  }
  return nullptr;
}

bool set_up_failure(Failure& failure, FailureKind kind, UErrorCode status) {
  failure.kind = kind;
  failure.status = status;
  return false;
}

}  // namespace

bool open_tools(const EngineSettings& settings, ConversionTools& tools, Failure& failure) {
  // A normalisation form is the normaliser's work alone: ICU's transliterator
  // for it would do the same (equivalent_normalizer), but it costs a run
  // many times what a small file's conversion does. The fast lanes switched
  // off take the long way here too.
  if (settings.fast_lanes) tools.normalizer = normalizer_for_id(settings.transliteration);
  if (tools.normalizer == nullptr && settings.transliteration != nullptr && settings.transliteration[0] != '\0') {
    tools.transliterator = open_transliterator(settings.transliteration, failure);
    if (!tools.transliterator) return false;
    tools.normalizer = equivalent_normalizer(*tools.transliterator);
  }

  UErrorCode status = U_ZERO_ERROR;
  tools.decoder.adoptInstead(ucnv_open(settings.from_code, &status));
  if (U_FAILURE(status)) return set_up_failure(failure, FailureKind::decoder, status);
  ucnv_setToUCallBack(tools.decoder.getAlias(), settings.from_callback, settings.from_context, nullptr, nullptr,
                      &status);
  if (U_FAILURE(status)) return set_up_failure(failure, FailureKind::decoder_callback, status);

  tools.encoder.adoptInstead(ucnv_open(settings.to_code, &status));
  if (U_FAILURE(status)) return set_up_failure(failure, FailureKind::encoder, status);
  ucnv_setFromUCallBack(tools.encoder.getAlias(), settings.to_callback, settings.to_context, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return set_up_failure(failure, FailureKind::encoder_callback, status);
  ucnv_setFallback(tools.encoder.getAlias(), settings.use_fallback);
  return true;
}

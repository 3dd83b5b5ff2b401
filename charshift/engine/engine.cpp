// SPDX-License-Identifier: MIT
#include "engine.h"

#include <unicode/localpointer.h>
#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "block.h"
#include "normalization.h"

using icu::Transliterator;
using icu::UnicodeString;

bool equip_buffers(EngineBuffers& buffers, int32_t block_size) {
  buffers = EngineBuffers{};
  if (block_size < 1 || block_size > largest_block_size) return false;
  const auto size = static_cast<size_t>(block_size);
  EngineBuffers equipped;
  equipped.input.reset(new (std::nothrow) char[size]);
  equipped.output.reset(new (std::nothrow) char[size]);
  equipped.offsets.reset(new (std::nothrow) int32_t[size + 1]);
  if (!equipped.input || !equipped.output || !equipped.offsets) return false;
  equipped.block_size = block_size;
  buffers = std::move(equipped);
  return true;
}

namespace {

Failure set_up_failure(FailureKind kind, UErrorCode status) {
  Failure failure{kind};
  failure.status = status;
  return failure;
}

Outcome failed(Failure failure) {
  Outcome outcome;
  outcome.failures.push_back(std::move(failure));
  return outcome;
}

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

Outcome convert_stream(Conversion& c, FILE* input) {
  char* const block = c.buffers.input.get();
  const auto block_size = static_cast<size_t>(c.buffers.block_size);
  for (;;) {
    const size_t bytes_read = fread(block, 1, block_size, input);
    if (ferror(input)) {
      Failure failure{FailureKind::read};
      failure.error_number = errno;
      c.outcome.failures.push_back(failure);
      return std::move(c.outcome);
    }
    switch (convert_block(c, block, bytes_read, bytes_read < block_size)) {
      case BlockEnd::more:
        break;
      case BlockEnd::finished:
      case BlockEnd::failed:
        return std::move(c.outcome);
    }
  }
}

}  // namespace

Outcome transcode(const EngineSettings& settings, EngineBuffers& buffers, FILE* input, FILE* output) {
  if (buffers.block_size != settings.block_size && !equip_buffers(buffers, settings.block_size)) {
    return failed(Failure{FailureKind::buffers});
  }

  std::unique_ptr<Transliterator> transliterator;
  if (settings.transliteration != nullptr && settings.transliteration[0] != '\0') {
    Failure failure{FailureKind::transliterator};
    transliterator = open_transliterator(settings.transliteration, failure);
    if (!transliterator) return failed(failure);
  }

  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer decoder(ucnv_open(settings.from_code, &status));
  if (U_FAILURE(status)) return failed(set_up_failure(FailureKind::decoder, status));
  ucnv_setToUCallBack(decoder.getAlias(), settings.from_callback, settings.from_context, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return failed(set_up_failure(FailureKind::decoder_callback, status));

  icu::LocalUConverterPointer encoder(ucnv_open(settings.to_code, &status));
  if (U_FAILURE(status)) return failed(set_up_failure(FailureKind::encoder, status));
  ucnv_setFromUCallBack(encoder.getAlias(), settings.to_callback, settings.to_context, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return failed(set_up_failure(FailureKind::encoder_callback, status));
  ucnv_setFallback(encoder.getAlias(), settings.use_fallback);

  const icu::Normalizer2* normalizer = transliterator ? equivalent_normalizer(*transliterator) : nullptr;
  Conversion conversion{
      buffers, output, transliterator.get(), normalizer, decoder.getAlias(), encoder.getAlias(), settings.signature};
  conversion.fast_lanes = settings.fast_lanes;
  return convert_stream(conversion, input);
}

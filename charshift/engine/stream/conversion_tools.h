// SPDX-License-Identifier: MIT
// The ICU objects one thread converts with, opened from the settings.
#pragma once

#include <unicode/localpointer.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/ucnv.h>

#include <memory>

#include "outcome.h"
#include "settings.h"

struct ConversionTools {
  // Null when there is no transliteration, or when the normaliser alone
  // does its work.
  std::unique_ptr<icu::Transliterator> transliterator;
  const icu::Normalizer2* normalizer = nullptr;  // the transliteration's work, or null
  icu::LocalUConverterPointer decoder;
  icu::LocalUConverterPointer encoder;
};

// Opens the transliterator (or the normaliser that does its work), the decoder with its error action and the
// encoder with its error action and fallback. Returns false with `failure`
// saying what could not be had.
bool open_tools(const EngineSettings& settings, ConversionTools& tools, Failure& failure);

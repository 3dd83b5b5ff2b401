// SPDX-License-Identifier: MIT
#include "stream/normalization.h"

using icu::Normalizer2;
using icu::Transliterator;
using icu::UnicodeString;

namespace {

using NormalizerGetter = const Normalizer2* (*)(UErrorCode&);

struct NormalizationForm {
  const char16_t* id;
  const char* name;
  NormalizerGetter normalizer;
};

const NormalizationForm forms[] = {
    {u"NFC", "NFC", &Normalizer2::getNFCInstance},
    {u"NFD", "NFD", &Normalizer2::getNFDInstance},
    {u"NFKC", "NFKC", &Normalizer2::getNFKCInstance},
    {u"NFKD", "NFKD", &Normalizer2::getNFKDInstance},
};

// What follows `ascii` at the start of `text`, letters compared without
// regard to case (in ASCII only, whatever the locale); null when `text` does
// not begin so.
const char* after_ascii_prefix(const char* text, const char* ascii) {
  for (; *ascii != '\0'; ++text, ++ascii) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(*text) != lower(*ascii)) return nullptr;
  }
  return text;
}

const Normalizer2* form_normalizer(const NormalizationForm& form) {
  UErrorCode status = U_ZERO_ERROR;
  const Normalizer2* normalizer = form.normalizer(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

}  // namespace

const Normalizer2* equivalent_normalizer(const Transliterator& transliterator) {
  // A filter leaves characters out, and a compound id chains several
  // transliterators: neither is a plain normalisation form. Ids with an
  // inverse part such as "NFKD()" or "(NFKD)" keep their spelling in the id,
  // so they match no form below and keep the general path.
  if (transliterator.getFilter() != nullptr || transliterator.countElements() != 0) return nullptr;
  UnicodeString id = transliterator.getID();
  // ICU registers the forms as "Any-NFD" and so on; "NFD" alone names the
  // same one, and ids are matched without regard to case.
  const UnicodeString any_source(u"Any-");
  if (id.caseCompare(0, any_source.length(), any_source, U_FOLD_CASE_DEFAULT) == 0) id.remove(0, any_source.length());
  for (const NormalizationForm& form : forms) {
    if (id.caseCompare(UnicodeString(form.id), U_FOLD_CASE_DEFAULT) == 0) return form_normalizer(form);
  }
  return nullptr;
}

const Normalizer2* normalizer_for_id(const char* id) {
  if (id == nullptr) return nullptr;
  const char* const form_name = after_ascii_prefix(id, "Any-");
  if (form_name != nullptr) id = form_name;
  for (const NormalizationForm& form : forms) {
    const char* const rest = after_ascii_prefix(id, form.name);
    if (rest != nullptr && *rest == '\0') return form_normalizer(form);
  }
  return nullptr;
}

// SPDX-License-Identifier: MIT
#include "normalization.h"

using icu::Normalizer2;
using icu::Transliterator;
using icu::UnicodeString;

namespace {

using NormalizerGetter = const Normalizer2* (*)(UErrorCode&);

struct NormalizationForm {
  const char16_t* id;
  NormalizerGetter normalizer;
};

const NormalizationForm forms[] = {
    {u"NFC", &Normalizer2::getNFCInstance},
    {u"NFD", &Normalizer2::getNFDInstance},
    {u"NFKC", &Normalizer2::getNFKCInstance},
    {u"NFKD", &Normalizer2::getNFKDInstance},
};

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
    if (id.caseCompare(UnicodeString(form.id), U_FOLD_CASE_DEFAULT) != 0) continue;
    UErrorCode status = U_ZERO_ERROR;
    const Normalizer2* normalizer = form.normalizer(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
  }
  return nullptr;
}

// SPDX-License-Identifier: MIT
#include "message_arguments.h"

#include <unicode/ucnv.h>

icu::UnicodeString decoded_argument(const char* bytes) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(nullptr, &status));
  if (U_FAILURE(status)) return widened_argument(bytes);
  // A length of -1 reads up to the NUL. A conversion that fails also falls back to widening, so
  // the caller gets a text either way.
  icu::UnicodeString text(bytes, -1, converter.getAlias(), status);
  if (U_FAILURE(status)) return widened_argument(bytes);
  return text;
}

icu::UnicodeString widened_argument(const char* bytes) {
  return icu::UnicodeString(bytes, -1, icu::UnicodeString::kInvariant);
}

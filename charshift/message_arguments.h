// SPDX-License-Identifier: MIT
// Byte strings made into the NUL-terminated UTF-16 arguments of keyed
// messages.
#pragma once

#include <unicode/unistr.h>

// `bytes` decoded from the platform's default encoding (ICU's default
// converter); widened as invariant characters when that converter cannot be
// had.
icu::UnicodeString decoded_argument(const char* bytes);

// `bytes` widened one byte to one code unit, as invariant characters.
icu::UnicodeString widened_argument(const char* bytes);

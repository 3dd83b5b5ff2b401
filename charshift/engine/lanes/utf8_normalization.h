// SPDX-License-Identifier: MIT
// Valid UTF-8 normalised and written: through the character table of
// normalization_table.h where it settles a character, through ICU's
// normaliser for the rest.
#pragma once

#include <unicode/normalizer2.h>

#include <cstddef>

#include "lanes/lane_writer.h"

// Normalises the valid UTF-8 `text`, which starts and ends at normalisation
// boundaries, and writes it. Returns the status of a normaliser call that
// failed, else U_ZERO_ERROR.
UErrorCode normalize_utf8(const icu::Normalizer2& normalizer, const char* text, size_t length, LaneWriter& writer);

// SPDX-License-Identifier: MIT
// The U+FEFF signature at the start of an input's converted text.
#pragma once

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "settings.h"

// Drops a U+FEFF that is the first unit of the decoded `text`, keeping
// `offsets` (when given) aligned with the units; a U+FEFF anywhere else stays.
// The signature is handled either way: `mode` becomes keep.
void remove_signature(icu::UnicodeString& text, int32_t* offsets, SignatureMode& mode);

// Puts U+FEFF before the first unit of `text` unless the text already begins
// with one, `encoder` cannot carry it, or `encoder` writes a signature of its
// own. An inserted unit gets the offset -1 (no source byte); `offsets` (when
// given) must have room for one entry more than `text` has units. May leave
// the encoder's from-Unicode state reset.
void add_signature(UConverter* encoder, icu::UnicodeString& text, int32_t* offsets);

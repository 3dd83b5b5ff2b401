// SPDX-License-Identifier: MIT
// Where the paragraphs of valid UTF-8 end, as the general path's
// transliteration cuts its text: after LF, NEL, LS, PS, and CR (with the LF
// that follows it).
#pragma once

#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>

// Byte index just past the first paragraph end of the valid `text` that the
// general path would take after a held-back paragraph whose last unit is
// `last` (0: none); 0 when it completes a pending CR with something other
// than LF; -1 when there is none yet. A CR that is the last byte waits for
// a possible LF. (Only a character completed from bytes the decoder held
// can end the held-back paragraph.)
int64_t first_utf8_paragraph_end(UChar last, const char* text, size_t length);

// Byte index just past the last paragraph end of the valid `text`, under the
// same rules; 0 when there is none.
size_t last_utf8_paragraph_end(const char* text, size_t length);

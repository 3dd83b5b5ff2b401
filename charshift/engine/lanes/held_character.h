// SPDX-License-Identifier: MIT
// A character cut by the end of the previous block, whose first bytes the
// decoder holds: how a lane completes it from the first bytes of its block,
// leaving the decoder where the general path's decoder would be.
#pragma once

#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>

// How many of the first bytes of `bytes` complete, validly, the character
// whose first bytes the decoder holds, leaving it holding nothing; 0 when
// they do not (or it would still hold bytes after them). A copy of the
// decoder that stops at any failure tries them, so that the decoder itself
// is given only bytes that none of its callbacks would see. The character's
// units, as the copy gives them, go to `units` and `unit_count`.
size_t held_character_end(UConverter* decoder, const char* bytes, size_t length, UChar (&units)[2],
                          int32_t& unit_count);

// The decoder takes the `length` bytes that held_character_end found: it is
// then where the general path's decoder would be after them. The character's
// units go to `units`. Returns the decoder's status: a failure when its call
// failed, U_INVALID_STATE_ERROR when it answered otherwise than its copy
// (or holds bytes after the character).
UErrorCode take_held_character(UConverter* decoder, const char* bytes, size_t length, UChar (&units)[2],
                               int32_t& unit_count);

// The units of one character as UTF-16LE bytes, for the kernels.
size_t units_as_utf16le(const UChar (&units)[2], int32_t count, char (&bytes)[4]);

// SPDX-License-Identifier: MIT
// The converters that choose their byte order by a signature: "UTF-16" and
// "UTF-32" (with their ",version=" variants) read a leading FE FF / FF FE
// (00 00 FE FF / FF FE 00 00) as the order of the text that follows, drop
// it, and read big-endian without one; they write a signature in their own
// order before their first bytes. Once a decoder has settled its order, or
// an encoder has written its signature, it converts exactly as the
// fixed-order converter (UTF-16BE/LE, UTF-32BE/LE) does, and the lanes of
// that encoding may take its blocks. ICU shows none of this state, so it is
// asked of copies of the converters.
#pragma once

#include <unicode/ucnv.h>

#include "lanes/lane_block.h"

// Whether `converter` is one of these converters; `family` is then
// LaneEncoding::utf16be or LaneEncoding::utf32be.
bool is_signature_converter(const UConverter* converter, LaneEncoding& family);

// The fixed-order encoding that `decoder` (of `family`) now decodes exactly
// as, in `order`; false while a signature may still come (nothing decided
// yet, or the first bytes of one held) or when it cannot be told.
bool settled_decoding_order(const UConverter* decoder, LaneEncoding family, LaneEncoding& order);

// The fixed-order encoding that `encoder` (of `family`) now encodes exactly
// as, in `order`; false while its signature is still to be written or when
// it cannot be told.
bool settled_encoding_order(const UConverter* encoder, LaneEncoding family, LaneEncoding& order);

// Settles the orders of the block's signature converters that are still
// open (LaneEncodings), when their converters have settled them; false when
// one is still open and the lanes must leave the block to the general path.
bool settle_signature_orders(const LaneBlock& block);

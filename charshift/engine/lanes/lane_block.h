// SPDX-License-Identifier: MIT
// What the fast lanes and their dispatcher share: the block a lane is
// offered, what the lanes found of the conversion's converters, and what a
// lane did with the block.
#pragma once

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>

#include "kernels/lane_kernels.h"
#include "sink/output_sink.h"

// Which of a conversion's two converters are encodings of lane_kernels.h,
// and which ones: found at its first block and kept for the others, as its
// converters stay the same. (A code page's tables are asked for at each
// block: whether a block may learn them depends on where it begins.)
struct LaneEncodings {
  bool known = false;  // the rest is found
  bool from_is_lane_encoding = false;
  bool to_is_lane_encoding = false;
  LaneEncoding from = LaneEncoding::utf8;  // the decoder's, when from_is_lane_encoding
  LaneEncoding to = LaneEncoding::utf8;    // the encoder's, when to_is_lane_encoding
  // A converter that chooses its byte order by a signature
  // (signature_order.h) whose order is not settled yet: `from` or `to` is
  // then the big-endian member of its family, until it is.
  bool from_order_open = false;
  bool to_order_open = false;
};

// One block as the general conversion is about to decode it.
struct LaneBlock {
  UConverter* decoder;
  UConverter* encoder;
  bool transliterating;                // a transliterator is in use
  const icu::Normalizer2* normalizer;  // the normaliser that does its work, or null
  icu::UnicodeString* pending;         // the paragraph held back for transliteration
  const char* bytes;
  size_t length;
  int64_t position;   // bytes of the input before the block
  bool end_of_input;  // no block follows this one
  char* scratch;      // room for converted bytes on their way to `output`
  size_t scratch_capacity;
  const OutputSink* output;
  LaneEncodings* encodings;  // the conversion's, filled at its first block
  // With `normalizer`: a paragraph without an end goes out in pieces of at
  // least this many units (normalization_pieces.h).
  int32_t normalization_piece;
};

struct LaneOutcome {
  size_t consumed = 0;                          // bytes at the start of the block converted and written
  int64_t written = 0;                          // output bytes written
  int write_error = 0;                          // errno of a short write; nothing further should be written
  FailureKind write_kind = FailureKind::write;  // what the short write is reported as
  // An ICU call of the lane failed, with this status; nothing further
  // should be written. U_MEMORY_ALLOCATION_ERROR also when a text could not
  // grow; U_INVALID_STATE_ERROR when the decoder answered otherwise than
  // its copy had.
  UErrorCode icu_status = U_ZERO_ERROR;
};

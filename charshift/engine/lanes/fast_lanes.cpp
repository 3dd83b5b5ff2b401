// SPDX-License-Identifier: MIT
#include "lanes/fast_lanes.h"

#include <cstring>

#include "lanes/code_page_normalization.h"
#include "lanes/code_page_tables.h"
#include "lanes/ebcdic_shift_lane.h"
#include "lanes/iso2022_lane.h"
#include "lanes/normalization_lane.h"
#include "lanes/signature_order.h"
#include "lanes/table_lane.h"
#include "lanes/transcode_lane.h"

namespace {

// A converter that is an encoding of lane_kernels.h.
struct LaneEncodingConverter {
  const char* name;  // as ucnv_getName gives it
  UConverterType type;
  LaneEncoding encoding;
};

// Only these exact converters, and "UTF-16" and "UTF-32" with their signature
// once it is settled (signature_order.h): the ",version=" variants of
// UTF-16BE/LE, CESU-8, UTF-7 and everything else keep the general path.
const LaneEncodingConverter lane_encoding_converters[] = {
    {"UTF-8", UCNV_UTF8, LaneEncoding::utf8},
    {"UTF-16BE", UCNV_UTF16_BigEndian, LaneEncoding::utf16be},
    {"UTF-16LE", UCNV_UTF16_LittleEndian, LaneEncoding::utf16le},
    {"ISO-8859-1", UCNV_LATIN_1, LaneEncoding::latin1},
    {"US-ASCII", UCNV_US_ASCII, LaneEncoding::ascii},
    {"UTF-32BE", UCNV_UTF32_BigEndian, LaneEncoding::utf32be},
    {"UTF-32LE", UCNV_UTF32_LittleEndian, LaneEncoding::utf32le},
};

// Whether `converter` is an encoding of lane_kernels.h, and which one.
bool lane_encoding_of(const UConverter* converter, LaneEncoding& encoding) {
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(converter, &status);
  if (U_FAILURE(status) || name == nullptr) return false;
  const UConverterType type = ucnv_getType(converter);
  for (const LaneEncodingConverter& s : lane_encoding_converters) {
    if (type == s.type && std::strcmp(name, s.name) == 0) {
      encoding = s.encoding;
      return true;
    }
  }
  return false;
}

bool is_utf32(LaneEncoding encoding) { return encoding == LaneEncoding::utf32be || encoding == LaneEncoding::utf32le; }

// Bytes the decoder holds of a character that the previous block cut, or -1
// when it cannot tell or the encoder holds anything.
int32_t held_bytes(UConverter* decoder, UConverter* encoder) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t to_pending = ucnv_toUCountPending(decoder, &status);
  if (U_FAILURE(status) || to_pending < 0) return -1;
  const int32_t from_pending = ucnv_fromUCountPending(encoder, &status);
  return U_SUCCESS(status) && from_pending == 0 ? to_pending : -1;
}

bool is_unicode(LaneEncoding encoding) {
  return encoding == LaneEncoding::utf8 || encoding == LaneEncoding::utf16be || encoding == LaneEncoding::utf16le ||
         is_utf32(encoding);
}

// The side of `converter`, which `encoding` is when `is_lane_encoding` (a
// side of the conversion's LaneEncodings).
bool lane_side(const UConverter* converter, bool is_lane_encoding, LaneEncoding encoding, bool may_learn,
               LaneSide& side) {
  if (is_lane_encoding) {
    side.encoding = encoding;
    return true;
  }
  side.tables = code_page_tables(converter, may_learn);
  return side.tables != nullptr;
}

}  // namespace

LaneOutcome run_fast_lanes(const LaneBlock& block) {
  LaneOutcome outcome;
  if (block.length == 0) return outcome;
  LaneEncodings& encodings = *block.encodings;
  if (!encodings.known) {
    encodings.from_order_open = is_signature_converter(block.decoder, encodings.from);
    encodings.to_order_open = is_signature_converter(block.encoder, encodings.to);
    encodings.from_is_lane_encoding = encodings.from_order_open || lane_encoding_of(block.decoder, encodings.from);
    encodings.to_is_lane_encoding = encodings.to_order_open || lane_encoding_of(block.encoder, encodings.to);
    encodings.known = true;
  }
  if (!settle_signature_orders(block)) return outcome;
  const bool may_learn = block.position >= code_page_learning_threshold();
  if (!block.transliterating && !encodings.from_is_lane_encoding && encodings.to_is_lane_encoding &&
      iso2022_lane(block, encodings.to, may_learn, outcome)) {
    return outcome;
  }
  if (is_shifting_block(block)) {
    shifting_lane(block, encodings, may_learn, outcome);
    return outcome;
  }
  LaneSide from_side;
  LaneSide to_side;
  if (!lane_side(block.decoder, encodings.from_is_lane_encoding, encodings.from, may_learn, from_side) ||
      !lane_side(block.encoder, encodings.to_is_lane_encoding, encodings.to, may_learn, to_side)) {
    return outcome;
  }
  const int32_t held = held_bytes(block.decoder, block.encoder);
  if (held < 0) return outcome;
  if (from_side.tables != nullptr || to_side.tables != nullptr) {
    // The table lanes do not take UTF-32 (yet): its other side is a code
    // page, left to the general path.
    if ((from_side.tables == nullptr && is_utf32(from_side.encoding)) ||
        (to_side.tables == nullptr && is_utf32(to_side.encoding))) {
      return outcome;
    }
    if (!block.transliterating) {
      table_lane(block, from_side, to_side, may_learn, held > 0, outcome);
    } else if (block.normalizer != nullptr && held == 0 && to_side.tables == nullptr &&
               to_side.encoding == LaneEncoding::utf8) {
      normalize_code_page_block(block, from_side, may_learn, outcome);
    }
    return outcome;
  }
  const LaneEncoding from = from_side.encoding;
  const LaneEncoding to = to_side.encoding;
  if (!block.transliterating) {
    if (is_unicode(to)) transcode_lane(block, from, to, held > 0, outcome);
  } else if (block.normalizer != nullptr && from == LaneEncoding::utf8 && to == LaneEncoding::utf8) {
    normalize_utf8_block(block, held > 0, outcome);
  }
  return outcome;
}

// SPDX-License-Identifier: MIT
// The conversion of one block of input: the decoding steps over it, each
// step's text through the signature handling and the transliteration, then
// encoded and written.
#pragma once

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lanes/lane_block.h"
#include "outcome.h"
#include "settings.h"
#include "sink/output_sink.h"
#include "stream/decoder_guards.h"

// Everything the blocks of one stream share, from its first block to its last.
struct Conversion {
  EngineBuffers& buffers;  // out_buffer and offsets; the input block may lie elsewhere
  OutputSink output;
  // The transliteration is the transliterator's work, or the normaliser's
  // when it is set (the transliterator then may be null); with neither there
  // is none, and the offsets are in use.
  const icu::Transliterator* transliterator;
  const icu::Normalizer2* normalizer;
  UConverter* decoder;
  UConverter* encoder;
  SignatureMode signature;
  bool fast_lanes = true;                                     // blocks may go through the fast lanes first
  int32_t normalization_piece = default_normalization_piece;  // with `normalizer`
  int64_t input_position = 0;                                 // bytes of the input before the current block
  int64_t output_count = 0;                                   // bytes of the output written so far
  int64_t last_character_position = -1;                       // of the text encoded last, with offsets
  icu::UnicodeString text{};                                  // the decoded text of a step; its buffer is reused
  icu::UnicodeString pending{};                               // an incomplete paragraph held back for transliteration
  icu::UnicodeString converted{};                             // the transliterated text of a step
  Outcome outcome{};                                          // the failures found so far
  LaneEncodings lane_encodings{};                             // what the fast lanes make of the converters
  DecoderGuards guards{};                                     // armed for the decoder at its first block
};

// Whether `c` has a transliteration (a transliterator or a normaliser).
inline bool transliterating(const Conversion& c) { return c.transliterator != nullptr || c.normalizer != nullptr; }

enum class BlockEnd {
  more,      // the block is converted; the next one may come
  finished,  // the block was the last and the conversion is complete
  failed,    // c.outcome.failures say why
};

// Converts `length` bytes at `block` (at most buffers.block_size), the input
// bytes from c.input_position on; `end_of_input` says that no block follows.
// Advances c.input_position past the block.
BlockEnd convert_block(Conversion& c, const char* block, size_t length, bool end_of_input);

// Whether all of `c`'s state is in its held-back paragraph: no failure, no
// signature left to handle, no bytes or units of an unfinished character in
// either converter. Two conversions of the same settings at a cut with
// the same paragraph held back go on alike.
bool at_cut(const Conversion& c);

// Whether `c` is in the state a fresh conversion of the same settings is in:
// at a cut with no paragraph held back.
bool at_clean_cut(const Conversion& c);

// Puts `c` in the state of a conversion at a cut holding `pending` back.
// Returns false when memory for that cannot be had.
bool resume_at_cut(Conversion& c, const icu::UnicodeString& pending);

constexpr int64_t no_hand_over = INT64_MAX;

// Reads `input` block by block and converts each block. Returns false at the
// end of the input or the first failure (c.outcome says which), true as soon
// as c.input_position has reached `hand_over_after` at a clean cut (under a
// normalisation form, at a cut), with the rest of the input still to convert.
bool convert_stream(Conversion& c, FILE* input, int64_t hand_over_after);

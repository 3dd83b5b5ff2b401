// SPDX-License-Identifier: MIT
// What the engine does around ICU's decoders where one of them would fail
// the process or the reports.
//
// ICU 72's ISO-2022-CN-CNS decoder accepts the designation of ISO-IR-165
// (ESC $ ) E) to G1, a set it has no table for, and dies reading through the
// missing table at the first two-byte character of a shift-out segment.
// The designation guard follows the decoder's state from the bytes the
// decoder is given and says, before each decoding call, how far the decoder
// may be fed before it would read that table; there the conversion fails
// with the report ISO-2022-CN gives for the same escape sequence. Every
// other input decodes as ICU decodes it. The guard is inert for every other
// decoder.
//
// ICU's x11-compound-text decoder writes no offsets at all, and a failure to
// encode its text took its position from whatever the offsets array held.
// For such a decoder the offsets of each call's units are set to 0: each
// unit belongs to the bytes its call began at.
#pragma once

#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>

#include "outcome.h"

struct DesignationGuard {
  bool active = false;       // the decoder is ISO-2022-CN-CNS
  bool errors_stop = false;  // the decoder's error action ends the conversion
  // The decoder's state, as ICU keeps it.
  uint8_t shift = 0;                 // set in use: 0 ASCII, 1 G1 (SO), 2 and 3 single shifts
  uint8_t shift_before = 0;          // the set a single shift returns to
  uint8_t g1 = 0;                    // 0 none, 1 a set with a table, 2 ISO-IR-165
  bool g2 = false;                   // a set designated to G2
  bool g3 = false;                   // and to G3
  bool empty_segment = false;        // SO seen, no character since
  bool lead_held = false;            // the first byte of a two-byte character
  uint8_t lead = 0;                  // that byte
  uint8_t escape_length = 0;         // bytes of an escape sequence begun, ESC first
  char escape[4] = {};               // its bytes
  int64_t escape_position = 0;       // of that escape sequence
  int64_t designation_position = 0;  // of the ESC $ ) E that put ISO-IR-165 in G1
};

struct DecoderGuards {
  const UConverter* decoder = nullptr;  // armed for this one
  bool offsets_unwritten = false;       // the decoder leaves its offsets as they were
  DesignationGuard designation;
};

// Arms the guards for `decoder`, in the state of a decoder that has decoded
// nothing.
void arm_decoder_guards(DecoderGuards& guards, const UConverter* decoder);

// Arms the designation guard alone (inert unless `decoder` is
// ISO-2022-CN-CNS).
void arm_designation_guard(DesignationGuard& guard, const UConverter* decoder);

// Back to the state of a decoder that has decoded nothing (after
// ucnv_resetToUnicode), still armed for the same decoder.
void reset_designation_guard(DesignationGuard& guard);

// How many of the `length` bytes at `bytes`, which the decoder is about to
// be given, it may take before it would read the missing table: `length`
// when it would not. 0 means that the next byte would make it read it.
// With an error action that ends the conversion, the count may also end
// just past a byte the decoder stops at, the rest to be asked about again.
size_t unguarded_length(const DesignationGuard& guard, const char* bytes, size_t length);

// Follows the decoder over the `length` bytes at `bytes` that it has taken,
// the first at input position `position`.
void follow_decoder(DesignationGuard& guard, const char* bytes, size_t length, int64_t position);

// The failure to report when unguarded_length returns 0: an unsupported
// escape sequence, the designation's bytes at its position.
Failure unloaded_table_failure(const DesignationGuard& guard);

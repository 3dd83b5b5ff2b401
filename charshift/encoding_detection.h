// SPDX-License-Identifier: MIT
// What encoding the head of an input is in, for `-f auto`.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Bytes of an input that detection looks at: the first 64 KiB, or all of a
// shorter input.
constexpr size_t detection_head_size = size_t{64} << 10;

// Below this confidence an answer is not taken; chosen on the accuracy
// benchmark (bench/detect).
constexpr int least_detection_confidence = 25;

struct EncodingCandidate {
  std::string name;    // an encoding name ICU can open
  int confidence = 0;  // 0 to 100
};

struct Detection {
  // The encoding to convert from, as ICU names it, with its confidence; an
  // empty name when no candidate decodes the head cleanly.
  EncodingCandidate answer;
  // The detector's best candidates, best first, at most three: those that
  // decode the head cleanly, or, when none does, those it named.
  std::vector<EncodingCandidate> candidates;

  // Whether the input may be converted from the answer.
  bool confident() const { return !answer.name.empty() && answer.confidence >= least_detection_confidence; }
};

// Detects the encoding of `head`, the first `size` bytes of an input (all of
// it when `whole_input`, otherwise its first detection_head_size bytes,
// which may end inside a character). In this order: a U+FEFF signature in
// UTF-8, UTF-16BE/LE or UTF-32BE/LE decides (the signature stays part of the
// text, as with those names given to -f); text without NUL bytes that is
// valid UTF-8 (ASCII included) is UTF-8; otherwise ICU's detector and
// uchardet's are asked. An answer must decode the head cleanly: without an
// invalid or unmapped byte sequence, and without NUL or C1 control
// characters, which text does not hold.
Detection detect_encoding(const char* head, size_t size, bool whole_input);

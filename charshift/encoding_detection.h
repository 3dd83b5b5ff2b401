// SPDX-License-Identifier: MIT
// What encoding the head of an input is in, for `-f auto`.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Bytes of an input that detection looks at first: the first 64 KiB, or all
// of a shorter input.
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
  // empty name when no candidate decodes the bytes cleanly, or when the
  // candidates contradict each other.
  EncodingCandidate answer;
  // The best candidates, best first, at most three: those that decode the
  // bytes cleanly, or, when none does, those the detectors named. When the
  // input is refused, none is at or above least_detection_confidence.
  std::vector<EncodingCandidate> candidates;
  // The answer comes from a U+FEFF signature, which is the mark of the
  // encoding scheme rather than part of the text.
  bool signature = false;
  // The bytes looked at cannot tell the answer from an encoding that would
  // decode other bytes differently: they are ASCII only, or the answer and a
  // related encoding decode them to the same text.
  bool inconclusive = false;

  // Whether the input may be converted from the answer.
  bool confident() const { return !answer.name.empty() && answer.confidence >= least_detection_confidence; }
};

// Detects the encoding of the `size` bytes at `bytes` (`ends_whole`: they end
// at a character boundary, as at the end of the input or of a line;
// otherwise they may end inside a character). In this order:
// - a U+FEFF signature in UTF-8, UTF-16BE/LE or UTF-32BE/LE decides;
// - 7-bit text whose escape sequences make it decode cleanly, with characters
//   beyond ASCII, in ISO-2022-JP, -KR or -CN is in that encoding (HZ when
//   uchardet names it too);
// - text without NUL bytes that is valid UTF-8 (ASCII included) is UTF-8;
// - otherwise ICU's detector and uchardet's are asked. ICU's answer stands
//   alone only from its sure confidence on; below it, the two must agree on
//   the text, or their answers be related encodings that the bytes on which
//   they differ tell apart. The answer is then checked against its related
//   encodings (the ISO-8859 parts and their Windows siblings, KOI8-R and
//   KOI8-U, the Chinese, Japanese and Korean supersets): where one decodes
//   the bytes to other text, the characters on which they differ decide, or
//   the input is refused.
// Every answer decodes the bytes cleanly: without an invalid or unmapped
// byte sequence, and without NUL or C1 control characters, which text does
// not hold.
Detection detect_encoding(const char* bytes, size_t size, bool ends_whole);

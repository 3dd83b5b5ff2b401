// SPDX-License-Identifier: MIT
#include "encoding_detection.h"

#include <uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// ICU's detector is taken at its word from this confidence on; below it,
// uchardet's answer, which is right more often on single-byte text
// (bench/detect), is preferred when it decodes the head cleanly.
constexpr int sure_confidence = 85;

// uchardet (0.0.7) names an encoding without a confidence, and only when its
// own measure is high enough; its answer counts as this much unless ICU's
// detector rates the same text higher. On a head shorter than a kibibyte its
// answer alone is often wrong (one file of twenty on 200-byte files), so
// there it counts for little: it needs ICU's detector to rate the same text.
constexpr int uchardet_confidence = 50;
constexpr int uchardet_short_confidence = 10;
constexpr size_t short_head = 1024;

constexpr size_t most_candidates = 3;

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
struct DetectorCloser {
  void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};
struct UchardetCloser {
  void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};

// The text `head` decodes to in `encoding`, when it decodes cleanly: no
// invalid, unmapped or (for a whole input) truncated sequence, no NUL and no
// C1 control. False otherwise, also when ICU cannot open the encoding.
bool clean_text(const char* head, size_t size, bool whole_input, const char* encoding, std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(encoding, &status));
  if (U_FAILURE(status)) return false;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return false;
  text.assign(size + 1, u'\0');
  const char* source = head;
  UChar* target = text.data();
  ucnv_toUnicode(converter.get(), &target, text.data() + text.size(), &source, head + size, nullptr, whole_input,
                 &status);
  if (U_FAILURE(status)) return false;
  text.resize(static_cast<size_t>(target - text.data()));
  return std::none_of(text.begin(), text.end(),
                      [](char16_t unit) { return unit == 0 || (unit >= 0x80 && unit <= 0x9f); });
}

bool valid_utf8_text(const char* head, size_t size, bool whole_input) {
  if (std::memchr(head, '\0', size) != nullptr) return false;
  std::u16string text;
  return clean_text(head, size, whole_input, "UTF-8", text);
}

// The encoding whose signature begins `head`, or null.
const char* signature_encoding(const char* head, size_t size) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t signature_length = 0;
  const char* name =
      ucnv_detectUnicodeSignature(head, static_cast<int32_t>(std::min<size_t>(size, 4)), &signature_length, &status);
  if (U_FAILURE(status) || name == nullptr) return nullptr;
  for (const char* known : {"UTF-8", "UTF-16BE", "UTF-16LE", "UTF-32BE", "UTF-32LE"}) {
    if (std::strcmp(name, known) == 0) return known;
  }
  return nullptr;
}

// ICU's candidates, best first.
std::vector<EncodingCandidate> icu_candidates(const char* head, size_t size) {
  std::vector<EncodingCandidate> candidates;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
  if (U_FAILURE(status)) return candidates;
  ucsdet_setText(detector.get(), head, static_cast<int32_t>(size), &status);
  if (U_FAILURE(status)) return candidates;
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status)) return candidates;
  for (int32_t i = 0; i < count; ++i) {
    const char* name = ucsdet_getName(matches[i], &status);
    const int32_t confidence = ucsdet_getConfidence(matches[i], &status);
    if (U_FAILURE(status)) return candidates;
    candidates.push_back({name, confidence});
  }
  return candidates;
}

// `name` as ICU's detector would spell it: the MIME or else the IANA name
// of the encoding ICU opens for it ("WINDOWS-1251" is "windows-1251"), else
// as given.
std::string icu_spelling(const std::string& name) {
  for (const char* standard : {"MIME", "IANA"}) {
    UErrorCode status = U_ZERO_ERROR;
    const char* spelling = ucnv_getStandardName(name.c_str(), standard, &status);
    if (U_SUCCESS(status) && spelling != nullptr) return spelling;
  }
  return name;
}

// uchardet's answer, or empty.
std::string uchardet_answer(const char* head, size_t size) {
  std::unique_ptr<uchardet, UchardetCloser> detector(uchardet_new());
  if (!detector || uchardet_handle_data(detector.get(), head, size) != 0) return {};
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  return name == nullptr || *name == '\0' ? std::string() : icu_spelling(name);
}

}  // namespace

Detection detect_encoding(const char* head, size_t size, bool whole_input) {
  Detection detection;
  if (const char* signature = signature_encoding(head, size)) {
    detection.answer = {signature, 100};
    detection.candidates.push_back(detection.answer);
    return detection;
  }
  if (valid_utf8_text(head, size, whole_input)) {
    detection.answer = {"UTF-8", 100};
    detection.candidates.push_back(detection.answer);
    return detection;
  }

  // ICU's candidates that decode the head cleanly, with their texts.
  const std::vector<EncodingCandidate> named = icu_candidates(head, size);
  std::vector<std::pair<EncodingCandidate, std::u16string>> clean;
  for (const EncodingCandidate& candidate : named) {
    std::u16string text;
    if (clean_text(head, size, whole_input, candidate.name.c_str(), text))
      clean.emplace_back(candidate, std::move(text));
  }
  for (size_t i = 0; i < clean.size() && i < most_candidates; ++i) detection.candidates.push_back(clean[i].first);
  if (detection.candidates.empty()) {
    for (size_t i = 0; i < named.size() && i < most_candidates; ++i) detection.candidates.push_back(named[i]);
  }

  if (!clean.empty() && clean.front().first.confidence >= sure_confidence) {
    detection.answer = clean.front().first;
    return detection;
  }
  const std::string other = uchardet_answer(head, size);
  std::u16string other_text;
  if (!other.empty() && clean_text(head, size, whole_input, other.c_str(), other_text)) {
    int confidence = size < short_head ? uchardet_short_confidence : uchardet_confidence;
    for (const auto& [candidate, text] : clean) {
      if (text == other_text) confidence = std::max(confidence, candidate.confidence);
    }
    detection.answer = {other, confidence};
    const auto listed = std::find_if(detection.candidates.begin(), detection.candidates.end(),
                                     [&](const EncodingCandidate& c) { return c.name == other; });
    if (listed != detection.candidates.end()) detection.candidates.erase(listed);
    detection.candidates.insert(detection.candidates.begin(), detection.answer);
    if (detection.candidates.size() > most_candidates) detection.candidates.resize(most_candidates);
    return detection;
  }
  if (!clean.empty()) detection.answer = clean.front().first;
  return detection;
}

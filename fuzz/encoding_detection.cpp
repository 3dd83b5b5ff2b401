// SPDX-License-Identifier: MIT
// -f auto's detection on any bytes, as a whole input and as the head of a
// longer one: no crash, leak or undefined behaviour in either detector, and
// an answer only in an encoding that ICU opens and that decodes the bytes
// without a failure, NUL or C1 control; a confident answer names its
// candidates, a refusal lists them best first and below the threshold.
#include "encoding_detection.h"

#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_check.h"

namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

bool decodes_cleanly(const char* bytes, size_t size, bool whole, const char* encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(encoding, &status));
  if (U_FAILURE(status)) return false;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string text(2 * size + 2, u'\0');
  const char* source = bytes;
  UChar* target = text.data();
  ucnv_toUnicode(converter.get(), &target, text.data() + text.size(), &source, bytes + size, nullptr, whole, &status);
  if (U_FAILURE(status)) return false;
  for (const UChar* unit = text.data(); unit < target; ++unit) {
    if (*unit == 0 || (*unit >= 0x80 && *unit <= 0x9f)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  for (const bool whole : {true, false}) {
    const Detection detection = detect_encoding(bytes, size, whole);
    // A refusal's candidates are best first and none is as sure as the
    // threshold that refused them.
    if (!detection.confident()) {
      for (size_t i = 0; i < detection.candidates.size(); ++i) {
        FUZZ_CHECK(detection.candidates[i].confidence < least_detection_confidence);
        if (i > 0) FUZZ_CHECK(detection.candidates[i].confidence <= detection.candidates[i - 1].confidence);
      }
    }
    if (detection.answer.name.empty()) continue;
    FUZZ_CHECK(detection.answer.confidence >= 0 && detection.answer.confidence <= 100);
    // A signature decides even when bytes after it are not valid: those are
    // reported as with a named encoding.
    UErrorCode status = U_ZERO_ERROR;
    int32_t signature_length = 0;
    const bool signature = ucnv_detectUnicodeSignature(bytes, static_cast<int32_t>(size < 4 ? size : 4),
                                                       &signature_length, &status) != nullptr;
    FUZZ_CHECK(decodes_cleanly(bytes, size, whole, detection.answer.name.c_str()) || signature);
    if (detection.confident()) FUZZ_CHECK(!detection.candidates.empty());
  }
  return 0;
}

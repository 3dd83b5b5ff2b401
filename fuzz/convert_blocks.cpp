// SPDX-License-Identifier: MIT
// utf16to8's conversion loop on arbitrary input, against a plain UTF-16BE
// decoder written here: the output is that decoder's UTF-8 up to the first
// bad unit, and the outcome names that unit's kind and byte offset.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert_stream.h"
#include "fuzz_check.h"
#include "unicode_bytes.h"

namespace {

struct Decoded {
  std::string utf8;
  ConvertStatus status = ConvertStatus::complete;
  std::int64_t position = 0;  // offset of the bad unit, or the input's size
};

Decoded decode_utf16be(const uint8_t* data, size_t size) {
  Decoded decoded;
  auto unit_at = [&](size_t at) { return static_cast<uint32_t>(data[at] << 8 | data[at + 1]); };
  size_t at = 0;
  while (at < size) {
    if (size - at < 2) return {decoded.utf8, ConvertStatus::incomplete_sequence, static_cast<std::int64_t>(at)};
    const uint32_t unit = unit_at(at);
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return {decoded.utf8, ConvertStatus::illegal_sequence, static_cast<std::int64_t>(at)};
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (size - at < 4) return {decoded.utf8, ConvertStatus::incomplete_sequence, static_cast<std::int64_t>(at)};
      const uint32_t trail = unit_at(at + 2);
      if (trail < 0xDC00 || trail > 0xDFFF) {
        return {decoded.utf8, ConvertStatus::illegal_sequence, static_cast<std::int64_t>(at)};
      }
      append_utf8(decoded.utf8, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00)));
      at += 4;
    } else {
      append_utf8(decoded.utf8, static_cast<char32_t>(unit));
      at += 2;
    }
  }
  decoded.position = static_cast<std::int64_t>(size);
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is repeated to reach past one 8096-byte block now and then, so
  // carries across blocks and full output buffers are exercised too.
  std::string input(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] == 0xFF) {
    const std::string unit = input.substr(1);
    input.clear();
    while (!unit.empty() && input.size() < 3 * 8096) input += unit;
  }

  FILE* in = fmemopen(input.data(), input.size(), "rb");
  FUZZ_CHECK(in != nullptr);
  char* written = nullptr;
  size_t written_size = 0;
  FILE* out = open_memstream(&written, &written_size);
  FUZZ_CHECK(out != nullptr);

  const ConvertOutcome outcome = convert_blocks(in, out);
  FUZZ_CHECK(std::fclose(in) == 0);
  FUZZ_CHECK(std::fclose(out) == 0);
  const std::string output(written, written_size);
  std::free(written);

  const Decoded expected = decode_utf16be(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  if (outcome.status != expected.status || outcome.position != expected.position) {
    std::fprintf(stderr, "outcome %d at %lld, expected %d at %lld\n", static_cast<int>(outcome.status),
                 static_cast<long long>(outcome.position), static_cast<int>(expected.status),
                 static_cast<long long>(expected.position));
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(output == expected.utf8);
  return 0;
}

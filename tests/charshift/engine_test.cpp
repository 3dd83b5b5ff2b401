// SPDX-License-Identifier: MIT
// The engine driven in memory: the outcome as a value, for conversion,
// read and set-up failures, and buffers shared by consecutive streams.
#include "engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Feeds short byte strings to transcode and compares the failures it reports, and the bytes it
// wrote before them, with exact expectations. A test fills an EngineSettings, through plain or by
// hand, and passes it to convert together with an EngineBuffers that the test owns. convert wraps
// the input in a custom stdio stream, collects the output in a memory stream and hands back both
// results. As the buffers outlive each call, a test can run several conversions over the same
// ones, either equipping them first with equip_buffers or leaving that to the engine.
struct Converted {
  Outcome outcome;
  std::string output;
};

// Converts `input` with `settings`; `failing_read` makes every read after
// the first `input` bytes fail with EIO.
Converted convert(const EngineSettings& settings, EngineBuffers& buffers, const std::string& input,
                  bool failing_read = false) {
  struct Source {
    std::string bytes;
    size_t offset;
    bool fail_at_end;
  };
  Source source{input, 0, failing_read};
  cookie_io_functions_t functions{};
  functions.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
    auto* s = static_cast<Source*>(cookie);
    // Checked before the copy, so the failure comes only once all bytes are handed out; without
    // fail_at_end the copy length is then 0, which stdio takes for end of file.
    if (s->offset == s->bytes.size() && s->fail_at_end) {
      errno = EIO;
      return -1;
    }
    const size_t n = std::min(size, s->bytes.size() - s->offset);
    s->bytes.copy(buffer, n, s->offset);
    s->offset += n;
    return static_cast<ssize_t>(n);
  };
  // The stream keeps a pointer to the local source, so it must be closed before this function
  // returns.
  FILE* in = fopencookie(&source, "r", functions);
  char* written = nullptr;
  size_t written_size = 0;
  FILE* out = open_memstream(&written, &written_size);
  Converted result;
  if (in == nullptr || out == nullptr) {
    ADD_FAILURE() << "streams";
    return result;
  }
  result.outcome = transcode(settings, buffers, in, out);
  std::fclose(in);
  // Closing flushes the stream and settles written and written_size, so the output can be read
  // only after this; the buffer is then the caller's to free.
  std::fclose(out);
  result.output.assign(written, written_size);
  std::free(written);
  return result;
}

EngineSettings plain(const char* to_code) {
  EngineSettings settings;
  settings.to_code = to_code;
  // The empty string turns transliteration off, so failure positions count input bytes.
  settings.transliteration = "";
  return settings;
}

TEST(Engine, ConvertsAndSucceeds) {
  EngineSettings settings = plain("UTF-16BE");
  // Blocks of 3 cut the 7 input bytes as 3 + 3 + 1, which puts the last byte of the four-byte
  // character in a block of its own.
  settings.block_size = 3;
  EngineBuffers buffers;
  ASSERT_TRUE(equip_buffers(buffers, settings.block_size));
  const Converted r = convert(settings, buffers, "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_TRUE(r.outcome.succeeded());
  // The length is given because the expected bytes begin with a zero, at which a plain literal
  // would end.
  EXPECT_EQ(r.output, std::string("\0a\0\xe9\xd8\x3d\xde\x00", 8));
}

// A step that decodes text and then meets bad bytes: the decoding failure
// first, then the encoding failure in the text before it, nothing written.
TEST(Engine, FailuresOfOneStepInTheOrderFound) {
  EngineSettings settings = plain("US-ASCII");
  EngineBuffers buffers;
  ASSERT_TRUE(equip_buffers(buffers, settings.block_size));
  const Converted r = convert(settings, buffers, "\xc3\xa9\xff");
  ASSERT_EQ(r.outcome.failures.size(), 2u);
  EXPECT_EQ(r.outcome.failures[0].kind, FailureKind::decoding);
  // The two bytes of é fill positions 0 and 1, so the bad byte is at 2.
  EXPECT_EQ(r.outcome.failures[0].position, 2);
  EXPECT_EQ(r.outcome.failures[0].bytes, "\xff");
  EXPECT_EQ(r.outcome.failures[0].status, U_ILLEGAL_CHAR_FOUND);
  EXPECT_EQ(r.outcome.failures[1].kind, FailureKind::encoding);
  EXPECT_EQ(r.outcome.failures[1].position, 0);
  EXPECT_EQ(r.outcome.failures[1].characters, u"\u00e9");
  EXPECT_EQ(r.output, "");

  // Behind a transliteration the position counts output bytes.
  settings.transliteration = "NFC";
  const Converted nfc = convert(settings, buffers, "ab\ncd\xc3\xa9\n");
  ASSERT_EQ(nfc.outcome.failures.size(), 1u);
  EXPECT_EQ(nfc.outcome.failures[0].kind, FailureKind::encoding_after_rules);
  // Five bytes, "ab", the newline and "cd", are written before é.
  EXPECT_EQ(nfc.outcome.failures[0].position, 5);
  EXPECT_EQ(nfc.output, "ab\ncd");
}

TEST(Engine, ReadFailureAfterTheBlocksBeforeIt) {
  EngineSettings settings = plain("UTF-8");
  // The eight bytes fill exactly two blocks, so the error meets no partly filled block.
  settings.block_size = 4;
  EngineBuffers buffers;
  ASSERT_TRUE(equip_buffers(buffers, settings.block_size));
  const Converted r = convert(settings, buffers, "abcdefgh", true);
  ASSERT_EQ(r.outcome.failures.size(), 1u);
  EXPECT_EQ(r.outcome.failures[0].kind, FailureKind::read);
  EXPECT_EQ(r.outcome.failures[0].error_number, EIO);
  EXPECT_EQ(r.output, "abcdefgh");
}

TEST(Engine, SetUpFailures) {
  struct Case {
    const char* from_code;
    const char* to_code;
    const char* transliteration;
    FailureKind kind;
  };
  const Case cases[] = {
      {"no-such-encoding", "UTF-8", "", FailureKind::decoder},
      {"UTF-8", "no-such-encoding", "", FailureKind::encoder},
      {"UTF-8", "UTF-8", "No-Such-Transliterator", FailureKind::transliterator},
      {"UTF-8", "UTF-8", "a > ; ) <", FailureKind::transliterator_rules},
  };
  // Not equipped here, and shared by all cases, so a failed set-up must leave them fit for the
  // next call.
  EngineBuffers buffers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transliteration);
    EngineSettings settings;
    settings.from_code = c.from_code;
    settings.to_code = c.to_code;
    settings.transliteration = c.transliteration;
    const Converted r = convert(settings, buffers, "abc");
    ASSERT_EQ(r.outcome.failures.size(), 1u);
    EXPECT_EQ(r.outcome.failures[0].kind, c.kind);
    EXPECT_TRUE(U_FAILURE(r.outcome.failures[0].status));
    EXPECT_EQ(r.output, "");
  }
}

// Buffers equipped by the engine for the settings' block size, then reused:
// each stream's positions count from its own start, and its signature
// handling starts afresh.
TEST(Engine, ConsecutiveStreamsShareTheBuffers) {
  EngineSettings settings = plain("US-ASCII");
  settings.signature = SignatureMode::remove;
  // Smaller than the three-byte signature, which is therefore split between blocks.
  settings.block_size = 2;
  EngineBuffers buffers;
  const Converted first = convert(settings, buffers, "\xef\xbb\xbfxy");
  EXPECT_TRUE(first.outcome.succeeded());
  EXPECT_EQ(first.output, "xy");
  EXPECT_EQ(buffers.block_size, 2);
  const Converted second = convert(settings, buffers, "\xef\xbb\xbfz\xc3\xa9");
  ASSERT_EQ(second.outcome.failures.size(), 1u);
  // The removed signature still counts: it takes positions 0 to 2, z is at 3 and é at 4.
  EXPECT_EQ(second.outcome.failures[0].position, 4);
  EXPECT_EQ(second.output, "z");
}

}  // namespace

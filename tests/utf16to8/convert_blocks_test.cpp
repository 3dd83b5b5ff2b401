// SPDX-License-Identifier: MIT
// The conversion loop in-process, on streams whose reads and writes the test
// controls: inputs too large for a fixture file, and read failures midway.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert_stream.h"
#include "unicode_bytes.h"

namespace {

// An input of `size` bytes: `text` followed by NUL bytes (U+0000 characters),
// its last bytes replaced by `tail`. From byte `fail_after` on, reads fail.
struct Source {
  std::string text = "";
  std::int64_t size = 0;
  std::string tail = "";
  std::int64_t fail_after = INT64_MAX;
  std::int64_t offset = 0;
};

// Copies the bytes of `piece`, which sits at `piece_start` in the input, that
// fall in [from, to) to `buf`, which holds [from, to).
void place(const std::string& piece, std::int64_t piece_start, std::int64_t from, std::int64_t to, char* buf) {
  const std::int64_t begin = std::max(piece_start, from);
  const std::int64_t end = std::min(piece_start + static_cast<std::int64_t>(piece.size()), to);
  if (begin < end) {
    std::memcpy(buf + (begin - from), piece.data() + (begin - piece_start), static_cast<std::size_t>(end - begin));
  }
}

ssize_t read_source(void* cookie, char* buf, std::size_t size) {
  Source& s = *static_cast<Source*>(cookie);
  if (s.offset >= s.fail_after) {
    errno = EIO;
    return -1;
  }
  const std::int64_t end = std::min({s.offset + static_cast<std::int64_t>(size), s.size, s.fail_after});
  std::memset(buf, 0, static_cast<std::size_t>(end - s.offset));
  place(s.text, 0, s.offset, end, buf);
  place(s.tail, s.size - static_cast<std::int64_t>(s.tail.size()), s.offset, end, buf);
  const ssize_t n = static_cast<ssize_t>(end - s.offset);
  s.offset = end;
  return n;
}

// Takes every byte written; holds on to them when `keep` is set.
struct Sink {
  bool keep = false;
  std::string bytes = "";
};

ssize_t write_sink(void* cookie, const char* buf, std::size_t size) {
  Sink& s = *static_cast<Sink*>(cookie);
  if (s.keep) s.bytes.append(buf, size);
  return static_cast<ssize_t>(size);
}

ssize_t fail_write(void*, const char*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

std::FILE* open_source(Source& s) { return fopencookie(&s, "rb", {read_source, nullptr, nullptr, nullptr}); }
std::FILE* open_sink(Sink& s) { return fopencookie(&s, "wb", {nullptr, write_sink, nullptr, nullptr}); }

void convert_huge_input() {
  Source source;
  source.size = (std::int64_t{1} << 31) + 4;
  source.tail = std::string("\xDC\x00", 2);
  Sink sink;
  std::exit(convert_stream(open_source(source), open_sink(sink), "huge.u16", nullptr) ? 0 : 255);
}

// 2^31 + 2 NUL bytes and then an unpaired low surrogate: its offset does not
// fit in 32 bits.
TEST(ConvertStreamDeathTest, PositionPastTwoGibibytes) {
  EXPECT_EXIT(convert_huge_input(), testing::ExitedWithCode(255),
              "^Illegal UTF-8 sequence at position 2147483650 in source\\.\n$");
}

TEST(ConvertBlocks, ReadFailureMidwayIsNotTheEnd) {
  // Taken for the end of the input, the failure would pass as a complete
  // conversion, or as an incomplete one when it cuts a surrogate pair.
  std::u32string text;
  for (int i = 0; i < 4000; ++i) text += U"ab\U0001F600";
  Source source;
  source.text = utf16be(text);
  source.size = static_cast<std::int64_t>(source.text.size());
  source.fail_after = static_cast<std::int64_t>(2 * convert_block_size);
  Sink sink;
  sink.keep = true;
  std::FILE* in = open_source(source);
  std::FILE* out = open_sink(sink);
  ConvertOutcome outcome = convert_blocks(in, out);
  EXPECT_EQ(outcome.status, ConvertStatus::read_failed);
  std::fclose(in);
  std::fclose(out);
  // What came before the failure is converted and written.
  const std::string whole = utf8(text);
  EXPECT_GE(outcome.position, static_cast<std::int64_t>(convert_block_size));
  EXPECT_GT(sink.bytes.size(), 0u);
  EXPECT_EQ(sink.bytes, whole.substr(0, sink.bytes.size()));
}

TEST(ConvertBlocks, WriteFailureStopsTheConversion) {
  Source source;
  source.size = 100000;
  std::FILE* in = open_source(source);
  std::FILE* out = fopencookie(nullptr, "wb", {nullptr, fail_write, nullptr, nullptr});
  ConvertOutcome outcome = convert_blocks(in, out);
  EXPECT_EQ(outcome.status, ConvertStatus::write_failed);
  EXPECT_LT(source.offset, 100000) << "the input was read to its end after the output failed";
  std::fclose(in);
  std::fclose(out);
}

}  // namespace

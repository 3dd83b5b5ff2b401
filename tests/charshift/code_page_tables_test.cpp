// SPDX-License-Identifier: MIT
// The code page tables as the lanes share them between threads: a row or
// page that cannot be kept for want of memory is never seen by a reader,
// and threads that learn the same tables at once all read what ICU says.
// (Each converter here is one no other test of this program has learnt.)
#include "lanes/code_page_tables.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// While set on a thread, the plain operator new fails there, as it does
// when memory runs out; the nothrow and array forms, which the tables' own
// rows are allocated with, go on working.
thread_local bool plain_new_fails = false;

void* allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

}  // namespace

// Every form of operator new and delete, so that none of the C++ library's
// or a sanitizer's is paired with these.
void* operator new(std::size_t size) {
  void* const block = plain_new_fails ? nullptr : allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) {
  void* const block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

CodePageTables* tables_of(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  return code_page_tables(converter.getAlias(), true);
}

// What the converter `name` decodes the pair lead, trail to, one unit, or
// no_character.
uint16_t decoded_pair(const char* name, uint8_t lead, uint8_t trail) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(name, &status));
  ucnv_setToUCallBack(converter.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  UChar units[4];
  const int32_t length = ucnv_toUChars(converter.getAlias(), units, 4, bytes, 2, &status);
  return U_SUCCESS(status) && length == 1 ? units[0] : no_character;
}

// What the converter `name` decodes `bytes` to, one code point, or
// long_none.
uint32_t decoded_character(const char* name, const std::string& bytes) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(name, &status));
  ucnv_setToUCallBack(converter.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  UChar units[4];
  const int32_t length =
      ucnv_toUChars(converter.getAlias(), units, 4, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) || length < 1 || length > 2) return long_none;
  UChar32 c = 0;
  int32_t at = 0;
  U16_NEXT(units, at, length, c);
  return at == length ? static_cast<uint32_t>(c) : long_none;
}

// The first time the rows of a table are kept, the list that owns them
// grows; when that fails, the row learnt is dropped, and neither reader nor
// a later learning finds it. Learnt again with memory to spare, it is ICU's.
TEST(CodePageTables, ARowThatCannotBeKeptIsNeverPublished) {
  const char* const name = "EUC-JP";
  CodePageTables* tables = tables_of(name);
  ASSERT_NE(tables, nullptr);
  const CodePageDecoding* decoding = decoding_table(*tables, true);
  const CodePageEncoding* encoding = encoding_table(*tables, true);
  ASSERT_NE(decoding, nullptr);
  ASSERT_NE(encoding, nullptr);
  const uint8_t lead = 0xA4;  // hiragana
  const uint8_t page = 0x30;  // U+3000 to U+30FF
  ASSERT_TRUE(decoding->lead[lead]);
  ASSERT_EQ(decoding->pairs[lead].load(), nullptr);
  ASSERT_EQ(encoding->pages[page].load(), nullptr);

  plain_new_fails = true;
  const bool pairs_learnt = learn_pairs(*tables, lead);
  const bool page_learnt = learn_page(*tables, page);
  plain_new_fails = false;
  EXPECT_FALSE(pairs_learnt);
  EXPECT_FALSE(page_learnt);
  EXPECT_EQ(decoding->pairs[lead].load(), nullptr);
  EXPECT_EQ(encoding->pages[page].load(), nullptr);

  ASSERT_TRUE(learn_pairs(*tables, lead));
  ASSERT_TRUE(learn_page(*tables, page));
  ASSERT_NE(decoding->pairs[lead].load(), nullptr);
  EXPECT_EQ(decoding->pairs[lead].load()[0xA2], decoded_pair(name, lead, 0xA2));
  EXPECT_EQ(decoding->pairs[lead].load()[0xA2], 0x3042);  // あ
  ASSERT_NE(encoding->pages[page].load(), nullptr);
  EXPECT_EQ(encoding->pages[page].load()[0x42], (2u << 24) | 0xA2A4);

  // The same for the characters of three bytes after a pair held for more
  // (JIS X 0212's, after 0x8F).
  ASSERT_TRUE(learn_pairs(*tables, 0x8F));
  const LongCharacters* after_8f = decoding->longer[0x8F].load();
  ASSERT_NE(after_8f, nullptr);
  ASSERT_EQ(after_8f->code[0xB0], long_longer);
  plain_new_fails = true;
  const bool long_learnt = learn_long_characters(*tables, 0xB08F, 2);
  plain_new_fails = false;
  EXPECT_FALSE(long_learnt);
  EXPECT_EQ(after_8f->next[0xB0].load(), nullptr);
  ASSERT_TRUE(learn_long_characters(*tables, 0xB08F, 2));
  ASSERT_NE(after_8f->next[0xB0].load(), nullptr);
  EXPECT_EQ(after_8f->next[0xB0].load()->code[0xA1], decoded_character(name, "\x8F\xB0\xA1"));
  EXPECT_EQ(after_8f->next[0xB0].load()->code[0xA1], 0x4E02u);  // 丂
}

// Threads that find the tables of one converter unlearnt learn them at the
// same time, each through a converter of its own, every lead byte and every
// page, in orders of their own, and read each row as soon as they have it.
// (Under ThreadSanitizer, a read not ordered after the learning is
// reported.)
TEST(CodePageTables, ThreadsLearningTheSameTablesReadTheSameRows) {
  const char* const name = "Big5";
  constexpr int thread_count = 4;
  std::vector<std::vector<uint32_t>> sums(thread_count);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < thread_count; ++k) {
    threads.emplace_back([&, k] {
      std::vector<uint32_t>& sum = sums[k];
      ready.fetch_add(1);
      while (ready.load() < thread_count) {
      }
      CodePageTables* tables = tables_of(name);
      if (tables == nullptr) return;
      const CodePageDecoding* decoding = decoding_table(*tables, true);
      const CodePageEncoding* encoding = encoding_table(*tables, true);
      if (decoding == nullptr || encoding == nullptr) return;
      sum.assign(512, 0);
      for (unsigned n = 0; n < 256; ++n) {
        const auto b = static_cast<uint8_t>(n * 37 + static_cast<unsigned>(k) * 64);
        if (decoding->lead[b] && learn_pairs(*tables, b)) {
          const uint16_t* row = decoding->pairs[b].load(std::memory_order_acquire);
          const uint32_t* row_utf8 = decoding->utf8_rows[b].load(std::memory_order_acquire);
          for (unsigned trail = 0; trail < 256; ++trail) sum[b] = sum[b] * 31 + row[trail] + row_utf8[trail];
        }
        if (learn_page(*tables, b)) {
          const uint32_t* entries = encoding->pages[b].load(std::memory_order_acquire);
          for (unsigned c = 0; c < 256; ++c) sum[256 + b] = sum[256 + b] * 31 + entries[c];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(sums[0].size(), 512u);
  for (int k = 1; k < thread_count; ++k) EXPECT_TRUE(sums[k] == sums[0]) << "thread " << k;
  // And what they read is what ICU says.
  CodePageTables* tables = tables_of(name);
  ASSERT_NE(tables, nullptr);
  const CodePageDecoding& decoding = *decoding_table(*tables, false);
  ASSERT_TRUE(decoding.lead[0xA4]);
  EXPECT_EQ(decoding.pairs[0xA4].load()[0x40], decoded_pair(name, 0xA4, 0x40));
  EXPECT_EQ(decoding.pairs[0xA4].load()[0x40], 0x4E00);  // 一
}

}  // namespace

// SPDX-License-Identifier: MIT
#include "lanes/normalization_pieces.h"

#include <unicode/utf16.h>

#include <algorithm>
#include <memory>
#include <new>

#include "kernels/simd_tier.h"
#include "lanes/utf8_normalization.h"

using icu::Normalizer2;
using icu::UnicodeString;

namespace {

// A buffer of the thread's of at least `size` bytes, or null.
char* thread_buffer(size_t size) {
  static thread_local std::unique_ptr<char[]> buffer;
  static thread_local size_t capacity = 0;
  if (size > capacity) {
    buffer.reset(new (std::nothrow) char[size]);
    capacity = buffer ? size : 0;
  }
  return buffer.get();
}

// Appends the valid UTF-8 `text` to `pending`, which grows by half at least
// (as the general path's paragraph does). False when it cannot grow, or the
// kernels do not take all of the text.
bool append_utf8(UnicodeString& pending, const char* text, size_t length) {
  const int32_t held = pending.length();
  if (pending.isBogus() || length > static_cast<size_t>(INT32_MAX - 65 - held)) return false;
  // Room to spare for the kernels' widest steps.
  const int64_t needed = int64_t{held} + static_cast<int64_t>(length) + 64;
  const int64_t wanted = needed <= pending.getCapacity()
                             ? pending.getCapacity()
                             : std::min<int64_t>(std::max<int64_t>(needed, int64_t{held} + held / 2), INT32_MAX - 1);
  UChar* const units = pending.getBuffer(static_cast<int32_t>(wanted));
  if (units == nullptr) return false;
  // Each byte of UTF-8 gives at most one UTF-16 unit.
  char* const target = reinterpret_cast<char*>(units + held);
  const size_t capacity = 2 * static_cast<size_t>(wanted - held);
  const LaneKernels& kernels = lane_kernels();
  LaneProgress total{0, 0};
  while (total.consumed < length) {
    const LaneProgress step =
        kernels.transcode(LaneEncoding::utf8, LaneEncoding::utf16le, text + total.consumed, length - total.consumed,
                          target + total.produced, capacity - total.produced);
    if (step.consumed == 0) break;
    total.consumed += step.consumed;
    total.produced += step.produced;
  }
  pending.releaseBuffer(held + static_cast<int32_t>(total.produced / 2));
  // The kernels take any valid UTF-8.
  return total.consumed == length;
}

// Normalises the first `count` units of `pending`, which end at a cut, and
// writes them through the UTF-8 lane. False when the kernels do not take them
// (a lone surrogate, which only a text decoded with a callback could hold)
// or no buffer can be had: nothing is written then.
bool write_piece(const Normalizer2& normalizer, const UnicodeString& pending, int32_t count, LaneWriter& writer,
                 UErrorCode& status) {
  const size_t bytes = 2 * static_cast<size_t>(count);
  // Three bytes of UTF-8 at most for each unit, and room to spare.
  const size_t capacity = 3 * static_cast<size_t>(count) + 64;
  char* const utf8 = thread_buffer(capacity);
  if (utf8 == nullptr) return false;
  const char* const source = reinterpret_cast<const char*>(pending.getBuffer());
  const LaneKernels& kernels = lane_kernels();
  LaneProgress total{0, 0};
  while (total.consumed < bytes) {
    const LaneProgress step =
        kernels.transcode(LaneEncoding::utf16le, LaneEncoding::utf8, source + total.consumed, bytes - total.consumed,
                          utf8 + total.produced, capacity - total.produced);
    if (step.consumed == 0) return false;
    total.consumed += step.consumed;
    total.produced += step.produced;
  }
  status = normalize_utf8(normalizer, utf8, total.produced, writer);
  return true;
}

}  // namespace

bool normalization_cut(const Normalizer2& normalizer, const UnicodeString& text, int32_t p) {
  const char16_t* const units = text.getBuffer();
  const int32_t length = text.length();
  if (U16_IS_LEAD(units[p - 1]) && U16_IS_TRAIL(units[p])) return false;
  UChar32 after;
  int32_t i = p;
  U16_NEXT(units, i, length, after);
  if (normalizer.hasBoundaryBefore(after)) return true;
  UChar32 before;
  i = p;
  U16_PREV(units, 0, i, before);
  return normalizer.hasBoundaryAfter(before);
}

int32_t last_piece_cut(const Normalizer2& normalizer, const UnicodeString& pending, int32_t piece, int32_t lowest) {
  for (int32_t p = pending.length() - std::max(piece, 2); p >= lowest; --p) {
    if (normalization_cut(normalizer, pending, p)) return p;
  }
  return 0;
}

bool continue_paragraph(const Normalizer2& normalizer, UnicodeString& pending, const UChar* units, int32_t unit_count,
                        const char* text, size_t length, int32_t piece, LaneWriter& writer, UErrorCode& status) {
  const int32_t held = pending.length();
  // Below this the paragraph held back has no cut far enough from its end.
  const int32_t searched = std::max(held - std::max(piece, 2) + 1, 1);
  if (unit_count > 0) pending.append(units, 0, unit_count);
  if (!append_utf8(pending, text, length)) {
    pending.truncate(held);
    return false;
  }
  const int32_t cut = last_piece_cut(normalizer, pending, piece, searched);
  if (cut == 0) return true;
  if (!write_piece(normalizer, pending, cut, writer, status)) {
    pending.truncate(held);
    return false;
  }
  if (U_FAILURE(status)) return true;
  pending.remove(0, cut);
  if (pending.isBogus()) status = U_MEMORY_ALLOCATION_ERROR;
  return true;
}

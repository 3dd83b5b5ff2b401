// SPDX-License-Identifier: MIT
#include "parallel/parallel.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "parallel/chunk.h"
#include "parallel/chunk_workers.h"
#include "parallel/start_policy.h"
#include "sink/output_sink.h"

namespace {

// A chunk that finds no likely cut grows to this many times the chunk size
// and is cut there all the same; the cut is then checked like any other.
constexpr size_t longest_chunk_factor = 8;
// After this many chunks in a row that the workers' conversion could not
// stand for (they began where the conversion does not restart afresh, or
// from a held-back paragraph other than the stream's), the calling thread
// converts the rest alone.
constexpr int unclean_cuts_tolerated = 4;
// The bytes of a line feed in the original encoding: where a paragraph
// ends, and in a multi-byte encoding a likely cut.
std::string line_feed_bytes(const char* from_code) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(from_code, &status));
  if (U_FAILURE(status)) return std::string();
  char bytes[16];
  const UChar line_feed = u'\n';
  const int32_t length = ucnv_fromUChars(converter.getAlias(), bytes, sizeof bytes, &line_feed, 1, &status);
  if (U_FAILURE(status) || length <= 0) return std::string();
  return std::string(bytes, static_cast<size_t>(length));
}

// Where a block end is likely to be a cut: where the decoder is likely to
// hold no part of a character.
enum class CutRule {
  any_end,          // one byte or one fixed-width unit per character
  utf8,             // the block ends with an ASCII byte
  utf16_be,         // the block's last unit is no lead surrogate
  utf16_le,         //
  low_byte_or_line  // a byte below 0x30, which multi-byte encodings other
                    // than GB18030 use on its own only; or the line feed
};

CutRule cut_rule(const Conversion& c) {
  switch (ucnv_getType(c.decoder)) {
    case UCNV_SBCS:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
    case UCNV_UTF32_BigEndian:
    case UCNV_UTF32_LittleEndian:
      return CutRule::any_end;
    case UCNV_UTF8:
      return CutRule::utf8;
    case UCNV_UTF16_BigEndian:
      return CutRule::utf16_be;
    case UCNV_UTF16_LittleEndian:
      return CutRule::utf16_le;
    default:
      return CutRule::low_byte_or_line;
  }
}

struct ChunkShape {
  size_t block_size;
  size_t least;    // bytes of a chunk before a cut may end it
  size_t longest;  // bytes of a chunk that ends it regardless
  CutRule rule;
  std::string line_feed;
  bool seeds = false;  // chunks carry the bytes of the paragraph they begin in
  size_t longest_seed = 0;
  size_t tail_seed = 0;  // a seed of a paragraph too long: its last bytes, at most
};

// Whether the first `end` bytes at `bytes` likely end at a cut.
// Only speed depends on the answer: every cut is checked.
bool likely_clean_cut(const ChunkShape& shape, const char* bytes, size_t end) {
  const auto last = [&](size_t back) { return static_cast<unsigned char>(bytes[end - back]); };
  const auto lead_surrogate = [](unsigned char high) { return high >= 0xd8 && high <= 0xdb; };
  const std::string& line_feed = shape.line_feed;
  switch (shape.rule) {
    case CutRule::any_end:
      return true;
    case CutRule::utf8:
      return last(1) < 0x80;
    case CutRule::utf16_be:
      return end >= 2 && !lead_surrogate(last(2));
    case CutRule::utf16_le:
      return !lead_surrogate(last(1));
    case CutRule::low_byte_or_line:
      if (last(1) < 0x30) return true;
      break;
  }
  return !line_feed.empty() && end >= line_feed.size() &&
         std::memcmp(bytes + end - line_feed.size(), line_feed.data(), line_feed.size()) == 0;
}

// Reads the input into chunks, block by block as the stream itself would be
// read, and cuts each at a block end that is likely a cut: the blocks
// read past the cut begin the next chunk.
class ChunkReader {
 public:
  ChunkReader(FILE* input, const ChunkShape& shape, int64_t offset) : input_(input), shape_(shape), offset_(offset) {}

  // The blocks read past the last cut, as a chunk of their own.
  void take_rest(Chunk& chunk) {
    chunk.bytes = std::move(carry_);
    chunk.size = carried_;
    chunk.offset = offset_;
    offset_ += static_cast<int64_t>(carried_);
    carried_ = 0;
  }

  // Returns false, having read nothing, when memory cannot be had.
  bool read(Chunk& chunk) {
    if (!chunk.bytes) {
      chunk.bytes.reset(new (std::nothrow) char[shape_.longest]);
      chunk.capacity = chunk.bytes ? shape_.longest : 0;
    }
    if (!carry_) carry_.reset(new (std::nothrow) char[shape_.longest]);
    if (!chunk.bytes || !carry_) return false;
    std::memcpy(chunk.bytes.get(), carry_.get(), carried_);
    chunk.size = carried_;
    carried_ = 0;
    chunk.offset = offset_;
    chunk.seed.swap(next_seed_);
    next_seed_.clear();
    size_t checked = 0;  // block ends up to here are no likely cut
    for (;;) {
      if (chunk.size >= shape_.least) {
        const size_t cut = last_cut(chunk, checked);
        if (cut != 0) {
          carried_ = chunk.size - cut;
          std::memcpy(carry_.get(), chunk.bytes.get() + cut, carried_);
          chunk.size = cut;
          break;
        }
        checked = chunk.size;
        if (chunk.size >= shape_.longest) break;
      }
      // Many blocks in one read, which stdio passes straight to the chunk,
      // give what reading them one by one gives: whole blocks, then at the
      // end of the input a short one, and before a failed read, whole
      // blocks only (the block that fails is not converted).
      const size_t wanted = chunk.size < shape_.least ? shape_.least - chunk.size : shape_.block_size;
      const size_t bytes_read = fread(chunk.bytes.get() + chunk.size, 1, wanted, input_);
      if (ferror(input_)) {
        chunk.read_failed = true;
        chunk.read_error = errno;
        chunk.size += bytes_read - bytes_read % shape_.block_size;
        break;
      }
      chunk.size += bytes_read;
      if (bytes_read < wanted) {
        chunk.ends_input = true;
        break;
      }
    }
    offset_ += static_cast<int64_t>(chunk.size);
    if (shape_.seeds && !chunk.ends_input && !chunk.read_failed) seed_next(chunk);
    return true;
  }

 private:
  // The last block end after `checked` and past half the least size that is
  // likely a cut; 0 for none.
  size_t last_cut(const Chunk& chunk, size_t checked) const {
    const size_t lowest = std::max(checked + shape_.block_size, std::max(shape_.least / 2, shape_.block_size));
    for (size_t end = chunk.size; end >= lowest; end -= shape_.block_size) {
      if (likely_clean_cut(shape_, chunk.bytes.get(), end)) return end;
    }
    return 0;
  }

  // The bytes after the chunk's last line feed, begun in the chunk's own
  // seed when it has none; none when they would be too many.
  void seed_next(const Chunk& chunk) {
    const std::string& line_feed = shape_.line_feed;
    if (line_feed.empty()) return;
    const char* const bytes = chunk.bytes.get();
    const size_t unit = line_feed.size();
    size_t start = 0;  // of the bytes after the last line feed
    bool found = false;
    bool too_long = false;
    for (size_t end = chunk.size - chunk.size % unit; end >= unit; end -= unit) {
      if (std::memcmp(bytes + end - unit, line_feed.data(), unit) == 0) {
        start = end;
        found = true;
        break;
      }
      if (chunk.size - end > shape_.longest_seed) {
        too_long = true;
        break;
      }
    }
    const size_t length = chunk.size - start;
    if (!found && (too_long || chunk.seed.size() + length > shape_.longest_seed)) {
      seed_tail(chunk);
      return;
    }
    try {
      if (!found) next_seed_ = chunk.seed;
      next_seed_.append(bytes + start, length);
    } catch (const std::bad_alloc&) {
      next_seed_.clear();  // the chunk begins with no paragraph, and the writer sees that this is wrong
    }
  }

  // Under a normalisation form, which holds back only the end of a long
  // paragraph: the chunk's last bytes, from where a character likely
  // begins. (A wrong guess costs only speed: the writer sees that the
  // paragraph differs.)
  void seed_tail(const Chunk& chunk) {
    if (shape_.tail_seed == 0) return;
    size_t start = chunk.size - std::min(chunk.size, shape_.tail_seed);
    // Units of two or four bytes begin at even positions of the input.
    start += (4 - static_cast<size_t>(chunk.offset + static_cast<int64_t>(start)) % 4) % 4;
    const char* const bytes = chunk.bytes.get();
    if (shape_.rule == CutRule::utf8) {
      while (start < chunk.size && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) ++start;
    }
    if (start >= chunk.size) return;
    try {
      next_seed_.assign(bytes + start, chunk.size - start);
    } catch (const std::bad_alloc&) {
      next_seed_.clear();
    }
  }

  FILE* input_;
  const ChunkShape& shape_;
  int64_t offset_;
  std::string next_seed_;
  std::unique_ptr<char[]> carry_;
  size_t carried_ = 0;
};

size_t round_up(size_t size, size_t unit) { return (std::max<size_t>(size, 1) + unit - 1) / unit * unit; }

}  // namespace

size_t least_chunk_size(const EngineSettings& settings) {
  return round_up(settings.chunk_size, static_cast<size_t>(std::max(settings.block_size, 1)));
}

namespace {

// The chunk writer: on the calling thread, in input order, every chunk exactly
// once, either replayed from its worker's recording or converted here with
// `serial`, the conversion the stream began with. It keeps these
// invariants:
//
// 1. Where the stream stands after the chunks written so far is known
//    exactly: when `at_cut_`, by `pending_` alone (at a cut, holding that
//    paragraph back; `serial` may be anywhere and is put there by
//    resume_at_cut before it converts); otherwise by `serial` itself, which
//    converted the last chunk.
// 2. A recording is replayed only when the last chunk ended at a cut
//    holding back the very paragraph its worker began from (checked, not
//    assumed), so that it is what `serial` would have written.
// 3. A recording stands only for a chunk that ended at a cut or ended the
//    conversion (record_chunk sees to it), so that no worker state is ever
//    needed after a replay: invariant 1 holds again.
class ChunkWriter {
 public:
  ChunkWriter(Conversion& serial, FILE* output) : serial_(serial), output_(output) {
    output_count_ = serial.output_count;
    copy_text(pending_, serial.pending);
  }

  // Puts one chunk on the output. Returns false when the conversion is over.
  bool write(Chunk& chunk) {
    BlockEnd end;
    const bool replay = at_cut_ && chunk.converted && chunk.start_pending == pending_;
    if (replay) {
      if (!replay_recording(chunk.recording, chunk.failures, output_, output_count_, outcome_)) return false;
      end = chunk.end;
      at_cut_ = chunk.cut_end;
      assert(at_cut_ || end != BlockEnd::more);  // invariant 3
      if (at_cut_) copy_text(pending_, chunk.end_pending);
    } else {
      Conversion& c = serial_;
      if (at_cut_ && !resume_at_cut(c, pending_)) return out_of_memory();
      assert(at_cut_ || c.input_position == chunk.offset);  // invariant 1
      c.input_position = chunk.offset;
      c.output_count = output_count_;
      c.output = OutputSink{output_};
      end = convert_chunk(c, chunk, nullptr);
      output_count_ = c.output_count;
      for (Failure& failure : c.outcome.failures) outcome_.failures.push_back(std::move(failure));
      c.outcome.failures.clear();
      at_cut_ = end == BlockEnd::more && at_cut(c);
      if (at_cut_) copy_text(pending_, c.pending);
    }
    if (end != BlockEnd::more) return false;
    if (chunk.read_failed) {
      Failure failure{FailureKind::read};
      failure.error_number = chunk.read_error;
      outcome_.failures.push_back(failure);
      return false;
    }
    if (at_cut_ && pending_.isBogus()) return out_of_memory();
    converted_here_run_ = replay ? 0 : converted_here_run_ + 1;
    return true;
  }

  // Whether the cuts keep failing, so that the workers' work is wasted.
  bool cuts_failing() const { return converted_here_run_ >= unclean_cuts_tolerated; }

  // Converts the rest of the input on this thread: `rest`, blocks read but
  // not yet written (maybe none), then what the stream still holds.
  void convert_rest(Chunk& rest, FILE* input) {
    rest.converted = false;
    if (!write(rest)) return;
    Conversion& c = serial_;
    c.output_count = output_count_;
    convert_stream(c, input, no_hand_over);
    for (Failure& failure : c.outcome.failures) outcome_.failures.push_back(std::move(failure));
    c.outcome.failures.clear();
  }

  Outcome take_outcome() { return std::move(outcome_); }

 private:
  bool out_of_memory() {
    Failure failure{FailureKind::out_of_memory};
    failure.error_number = ENOMEM;
    outcome_.failures.push_back(failure);
    return false;
  }

  Conversion& serial_;
  FILE* output_;
  int64_t output_count_ = 0;
  bool at_cut_ = true;          // the last chunk written ended at a cut
  icu::UnicodeString pending_;  // holding this back
  int converted_here_run_ = 0;  // chunks in a row the writer converted itself
  Outcome outcome_;
};

}  // namespace

bool chunks_possible(const EngineSettings& settings, const Conversion& c) {
  if (settings.threads < 2) return false;
  const auto cuttable = [](const UConverter* converter) {
    switch (ucnv_getType(converter)) {
      case UCNV_SBCS:
      case UCNV_DBCS:
      case UCNV_MBCS:
      case UCNV_LATIN_1:
      case UCNV_UTF8:
      case UCNV_UTF32_BigEndian:
      case UCNV_UTF32_LittleEndian:
      case UCNV_US_ASCII:
        return true;
      case UCNV_UTF16_BigEndian:
      case UCNV_UTF16_LittleEndian: {
        // Not their ",version=1" variants, which read and write a signature
        // at their start, which every chunk would be.
        UErrorCode status = U_ZERO_ERROR;
        const char* name = ucnv_getName(converter, &status);
        return U_SUCCESS(status) && name != nullptr && std::strchr(name, ',') == nullptr;
      }
      default:
        return false;
    }
  };
  return cuttable(c.decoder) && cuttable(c.encoder);
}

Outcome convert_in_chunks(const EngineSettings& settings, Conversion& c, FILE* input) {
  ChunkShape shape;
  shape.block_size = static_cast<size_t>(c.buffers.block_size);
  shape.least = least_chunk_size(settings);
  shape.longest = shape.least * longest_chunk_factor;
  shape.line_feed = line_feed_bytes(settings.from_code);
  shape.rule = cut_rule(c);
  shape.seeds = transliterating(c);
  shape.longest_seed = 2 * shape.least;
  // Enough bytes for the units a normalisation form holds back (at most
  // four bytes a unit), and then some for the cut before them.
  if (c.normalizer != nullptr) shape.tail_seed = 4 * static_cast<size_t>(c.normalization_piece) + 256;

  // The chunks outlive the workers that may still hold one.
  std::deque<std::unique_ptr<Chunk>> window;
  std::vector<std::unique_ptr<Chunk>> spare;
  std::unique_ptr<ChunkWorkers> workers;
  const bool processes = uses_worker_processes(c);
  const int most = most_workers(settings.threads, processes);
  try {
    if (most >= 2) workers = processes ? start_worker_processes(c, most) : start_worker_threads(settings, most);
  } catch (const std::exception&) {
    workers.reset();
  }
  if (!workers) {
    convert_stream(c, input, no_hand_over);
    return std::move(c.outcome);
  }
  ChunkWriter writer(c, c.output.stream);
  const auto finish = [&] {
    workers->stop();
    return writer.take_outcome();
  };

  ChunkReader reader(input, shape, c.input_position);
  bool input_over = false;
  bool alone = false;         // the workers are stopped; the writer converts every chunk
  bool memory_short = false;  // chunks cannot be had; the rest goes on one thread
  for (;;) {
    const bool room = !input_over && window.size() < (alone ? 1 : workers->in_flight_limit());
    // A converted chunk goes out before more input is waited for, so that
    // the output keeps up with a slow input.
    if (!window.empty() && (!room || alone || workers->finished(*window.front()))) {
      Chunk& front = *window.front();
      if (!alone) workers->collect(front);
      if (!writer.write(front)) return finish();
      if (!alone && writer.cuts_failing()) {
        // Chunks handed over and not converted are left for the writer.
        workers->stop();
        alone = true;
      }
      clear_for_reuse(front);
      spare.push_back(std::move(window.front()));
      window.pop_front();
      continue;
    }
    if (!room) break;
    std::unique_ptr<Chunk> chunk;
    if (spare.empty()) {
      chunk.reset(new (std::nothrow) Chunk);
    } else {
      chunk = std::move(spare.back());
      spare.pop_back();
    }
    if (!chunk || !reader.read(*chunk)) {
      memory_short = true;
      input_over = true;
      continue;
    }
    input_over = chunk->ends_input || chunk->read_failed;
    if (!alone) workers->submit(*chunk);
    window.push_back(std::move(chunk));
  }
  if (memory_short) {
    workers->stop();
    Chunk rest;
    reader.take_rest(rest);
    writer.convert_rest(rest, input);
  }
  return finish();
}

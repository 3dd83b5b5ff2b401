// SPDX-License-Identifier: MIT
#include "transcoder.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/fast_lanes.h"
#include "failure_report.h"
#include "message_arguments.h"
#include "messages/catalog.h"
#include "normalization.h"
#include "paragraphs.h"
#include "signature.h"
#include "stream_buffers.h"

using icu::Normalizer2;
using icu::Transliterator;
using icu::UnicodeString;

bool equip_transcoder(Transcoder& transcoder, int32_t block_size) {
  // A decoding step may produce block_size units in one ucnv_toUnicode call,
  // and ICU refuses a target of more than 0x3fffffff units.
  if (block_size < 1 || block_size > 0x3fffffff) return false;
  const uint64_t size = static_cast<uint64_t>(block_size);
  if (size > SIZE_MAX / 2 || size >= SIZE_MAX / sizeof(int32_t)) return false;
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(2 * size)));
  int32_t* offsets = static_cast<int32_t*>(malloc(static_cast<size_t>(size + 1) * sizeof(int32_t)));
  if (buffer == nullptr || offsets == nullptr) {
    free(buffer);
    free(offsets);
    return false;
  }
  transcoder.in_buffer = buffer;
  transcoder.out_buffer = buffer + size;
  transcoder.offsets = offsets;
  transcoder.block_size = size;
  return true;
}

void release_transcoder(Transcoder& transcoder) {
  if (transcoder.in_buffer != nullptr) free(transcoder.in_buffer);
  if (transcoder.offsets != nullptr) free(transcoder.offsets);
  transcoder.in_buffer = nullptr;
  transcoder.out_buffer = nullptr;
  transcoder.offsets = nullptr;
  transcoder.block_size = 0;
}

namespace {

// Everything one transcode_file call works with once its set-up is done.
struct Conversion {
  Transcoder& transcoder;
  const char* program_name;
  FILE* input;
  FILE* output;
  const Transliterator* transliterator;  // null: none, and the offsets are in use
  const Normalizer2* normalizer;         // does what the transliterator does, faster; or null
  UConverter* decoder;
  UConverter* encoder;
  SignatureMode signature;
  int64_t input_position = 0;  // bytes of the input before the current block
  int64_t output_count = 0;    // bytes of this input's output written so far
  UnicodeString text{};        // the decoded text of a step; its buffer is reused
  UnicodeString pending{};     // an incomplete paragraph held back for transliteration
  UnicodeString converted{};   // the transliterated text of a step
};

void report_system_error(const char* program_name, const char* key, int error) {
  UnicodeString reason = decoded_argument(strerror(error));
  catalog_guard(program_name);
  print_message(stderr, key, reason.getTerminatedBuffer());
}

// Strings that cannot grow (the text of one paragraph beyond what memory or
// a UnicodeString holds) would otherwise lose text without a word.
bool report_out_of_memory(const char* program_name) {
  report_system_error(program_name, "cantRead", ENOMEM);
  return false;
}

Transliterator* open_transliterator(const char* program_name, const char* transliteration) {
  UnicodeString rules = decoded_argument(transliteration);
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  parse_error.line = -1;
  parse_error.offset = -1;
  Transliterator* transliterator;
  if (strpbrk(transliteration, ":<>") != nullptr) {
    transliterator = Transliterator::createFromRules(u"Charshift", rules, UTRANS_FORWARD, parse_error, status);
  } else {
    transliterator = Transliterator::createInstance(widened_argument(transliteration), UTRANS_FORWARD, status);
  }
  if (U_SUCCESS(status)) return transliterator;

  delete transliterator;
  catalog_guard(program_name);
  if (parse_error.line < 0) {
    print_message(stderr, "cantCreateTranslit", rules.getTerminatedBuffer(), error_text(status));
  } else {
    char line[16];
    char offset[16];
    snprintf(line, sizeof line, "%u", static_cast<unsigned>(parse_error.line));
    snprintf(offset, sizeof offset, "%u", static_cast<unsigned>(parse_error.offset));
    UnicodeString line_text = widened_argument(line);
    UnicodeString offset_text = widened_argument(offset);
    print_message(stderr, "cantCreateTranslitParseErr", rules.getTerminatedBuffer(), error_text(status),
                  line_text.getTerminatedBuffer(), offset_text.getTerminatedBuffer());
  }
  return nullptr;
}

UConverter* open_converter(const char* program_name, const char* name, const char* key) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (U_SUCCESS(status)) return converter;
  ucnv_close(converter);
  UnicodeString name_text = widened_argument(name);
  catalog_guard(program_name);
  print_message(stderr, key, name_text.getTerminatedBuffer(), error_text(status));
  return nullptr;
}

bool report_callback_failure(const char* program_name, UErrorCode status) {
  catalog_guard(program_name);
  print_message(stderr, "cantSetCallback", error_text(status));
  return false;
}

// Encodes the whole of `text` and writes it, one out_buffer at a time.
// `offsets` and the positions describe where the text came from, for a
// failure report.
bool encode_and_write(Conversion& c, const UnicodeString& text, bool flush, const int32_t* offsets,
                      int64_t call_position, int64_t decoded_position) {
  if (text.isBogus()) return report_out_of_memory(c.program_name);
  const Transcoder& t = c.transcoder;
  const UChar* const text_start = text.getBuffer();
  const UChar* const text_limit = text_start + text.length();
  const UChar* source = text_start;
  for (;;) {
    // ICU refuses a source of more than 0x3fffffff units in one call; a
    // longer text (one huge transliterated paragraph) goes in slices, and
    // only the last one may flush.
    const UChar* const slice_limit = text_limit - source > 0x3fffffff ? source + 0x3fffffff : text_limit;
    const bool last_slice = slice_limit == text_limit;
    char* target = t.out_buffer;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(c.encoder, &target, t.out_buffer + t.block_size, &source, slice_limit, nullptr,
                     flush && last_slice, &status);
    const bool more = status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && !last_slice);
    const bool failed = !more && U_FAILURE(status);
    const size_t produced = static_cast<size_t>(target - t.out_buffer);
    if (failed) {
      EncodingStop stop{offsets,       text.length(),    static_cast<int32_t>(source - text_start),
                        call_position, decoded_position, c.output_count + static_cast<int64_t>(produced)};
      report_encoding_failure(c.program_name, c.encoder, stop, status);
    }
    const size_t written = fwrite(t.out_buffer, 1, produced, c.output);
    c.output_count += static_cast<int64_t>(written);
    if (written < produced) {
      report_system_error(c.program_name, "cantWrite", errno);
      return false;
    }
    if (failed) return false;
    if (!more) return true;
  }
}

// Decodes one block read into in_buffer, step by step, and writes what each
// step yields. Sets `finished` when the input is done.
bool convert_block(Conversion& c, size_t bytes_read, bool end_of_input, bool& finished) {
  const Transcoder& t = c.transcoder;
  const int32_t capacity = static_cast<int32_t>(t.block_size);
  int32_t* const offsets = c.transliterator == nullptr ? t.offsets : nullptr;
  const char* source = t.in_buffer;
  const char* const source_limit = t.in_buffer + bytes_read;
  // A lane converts and writes a prefix of the block; the general steps go
  // on from where it stopped as if a step had begun there.
  if (t.fast_lanes && c.signature == 0) {
    const LaneBlock block{c.decoder,    c.encoder,    c.transliterator != nullptr,
                          c.normalizer, &c.pending,   t.in_buffer,
                          bytes_read,   end_of_input, t.out_buffer,
                          t.block_size, c.output};
    const LaneOutcome lane = run_fast_lanes(block);
    c.output_count += lane.written;
    if (lane.write_error != 0) {
      report_system_error(c.program_name, "cantWrite", lane.write_error);
      return false;
    }
    if (lane.out_of_memory) return report_out_of_memory(c.program_name);
    source += lane.consumed;
  }
  for (;;) {
    const char* const call_start = source;
    UChar* const buffer = c.text.getBuffer(capacity);
    if (buffer == nullptr) return report_out_of_memory(c.program_name);
    UChar* target = buffer;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(c.decoder, &target, buffer + capacity, &source, source_limit, offsets, end_of_input, &status);
    const int32_t count = static_cast<int32_t>(target - buffer);
    const bool decoded_all = U_SUCCESS(status);
    bool failed = false;
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      c.text.releaseBuffer(count);
    } else if (U_FAILURE(status)) {
      // With a transliterator only the paragraphs completed by earlier steps
      // reach the output.
      c.text.releaseBuffer(c.transliterator == nullptr ? count : 0);
      report_decoding_failure(c.program_name, c.decoder, c.input_position + (source - t.in_buffer), status);
      failed = true;
    } else {
      c.text.releaseBuffer(count);
    }

    const bool final_step = end_of_input && decoded_all;
    if (count == 0 && failed) return false;
    if (count > 0 || final_step) {
      if (count > 0 && c.signature < 0) remove_signature(c.text, offsets, c.signature);
      UnicodeString* to_encode = &c.text;
      if (c.transliterator != nullptr) {
        const bool done = c.normalizer != nullptr
                              ? normalize_paragraphs(*c.normalizer, c.pending, c.text, final_step, c.converted)
                              : transliterate_paragraphs(*c.transliterator, c.pending, c.text, final_step, c.converted);
        if (!done) {
          return report_out_of_memory(c.program_name);
        }
        to_encode = &c.converted;
      }
      // The signature goes before the first unit of the converted text: with
      // a transliterator that is the first step that yields any text, which
      // may come after steps whose text was all held back.
      const bool signature_due = !to_encode->isEmpty();
      if (c.signature > 0 && signature_due) add_signature(c.encoder, *to_encode, offsets);
      const int64_t call_position = c.input_position + (call_start - t.in_buffer);
      const int64_t decoded_position = c.input_position + (source - t.in_buffer);
      if (!encode_and_write(c, *to_encode, final_step, offsets, call_position, decoded_position)) return false;
      if (signature_due) c.signature = 0;
      if (failed) return false;
    }
    if (decoded_all) {
      finished = end_of_input;
      return true;
    }
  }
}

bool convert_input(Conversion& c) {
  const Transcoder& t = c.transcoder;
  size_t bytes_read = 0;
  for (;;) {
    c.input_position += static_cast<int64_t>(bytes_read);
    bytes_read = fread(t.in_buffer, 1, t.block_size, c.input);
    if (ferror(c.input)) {
      report_system_error(c.program_name, "cantRead", errno);
      return false;
    }
    bool finished = false;
    if (!convert_block(c, bytes_read, bytes_read < t.block_size, finished)) return false;
    if (finished) return true;
  }
}

}  // namespace

bool transcode_file(Transcoder& transcoder, const char* program_name, const char* from_code,
                    UConverterToUCallback from_callback, const void* from_context, const char* to_code,
                    UConverterFromUCallback to_callback, const void* to_context, bool use_fallback,
                    const char* transliteration, const char* input, FILE* output, bool verbose) {
  FILE* stream = stdin;
  const bool from_file = input != nullptr && strcmp(input, "-") != 0;
  if (from_file) {
    stream = fopen(input, "rb");
    if (stream == nullptr) {
      UnicodeString name = widened_argument(input);
      UnicodeString reason = widened_argument(strerror(errno));
      catalog_guard(program_name);
      print_message(stderr, "cantOpenInputF", name.getTerminatedBuffer(), reason.getTerminatedBuffer());
      return false;
    }
    enlarge_input_file_buffer(stream);
  }
  if (verbose) fprintf(stderr, "%s:\n", from_file ? input : "-");

  Transliterator* transliterator = nullptr;
  UConverter* decoder = nullptr;
  UConverter* encoder = nullptr;
  bool ok = true;
  if (transliteration != nullptr && transliteration[0] != '\0') {
    transliterator = open_transliterator(program_name, transliteration);
    ok = transliterator != nullptr;
  }
  if (ok) {
    decoder = open_converter(program_name, from_code, "cantOpenFromCodeset");
    ok = decoder != nullptr;
  }
  if (ok) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(decoder, from_callback, from_context, nullptr, nullptr, &status);
    if (U_FAILURE(status)) ok = report_callback_failure(program_name, status);
  }
  if (ok) {
    encoder = open_converter(program_name, to_code, "cantOpenToCodeset");
    ok = encoder != nullptr;
  }
  if (ok) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(encoder, to_callback, to_context, nullptr, nullptr, &status);
    if (U_FAILURE(status)) ok = report_callback_failure(program_name, status);
  }
  if (ok) {
    ucnv_setFallback(encoder, use_fallback);
    const Normalizer2* normalizer = transliterator != nullptr ? equivalent_normalizer(*transliterator) : nullptr;
    Conversion conversion{transcoder, program_name,        stream, output, transliterator, normalizer, decoder,
                          encoder,    transcoder.signature};
    ok = convert_input(conversion);
  }

  ucnv_close(encoder);
  ucnv_close(decoder);
  delete transliterator;
  if (from_file) fclose(stream);
  return ok;
}

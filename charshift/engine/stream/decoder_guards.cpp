// SPDX-License-Identifier: MIT
#include "stream/decoder_guards.h"

#include <cstring>

namespace {

constexpr char cns_name[] = "ISO_2022,locale=zh,version=2";
constexpr uint8_t shift_in = 0x0f;
constexpr uint8_t shift_out = 0x0e;
constexpr uint8_t escape_byte = 0x1b;
constexpr char unloaded_designation[] = "\x1b$)E";

enum class Effect { g1_with_table, g1_without_table, g2, g3, single_shift_2, single_shift_3, unsupported };

struct EscapeSequence {
  const char* bytes;
  Effect effect;
};

// Every escape sequence the ISO-2022 decoders of ICU know (those of the
// Japanese and Korean forms too); the Chinese forms refuse the ones they do
// not use as unsupported, having read them whole. Any other byte after a
// prefix of these makes the ESC alone illegal, and the bytes after it are
// read again.
const EscapeSequence escape_sequences[] = {
    {"\x1bN", Effect::single_shift_2},
    {"\x1bO", Effect::single_shift_3},
    {"\x1b$)A", Effect::g1_with_table},
    {"\x1b$)E", Effect::g1_without_table},
    {"\x1b$)G", Effect::g1_with_table},
    {"\x1b$*H", Effect::g2},
    {"\x1b$+I", Effect::g3},
    {"\x1b$+J", Effect::g3},
    {"\x1b$+K", Effect::g3},
    {"\x1b$+L", Effect::g3},
    {"\x1b$+M", Effect::g3},
    {"\x1b$)C", Effect::unsupported},
    {"\x1b$@", Effect::unsupported},
    {"\x1b$A", Effect::unsupported},
    {"\x1b$B", Effect::unsupported},
    {"\x1b$(@", Effect::unsupported},
    {"\x1b$(A", Effect::unsupported},
    {"\x1b$(B", Effect::unsupported},
    {"\x1b$(C", Effect::unsupported},
    {"\x1b$(D", Effect::unsupported},
    {"\x1b$(E", Effect::unsupported},
    {"\x1b$(G", Effect::unsupported},
    {"\x1b$(H", Effect::unsupported},
    {"\x1b$(I", Effect::unsupported},
    {"\x1b$(J", Effect::unsupported},
    {"\x1b$(K", Effect::unsupported},
    {"\x1b$(L", Effect::unsupported},
    {"\x1b$(M", Effect::unsupported},
    {"\x1b%B", Effect::unsupported},
    {"\x1b%/@", Effect::unsupported},
    {"\x1b%/A", Effect::unsupported},
    {"\x1b%/C", Effect::unsupported},
    {"\x1b%/D", Effect::unsupported},
    {"\x1b%/E", Effect::unsupported},
    {"\x1b%/F", Effect::unsupported},
    {"\x1b&@", Effect::unsupported},
    {"\x1b(@", Effect::unsupported},
    {"\x1b(A", Effect::unsupported},
    {"\x1b(B", Effect::unsupported},
    {"\x1b(C", Effect::unsupported},
    {"\x1b(D", Effect::unsupported},
    {"\x1b(E", Effect::unsupported},
    {"\x1b(F", Effect::unsupported},
    {"\x1b(G", Effect::unsupported},
    {"\x1b(H", Effect::unsupported},
    {"\x1b(I", Effect::unsupported},
    {"\x1b(J", Effect::unsupported},
    {"\x1b(K", Effect::unsupported},
    {"\x1b(R", Effect::unsupported},
    {"\x1b.A", Effect::unsupported},
    {"\x1b.F", Effect::unsupported},
};

enum class Event { none, error, unloaded_table };

// What a byte's reading brought about first; with an error action that ends
// the conversion, nothing after an error counts.
struct Reader {
  DesignationGuard& s;

  Event error() { return s.errors_stop ? Event::error : Event::none; }

  Event read(uint8_t byte, int64_t position) {
    if (s.escape_length > 0) return read_escape(byte);
    if (s.lead_held) {
      s.lead_held = false;
      const bool lead_ok = s.lead >= 0x21 && s.lead <= 0x7e;
      const bool trail_ok = byte >= 0x21 && byte <= 0x7e;
      const bool control = byte == shift_out || byte == shift_in || byte == escape_byte;
      const uint8_t set = s.shift;
      if (s.shift >= 2) s.shift = s.shift_before;
      if (lead_ok && trail_ok) return set == 1 && s.g1 == 2 ? Event::unloaded_table : Event::none;
      // An illegal pair, or an illegal lead byte alone and this byte read
      // afresh.
      if (error() != Event::none) return Event::error;
      if (!(trail_ok || control)) return Event::none;
    }
    return read_fresh(byte, position);
  }

  Event read_fresh(uint8_t byte, int64_t position) {
    switch (byte) {
      case shift_in: {
        s.shift = 0;
        const bool empty = s.empty_segment;
        s.empty_segment = false;
        return empty ? error() : Event::none;
      }
      case shift_out:
        if (s.g1 != 0) {
          s.shift = 1;
          s.empty_segment = true;
          return Event::none;
        }
        s.empty_segment = false;
        return error();
      case escape_byte:
        s.escape[0] = static_cast<char>(byte);
        s.escape_length = 1;
        s.escape_position = position;
        return Event::none;
      case '\r':
      case '\n':
        s.shift = 0;
        s.shift_before = 0;
        s.g1 = 0;
        s.g2 = false;
        s.g3 = false;
        break;
      default:
        break;
    }
    s.empty_segment = false;
    if (s.shift != 0) {
      s.lead_held = true;
      s.lead = byte;
      return Event::none;
    }
    return byte <= 0x7f ? Event::none : error();
  }

  Event read_escape(uint8_t byte) {
    s.escape[s.escape_length++] = static_cast<char>(byte);
    const size_t length = s.escape_length;
    const EscapeSequence* whole = nullptr;
    bool prefix = false;
    for (const EscapeSequence& sequence : escape_sequences) {
      if (std::strncmp(sequence.bytes, s.escape, length) != 0) continue;
      if (sequence.bytes[length] == '\0') {
        whole = &sequence;
      } else {
        prefix = true;
      }
    }
    if (whole == nullptr && prefix) return Event::none;
    s.escape_length = 0;
    if (whole == nullptr) return illegal_escape(length);
    bool failed = false;
    switch (whole->effect) {
      case Effect::g1_with_table:
        s.g1 = 1;
        break;
      case Effect::g1_without_table:
        s.g1 = 2;
        s.designation_position = s.escape_position;
        break;
      case Effect::g2:
        s.g2 = true;
        break;
      case Effect::g3:
        s.g3 = true;
        break;
      case Effect::single_shift_2:
      case Effect::single_shift_3: {
        const bool designated = whole->effect == Effect::single_shift_2 ? s.g2 : s.g3;
        if (!designated) return illegal_escape(length);
        if (s.shift < 2) s.shift_before = s.shift;
        s.shift = whole->effect == Effect::single_shift_2 ? 2 : 3;
        break;
      }
      case Effect::unsupported:
        failed = true;
        break;
    }
    // After SO, a character must come before any escape sequence.
    failed = failed || s.empty_segment;
    s.empty_segment = false;
    return failed ? error() : Event::none;
  }

  // The ESC alone is illegal; the bytes read after it are read again.
  Event illegal_escape(size_t length) {
    s.empty_segment = false;
    if (error() != Event::none) return Event::error;
    char again[4];
    std::memcpy(again, s.escape + 1, length - 1);
    const int64_t first = s.escape_position + 1;
    for (size_t k = 0; k + 1 < length; ++k) {
      const Event event = read(static_cast<uint8_t>(again[k]), first + static_cast<int64_t>(k));
      if (event != Event::none) return event;
    }
    return Event::none;
  }
};

// A few characters that the encoder `encoder` encodes as they are, as its
// bytes in `bytes`: ASCII for most encodings, other scripts' characters for
// those (the double-byte-only code pages) that have no ASCII. 0 when it
// encodes none of them.
int32_t sample_text(UConverter* encoder, char (&bytes)[64]) {
  static const UChar candidates[] = {u'A', u'b', u'1', u'\n', 0x3000, 0x4E00, 0xAC00, 0x05D0, 0x0410, 0xFF21};
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(encoder, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return 0;
  int32_t length = 0;
  for (const UChar candidate : candidates) {
    char encoded[16];
    status = U_ZERO_ERROR;
    const int32_t size = ucnv_fromUChars(encoder, encoded, sizeof encoded, &candidate, 1, &status);
    if (U_FAILURE(status) || size <= 0 || length + size > static_cast<int32_t>(sizeof bytes)) continue;
    std::memcpy(bytes + length, encoded, static_cast<size_t>(size));
    length += size;
  }
  return length;
}

// Whether a converter of `decoder`'s encoding, given a few characters of
// it, leaves an offset unwritten. ICU documents that its decoders write
// them, so a decoder that cannot be asked is taken at its word. It is
// opened afresh: ICU 72's x11-compound-text cannot be cloned (the clone
// shares what the original frees).
bool leaves_offsets_unwritten(const UConverter* decoder) {
  UErrorCode status = U_ZERO_ERROR;
  const char* const name = ucnv_getName(decoder, &status);
  icu::LocalUConverterPointer copy(ucnv_open(name, &status));
  icu::LocalUConverterPointer encoder(ucnv_open(name, &status));
  ucnv_setToUCallBack(copy.getAlias(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return false;
  char bytes[64];
  const int32_t length = sample_text(encoder.getAlias(), bytes);
  if (length <= 0) return false;
  constexpr int32_t unwritten = -1000;
  UChar units[64];
  int32_t offsets[64];
  for (int32_t& offset : offsets) offset = unwritten;
  UChar* target = units;
  const char* source = bytes;
  ucnv_toUnicode(copy.getAlias(), &target, units + 64, &source, bytes + length, offsets, true, &status);
  if (U_FAILURE(status)) return false;
  for (int32_t k = 0; k < target - units; ++k) {
    if (offsets[k] == unwritten) return true;
  }
  return false;
}

}  // namespace

void arm_decoder_guards(DecoderGuards& guards, const UConverter* decoder) {
  guards.decoder = decoder;
  guards.offsets_unwritten = leaves_offsets_unwritten(decoder);
  arm_designation_guard(guards.designation, decoder);
}

void arm_designation_guard(DesignationGuard& guard, const UConverter* decoder) {
  guard = DesignationGuard{};
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(decoder, &status);
  guard.active = U_SUCCESS(status) && name != nullptr && std::strcmp(name, cns_name) == 0;
  UConverterToUCallback action = nullptr;
  const void* context = nullptr;
  ucnv_getToUCallBack(decoder, &action, &context);
  guard.errors_stop = action == UCNV_TO_U_CALLBACK_STOP;
}

void reset_designation_guard(DesignationGuard& guard) {
  DesignationGuard fresh;
  fresh.active = guard.active;
  fresh.errors_stop = guard.errors_stop;
  guard = fresh;
}

size_t unguarded_length(const DesignationGuard& guard, const char* bytes, size_t length) {
  if (!guard.active) return length;
  DesignationGuard trial = guard;
  Reader reader{trial};
  for (size_t k = 0; k < length; ++k) {
    switch (reader.read(static_cast<uint8_t>(bytes[k]), 0)) {
      case Event::none:
        break;
      case Event::error:
        // The decoder stops here; it is asked again after it.
        return k + 1;
      case Event::unloaded_table:
        return k;
    }
  }
  return length;
}

void follow_decoder(DesignationGuard& guard, const char* bytes, size_t length, int64_t position) {
  if (!guard.active) return;
  Reader reader{guard};
  for (size_t k = 0; k < length; ++k) reader.read(static_cast<uint8_t>(bytes[k]), position + static_cast<int64_t>(k));
}

Failure unloaded_table_failure(const DesignationGuard& guard) {
  Failure failure{FailureKind::decoding};
  failure.position = guard.designation_position;
  failure.bytes.assign(unloaded_designation, sizeof unloaded_designation - 1);
  failure.status = U_UNSUPPORTED_ESCAPE_SEQUENCE;
  return failure;
}

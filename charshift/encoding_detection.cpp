// SPDX-License-Identifier: MIT
#include "encoding_detection.h"

#include <uchardet.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

// ICU's detector is taken at its word from this confidence on (its sure
// range); below it, its answer must agree with uchardet's.
constexpr int sure_confidence = 85;

// uchardet (0.0.7) names an encoding without a confidence, and only when its
// own measure is high enough. Where ICU's detector agrees with it on the
// text, the answer counts as ICU rates that text, and at least this much on
// a head of a kibibyte or more.
constexpr int uchardet_confidence = 50;
constexpr size_t short_head = 1024;

// ICU's detector agrees with uchardet when it rates the text of uchardet's
// answer at least this much, unless its own best answer is another text
// that it rates from the threshold on.
constexpr int least_agreement = 10;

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

// Text decoded from bytes: its characters, each with the offset of the byte
// it starts at.
struct Decoding {
  std::vector<UChar32> characters;
  std::vector<int32_t> starts;
};

bool is_c1_or_nul(UChar32 c) { return c == 0 || (c >= 0x80 && c <= 0x9f); }

// Decodes `bytes` from `encoding` into `decoding` when it decodes cleanly:
// no invalid, unmapped or (when `ends_whole`) truncated sequence, no NUL and
// no C1 control. False otherwise, also when ICU cannot open the encoding.
bool decode_cleanly(const char* bytes, size_t size, bool ends_whole, const char* encoding, Decoding& decoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(encoding, &status));
  if (U_FAILURE(status)) return false;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return false;
  std::u16string units(size + 1, u'\0');
  std::vector<int32_t> offsets(size + 1, 0);
  const char* source = bytes;
  UChar* target = units.data();
  ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, bytes + size, offsets.data(),
                 ends_whole, &status);
  if (U_FAILURE(status)) return false;
  const int32_t length = static_cast<int32_t>(target - units.data());
  decoding.characters.clear();
  decoding.starts.clear();
  for (int32_t i = 0; i < length;) {
    const int32_t start = offsets[static_cast<size_t>(i)];
    UChar32 c = 0;
    U16_NEXT(units.data(), i, length, c);
    if (is_c1_or_nul(c)) return false;
    decoding.characters.push_back(c);
    decoding.starts.push_back(start);
  }
  return true;
}

bool decodes_cleanly(const char* bytes, size_t size, bool ends_whole, const char* encoding) {
  Decoding decoding;
  return decode_cleanly(bytes, size, ends_whole, encoding, decoding);
}

// The encoding whose signature begins `bytes`, or null.
const char* signature_encoding(const char* bytes, size_t size) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t signature_length = 0;
  const char* name =
      ucnv_detectUnicodeSignature(bytes, static_cast<int32_t>(std::min<size_t>(size, 4)), &signature_length, &status);
  if (U_FAILURE(status) || name == nullptr) return nullptr;
  for (const char* known : {"UTF-8", "UTF-16BE", "UTF-16LE", "UTF-32BE", "UTF-32LE"}) {
    if (std::strcmp(name, known) == 0) return known;
  }
  return nullptr;
}

// ICU's candidates, best first.
std::vector<EncodingCandidate> icu_candidates(const char* bytes, size_t size) {
  std::vector<EncodingCandidate> candidates;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
  if (U_FAILURE(status)) return candidates;
  ucsdet_setText(detector.get(), bytes, static_cast<int32_t>(size), &status);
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
std::string uchardet_answer(const char* bytes, size_t size) {
  std::unique_ptr<uchardet, UchardetCloser> detector(uchardet_new());
  if (!detector || uchardet_handle_data(detector.get(), bytes, size) != 0) return {};
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  return name == nullptr || *name == '\0' ? std::string() : icu_spelling(name);
}

// The name of the converter ICU opens for `name`, which tells two names of
// one encoding apart from two encodings; empty when it cannot open one.
std::string converter_name(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return {};
  const char* canonical = ucnv_getName(converter.get(), &status);
  return U_SUCCESS(status) && canonical != nullptr ? canonical : std::string();
}

bool same_encoding(const std::string& a, const std::string& b) {
  const std::string first = converter_name(a);
  return !first.empty() && first == converter_name(b);
}

// Encodings that give most bytes the same meaning, so that a detector may
// name one for text in another: the ISO-8859 parts and their Windows
// siblings, the KOI8 pages, and the Chinese, Japanese and Korean multi-byte
// encodings with their supersets. Each set is in the order of preference for
// text they decode alike: the encoding that decodes more bytes first.
const std::vector<std::vector<const char*>>& sibling_sets() {
  static const std::vector<std::vector<const char*>> sets = {
      {"windows-1252", "ISO-8859-1", "ISO-8859-15"},
      {"windows-1250", "ISO-8859-2"},
      {"windows-1253", "ISO-8859-7"},
      {"windows-1254", "ISO-8859-9"},
      {"windows-1255", "ISO-8859-8"},
      {"windows-1257", "ISO-8859-13", "ISO-8859-4"},
      {"KOI8-U", "KOI8-R"},
      {"GB18030", "GBK", "GB2312"},
      {"Big5-HKSCS", "Big5"},
      {"windows-949", "EUC-KR"},
  };
  return sets;
}

// The single-byte Latin pages, whose letters beyond ASCII differ: where the
// two detectors name two of them, the characters on which they differ may
// still tell the text.
const std::vector<const char*>& latin_pages() {
  static const std::vector<const char*> pages = {
      "windows-1252", "ISO-8859-1",   "ISO-8859-15", "windows-1250",         "ISO-8859-2",   "windows-1254",
      "ISO-8859-9",   "windows-1257", "ISO-8859-13", "ISO-8859-4",           "windows-1258", "ISO-8859-3",
      "IBM850",       "IBM852",       "macintosh",   "x-mac-centraleurroman"};
  return pages;
}

bool listed(const std::vector<const char*>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const char* listed) { return same_encoding(listed, name); });
}

// The encodings related to `name` (itself excluded), in order of preference.
std::vector<const char*> siblings(const std::string& name) {
  std::vector<const char*> found;
  for (const std::vector<const char*>& set : sibling_sets()) {
    if (!listed(set, name)) continue;
    for (const char* sibling : set) {
      if (!same_encoding(sibling, name)) found.push_back(sibling);
    }
  }
  return found;
}

bool related(const std::string& a, const std::string& b) {
  const std::vector<const char*> of_a = siblings(a);
  return listed(of_a, b) || (listed(latin_pages(), a) && listed(latin_pages(), b));
}

bool is_mark(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK;
}

// A letter, or a combining mark, which belongs to the letter before it.
bool is_letter(UChar32 c) { return u_isalpha(c) != 0 || is_mark(c); }

bool scripts_differ(UChar32 a, UChar32 b) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode first = uscript_getScript(a, &status);
  const UScriptCode second = uscript_getScript(b, &status);
  if (U_FAILURE(status)) return false;
  auto shared = [](UScriptCode code) { return code == USCRIPT_COMMON || code == USCRIPT_INHERITED; };
  return !shared(first) && !shared(second) && first != second;
}

// How well the character at `i` of `text` fits where it stands, from its
// Unicode properties and those of its neighbours: a letter within a word
// fits, more so than one alone, and so does a combining mark on a letter; a sign inside a word, a capital after a
// small letter, a letter of another script than its neighbours, a box
// drawing among text or the generic currency sign (a stand-in for a
// currency's own sign) fit badly.
int fit(const std::vector<UChar32>& text, size_t i) {
  const UChar32 c = text[i];
  const UChar32 before = i > 0 ? text[i - 1] : U' ';
  const UChar32 after = i + 1 < text.size() ? text[i + 1] : U' ';
  if (is_mark(c)) return u_isalpha(before) != 0 ? 2 : -2;
  if (is_letter(c)) {
    int score = is_letter(before) || is_letter(after) ? 2 : 1;
    if (u_isUUppercase(c) && u_isULowercase(before)) score -= 2;
    for (const UChar32 neighbour : {before, after}) {
      if (is_letter(neighbour) && scripts_differ(c, neighbour)) score -= 2;
    }
    return score;
  }
  if (is_letter(before) && is_letter(after)) return -2;
  const int32_t block = u_getIntPropertyValue(c, UCHAR_BLOCK);
  if (block == UBLOCK_BOX_DRAWING || block == UBLOCK_BLOCK_ELEMENTS) return -1;
  if (c == 0xa4) return -1;
  return 0;
}

enum class Verdict { same, first, second, undecided };

// Which of two decodings of the same bytes is text, judged on the characters
// in which they differ: the one whose characters fit better, both in total
// and at more of those places. Undecided when they fit alike, or when the
// two do not cut the bytes into characters at the same places.
Verdict compare(const Decoding& a, const Decoding& b) {
  if (a.characters == b.characters && a.starts == b.starts) return Verdict::same;
  if (a.starts != b.starts) return Verdict::undecided;
  int total = 0;
  int first_better = 0;
  int second_better = 0;
  for (size_t i = 0; i < a.characters.size(); ++i) {
    if (a.characters[i] == b.characters[i]) continue;
    const int difference = fit(a.characters, i) - fit(b.characters, i);
    total += difference;
    if (difference > 0) ++first_better;
    if (difference < 0) ++second_better;
  }
  if (total > 0 && first_better > second_better) return Verdict::first;
  if (total < 0 && second_better > first_better) return Verdict::second;
  return Verdict::undecided;
}

// A single-byte encoding's characters for the bytes 0x80 to 0xFF (-1 where
// a byte is not text), or empty for a multi-byte encoding.
std::vector<UChar32> high_half(const char* name) {
  std::vector<UChar32> table;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name, &status));
  if (U_FAILURE(status) || ucnv_getMaxCharSize(converter.get()) != 1) return table;
  for (int byte = 0x80; byte <= 0xff; ++byte) {
    const char single = static_cast<char>(byte);
    Decoding decoding;
    table.push_back(decode_cleanly(&single, 1, true, name, decoding) ? decoding.characters.front() : -1);
  }
  return table;
}

// Whether `other` decodes some byte to other text than `name` does, so that
// bytes they decode alike cannot tell them apart.
bool tables_differ(const char* name, const char* other) {
  const std::vector<UChar32> first = high_half(name);
  const std::vector<UChar32> second = high_half(other);
  if (first.empty() || second.empty()) return true;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] >= 0 && second[i] >= 0 && first[i] != second[i]) return true;
  }
  return false;
}

// Whether `wider` decodes to the same text every byte that `name` decodes
// to text (and so may stand for it where the two decode the bytes alike).
bool decodes_more(const char* wider, const char* name) {
  const std::vector<UChar32> first = high_half(wider);
  const std::vector<UChar32> second = high_half(name);
  if (first.empty() || second.empty()) return false;
  for (size_t i = 0; i < first.size(); ++i) {
    if (second[i] >= 0 && first[i] != second[i]) return false;
  }
  return true;
}

struct Proposal {
  EncodingCandidate candidate;
  Decoding decoding;
};

// A named candidate that does not decode the bytes cleanly stands for its
// first related encoding that does (a superset, such as Big5-HKSCS for
// Big5), with its confidence. False when none does.
bool clean_proposal(const char* bytes, size_t size, bool ends_whole, const EncodingCandidate& named,
                    Proposal& proposal) {
  if (decode_cleanly(bytes, size, ends_whole, named.name.c_str(), proposal.decoding)) {
    proposal.candidate = named;
    return true;
  }
  for (const char* sibling : siblings(named.name)) {
    if (decode_cleanly(bytes, size, ends_whole, sibling, proposal.decoding)) {
      proposal.candidate = {sibling, named.confidence};
      return true;
    }
  }
  return false;
}

// 7-bit text in an escape-based encoding: ISO-2022-JP, -KR or -CN when its
// escape sequences decode it cleanly to text beyond ASCII, leaving no escape
// or shift character; HZ (whose "~{" plain ASCII may hold) only when
// uchardet names it too.
bool escape_encoding(const char* bytes, size_t size, bool ends_whole, EncodingCandidate& answer) {
  const bool seven_bit = std::none_of(bytes, bytes + size, [](char c) { return (c & 0x80) != 0; });
  if (!seven_bit) return false;
  const bool escapes = std::memchr(bytes, 0x1b, size) != nullptr;
  const bool hz = std::search(bytes, bytes + size, "~{", "~{" + 2) != bytes + size;
  auto decodes_beyond_ascii = [&](const char* name) {
    Decoding decoding;
    if (!decode_cleanly(bytes, size, ends_whole, name, decoding)) return false;
    bool beyond = false;
    for (const UChar32 c : decoding.characters) {
      if (c == 0x1b || c == 0x0e || c == 0x0f) return false;
      if (c >= 0x80) beyond = true;
    }
    return beyond;
  };
  if (escapes) {
    for (const char* name : {"ISO-2022-JP", "ISO-2022-KR", "ISO-2022-CN"}) {
      if (decodes_beyond_ascii(name)) {
        answer = {name, 100};
        return true;
      }
    }
  }
  if (hz && same_encoding(uchardet_answer(bytes, size), "HZ") && decodes_beyond_ascii("HZ")) {
    answer = {"HZ-GB-2312", uchardet_confidence};
    return true;
  }
  return false;
}

bool valid_utf8_text(const char* bytes, size_t size, bool ends_whole) {
  return std::memchr(bytes, '\0', size) == nullptr && decodes_cleanly(bytes, size, ends_whole, "UTF-8");
}

void add_candidate(std::vector<EncodingCandidate>& list, const EncodingCandidate& candidate) {
  for (EncodingCandidate& listed : list) {
    if (same_encoding(listed.name, candidate.name)) {
      listed.confidence = std::max(listed.confidence, candidate.confidence);
      return;
    }
  }
  list.push_back(candidate);
}

// The candidates of a refused input, best first, none at or above the
// threshold: a candidate that the other detector or a related encoding
// contradicts is no surer than that.
std::vector<EncodingCandidate> refused_candidates(std::vector<EncodingCandidate> list) {
  for (EncodingCandidate& candidate : list) {
    candidate.confidence = std::min(candidate.confidence, least_detection_confidence - 1);
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const EncodingCandidate& a, const EncodingCandidate& b) { return a.confidence > b.confidence; });
  if (list.size() > most_candidates) list.resize(most_candidates);
  return list;
}

// Checks `chosen` against its related encodings that decode the bytes
// cleanly: one that decodes them to other text must lose on the characters
// that differ, else it wins or, undecided, the input is refused (false).
// Where a related encoding decodes them alike, a wider one (windows-1252
// for ISO-8859-1) stands for the answer, and the bytes are inconclusive if
// the two would decode other bytes differently.
bool settle_among_siblings(const char* bytes, size_t size, bool ends_whole, Proposal& chosen, bool& inconclusive) {
  std::vector<Proposal> others;
  for (const char* sibling : siblings(chosen.candidate.name)) {
    Proposal other;
    if (decode_cleanly(bytes, size, ends_whole, sibling, other.decoding)) {
      other.candidate = {sibling, chosen.candidate.confidence};
      others.push_back(std::move(other));
    }
  }
  for (const Proposal& other : others) {
    if (compare(chosen.decoding, other.decoding) == Verdict::second) chosen = other;
  }
  inconclusive = false;
  for (const Proposal& other : others) {
    if (same_encoding(other.candidate.name, chosen.candidate.name)) continue;
    const Verdict verdict = compare(chosen.decoding, other.decoding);
    if (verdict == Verdict::second || verdict == Verdict::undecided) return false;
    if (verdict == Verdict::same) {
      if (decodes_more(other.candidate.name.c_str(), chosen.candidate.name.c_str()) &&
          !decodes_more(chosen.candidate.name.c_str(), other.candidate.name.c_str())) {
        chosen.candidate.name = other.candidate.name;
      }
    }
  }
  for (const Proposal& other : others) {
    if (same_encoding(other.candidate.name, chosen.candidate.name)) continue;
    if (compare(chosen.decoding, other.decoding) == Verdict::same &&
        tables_differ(chosen.candidate.name.c_str(), other.candidate.name.c_str())) {
      inconclusive = true;
    }
  }
  return true;
}

}  // namespace

Detection detect_encoding(const char* bytes, size_t size, bool ends_whole) {
  Detection detection;
  if (const char* signature = signature_encoding(bytes, size)) {
    detection.answer = {signature, 100};
    detection.signature = true;
    detection.candidates.push_back(detection.answer);
    return detection;
  }
  EncodingCandidate escaped;
  if (escape_encoding(bytes, size, ends_whole, escaped)) {
    detection.answer = escaped;
    detection.candidates.push_back(escaped);
    return detection;
  }
  if (valid_utf8_text(bytes, size, ends_whole)) {
    detection.answer = {"UTF-8", 100};
    detection.candidates.push_back(detection.answer);
    detection.inconclusive = std::none_of(bytes, bytes + size, [](char c) { return (c & 0x80) != 0; });
    return detection;
  }

  // ICU's candidates that decode the bytes cleanly (or stand for one that
  // does not), best first, and uchardet's answer when it does.
  const std::vector<EncodingCandidate> named = icu_candidates(bytes, size);
  std::vector<Proposal> clean;
  std::vector<EncodingCandidate> considered;
  for (const EncodingCandidate& candidate : named) {
    Proposal proposal;
    if (clean_proposal(bytes, size, ends_whole, candidate, proposal)) {
      add_candidate(considered, proposal.candidate);
      clean.push_back(std::move(proposal));
    }
  }
  Proposal other;
  const std::string other_name = uchardet_answer(bytes, size);
  const bool other_clean =
      !other_name.empty() && clean_proposal(bytes, size, ends_whole, {other_name, uchardet_confidence}, other);

  auto refuse = [&]() {
    std::vector<EncodingCandidate> list = considered;
    if (other_clean) add_candidate(list, other.candidate);
    if (list.empty()) list = named;
    detection.answer = {};
    detection.candidates = refused_candidates(list);
    return detection;
  };

  Proposal chosen;
  if (!clean.empty() && clean.front().candidate.confidence >= sure_confidence) {
    chosen = clean.front();
  } else if (other_clean) {
    // Below ICU's sure range the two detectors must agree on the text, or
    // name related encodings that the differing characters tell apart.
    const Proposal* best = clean.empty() ? nullptr : &clean.front();
    int agreeing = -1;
    for (const Proposal& proposal : clean) {
      if (proposal.decoding.characters == other.decoding.characters && proposal.candidate.confidence >= least_agreement)
        agreeing = std::max(agreeing, proposal.candidate.confidence);
    }
    const bool icu_unsure = best == nullptr || best->candidate.confidence < least_detection_confidence;
    const int floor = size >= short_head ? uchardet_confidence : 0;
    if (agreeing >= least_detection_confidence || (agreeing >= 0 && icu_unsure)) {
      chosen = other;
      chosen.candidate.confidence = std::max(agreeing, floor);
    } else if (best != nullptr && related(best->candidate.name, other.candidate.name)) {
      const Verdict verdict = compare(best->decoding, other.decoding);
      if (verdict == Verdict::undecided) return refuse();
      chosen = verdict == Verdict::second ? other : *best;
      chosen.candidate.confidence = std::max(best->candidate.confidence, floor);
    } else {
      return refuse();
    }
  } else {
    return refuse();
  }

  bool inconclusive = false;
  if (!settle_among_siblings(bytes, size, ends_whole, chosen, inconclusive)) return refuse();
  detection.answer = chosen.candidate;
  detection.inconclusive = inconclusive;
  detection.candidates.push_back(chosen.candidate);
  for (const EncodingCandidate& candidate : considered) {
    if (detection.candidates.size() < most_candidates && !same_encoding(candidate.name, chosen.candidate.name))
      detection.candidates.push_back(candidate);
  }
  if (!detection.confident()) detection.candidates = refused_candidates(detection.candidates);
  return detection;
}

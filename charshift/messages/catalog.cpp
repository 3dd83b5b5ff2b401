// SPDX-License-Identifier: MIT
#include "catalog.h"

#include <unicode/putil.h>
#include <unicode/ucnv.h>
#include <unicode/udata.h>
#include <unicode/uloc.h>
#include <unicode/umsg.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "package.h"

namespace {

// Set by the first open_catalog call, before anything can fail; never cleared.
bool catalog_attempted = false;
// The opened bundle for the default locale, or null. Never closed.
UResourceBundle* catalog_bundle = nullptr;

const char package_name[] = "charshiftmsg";

// A formatted message longer than this is not formatted at all.
constexpr int32_t formatted_capacity = 4096;
constexpr int32_t chunk_size = 128;
// print_message passes exactly this many pointers to the formatter by hand, so a larger limit
// needs a longer call there too.
constexpr size_t max_arguments = 4;

// One slot per code from U_ERROR_WARNING_START up to U_ERROR_WARNING_LIMIT,
// and from U_ZERO_ERROR up to the library's last error limit.
constexpr int warning_slot_count = U_ERROR_WARNING_LIMIT - U_ERROR_WARNING_START;
constexpr int error_slot_count = U_PLUGIN_ERROR_LIMIT;

// Set before the tables are allocated and never cleared, so a failed calloc is not tried again and
// its codes stay with the list of slotless texts.
bool status_tables_created = false;
const UChar** warning_texts = nullptr;
const UChar** error_texts = nullptr;

// Texts of codes that have no slot, or of every code when a table could not
// be allocated; kept so each such code also keeps one pointer.
struct SlotlessText {
  UErrorCode code;
  const UChar* text;
  SlotlessText* next;
};
SlotlessText* slotless_texts = nullptr;

// Returned, not stored, when not even the copy of a name can be allocated.
const UChar memory_failure_text[] = u"U_MEMORY_ALLOCATION_ERROR";

// Maps a code to its cell, or to null when it lies outside both ranges or its table is missing.
// Warnings are negative, so the start is subtracted: U_ERROR_WARNING_START is -128, and code -127
// gets warning_texts[1]. Errors index their table directly, with U_ZERO_ERROR at 0.
const UChar** status_text_slot(UErrorCode code) {
  if (code >= U_ERROR_WARNING_START && code < U_ERROR_WARNING_LIMIT) {
    return warning_texts == nullptr ? nullptr : &warning_texts[code - U_ERROR_WARNING_START];
  }
  if (code >= U_ZERO_ERROR && code < error_slot_count) {
    return error_texts == nullptr ? nullptr : &error_texts[code];
  }
  return nullptr;
}

// The bundle's text for the code's name, left in the bundle; else a heap
// copy of the name itself; null when that copy cannot be had.
const UChar* make_status_text(UErrorCode code) {
  if (catalog_bundle != nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const UChar* text = ures_getStringByKey(catalog_bundle, u_errorName(code), &length, &status);
    // The text is owned by the bundle, which stays open until the process ends, so the pointer can
    // be cached.
    if (U_SUCCESS(status) && text != nullptr) return text;
  }
  const char* name = u_errorName(code);
  size_t length = std::strlen(name);
  // The extra unit holds the terminator, which the conversion below copies too: U_ZERO_ERROR has
  // 12 characters and takes 13 units.
  auto* copy = static_cast<UChar*>(std::malloc((length + 1) * sizeof(UChar)));
  if (copy == nullptr) return nullptr;
  u_charsToUChars(name, copy, static_cast<int32_t>(length + 1));
  return copy;
}

const UChar* slotless_text(UErrorCode code) {
  for (SlotlessText* known = slotless_texts; known != nullptr; known = known->next) {
    if (known->code == code) return known->text;
  }
  // The node comes before the text, so that running out of memory here cannot strand a freshly
  // copied name; when the text fails instead, only the node has to be freed.
  auto* added = static_cast<SlotlessText*>(std::malloc(sizeof(SlotlessText)));
  if (added == nullptr) return memory_failure_text;
  const UChar* text = make_status_text(code);
  if (text == nullptr) {
    std::free(added);
    return memory_failure_text;
  }
  *added = SlotlessText{code, text, slotless_texts};
  slotless_texts = added;
  return text;
}

void write_still_failed(const char* program_name, const char* directory, UErrorCode status) {
  std::fprintf(stderr, "%s: warning: still couldn't open bundle %s/%s: %s\n", program_name, directory, package_name,
               u_errorName(status));
  std::fprintf(stderr, "%s: warning: messages will not be displayed\n", program_name);
}

}  // namespace

const UResourceBundle* open_catalog(const char* program_name) {
  return open_catalog_from(program_name, charshiftmsg_package);
}

const UResourceBundle* open_catalog_from(const char* program_name, const void* package) {
  // After a failed first attempt this returns null without writing the warnings again, whatever
  // package is passed.
  if (catalog_attempted) return catalog_bundle;
  catalog_attempted = true;
  UErrorCode status = U_ZERO_ERROR;
  udata_setAppData(package_name, package, &status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "%s: warning, problem installing our static resource bundle data %s: %s - trying anyways.\n",
                 program_name, package_name, u_errorName(status));
    // Cleared because open_bundle_once does nothing when handed a failure, and the attempt is to
    // go ahead even without the registration.
    status = U_ZERO_ERROR;
  }
  open_bundle_once(package_name, &status);
  if (U_SUCCESS(status)) return catalog_bundle;
  std::fprintf(stderr, "%s: warning: couldn't open bundle %s: %s\n", program_name, package_name, u_errorName(status));
  std::fprintf(stderr, "%s: setAppData was called, internal data %s failed to load\n", program_name, package_name);

  status = U_ZERO_ERROR;
  const char* directory = u_getDataDirectory();
  size_t directory_length = std::strlen(directory);
  // Room for the directory, the slash and the name; sizeof package_name is 13 because it counts
  // the NUL, so a directory of 14 characters needs 28 bytes and the second memcpy also terminates
  // the path.
  std::unique_ptr<char[]> path(new (std::nothrow) char[directory_length + 1 + sizeof package_name]);
  if (!path) {
    write_still_failed(program_name, directory, U_MEMORY_ALLOCATION_ERROR);
    return nullptr;
  }
  std::memcpy(path.get(), directory, directory_length);
  path[directory_length] = '/';
  std::memcpy(path.get() + directory_length + 1, package_name, sizeof package_name);
  open_bundle_once(path.get(), &status);
  if (U_SUCCESS(status)) return catalog_bundle;
  write_still_failed(program_name, directory, status);
  return nullptr;
}

const UResourceBundle* open_bundle_once(const char* name, UErrorCode* status) {
  if (U_FAILURE(*status)) return nullptr;
  // Cached status texts may point into the open bundle, so it must not be replaced by another.
  if (catalog_bundle != nullptr) {
    *status = U_ILLEGAL_ARGUMENT_ERROR;
    return nullptr;
  }
  UResourceBundle* bundle = ures_open(name, nullptr, status);
  if (U_FAILURE(*status)) {
    ures_close(bundle);
    return nullptr;
  }
  catalog_bundle = bundle;
  return bundle;
}

CatalogState catalog_state() { return CatalogState{catalog_attempted, catalog_bundle}; }

const UChar* message_text(const char* program_name, const char* key) {
  if (open_catalog(program_name) == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const UChar* text = ures_getStringByKey(catalog_bundle, key, &length, &status);
  return U_SUCCESS(status) ? text : nullptr;
}

int print_message(FILE* stream, const char* program_name, const char* key,
                  std::initializer_list<MessageArgument> arguments) {
  if (open_catalog(program_name) == nullptr) return -1;
  UErrorCode status = U_ZERO_ERROR;
  int32_t pattern_length = 0;
  const UChar* pattern = ures_getStringByKey(catalog_bundle, key, &pattern_length, &status);
  if (U_FAILURE(status)) return -1;

  // A missing argument is a null one, which the formatter refuses.
  icu::UnicodeString strings[max_arguments];
  const UChar* texts[max_arguments] = {};
  size_t count = 0;
  for (const MessageArgument& argument : arguments) {
    if (count == max_arguments) return -1;
    if (argument.is_status) {
      // Must come after open_catalog: error_text stores what it finds first, and without a bundle
      // that would be the bare code name for good.
      texts[count] = error_text(argument.status);
    } else if (argument.string != nullptr) {
      // The copy lives in strings until the formatting is done, and being writable it can be given
      // the terminating NUL that the formatter needs.
      strings[count] = *argument.string;
      texts[count] = strings[count].getTerminatedBuffer();
    } else {
      texts[count] = argument.text;
    }
    ++count;
  }
  UChar formatted[formatted_capacity];
  // All four pointers are passed whatever the count. A result of exactly 4096 units still passes:
  // ICU then reports only a missing terminator, a warning, and the length is used below rather
  // than a NUL.
  int32_t formatted_length = u_formatMessage(uloc_getDefault(), pattern, pattern_length, formatted, formatted_capacity,
                                             &status, texts[0], texts[1], texts[2], texts[3]);
  // Unformattable: the pattern as stored is still better than nothing.
  bool raw = U_FAILURE(status);
  const UChar* source = raw ? pattern : formatted;
  const UChar* source_limit = source + (raw ? pattern_length : formatted_length);

  status = U_ZERO_ERROR;
  icu::LocalUConverterPointer converter(ucnv_open(nullptr, &status));
  if (U_FAILURE(status)) return -1;
  char chunk[chunk_size];
  // Each round converts what fits in the chunk and advances source past it; overflow means that
  // output remains. In a single-byte codepage 300 characters go out as 128, 128 and 44 bytes.
  do {
    // The overflow of the last round counts as a failure, and the converter would do nothing if it
    // were passed back in.
    status = U_ZERO_ERROR;
    char* target = chunk;
    ucnv_fromUnicode(converter.getAlias(), &target, chunk + chunk_size, &source, source_limit, nullptr, true, &status);
    std::fwrite(chunk, 1, static_cast<size_t>(target - chunk), stream);
  } while (status == U_BUFFER_OVERFLOW_ERROR);
  if (raw) return -1;
  return U_FAILURE(status) ? -1 : 0;
}

const UChar* error_text(UErrorCode code) {
  if (!status_tables_created) {
    status_tables_created = true;
    // calloc leaves each cell null, which marks a code whose text has not been looked up yet.
    warning_texts = static_cast<const UChar**>(std::calloc(warning_slot_count, sizeof(UChar*)));
    error_texts = static_cast<const UChar**>(std::calloc(error_slot_count, sizeof(UChar*)));
  }
  const UChar** slot = status_text_slot(code);
  if (slot == nullptr) return slotless_text(code);
  if (*slot == nullptr) {
    const UChar* text = make_status_text(code);
    if (text == nullptr) return memory_failure_text;
    *slot = text;
  }
  return *slot;
}

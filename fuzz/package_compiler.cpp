// SPDX-License-Identifier: MIT
// The message-package compiler on arbitrary sources. The input is one or two
// bundle sources, split at the first NUL byte. Either the compiler refuses
// them with a diagnostic and writes no file, or ICU's own loader opens every
// bundle of the package it wrote and returns the text of every key.
#include <unicode/uclean.h>
#include <unicode/udata.h>
#include <unicode/uloc.h>
#include <unicode/ures.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bundle_compiler.h"
#include "bundle_source.h"
#include "fuzz_check.h"
#include "scratch_directory.h"

namespace {

const char package_name[] = "fuzzpkg";

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string read_bytes(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK(file != nullptr);
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
  FUZZ_CHECK(!std::ferror(file));
  std::fclose(file);
  return bytes;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  FUZZ_CHECK(std::fclose(file) == 0);
}

// Opens `bundle`'s locale from the registered package exactly, without
// fallback, and compares every key's text and the number of keys.
void check_bundle(const BundleSource& bundle) {
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* opened = ures_openDirect(package_name, bundle.locale.c_str(), &status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "bundle \"%s\" does not load: %s\n", bundle.locale.c_str(), u_errorName(status));
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(ures_getType(opened) == URES_TABLE);
  FUZZ_CHECK(ures_getSize(opened) == static_cast<int32_t>(bundle.entries.size()));
  for (const BundleEntry& entry : bundle.entries) {
    status = U_ZERO_ERROR;
    int32_t length = 0;
    const UChar* text = ures_getStringByKey(opened, entry.key.c_str(), &length, &status);
    if (U_FAILURE(status)) {
      std::fprintf(stderr, "key \"%s\" of \"%s\" not found: %s\n", entry.key.c_str(), bundle.locale.c_str(),
                   u_errorName(status));
      FUZZ_CHECK(false);
    }
    FUZZ_CHECK(std::u16string(text, static_cast<size_t>(length)) == entry.text);
    FUZZ_CHECK(text[length] == 0);
  }
  ures_close(opened);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchDir scratch("package-compiler", ScratchStorage::memory);
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> sources;
  size_t split = input.find('\0');
  sources.push_back(input.substr(0, split));
  if (split != std::string::npos) sources.push_back(input.substr(split + 1));

  std::vector<std::string> owned = {"bundle_compiler",
                                    "--package",
                                    package_name,
                                    "--symbol",
                                    "fuzz_package",
                                    "--output",
                                    scratch.file("package.cpp"),
                                    "--binary",
                                    scratch.file("package.dat")};
  for (size_t i = 0; i < sources.size(); ++i) {
    owned.push_back(scratch.file("source" + std::to_string(i) + ".txt"));
    write_bytes(owned.back(), sources[i]);
  }
  std::vector<const char*> argv;
  for (const std::string& word : owned) argv.push_back(word.c_str());
  std::remove(scratch.file("package.cpp").c_str());
  std::remove(scratch.file("package.dat").c_str());

  char* diagnostics_text = nullptr;
  size_t diagnostics_size = 0;
  FILE* diagnostics = open_memstream(&diagnostics_text, &diagnostics_size);
  FUZZ_CHECK(diagnostics != nullptr);
  const int status = run_bundle_compiler(static_cast<int>(argv.size()), argv.data(), diagnostics);
  FUZZ_CHECK(std::fclose(diagnostics) == 0);
  const std::string message(diagnostics_text, diagnostics_size);
  std::free(diagnostics_text);

  // The compiler's own reading of the sources says what the package must hold.
  std::vector<BundleSource> bundles(sources.size());
  bool all_parse = true;
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string error;
    all_parse = parse_bundle_source(owned[9 + i], sources[i], bundles[i], error) && all_parse;
  }

  if (status != 0) {
    FUZZ_CHECK(status == 1);
    FUZZ_CHECK(!message.empty());
    FUZZ_CHECK(!file_exists(scratch.file("package.dat")));
    FUZZ_CHECK(!file_exists(scratch.file("package.cpp")));
    return 0;
  }
  FUZZ_CHECK(message.empty());
  FUZZ_CHECK(all_parse);
  FUZZ_CHECK(file_exists(scratch.file("package.cpp")));

  // The loader wants the package at an address aligned to 16 bytes.
  const std::string package = read_bytes(scratch.file("package.dat"));
  FUZZ_CHECK(package.size() % 16 == 0);
  char* aligned = static_cast<char*>(std::aligned_alloc(16, package.size()));
  FUZZ_CHECK(aligned != nullptr);
  std::memcpy(aligned, package.data(), package.size());

  UErrorCode icu_status = U_ZERO_ERROR;
  udata_setAppData(package_name, aligned, &icu_status);
  FUZZ_CHECK(U_SUCCESS(icu_status));
  for (const BundleSource& bundle : bundles) check_bundle(bundle);
  // Forgets the package and every cached bundle, so the next input's package
  // is loaded afresh under the same name.
  u_cleanup();
  std::free(aligned);
  return 0;
}

// SPDX-License-Identifier: MIT
#include "bundle_compiler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bundle_source.h"
#include "common_data_package.h"
#include "package_source.h"
#include "resource_bundle.h"

namespace {

// Turns a list of bundle sources into one data package. The command line is read first; then each
// source in turn is loaded, parsed and built into a block, and the finished blocks collect in
// memory. Output files are written only after the last source has compiled, so a bad source leaves
// earlier results untouched. Any failure prints a message to the diagnostics stream and ends the
// run with status 1.
struct CompilerOptions {
  std::string package;
  std::string symbol;
  std::string output;
  std::string binary;
  std::vector<std::string> sources;
};

const char usage_text[] =
    "usage: bundle_compiler --package NAME --symbol SYMBOL --output FILE.cpp [--binary FILE] SOURCE...\n";

// Options and sources may be mixed in any order. A repeated option keeps its last value, and a
// lone "-" counts as a source because only longer arguments are tested for the dash.
bool read_options(int argc, const char* const* argv, CompilerOptions& options, FILE* diagnostics) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Null means the argument is not an option that takes a value; it is then either an unknown
    // option or a source.
    std::string* value = arg == "--package"  ? &options.package
                         : arg == "--symbol" ? &options.symbol
                         : arg == "--output" ? &options.output
                         : arg == "--binary" ? &options.binary
                                             : nullptr;
    if (value != nullptr) {
      if (i + 1 == argc) {
        std::fprintf(diagnostics, "bundle_compiler: %s needs a value\n%s", arg.c_str(), usage_text);
        return false;
      }
      *value = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(diagnostics, "bundle_compiler: unknown option %s\n%s", arg.c_str(), usage_text);
      return false;
    } else {
      options.sources.push_back(arg);
    }
  }
  // The --binary path is not tested here because it may be left out.
  if (options.package.empty() || options.symbol.empty() || options.output.empty() || options.sources.empty()) {
    std::fputs(usage_text, diagnostics);
    return false;
  }
  return true;
}

// Appends to the string rather than replacing its content, so the caller passes an empty one.
bool read_whole_file(const std::string& path, std::string& bytes, FILE* diagnostics) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(diagnostics, "bundle_compiler: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  // fread returns 0 both at the end of the file and on an error; only ferror tells the two apart.
  bool ok = !std::ferror(file);
  if (!ok) std::fprintf(diagnostics, "bundle_compiler: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
  std::fclose(file);
  return ok;
}

// Written under a temporary name and renamed, so a failed run never leaves a
// partial file that the build would take as up to date.
bool write_whole_file(const std::string& path, const std::string& bytes, FILE* diagnostics) {
  std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(diagnostics, "bundle_compiler: cannot create %s: %s\n", temporary.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first in the condition so that the file is closed even after a short write. It
  // also flushes the buffer, so a full disk may show up only here.
  ok = std::fclose(file) == 0 && ok;
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  std::fprintf(diagnostics, "bundle_compiler: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  std::remove(temporary.c_str());
  return false;
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int run_bundle_compiler(int argc, const char* const* argv, FILE* diagnostics) {
  CompilerOptions options;
  if (!read_options(argc, argv, options, diagnostics)) return 1;

  std::vector<PackageItem> items;
  std::vector<std::string> locale_files;
  std::string origin;
  for (const std::string& path : options.sources) {
    std::string text;
    if (!read_whole_file(path, text, diagnostics)) return 1;
    BundleSource bundle;
    std::string error;
    if (!parse_bundle_source(path, text, bundle, error)) {
      std::fprintf(diagnostics, "%s\n", error.c_str());
      return 1;
    }
    std::string name = options.package + "/" + bundle.locale + ".res";
    // items and locale_files grow together, so index i also finds the source that defined the
    // locale first. The package prefix is the same for all items, so equal names mean equal
    // locales.
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].name == name) {
        std::fprintf(diagnostics, "%s:%d: locale \"%s\" is already defined in %s\n", path.c_str(), bundle.locale_line,
                     bundle.locale.c_str(), locale_files[i].c_str());
        return 1;
      }
    }
    PackageItem item{name, {}};
    if (!build_resource_bundle(bundle, item.block, error)) {
      std::fprintf(diagnostics, "%s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    items.push_back(std::move(item));
    locale_files.push_back(path);
    // Collects the file names without their directories, as in "root.txt, de.txt", so the
    // generated source does not depend on where the inputs lie.
    origin += (origin.empty() ? "" : ", ") + base_name(path);
  }

  std::string package = build_common_data_package(std::move(items));
  if (!options.binary.empty() && !write_whole_file(options.binary, package, diagnostics)) return 1;
  if (!write_whole_file(options.output, package_source(options.symbol, package, origin), diagnostics)) return 1;
  return 0;
}

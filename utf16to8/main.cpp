// SPDX-License-Identifier: MIT
#include <cstdio>

#include "convert_stream.h"

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::printf("Usage: %s <filename.u16> [<filename.u8>].\n", argc > 0 ? argv[0] : "utf16to8");
    return -1;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "Error: cannot open %s for input.\n", argv[1]);
    return -1;
  }
  // The output is opened only once the input is, so a bad input name never
  // creates or truncates the output file.
  std::FILE* out = stdout;
  const char* output_name = nullptr;
  if (argc > 2) {
    output_name = argv[2];
    out = std::fopen(output_name, "wb");
    if (out == nullptr) {
      std::fprintf(stderr, "Error: cannot open %s for writing.\n", output_name);
      std::fclose(in);
      return -1;
    }
  }
  return convert_stream(in, out, argv[1], output_name) ? 0 : -1;
}

// SPDX-License-Identifier: MIT
// utf16to8 with its output or input failing after N bytes, for every N of a
// grid over an input of many blocks: each fault is reported with exit status
// 255, and the bytes that reached the output are exactly what was written
// before the fault, a prefix of the full conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_stream.h"
#include "fault_grid.h"
#include "run_program.h"
#include "unicode_bytes.h"

namespace {

// Lines of one-, two-, three- and four-byte characters: utf16to8's blocks, and
// glibc's default stdio buffers (4096 bytes on a pipe or a file here); the
// text is long enough that the faults also reach past 64 KiB.
std::u32string sample_text() {
  std::u32string text;
  for (int line = 0; text.size() < 70000; ++line) {
    for (char32_t c : std::to_string(line)) text += c;
    text += U": plain ASCII, \u00e9t\u00e9, \u20ac 5, \u4e2d\u6587, \U0001F600 \U00010348\n";
  }
  return text;
}

GridProgram utf16to8_program() {
  GridProgram program;
  program.name = "utf16to8";
  program.path = UTF16TO8_PATH;
  program.text = sample_text();
  program.input_form = utf16be;
  program.output_form = utf8;
  program.input = utf16be(program.text);
  program.converted = utf8(program.text);
  program.block = convert_block_size;
  program.buffer = 4096;
  program.failure_status = 255;
  // The input is always a named file: utf16to8 has no standard-input form.
  program.args = [](const std::string& in, const std::string& out) {
    std::vector<std::string> args = {in};
    if (!out.empty()) args.push_back(out);
    return args;
  };
  program.write_message = [](const Fault&, const std::string& out) {
    return "Error: cannot write to " + (out.empty() ? std::string("standard output") : out) + ".\n";
  };
  program.read_message = [](const Fault&, const std::string& in) { return "Error: cannot read " + in + ".\n"; };
  return program;
}

const GridProgram utf16to8 = utf16to8_program();

TEST(Utf16to8Faults, WriteFailingInTheCallItself) {
  run_write_grid(utf16to8, "call", false);
  run_write_grid(utf16to8, "call", true);
}

TEST(Utf16to8Faults, WriteFailingWhenTheBufferIsEmptied) {
  run_write_grid(utf16to8, "flush", false);
  run_write_grid(utf16to8, "flush", true);
}

TEST(Utf16to8Faults, CloseFailingAfterEveryByteWasWritten) {
  run_write_grid(utf16to8, "close", false);
  run_write_grid(utf16to8, "close", true);
}

TEST(Utf16to8Faults, ReadFailingMidway) { run_read_grid(utf16to8, true); }

TEST(Utf16to8Faults, NoFaultBelowTheLimit) { run_without_fault(utf16to8); }

}  // namespace

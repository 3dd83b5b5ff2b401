// SPDX-License-Identifier: MIT
// charshift with its output or input failing after N bytes, for every N of a
// grid over an input of many blocks and more than two stdio buffers: each
// fault is reported with the system's text and exit status 1, and the bytes
// that reached the output are exactly what was written before the fault, a
// prefix of the full conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_grid.h"
#include "run_program.h"
#include "unicode_bytes.h"

namespace {

// Lines of one- to four-byte characters: 1000-byte blocks, and 64 KiB stdio
// buffers (charshift/stream_buffers.cpp) that the input and the output each
// fill more than twice.
std::u32string sample_text() {
  std::u32string text;
  for (size_t line = 0, bytes = 0; bytes < 150000; ++line) {
    std::u32string next;
    for (char32_t c : std::to_string(line)) next += c;
    next += U": plain ASCII, \u00e9t\u00e9, \u20ac 5, \u4e2d\u6587, \U0001F600\n";
    bytes += utf8(next).size();
    text += next;
  }
  return text;
}

// UTF-8 to UTF-16BE without a transliteration: the expected bytes are the
// text's own UTF-16BE form.
GridProgram charshift_program() {
  GridProgram program;
  program.name = "charshift";
  program.path = CHARSHIFT_PATH;
  program.text = sample_text();
  program.input_form = utf8;
  program.output_form = utf16be;
  program.input = utf8(program.text);
  program.converted = utf16be(program.text);
  program.block = 1000;
  program.buffer = 64 * 1024;
  program.failure_status = 1;
  program.args = [](const std::string& in, const std::string& out) {
    std::vector<std::string> args = {"-f", "UTF-8", "-t", "UTF-16BE", "-x", "", "-b", "1000"};
    if (!out.empty()) {
      args.push_back("-o");
      args.push_back(out);
    }
    if (!in.empty()) args.push_back(in);
    return args;
  };
  program.write_message = [](const Fault& fault, const std::string&) {
    return std::string("The converted text couldn't be written: ") + system_text(fault.error) + ".\n";
  };
  program.read_message = [](const Fault& fault, const std::string&) {
    return std::string("Error reading from input file: ") + system_text(fault.error) + ".\n";
  };
  return program;
}

const GridProgram charshift = charshift_program();

TEST(CharshiftFaults, WriteFailingInTheCallItself) {
  run_write_grid(charshift, "call", false);
  run_write_grid(charshift, "call", true);
}

TEST(CharshiftFaults, WriteFailingWhenTheBufferIsEmptied) {
  run_write_grid(charshift, "flush", false);
  run_write_grid(charshift, "flush", true);
}

// Standard output is flushed but never closed by the program, so only a named
// output meets a failing close.
TEST(CharshiftFaults, CloseOfTheOutputFileFailingAfterEveryByteWasWritten) { run_write_grid(charshift, "close", true); }

TEST(CharshiftFaults, ReadFailingMidway) {
  run_read_grid(charshift, false);
  run_read_grid(charshift, true);
}

TEST(CharshiftFaults, NoFaultBelowTheLimit) { run_without_fault(charshift); }

}  // namespace

// SPDX-License-Identifier: MIT
// The engine driven in memory, for the tests and the fuzz targets alike: the
// input from a string, the converted bytes into a string, the outcome as the
// engine gave it. No file, no redirection of a standard stream.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "engine.h"
#include "error_actions.h"
#include "hex.h"

struct EngineRun {
  Outcome outcome;
  std::string output;
  bool streams_ok = false;  // both memory streams opened and closed cleanly
};

// The error actions of a conversion: `from_action` for the decoder, `to_action`
// for the encoder, as --from-callback and --to-callback choose them.
inline void set_error_actions(EngineSettings& settings, const ErrorAction& from_action, const ErrorAction& to_action) {
  settings.from_callback = from_action.to_unicode_callback;
  settings.from_context = from_action.to_unicode_context;
  settings.to_callback = to_action.from_unicode_callback;
  settings.to_context = to_action.from_unicode_context;
}

inline EngineRun run_engine_in_memory(const EngineSettings& settings, const std::string& input) {
  EngineRun run;
  EngineBuffers buffers;
  // fmemopen wants a buffer of at least one byte even for an empty stream.
  std::string bytes = input.empty() ? std::string(1, '\0') : input;
  FILE* in = fmemopen(bytes.data(), input.size(), "rb");
  char* written = nullptr;
  size_t written_size = 0;
  FILE* out = open_memstream(&written, &written_size);
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) std::fclose(out);
    std::free(written);
    return run;
  }
  run.outcome = transcode(settings, buffers, in, out);
  const bool closed = std::fclose(out) == 0;
  run.streams_ok = std::fclose(in) == 0 && closed;
  run.output.assign(written, written_size);
  std::free(written);
  return run;
}

// Every failure of an outcome spelled out: kind, position, bytes, code units,
// status and errno; two outcomes are the same when their descriptions are.
inline std::string describe_outcome(const Outcome& outcome) {
  std::string text;
  for (const Failure& f : outcome.failures) {
    text += "kind " + std::to_string(static_cast<int>(f.kind)) + " at " + std::to_string(f.position) + " bytes " +
            hex(f.bytes) + "units";
    for (char16_t unit : f.characters) text += " " + std::to_string(static_cast<unsigned>(unit));
    text += " status " + std::to_string(static_cast<int>(f.status)) + " errno " + std::to_string(f.error_number) + "; ";
  }
  return text;
}

// A run as two runs of the same input are compared: the result, the output
// bytes and every failure spelled out.
struct ComparableRun {
  bool ok = false;
  std::string output;
  std::string report;
  bool streams_ok = false;  // as in EngineRun
  Outcome outcome;          // the failures themselves
};

inline ComparableRun run_to_compare(const EngineSettings& settings, const std::string& input) {
  EngineRun run = run_engine_in_memory(settings, input);
  ComparableRun comparable{run.outcome.succeeded(), std::move(run.output), describe_outcome(run.outcome),
                           run.streams_ok, Outcome{}};
  comparable.outcome = std::move(run.outcome);
  return comparable;
}

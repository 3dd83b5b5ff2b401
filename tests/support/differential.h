// SPDX-License-Identifier: MIT
// The differential harness: one input converted by the engine under two
// settings that must not change what a user sees (fast lanes on and off,
// one thread and several, one SIMD tier of the lanes or another), and the
// two runs compared by result, output bytes and every failure. Shared by the differential tests and the fuzz
// targets, so that all of them choose settings, build inputs and report a
// mismatch one way. Needs no test framework.
#pragma once

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_in_memory.h"
#include "error_actions.h"
#include "kernels/simd_tier.h"

// Everything a differential run chooses.
struct DifferentialSettings {
  const char* from = "UTF-8";
  const char* to = "UTF-8";
  const char* transliteration = "";
  const ErrorAction* from_action = &error_actions[0];
  const ErrorAction* to_action = &error_actions[0];
  bool use_fallback = false;
  SignatureMode signature = SignatureMode::keep;
  bool fast_lanes = true;
  int32_t block_size = 4096;
  int threads = 1;
  size_t chunk_size = 0;                   // 0: the engine's default
  int32_t normalization_piece = 0;         // 0: the engine's default
  const LaneKernels* simd_tier = nullptr;  // the lanes' tier; null: the process's
};

// Every SIMD tier this build and this processor have, the portable one
// first.
inline std::vector<const LaneKernels*> every_simd_tier() {
  std::vector<const LaneKernels*> tiers;
  for (size_t k = 0; k < simd_tier_count; ++k) {
    const LaneKernels* kernels = simd_tier_kernels(static_cast<SimdTier>(k));
    if (kernels != nullptr) tiers.push_back(kernels);
  }
  return tiers;
}

// Combination k of the settings that come round from one run to the next:
// every error action in each direction, fallbacks on and off, every
// signature mode, the fast lanes on and off.
inline DifferentialSettings rotated_settings(size_t k, const char* from, const char* to, const char* transliteration,
                                             int32_t block_size) {
  DifferentialSettings s;
  const size_t n = error_action_count;
  s.from = from;
  s.to = to;
  s.transliteration = transliteration;
  s.from_action = &error_actions[k % n];
  s.to_action = &error_actions[(k * 5 + 2) % n];
  s.use_fallback = (k / 2) % 2 == 1;
  s.signature = static_cast<SignatureMode>(k % 3);
  s.fast_lanes = k % 2 == 0;
  s.block_size = block_size;
  return s;
}

inline EngineSettings engine_settings_of(const DifferentialSettings& s) {
  EngineSettings settings;
  settings.from_code = s.from;
  settings.to_code = s.to;
  set_error_actions(settings, *s.from_action, *s.to_action);
  settings.use_fallback = s.use_fallback;
  settings.transliteration = s.transliteration;
  settings.signature = s.signature;
  settings.fast_lanes = s.fast_lanes;
  settings.block_size = s.block_size;
  settings.threads = s.threads;
  if (s.chunk_size > 0) settings.chunk_size = s.chunk_size;
  if (s.normalization_piece > 0) settings.normalization_piece = s.normalization_piece;
  return settings;
}

// The settings as a line of a report.
inline std::string describe_settings(const DifferentialSettings& s) {
  return std::string(s.from) + " to " + s.to + ", -x \"" + s.transliteration + "\", -b " +
         std::to_string(s.block_size) + ", actions " + s.from_action->name + "/" + s.to_action->name + ", fallback " +
         std::to_string(s.use_fallback) + ", signature " + std::to_string(static_cast<int>(s.signature)) + ", lanes " +
         std::to_string(s.fast_lanes) + ", threads " + std::to_string(s.threads) + ", chunk size " +
         std::to_string(s.chunk_size) + ", normalisation piece " + std::to_string(s.normalization_piece) +
         ", SIMD tier " + (s.simd_tier != nullptr ? s.simd_tier->name : lane_kernels().name);
}

// `utf8` in the encoding `name`, through ICU; characters it lacks are left
// out. Throws when the encoding cannot be had.
inline std::string encoded(const char* name, const std::string& utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUConverterPointer encoder(ucnv_open(name, &status));
  ucnv_setFromUCallBack(encoder.getAlias(), UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
  std::string bytes(static_cast<size_t>(text.length()) * 5 + 16, '\0');
  const int32_t n = U_SUCCESS(status)
                        ? ucnv_fromUChars(encoder.getAlias(), &bytes[0], static_cast<int32_t>(bytes.size()),
                                          text.getBuffer(), text.length(), &status)
                        : 0;
  if (U_FAILURE(status)) throw std::runtime_error(std::string("encoding to ") + name + ": " + u_errorName(status));
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

// The run under `s` of `input`. The process's SIMD tier is the same after it.
inline ComparableRun differential_run(const DifferentialSettings& s, const std::string& input) {
  const SimdTier before = lane_kernels().tier;
  if (s.simd_tier != nullptr) force_simd_tier(s.simd_tier->tier);
  ComparableRun run = run_to_compare(engine_settings_of(s), input);
  force_simd_tier(before);
  return run;
}

// Empty when the two runs are the same; else the report of where they
// part: the settings, the input, the first byte where the outputs differ,
// and each run's result, output from shortly before there, and failures.
inline std::string mismatch_report(const DifferentialSettings& s, const std::string& input, const char* first_name,
                                   const ComparableRun& first, const char* second_name, const ComparableRun& second) {
  if (first.ok == second.ok && first.output == second.output && first.report == second.report) return std::string();
  const auto mismatch =
      std::mismatch(first.output.begin(), first.output.end(), second.output.begin(), second.output.end());
  const auto at = static_cast<size_t>(mismatch.first - first.output.begin());
  const size_t from = at > 32 ? at - 32 : 0;
  const auto describe = [&](const char* name, const ComparableRun& run) {
    return std::string("\n  ") + name + ": " + (run.ok ? "succeeded" : "failed") + ", " +
           std::to_string(run.output.size()) + " bytes, from byte " + std::to_string(from) + ": " +
           hex(run.output, from, 96) + "\n    " + run.report;
  };
  return describe_settings(s) + "\n  input (" + std::to_string(input.size()) + " bytes): " + hex(input, 0, 4096) +
         "\n  outputs differ from byte " + std::to_string(at) + describe(first_name, first) +
         describe(second_name, second);
}

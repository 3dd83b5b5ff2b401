// SPDX-License-Identifier: MIT
// The SIMD tiers of the lane kernels (lane_kernels.h, code_page_kernels.h)
// and the one the process uses. Each tier is a build of the same kernels
// that gives the same answers: `portable` on any machine, `sse2` where the
// compiler targets SSE2 (every x86-64), `ssse3` on top of that where the
// processor has SSSE3's byte shuffles, `avx2` where it has AVX2 with BMI1,
// BMI2 and POPCNT (32-byte steps), `avx512` where it has AVX-512's byte
// permutes and word compression (F, BW, VBMI, VBMI2, with BMI1, BMI2 and
// POPCNT; 64-byte steps). The best tier the processor runs is chosen once,
// at the first use, and the engine calls the kernels through its table.
//
// The environment variable CHARSHIFT_SIMD caps the tiers, for bug reports
// and benchmarks: a tier's name (`portable`, `sse2`, `ssse3`, `avx2`,
// `avx512`) makes the tiers above it as absent as on a processor without
// them; a tier above what the processor has changes nothing, and so does
// any other value. It is read once, at the first use of the tiers.
#pragma once

#include <cstddef>
#include <vector>

#include "kernels/code_page_kernels.h"
#include "kernels/lane_kernels.h"

enum class SimdTier { portable, sse2, ssse3, avx2, avx512 };
constexpr size_t simd_tier_count = 5;

// The kernels of one tier; see lane_kernels.h and code_page_kernels.h for
// what each promises.
struct LaneKernels {
  SimdTier tier;
  const char* name;  // "portable", "sse2", "ssse3", "avx2", "avx512"
  LaneProgress (*transcode)(LaneEncoding from, LaneEncoding to, const char* source, size_t source_length, char* target,
                            size_t target_capacity);
  size_t (*valid_utf8_prefix)(const char* text, size_t length);
  size_t (*scan_utf8)(const char* text, size_t length, AsciiRuns& runs);
  size_t (*ascii_prefix)(const char* text, size_t length);
  size_t (*find_ascii_run)(const char* text, size_t length, size_t shortest, size_t& run);
  bool (*incomplete_utf8_sequence)(const char* text, size_t length);
  LaneProgress (*decode_code_page)(const CodePageDecoding& from, LaneEncoding to, const char* source,
                                   size_t source_length, char* target, size_t target_capacity, TableWant& want);
  LaneProgress (*encode_code_page)(LaneEncoding from, const CodePageEncoding& to, const char* source,
                                   size_t source_length, char* target, size_t target_capacity, TableWant& want);
  LaneProgress (*recode_code_page)(const CodePageDecoding& from, const CodePageEncoding& to, const char* source,
                                   size_t source_length, char* target, size_t target_capacity, TableWant& want);
};

// The table of the process's tier: the best one this build, this processor
// and CHARSHIFT_SIMD allow, unless a test forced another.
const LaneKernels& lane_kernels();

// The table of `tier`, or null when this build or this processor lacks it,
// or CHARSHIFT_SIMD leaves it out.
const LaneKernels* simd_tier_kernels(SimdTier tier);

// The tables of every tier simd_tier_kernels gives, the portable one first.
std::vector<const LaneKernels*> available_simd_tiers();

// The name of `tier`, as in LaneKernels and CHARSHIFT_SIMD.
const char* simd_tier_name(SimdTier tier);

// The highest tier a value of CHARSHIFT_SIMD allows: the tier it names, or
// the highest there is when it is null or names none.
SimdTier simd_tier_cap(const char* setting);

// For the tests: makes `tier` the process's tier from now on; false (and
// nothing changed) when simd_tier_kernels lacks it. Not for use while a
// conversion runs.
bool force_simd_tier(SimdTier tier);

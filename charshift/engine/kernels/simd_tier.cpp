// SPDX-License-Identifier: MIT
#include "kernels/simd_tier.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by the numeric value of SimdTier, so the order must follow the enumerators.
// simd_tier_cap compares settings with these same strings, so a changed name also changes what
// CHARSHIFT_SIMD accepts.
const char* const tier_names[simd_tier_count] = {"portable", "sse2", "ssse3", "avx2", "avx512"};

// The initialisers are positional and must keep the field order of LaneKernels. valid_utf8_prefix
// and ascii_prefix have the same signature, so swapping them would still compile.
#define CHARSHIFT_TIER_TABLE(ns, tier_value)                                                                      \
  LaneKernels {                                                                                                   \
    tier_value, tier_names[static_cast<size_t>(tier_value)], ns::transcode, ns::valid_utf8_prefix, ns::scan_utf8, \
        ns::ascii_prefix, ns::find_ascii_run, ns::incomplete_utf8_sequence, ns::decode_code_page,                 \
        ns::encode_code_page, ns::recode_code_page                                                                \
  }

// Without SSE2 only the first entry is written and the other four are zero-initialised; their null
// transcode is how simd_tier_kernels knows that the build lacks them.
const LaneKernels tables[simd_tier_count] = {
    CHARSHIFT_TIER_TABLE(lanes_portable, SimdTier::portable),
#if defined(__SSE2__)
    CHARSHIFT_TIER_TABLE(lanes_sse2, SimdTier::sse2),         CHARSHIFT_TIER_TABLE(lanes_ssse3, SimdTier::ssse3),
    CHARSHIFT_TIER_TABLE(lanes_avx2, SimdTier::avx2),         CHARSHIFT_TIER_TABLE(lanes_avx512, SimdTier::avx512),
#endif
};

#undef CHARSHIFT_TIER_TABLE

// Whether the processor has the instruction sets the tier's kernels are
// compiled for (tier_prelude.inc's LANES_TARGET).
bool processor_runs(SimdTier tier) {
#if defined(__SSE2__)
  // The processor's features may be asked for before the constructor that
  // reads them has run (a static initialiser that asks for a tier).
  __builtin_cpu_init();
  switch (tier) {
    case SimdTier::portable:
    case SimdTier::sse2:
      return true;  // the compiler's own target
    case SimdTier::ssse3:
      return __builtin_cpu_supports("ssse3") != 0;
    case SimdTier::avx2:
      // The processor reports BMI1, BMI2 and POPCNT separately from AVX2, so each has to be asked
      // for.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("popcnt");
    case SimdTier::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
             __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  }
  // Reached only by a value that is no enumerator.
  return false;
#else
  return tier == SimdTier::portable;
#endif
}

// CHARSHIFT_SIMD's cap, read once.
SimdTier environment_cap() {
  // The local static is initialised on the first call, even when several threads make it at once;
  // later changes to the environment have no effect.
  static const SimdTier cap = simd_tier_cap(std::getenv("CHARSHIFT_SIMD"));
  return cap;
}

// Null until the first use; the choice is the same on every thread, so two
// threads that make it at once store the same table.
std::atomic<const LaneKernels*> chosen{nullptr};

const LaneKernels& best_tier() {
  // Tests k before decrementing it, so the unsigned index runs from 4 down to 0 and the highest
  // usable tier wins.
  for (size_t k = simd_tier_count; k-- > 0;) {
    const LaneKernels* kernels = simd_tier_kernels(static_cast<SimdTier>(k));
    if (kernels != nullptr) return *kernels;
  }
  return tables[0];
}

}  // namespace

const char* simd_tier_name(SimdTier tier) { return tier_names[static_cast<size_t>(tier)]; }

SimdTier simd_tier_cap(const char* setting) {
  // The match is exact and case-sensitive: "avx2" gives tier 3, while "AVX2" or null falls through
  // to tier 4, which caps nothing.
  for (size_t k = 0; setting != nullptr && k < simd_tier_count; ++k) {
    if (std::strcmp(setting, tier_names[k]) == 0) return static_cast<SimdTier>(k);
  }
  return static_cast<SimdTier>(simd_tier_count - 1);
}

const LaneKernels* simd_tier_kernels(SimdTier tier) {
  const auto index = static_cast<size_t>(tier);
  // The range test comes first because it guards the table lookup. With a cap of ssse3 (2), avx2
  // (3) gives null whatever the processor has.
  if (index >= simd_tier_count || tables[index].transcode == nullptr || tier > environment_cap() ||
      !processor_runs(tier)) {
    return nullptr;
  }
  return &tables[index];
}

std::vector<const LaneKernels*> available_simd_tiers() {
  std::vector<const LaneKernels*> tiers;
  for (size_t k = 0; k < simd_tier_count; ++k) {
    const LaneKernels* kernels = simd_tier_kernels(static_cast<SimdTier>(k));
    if (kernels != nullptr) tiers.push_back(kernels);
  }
  return tiers;
}

const LaneKernels& lane_kernels() {
  // The acquire load pairs with the release stores here and in force_simd_tier.
  const LaneKernels* kernels = chosen.load(std::memory_order_acquire);
  if (kernels == nullptr) {
    kernels = &best_tier();
    chosen.store(kernels, std::memory_order_release);
  }
  return *kernels;
}

bool force_simd_tier(SimdTier tier) {
  // A forced tier passes the same tests as a chosen one, so it cannot exceed the cap. Forced
  // before the first use, it keeps lane_kernels from calling best_tier.
  const LaneKernels* kernels = simd_tier_kernels(tier);
  if (kernels == nullptr) return false;
  chosen.store(kernels, std::memory_order_release);
  return true;
}

// SPDX-License-Identifier: MIT
// The SIMD tiers a test run leaves out, so that a green run says which
// kernels it did not hold to the portable ones.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>

#include "kernels/simd_tier.h"

// The names of the tiers that this build or this processor lacks, or that
// CHARSHIFT_SIMD leaves out, with the reason; empty when every tier runs.
inline std::string untested_simd_tiers() {
  std::string names;
  for (size_t k = 0; k < simd_tier_count; ++k) {
    const auto tier = static_cast<SimdTier>(k);
    if (simd_tier_kernels(tier) != nullptr) continue;
    names += names.empty() ? "" : ", ";
    names += simd_tier_name(tier);
  }
  if (names.empty()) return names;
  const char* cap = std::getenv("CHARSHIFT_SIMD");
  return names + (cap != nullptr ? std::string(" (absent, or above CHARSHIFT_SIMD=") + cap + ")"
                                 : std::string(" (absent from this build or processor)"));
}

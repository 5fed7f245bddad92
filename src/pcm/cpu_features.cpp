/*
 * Answers whether the processor has AVX2 or FMA, each checked once and kept in a static; elsewhere
 * always false.
 */
#include "pcm/cpu_features.h"

namespace tonalign {

bool CpuHasAvx2() {
#if defined(__x86_64__)
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  return hasAvx2;
#else
  return false;
#endif
}

bool CpuHasFma() {
#if defined(__x86_64__)
  static const bool hasFma = __builtin_cpu_supports("fma");
  return hasFma;
#else
  return false;
#endif
}

}  // namespace tonalign

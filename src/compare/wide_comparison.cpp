#include "compare/wide_comparison.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "compare/pair_arithmetic.h"
#include "pcm/cpu_features.h"

namespace tonalign {
namespace {

constexpr std::size_t kChunk = 32;

bool WidePairDiffers(const double* ref, const double* in, std::size_t i, double gainLinear,
                     double threshold) {
  return WideDifferenceExceeds(PairDifference(ref[i] * gainLinear, in[i]), threshold, ref[i],
                               in[i]);
}

// The chunk's screen: a NaN difference stops it, and the pair by pair loop
// decides.
bool WidePairMayDiffer(const double* ref, const double* in, std::size_t i, double gainLinear,
                       double threshold) {
  return DifferenceMayExceed(PairDifference(ref[i] * gainLinear, in[i]), threshold);
}

// The leading pairs within the threshold, from done on: whole chunks without
// a branch per pair, so that the loop vectorises, then pair by pair.
std::size_t CountMatchingWidePairsPortable(const double* ref, const double* in, std::size_t done,
                                           std::size_t count, double gainLinear, double threshold) {
  while (count - done >= kChunk) {
    int any = 0;
    for (std::size_t i = done; i < done + kChunk; ++i) {
      any |= WidePairMayDiffer(ref, in, i, gainLinear, threshold);
    }
    if (any != 0) break;
    done += kChunk;
  }
  while (done < count && !WidePairDiffers(ref, in, done, gainLinear, threshold)) ++done;
  return done;
}

#if defined(__x86_64__)
// The same, four pairs at once and rounded as the portable loop rounds them
// (AVX2 has no fused multiply-add); a chunk with a pair over the threshold
// is left to the portable loop, which decides each pair.
__attribute__((target("avx2"))) std::size_t CountMatchingWidePairsAvx2(
    const double* ref, const double* in, std::size_t count, double gainLinear, double threshold) {
  const __m256d g = _mm256_set1_pd(gainLinear);
  const __m256d limit = _mm256_set1_pd(threshold);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  std::size_t done = 0;
  for (; count - done >= kChunk; done += kChunk) {
    __m256d exceeds = _mm256_setzero_pd();
    for (std::size_t i = done; i < done + kChunk; i += 4) {
      const __m256d scaled = _mm256_mul_pd(_mm256_loadu_pd(ref + i), g);
      const __m256d diff =
          _mm256_andnot_pd(signBit, _mm256_sub_pd(scaled, _mm256_loadu_pd(in + i)));
      // Not-less-or-equal, unordered: a NaN difference counts as over.
      exceeds = _mm256_or_pd(exceeds, _mm256_cmp_pd(diff, limit, _CMP_NLE_UQ));
    }
    if (_mm256_movemask_pd(exceeds) != 0) break;
  }
  return CountMatchingWidePairsPortable(ref, in, done, count, gainLinear, threshold);
}
#endif

}  // namespace

std::size_t CountMatchingWidePairs(const double* ref, const double* in, std::size_t count,
                                   double gainLinear, double threshold) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) return CountMatchingWidePairsAvx2(ref, in, count, gainLinear, threshold);
#endif
  return CountMatchingWidePairsPortable(ref, in, 0, count, gainLinear, threshold);
}

}  // namespace tonalign

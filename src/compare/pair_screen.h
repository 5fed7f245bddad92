// A fast screen for the comparison's passing pairs, on 16-bit lanes. It
// approximates the scaled reference in fixed point with a proven error bound
// and passes a pair only when the input is so close to that approximation
// that the exact double test, fabs(ref * gain - in) > threshold, must pass it
// too. Pairs it does not pass are decided by the exact test, so the verdict
// is the double expression's, pair for pair.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tonalign {

struct PairScreen {
  bool Usable = false;          // false: gain or threshold out of the screen's reach
  std::int16_t Multiplier = 0;  // gain / 2^Doublings in Q15, at most 32767
  int Doublings = 0;
  std::int16_t Limit = 0;  // largest |in - approximation| the screen passes
};

// The screen for a gain and threshold, with its error bound worked out.
PairScreen MakePairScreen(double gainLinear, double threshold);

#if defined(__x86_64__)
// Sixteen pairs through the screen at once. The approximation of ref * gain
// is a Q15 product rounded by the high multiply, then doubled with
// saturation; a saturated value (32767 or -32768) proves nothing and is
// rejected. Gives a mask with bit 2i set when
// pair i is not passed (two bits per 16-bit lane): 0 when all sixteen pass.
// ref and in point at sixteen encoded samples each.
__attribute__((target("avx2"))) inline std::uint32_t ScreenRejectsOfSixteen(const PairScreen& s,
                                                                            const void* ref,
                                                                            const void* in) {
  const __m256i r = _mm256_loadu_si256(static_cast<const __m256i*>(ref));
  const __m256i x = _mm256_loadu_si256(static_cast<const __m256i*>(in));
  __m256i a = _mm256_mulhrs_epi16(r, _mm256_set1_epi16(s.Multiplier));
  for (int i = 0; i < s.Doublings; ++i) a = _mm256_adds_epi16(a, a);
  const __m256i saturated = _mm256_or_si256(_mm256_cmpeq_epi16(a, _mm256_set1_epi16(32767)),
                                            _mm256_cmpeq_epi16(a, _mm256_set1_epi16(-32768)));
  // |in - a| read as unsigned 16 bits; a distance above Limit leaves an excess.
  const __m256i distance = _mm256_abs_epi16(_mm256_subs_epi16(x, a));
  const __m256i excess = _mm256_subs_epu16(distance, _mm256_set1_epi16(s.Limit));
  const __m256i passed =
      _mm256_andnot_si256(saturated, _mm256_cmpeq_epi16(excess, _mm256_setzero_si256()));
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(passed));
}
#endif

}  // namespace tonalign

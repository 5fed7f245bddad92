// A fast screen for the comparison's passing pairs, on 16-bit lanes. It
// approximates the scaled reference in fixed point with a proven error bound
// and passes a pair only when the input is so close to that approximation
// that the exact double test, fabs(ref * gain - in) > threshold, must pass it
// too. Pairs it does not pass are decided by the exact test, so the verdict
// is the double expression's, pair for pair.
#pragma once

#include <cmath>
#include <cstddef>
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

// A finer estimate of each pair's difference, for |gain| < 1: 2^15 × (r ×
// gain - x) is r × High - 2^15 × x + r × Low / 2^15, High and Low the
// gain's first and second 15 bits; the first two terms are exact in 32-bit
// lanes (one multiply-add of 16-bit pairs), the third is rounded by the
// high multiply. The estimate's magnitude is within one unit (2^-15 of a
// sample unit) of the exact difference's, and below 2^31.
struct FineSplit {
  std::int16_t High = 0, Low = 0;
};

inline bool SplitFinely(double gainLinear, FineSplit& split) {
  const double scaled = std::nearbyint(gainLinear * 32768.0);
  if (!(std::fabs(scaled) <= 32767.0)) return false;
  const double rest = std::nearbyint((gainLinear * 32768.0 - scaled) * 32768.0);
  split.High = static_cast<std::int16_t>(scaled);
  split.Low = static_cast<std::int16_t>(rest);
  return true;
}

// The fine estimate as a screen that also bounds each chunk's largest
// difference: a pair whose estimate is at most Limit passes the exact test
// (two units below the threshold's, so that the unit of error and the
// double test's rounding cannot make it differ).
struct FineScreen {
  bool Usable = false;
  FineSplit Split;
  std::int32_t Limit = 0;
};

inline FineScreen MakeFineScreen(double gainLinear, double threshold) {
  FineScreen s;
  // Thresholds beyond 2^15 are the coarse screen's.
  if (!SplitFinely(gainLinear, s.Split) || !(threshold >= 0.0) || !(threshold < 32768.0)) {
    return s;
  }
  s.Limit = static_cast<std::int32_t>(std::floor(threshold * 32768.0) - 2.0);
  s.Usable = s.Limit >= 0;
  return s;
}

// Pairs the fine screen takes at once: the chunks of a block, from its
// first pair.
inline constexpr std::size_t kFineChunkPairs = 64;
// Pairs a fine bound covers: a quarter of a chunk. A periodic tone brings
// the pair holding a block's largest difference back every few periods;
// the smaller the span a bound covers, the fewer spans hold it and must be
// looked at pair by pair.
inline constexpr std::size_t kFineBoundPairs = 16;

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

// The fine estimates of sixteen pairs, two by two: lane k the larger of
// two pairs' |estimate|. factors holds (High, -2^15) in each 32-bit lane,
// low the Low part in each 16-bit lane.
__attribute__((target("avx2"), always_inline)) inline __m256i FineEstimatesOfSixteen(
    __m256i r16, __m256i x16, __m256i factors, __m256i low) {
  const __m256i fine = _mm256_mulhrs_epi16(r16, low);
  const __m256i fineSign = _mm256_srai_epi16(fine, 15);
  auto estimates = [&](__m256i rx, __m256i f) __attribute__((target("avx2"))) {
    return _mm256_abs_epi32(_mm256_add_epi32(_mm256_madd_epi16(rx, factors), f));
  };
  return _mm256_max_epi32(
      estimates(_mm256_unpacklo_epi16(r16, x16), _mm256_unpacklo_epi16(fine, fineSign)),
      estimates(_mm256_unpackhi_epi16(r16, x16), _mm256_unpackhi_epi16(fine, fineSign)));
}

__attribute__((target("avx2"))) inline __m256i FineFactors(const FineSplit& split) {
  return _mm256_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint16_t>(split.High) |
                                                     (std::uint32_t{0x8000} << 16)));
}

// The largest fine estimate of each kFineBoundPairs of a chunk's
// kFineChunkPairs pairs, in the four lanes in order: the four horizontal
// maxima are taken together.
__attribute__((target("avx2"), always_inline)) inline __m128i FineChunkBounds(
    const unsigned char* ref, const unsigned char* in, __m256i factors, __m256i low) {
  static_assert(kFineChunkPairs == 4 * kFineBoundPairs && kFineBoundPairs == 16);
  __m256i v[4];
  for (std::size_t k = 0; k < 4; ++k) {
    v[k] = FineEstimatesOfSixteen(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + 32 * k)),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * k)), factors, low);
  }
  // Within each 128-bit half: (v0, v1) and (v2, v3) interleaved and folded,
  // then the two pairs' halves; last the two 128-bit halves.
  const __m256i a =
      _mm256_max_epi32(_mm256_unpacklo_epi32(v[0], v[1]), _mm256_unpackhi_epi32(v[0], v[1]));
  const __m256i b =
      _mm256_max_epi32(_mm256_unpacklo_epi32(v[2], v[3]), _mm256_unpackhi_epi32(v[2], v[3]));
  const __m256i c = _mm256_max_epi32(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
  return _mm_max_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
}

// The largest fine estimate of kFineChunkPairs pairs.
__attribute__((target("avx2"), always_inline)) inline std::int32_t FineChunkLargest(
    const unsigned char* ref, const unsigned char* in, __m256i factors, __m256i low) {
  __m256i most = _mm256_setzero_si256();
  for (std::size_t k = 0; k < kFineChunkPairs; k += 16) {
    most = _mm256_max_epi32(
        most, FineEstimatesOfSixteen(
                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + 2 * k)),
                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * k)), factors, low));
  }
  __m128i half = _mm_max_epi32(_mm256_castsi256_si128(most), _mm256_extracti128_si256(most, 1));
  half = _mm_max_epi32(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_max_epi32(half, _mm_shuffle_epi32(half, 0xB1));
  return _mm_cvtsi128_si32(half);
}
#endif

}  // namespace tonalign

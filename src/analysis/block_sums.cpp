#include "analysis/block_sums.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "compare/pair_arithmetic.h"
#include "compare/pair_screen.h"
#include "pcm/cpu_features.h"
#include "pcm/sample_stream.h"

namespace tonalign {
namespace {

BlockSums SumBlockPortable(const unsigned char* reference, const unsigned char* input,
                           std::size_t count, double gainLinear) {
  BlockSums b;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int16_t r = DecodeSample(reference + 2 * i);
    const std::int16_t x = DecodeSample(input + 2 * i);
    b.InRef += static_cast<double>(r) * x;
    b.RefRef += static_cast<double>(r) * r;
    b.LargestDiff = std::max(b.LargestDiff, PairDifference(ScaledReference(r, gainLinear), x));
    b.LargestRef = std::max(b.LargestRef, std::fabs(static_cast<double>(r)));
  }
  return b;
}

#if defined(__x86_64__)
// The sums of a block's tail, with the four lanes of each vector sum.
__attribute__((target("avx2"))) BlockSums AddLanes(BlockSums b, __m256d inRef, __m256d refRef,
                                                   __m256d largest, __m256d largestRef) {
  alignas(32) double lanes[4][4];
  _mm256_store_pd(lanes[0], inRef);
  _mm256_store_pd(lanes[1], refRef);
  _mm256_store_pd(lanes[2], largest);
  _mm256_store_pd(lanes[3], largestRef);
  for (int k = 0; k < 4; ++k) {
    b.InRef += lanes[0][k];
    b.RefRef += lanes[1][k];
    b.LargestDiff = std::max(b.LargestDiff, lanes[2][k]);
    b.LargestRef = std::max(b.LargestRef, lanes[3][k]);
  }
  return b;
}

__attribute__((target("avx2"))) BlockSums SumBlockAvx2(const unsigned char* reference,
                                                       const unsigned char* input,
                                                       std::size_t count, double gainLinear) {
  const __m256d g = _mm256_set1_pd(gainLinear);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  __m256d inRef = _mm256_setzero_pd(), refRef = _mm256_setzero_pd();
  __m256d largest = _mm256_setzero_pd(), largestRef = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    std::int64_t r4, x4;
    std::memcpy(&r4, reference + 2 * i, 8);
    std::memcpy(&x4, input + 2 * i, 8);
    const __m256d r = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_cvtsi64_si128(r4)));
    const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_cvtsi64_si128(x4)));
    inRef = _mm256_add_pd(inRef, _mm256_mul_pd(r, x));
    refRef = _mm256_add_pd(refRef, _mm256_mul_pd(r, r));
    // PairDifference, rounded step by step as there.
    const __m256d diff = _mm256_andnot_pd(signBit, _mm256_sub_pd(_mm256_mul_pd(r, g), x));
    largest = _mm256_max_pd(largest, diff);
    largestRef = _mm256_max_pd(largestRef, _mm256_andnot_pd(signBit, r));
  }
  return AddLanes(SumBlockPortable(reference + 2 * i, input + 2 * i, count - i, gainLinear), inRef,
                  refRef, largest, largestRef);
}
#endif

}  // namespace

BlockSums SumBlock(const unsigned char* reference, const unsigned char* input, std::size_t count,
                   double gainLinear) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) return SumBlockAvx2(reference, input, count, gainLinear);
#endif
  return SumBlockPortable(reference, input, count, gainLinear);
}

namespace {

BlockSums SumWideBlockPortable(const double* reference, const double* input, std::size_t count,
                               double gainLinear) {
  BlockSums b;
  for (std::size_t i = 0; i < count; ++i) {
    const double r = reference[i], x = input[i];
    b.InRef += r * x;
    b.RefRef += r * r;
    b.LargestDiff = std::max(b.LargestDiff, PairDifference(r * gainLinear, x));
    b.LargestRef = std::max(b.LargestRef, std::fabs(r));
  }
  return b;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) BlockSums SumWideBlockAvx2(const double* reference,
                                                           const double* input, std::size_t count,
                                                           double gainLinear) {
  const __m256d g = _mm256_set1_pd(gainLinear);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  __m256d inRef = _mm256_setzero_pd(), refRef = _mm256_setzero_pd();
  __m256d largest = _mm256_setzero_pd(), largestRef = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d r = _mm256_loadu_pd(reference + i);
    const __m256d x = _mm256_loadu_pd(input + i);
    inRef = _mm256_add_pd(inRef, _mm256_mul_pd(r, x));
    refRef = _mm256_add_pd(refRef, _mm256_mul_pd(r, r));
    // PairDifference, rounded step by step as there.
    const __m256d diff = _mm256_andnot_pd(signBit, _mm256_sub_pd(_mm256_mul_pd(r, g), x));
    largest = _mm256_max_pd(largest, diff);
    largestRef = _mm256_max_pd(largestRef, _mm256_andnot_pd(signBit, r));
  }
  return AddLanes(SumWideBlockPortable(reference + i, input + i, count - i, gainLinear), inRef,
                  refRef, largest, largestRef);
}
#endif

}  // namespace

BlockSums SumWideBlock(const double* reference, const double* input, std::size_t count,
                       double gainLinear) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) return SumWideBlockAvx2(reference, input, count, gainLinear);
#endif
  return SumWideBlockPortable(reference, input, count, gainLinear);
}

namespace {

double LargestDifferencePortable(const unsigned char* reference, const unsigned char* input,
                                 std::size_t count, double gainLinear) {
  double largest = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double d = PairDifference(ScaledReference(DecodeSample(reference + 2 * i), gainLinear),
                                    DecodeSample(input + 2 * i));
    largest = std::max(largest, d);
  }
  return largest;
}

#if defined(__x86_64__)
// The exact largest difference of sixteen pairs, as PairDifference rounds
// it step by step; inlined into a caller that tests many blocks.
__attribute__((target("avx2"), always_inline)) inline double ExactLargestOfSixteen(
    const unsigned char* reference, const unsigned char* input, __m256d g) {
  const __m256d signBit = _mm256_set1_pd(-0.0);
  __m256d largest = _mm256_setzero_pd();
  for (int k = 0; k < 16; k += 4) {
    const __m256d r = _mm256_cvtepi32_pd(
        _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(reference + 2 * k))));
    const __m256d x = _mm256_cvtepi32_pd(
        _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(input + 2 * k))));
    largest =
        _mm256_max_pd(largest, _mm256_andnot_pd(signBit, _mm256_sub_pd(_mm256_mul_pd(r, g), x)));
  }
  const __m128d half =
      _mm_max_pd(_mm256_castpd256_pd128(largest), _mm256_extractf128_pd(largest, 1));
  return _mm_cvtsd_f64(_mm_max_sd(half, _mm_unpackhi_pd(half, half)));
}

// Eight pairs an iteration in two independent maxima.
__attribute__((target("avx2"))) double LargestDifferenceAvx2(const unsigned char* reference,
                                                             const unsigned char* input,
                                                             std::size_t count, double gainLinear) {
  const __m256d g = _mm256_set1_pd(gainLinear);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  __m256d largest0 = _mm256_setzero_pd(), largest1 = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i r8 =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(reference + 2 * i)));
    const __m256i x8 =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 2 * i)));
    const __m256d r0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(r8));
    const __m256d r1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(r8, 1));
    const __m256d x0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(x8));
    const __m256d x1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(x8, 1));
    // PairDifference, rounded step by step as there.
    largest0 =
        _mm256_max_pd(largest0, _mm256_andnot_pd(signBit, _mm256_sub_pd(_mm256_mul_pd(r0, g), x0)));
    largest1 =
        _mm256_max_pd(largest1, _mm256_andnot_pd(signBit, _mm256_sub_pd(_mm256_mul_pd(r1, g), x1)));
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, _mm256_max_pd(largest0, largest1));
  double largest =
      LargestDifferencePortable(reference + 2 * i, input + 2 * i, count - i, gainLinear);
  for (double lane : lanes) largest = std::max(largest, lane);
  return largest;
}

// At a gain of exactly 1 the difference is r - x, exact in integers:
// sixteen pairs a step, without any bound (every pair of two equal files
// would tie with the largest).
__attribute__((target("avx2"))) double LargestDifferenceAtUnityAvx2(const unsigned char* reference,
                                                                    const unsigned char* input,
                                                                    std::size_t count) {
  __m256i largest = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reference + 2 * i));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + 2 * i));
    // |r - x| < 2^16: exact in 32-bit lanes.
    const __m256i low =
        _mm256_abs_epi32(_mm256_sub_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(r)),
                                          _mm256_cvtepi16_epi32(_mm256_castsi256_si128(x))));
    const __m256i high =
        _mm256_abs_epi32(_mm256_sub_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(r, 1)),
                                          _mm256_cvtepi16_epi32(_mm256_extracti128_si256(x, 1))));
    largest = _mm256_max_epi32(largest, _mm256_max_epi32(low, high));
  }
  alignas(32) std::int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), largest);
  double most = LargestDifferencePortable(reference + 2 * i, input + 2 * i, count - i, 1.0);
  for (const std::int32_t lane : lanes) most = std::max(most, static_cast<double>(lane));
  return most;
}

// Pairs whose bounds are tested together before any is looked at alone.
constexpr std::size_t kBoundPairs = kFineChunkPairs;

// The difference in single precision, as r × high + (r × low - x): the
// gain's high part has so few bits that r × high - x is exact in a float,
// so that the one rounding left and the low part's bound how far it is
// from the exact difference. The bound holds for |gain| below 128.
struct SingleSplit {
  float High = 0.0f, Low = 0.0f;
  double Slack = 0.0;  // |estimate - exact| <= Slack + |estimate| × 2^-22
};

std::optional<SingleSplit> SplitForSingle(double gainLinear) {
  if (!(std::fabs(gainLinear) < 128.0)) return std::nullopt;
  // Every r × high - x below 2^e in magnitude, in steps of 2^lsb.
  int e = 0;
  std::frexp(32768.0 * (std::fabs(gainLinear) + 1.0), &e);
  const int lsb = e - 23;
  SingleSplit s;
  const double high = std::ldexp(std::nearbyint(std::ldexp(gainLinear, -lsb)), lsb);
  s.High = static_cast<float>(high);
  s.Low = static_cast<float>(gainLinear - high);
  s.Slack = std::ldexp(1.0, lsb - 9) + std::ldexp(1.0, e - 50);
  return s;
}

// Sixteen estimates in single precision; bit k of Beyond set where pair k's
// may exceed the largest so far.
struct SingleBound {
  SingleSplit split;
  __m256 high, low, limit;

  __attribute__((target("avx2,fma"))) explicit SingleBound(const SingleSplit& s)
      : split(s),
        high(_mm256_set1_ps(s.High)),
        low(_mm256_set1_ps(s.Low)),
        limit(_mm256_setzero_ps()) {}

  // The estimates above which a pair may beat `floor`, rounded down.
  __attribute__((target("avx2,fma"))) void Raise(double floor) {
    const double bound = floor - split.Slack - (floor + 1.0) * 0x1p-21;
    float f = static_cast<float>(bound);
    if (static_cast<double>(f) > bound) f = std::nextafter(f, -INFINITY);
    limit = _mm256_set1_ps(f);
  }

  // Eight pairs' estimates.
  __attribute__((target("avx2,fma"), always_inline)) __m256 Estimates(__m128i r8,
                                                                      __m128i x8) const {
    const __m256 r = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(r8));
    const __m256 x = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(x8));
    return _mm256_andnot_ps(_mm256_set1_ps(-0.0f),
                            _mm256_fmadd_ps(r, low, _mm256_fmsub_ps(r, high, x)));
  }

  __attribute__((target("avx2,fma"), always_inline)) std::uint32_t Beyond(__m256i r16,
                                                                          __m256i x16) const {
    auto beyond = [&](__m128i r8, __m128i x8) __attribute__((target("avx2,fma"))) {
      return static_cast<std::uint32_t>(
          _mm256_movemask_ps(_mm256_cmp_ps(Estimates(r8, x8), limit, _CMP_GT_OQ)));
    };
    return beyond(_mm256_castsi256_si128(r16), _mm256_castsi256_si128(x16)) |
           beyond(_mm256_extracti128_si256(r16, 1), _mm256_extracti128_si256(x16, 1)) << 8;
  }

  // Whether Beyond would set a bit for any of kBoundPairs pairs: one test
  // of their largest estimate. The estimates are never NaN (16-bit
  // samples), so the largest is above the limit exactly when one of them is.
  __attribute__((target("avx2,fma"), always_inline)) bool MayBeat(
      const unsigned char* reference, const unsigned char* input) const {
    __m256 most = _mm256_setzero_ps();
    for (std::size_t k = 0; k < kBoundPairs; k += 8) {
      most = _mm256_max_ps(
          most, Estimates(_mm_loadu_si128(reinterpret_cast<const __m128i*>(reference + 2 * k)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 2 * k))));
    }
    return _mm256_movemask_ps(_mm256_cmp_ps(most, limit, _CMP_GT_OQ)) != 0;
  }
};

// For |gain| < 1, the walk's fine estimate (FineSplit): within one unit
// (2^-15 of a sample unit) of the exact difference's.
struct FixedBound {
  __m256i factors, low, limit;
  std::int32_t limitUnits = -1;  // limit's lanes

  static std::optional<FixedBound> For(double gainLinear) {
    FineSplit split;
    if (!SplitFinely(gainLinear, split)) return std::nullopt;
    FixedBound b;
    b.Set(split);
    return b;
  }

  __attribute__((target("avx2"))) void Set(const FineSplit& split) {
    // (r, x) pairs times (high, -2^15).
    factors = FineFactors(split);
    low = _mm256_set1_epi16(split.Low);
    limitUnits = -1;
    limit = _mm256_set1_epi32(limitUnits);
  }

  // Two units below the floor's, so that rounding on either side cannot
  // hide a pair beyond it.
  __attribute__((target("avx2"))) void Raise(double floor) {
    const double units = std::floor(floor * 32768.0) - 2.0;
    limitUnits = static_cast<std::int32_t>(std::clamp(units, -1.0, 2147483000.0));
    limit = _mm256_set1_epi32(limitUnits);
  }

  // At least `units`: a limit known to keep every pair that may hold the
  // largest, from the walk's bounds.
  __attribute__((target("avx2"))) void RaiseTo(std::int32_t units) {
    if (units <= limitUnits) return;
    limitUnits = units;
    limit = _mm256_set1_epi32(limitUnits);
  }

  // Eight pairs' estimates, from (r, x) pairs and the fine terms with their signs.
  __attribute__((target("avx2"), always_inline)) __m256i Estimates(__m256i rx, __m256i f) const {
    return _mm256_abs_epi32(_mm256_add_epi32(_mm256_madd_epi16(rx, factors), f));
  }

  // Whether Beyond would set a bit for any of kBoundPairs pairs: one test
  // of their largest estimate, or of the walk's bound of the same pairs.
  __attribute__((target("avx2"), always_inline)) bool MayBeat(const unsigned char* reference,
                                                              const unsigned char* input) const {
    return FineChunkLargest(reference, input, factors, low) > limitUnits;
  }
  bool MayBeat(std::int32_t walkBound) const { return walkBound > limitUnits; }

  __attribute__((target("avx2"), always_inline)) std::uint32_t Beyond(__m256i r16,
                                                                      __m256i x16) const {
    const __m256i fine = _mm256_mulhrs_epi16(r16, low);
    const __m256i fineSign = _mm256_srai_epi16(fine, 15);
    // Within each 128-bit half, the low unpack takes pairs 0-3 (8-11), the
    // high one pairs 4-7 (12-15).
    auto beyond = [&](__m256i rx, __m256i f) __attribute__((target("avx2"))) {
      return static_cast<std::uint32_t>(
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(Estimates(rx, f), limit))));
    };
    const std::uint32_t first =
        beyond(_mm256_unpacklo_epi16(r16, x16), _mm256_unpacklo_epi16(fine, fineSign));
    const std::uint32_t second =
        beyond(_mm256_unpackhi_epi16(r16, x16), _mm256_unpackhi_epi16(fine, fineSign));
    return (first & 0xFu) | (second & 0xFu) << 4 | (first & 0xF0u) << 4 | (second & 0xF0u) << 8;
  }
};

// The positions of the set bits of each eight-bit mask, lowest first: a
// row per mask, to list the spans above a limit without a branch per span.
constexpr auto kSetBitPositions = [] {
  std::array<std::array<std::uint8_t, 8>, 256> rows{};
  for (std::size_t mask = 0; mask < 256; ++mask) {
    std::size_t n = 0;
    for (std::uint8_t bit = 0; bit < 8; ++bit) {
      if ((mask >> bit & 1u) != 0) rows[mask][n++] = bit;
    }
  }
  return rows;
}();

// The largest of the walk's bounds that estimates a pair: a span the walk
// left unestimated holds INT32_MAX, which the wrapping increment turns into
// the smallest value. INT32_MIN when none does.
__attribute__((target("avx2"))) std::int32_t LargestEstimate(const std::int32_t* bounds,
                                                             std::size_t spans) {
  const __m256i one = _mm256_set1_epi32(1);
  __m256i most = _mm256_set1_epi32(INT32_MIN);
  std::size_t k = 0;
  for (; k + 8 <= spans; k += 8) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bounds + k));
    most = _mm256_max_epi32(most, _mm256_add_epi32(b, one));
  }
  alignas(32) std::int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), most);
  std::int32_t top = INT32_MIN;
  for (const std::int32_t lane : lanes) top = std::max(top, lane);
  for (; k < spans; ++k) {
    if (bounds[k] != INT32_MAX) top = std::max(top, bounds[k] + 1);
  }
  return top == INT32_MIN ? INT32_MIN : top - 1;
}

// Spans whose bound is above limit, as indices into list (room for spans +
// 8): eight bounds a test, their indices stored whole and the count
// advanced by the number above, so that no branch depends on a bound.
__attribute__((target("avx2"))) std::size_t ListSpansAbove(const std::int32_t* bounds,
                                                           std::size_t spans, std::int32_t limit,
                                                           std::uint32_t* list) {
  const __m256i over = _mm256_set1_epi32(limit);
  std::size_t listed = 0, k = 0;
  for (; k + 8 <= spans; k += 8) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bounds + k));
    const auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(b, over))));
    const __m256i positions = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kSetBitPositions[mask].data())));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(list + listed),
                        _mm256_add_epi32(positions, _mm256_set1_epi32(static_cast<int>(k))));
    listed += static_cast<std::size_t>(std::popcount(mask));
  }
  for (; k < spans; ++k) {
    list[listed] = static_cast<std::uint32_t>(k);
    listed += bounds[k] > limit ? 1 : 0;
  }
  return listed;
}

// Spans of the walk's bounds listed at once.
constexpr std::size_t kListedSpans = 256;

// Sixteen pairs a step: a bound on each pair's difference, and the exact
// difference only for a step with a pair that may beat the largest so far.
template <typename Bound>
__attribute__((target("avx2,fma"))) double LargestDifferenceAboveAvx2(
    const unsigned char* reference, const unsigned char* input, std::size_t count,
    double gainLinear, double floor, const Bound& given, const std::int32_t* bounds = nullptr) {
  // A copy, raised as the largest grows; taken by reference, for a
  // structure of vectors passed by value changes with the ABI.
  Bound bound = given;
  const __m256d g = _mm256_set1_pd(gainLinear);
  double largest = floor;
  bound.Raise(largest);
  // The pair that holds the largest, and its mirror image (both samples
  // negated, the same difference): a periodic tone brings them back every
  // few periods, and such a tie cannot beat the largest, so it is passed
  // over without the exact test.
  std::optional<std::pair<std::int16_t, std::int16_t>> holder;
  __m256i holderRef = _mm256_setzero_si256(), holderIn = _mm256_setzero_si256();
  __m256i mirrorRef = _mm256_setzero_si256(), mirrorIn = _mm256_setzero_si256();
  bool mirrored = false;
  auto hold = [&](std::size_t at, double value) __attribute__((target("avx2,fma"))) {
    // The first of the sixteen whose difference, rounded as in
    // ExactLargestOfSixteen, is the value.
    const __m256d signBit = _mm256_set1_pd(-0.0), wanted = _mm256_set1_pd(value);
    std::uint32_t equal = 0;
    for (int q = 0; q < 16; q += 4) {
      const __m256d r = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(reference + 2 * (at + q)))));
      const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(input + 2 * (at + q)))));
      const __m256d d = _mm256_andnot_pd(signBit, _mm256_sub_pd(_mm256_mul_pd(r, g), x));
      equal |= static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(d, wanted, _CMP_EQ_OQ)))
               << q;
    }
    if (equal != 0) {
      const std::size_t k = at + static_cast<std::size_t>(std::countr_zero(equal));
      const std::int16_t r = DecodeSample(reference + 2 * k), x = DecodeSample(input + 2 * k);
      holder = {r, x};
      holderRef = _mm256_set1_epi16(r);
      holderIn = _mm256_set1_epi16(x);
      // -32768 has no mirror in 16 bits.
      mirrored = r != INT16_MIN && x != INT16_MIN;
      mirrorRef = _mm256_set1_epi16(static_cast<std::int16_t>(mirrored ? -r : 0));
      mirrorIn = _mm256_set1_epi16(static_cast<std::int16_t>(mirrored ? -x : 0));
    }
  };
  // Bit k set where pair k of sixteen is the holder or its mirror.
  auto ties = [&](__m256i r16, __m256i x16) __attribute__((target("avx2,fma"))) {
    __m256i same =
        _mm256_and_si256(_mm256_cmpeq_epi16(r16, holderRef), _mm256_cmpeq_epi16(x16, holderIn));
    if (mirrored) {
      same = _mm256_or_si256(same, _mm256_and_si256(_mm256_cmpeq_epi16(r16, mirrorRef),
                                                    _mm256_cmpeq_epi16(x16, mirrorIn)));
    }
    // Packed per 128-bit half: bytes 0-7 hold pairs 0-7, bytes 16-23 pairs 8-15.
    const auto bytes =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(same, same)));
    return (bytes & 0xFFu) | ((bytes >> 8) & 0xFF00u);
  };
  auto sixteen = [&](std::size_t i) __attribute__((target("avx2,fma"))) {
    const __m256i r16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reference + 2 * i));
    const __m256i x16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + 2 * i));
    const std::uint32_t candidates = bound.Beyond(r16, x16);
    if (candidates == 0) return;
    if (holder && (candidates & ~ties(r16, x16)) == 0) return;
    const double exact = ExactLargestOfSixteen(reference + 2 * i, input + 2 * i, g);
    if (exact > largest || (!holder && exact == largest)) {
      largest = exact;
      bound.Raise(largest);
      hold(i, largest);
    }
  };
  std::size_t i = 0;
  if constexpr (std::is_same_v<Bound, FixedBound>) {
    if (bounds != nullptr) {
      // Each estimate is within a unit of its pair's difference, so the
      // pair holding the largest has one at most two units below the
      // largest bound: spans further below cannot hold it, whatever the
      // floor. The spans that may are listed first, then looked at in
      // order, each against the limit as it has risen by then.
      const std::size_t spans = count / kFineBoundPairs;
      if (const std::int32_t top = LargestEstimate(bounds, spans); top != INT32_MIN) {
        bound.RaiseTo(top - 3);
      }
      std::uint32_t list[kListedSpans + 8];
      for (std::size_t from = 0; from < spans; from += kListedSpans) {
        const std::size_t listed = ListSpansAbove(
            bounds + from, std::min(kListedSpans, spans - from), bound.limitUnits, list);
        for (std::size_t k = 0; k < listed; ++k) {
          const std::size_t span = from + list[k];
          if (bound.MayBeat(bounds[span])) sixteen(span * kFineBoundPairs);
        }
      }
      i = spans * kFineBoundPairs;
    }
  }
  // Most stretches of kBoundPairs hold no candidate at all: one test rules
  // them out, and the rest are taken sixteen pairs at a time as before.
  for (; i + kBoundPairs <= count; i += kBoundPairs) {
    if (!bound.MayBeat(reference + 2 * i, input + 2 * i)) continue;
    for (std::size_t k = i; k < i + kBoundPairs; k += 16) sixteen(k);
  }
  for (; i + 16 <= count; i += 16) sixteen(i);
  return std::max(
      largest, LargestDifferencePortable(reference + 2 * i, input + 2 * i, count - i, gainLinear));
}
#endif

}  // namespace

double LargestDifference(const unsigned char* reference, const unsigned char* input,
                         std::size_t count, double gainLinear) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) return LargestDifferenceAvx2(reference, input, count, gainLinear);
#endif
  return LargestDifferencePortable(reference, input, count, gainLinear);
}

double LargestDifferenceAbove(const unsigned char* reference, const unsigned char* input,
                              std::size_t count, double gainLinear, double floor) {
#if defined(__x86_64__)
  if (CpuHasAvx2() && gainLinear == 1.0) {
    return std::max(floor, LargestDifferenceAtUnityAvx2(reference, input, count));
  }
  if (CpuHasAvx2() && CpuHasFma()) {
    if (const std::optional<FixedBound> fixed = FixedBound::For(gainLinear)) {
      return LargestDifferenceAboveAvx2(reference, input, count, gainLinear, floor, *fixed);
    }
    if (const std::optional<SingleSplit> split = SplitForSingle(gainLinear)) {
      return LargestDifferenceAboveAvx2(reference, input, count, gainLinear, floor,
                                        SingleBound(*split));
    }
  }
#endif
  return std::max(floor, LargestDifference(reference, input, count, gainLinear));
}

double LargestDifferenceAbove(const unsigned char* reference, const unsigned char* input,
                              std::size_t count, double gainLinear, double floor,
                              const std::int32_t* chunkBounds, std::size_t offset) {
#if defined(__x86_64__)
  // The pairs before the first span the walk bounded and after the last
  // one without its bounds; a segment without a whole span has no use for
  // them.
  const std::size_t head =
      std::min(count, (kFineBoundPairs - offset % kFineBoundPairs) % kFineBoundPairs);
  const std::size_t whole = (count - head) / kFineBoundPairs * kFineBoundPairs;
  if (whole > 0 && CpuHasAvx2() && CpuHasFma() && gainLinear != 1.0) {
    if (const std::optional<FixedBound> fixed = FixedBound::For(gainLinear)) {
      double largest = floor;
      if (head > 0) {
        largest = LargestDifferenceAboveAvx2(reference, input, head, gainLinear, largest, *fixed);
      }
      largest = LargestDifferenceAboveAvx2(reference + 2 * head, input + 2 * head, whole,
                                           gainLinear, largest, *fixed,
                                           chunkBounds + (offset + head) / kFineBoundPairs);
      const std::size_t done = head + whole;
      if (done == count) return largest;
      return LargestDifferenceAboveAvx2(reference + 2 * done, input + 2 * done, count - done,
                                        gainLinear, largest, *fixed);
    }
  }
#else
  (void)chunkBounds;
  (void)offset;
#endif
  return LargestDifferenceAbove(reference, input, count, gainLinear, floor);
}

}  // namespace tonalign

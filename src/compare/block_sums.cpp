/*
 * Works out, for a block of reference and input sample pairs, the sums a comparison takes: the sum
 * of reference times input, the sum of reference squared, the largest difference between the
 * scaled reference and the input, and the largest reference magnitude. Each entry point takes
 * either encoded 16-bit samples, read through DecodeSample, or WideRun doubles, and picks an AVX2
 * loop or a portable one by CpuHasAvx2 on every call. The AVX2 loops take four or eight pairs a
 * step, hand the leftover pairs to the portable loop, and fold their vector lanes into that
 * result.
 */
#include "compare/block_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "compare/pair_arithmetic.h"
#include "pcm/cpu_features.h"
#include "pcm/sample_stream.h"

namespace tonalign {
namespace {

// One pair at a time in order; with count 0 nothing is added and b is returned as
// default-constructed.
BlockSums SumBlockPortable(const unsigned char* reference, const unsigned char* input,
                           std::size_t count, double gainLinear) {
  BlockSums b;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int16_t r = DecodeSample(reference + 2 * i);
    const std::int16_t x = DecodeSample(input + 2 * i);
    // Two 16-bit samples give a product of magnitude at most 2^30, exact in a double.
    b.InRef += static_cast<double>(r) * x;
    b.RefRef += static_cast<double>(r) * r;
    // The difference is rounded as PairDifference rounds it, so this largest difference agrees
    // with the exact test of each pair.
    b.LargestDiff = std::max(b.LargestDiff, PairDifference(ScaledReference(r, gainLinear), x));
    b.LargestRef = std::max(b.LargestRef, std::fabs(static_cast<double>(r)));
  }
  return b;
}

#if defined(__x86_64__)
// The sums of a block's tail, with the four lanes of each vector sum.
__attribute__((target("avx2"))) BlockSums AddLanes(BlockSums b, __m256d inRef, __m256d refRef,
                                                   __m256d largest, __m256d largestRef) {
  // _mm256_store_pd writes to 32-byte aligned memory, hence the alignas.
  alignas(32) double lanes[4][4];
  _mm256_store_pd(lanes[0], inRef);
  _mm256_store_pd(lanes[1], refRef);
  _mm256_store_pd(lanes[2], largest);
  _mm256_store_pd(lanes[3], largestRef);
  // Each lane's maximum is folded in with std::max, and a maximum does not depend on order, so
  // LargestDiff and LargestRef match what the portable loop gives for the whole block.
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
  // Four pairs a step: 8 bytes of each side are copied into a 64-bit integer (memcpy, so no
  // aligned read is needed), sign-extended to 32 bits and converted to double exactly. With count
  // 10 the loop takes i = 0 and 4, and pairs 8 and 9 go to the portable loop.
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
  // The tail starts at pair i, byte 2 * i, and holds count - i pairs, from 0 to 3.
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
    // The scaled reference is r * gainLinear as one double product, the rounding ScaledReference
    // gives the 16-bit samples.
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
    // Unaligned loads, so a run may start at any double.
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

BlockSums SumBlock(WideRun reference, WideRun input, std::size_t count, double gainLinear) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) return SumWideBlockAvx2(reference.data, input.data, count, gainLinear);
#endif
  return SumWideBlockPortable(reference.data, input.data, count, gainLinear);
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
// Eight pairs an iteration in two independent maxima.
__attribute__((target("avx2"))) double LargestDifferenceAvx2(const unsigned char* reference,
                                                             const unsigned char* input,
                                                             std::size_t count, double gainLinear) {
  const __m256d g = _mm256_set1_pd(gainLinear);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  __m256d largest0 = _mm256_setzero_pd(), largest1 = _mm256_setzero_pd();
  std::size_t i = 0;
  // Eight pairs a step: 16 bytes of each side are sign-extended into eight 32-bit lanes, and the
  // low and high four are converted apart. Two separate maxima keep each max from waiting on the
  // one before it. With count 20 the loop takes i = 0 and 8, and pairs 16 to 19 go to the portable
  // loop.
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
  // The two maxima are folded lane by lane first, then the four lanes are folded into the tail's
  // largest difference.
  _mm256_store_pd(lanes, _mm256_max_pd(largest0, largest1));
  double largest =
      LargestDifferencePortable(reference + 2 * i, input + 2 * i, count - i, gainLinear);
  for (double lane : lanes) largest = std::max(largest, lane);
  return largest;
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

// The wide case has no loop of its own: it runs the full SumBlock and keeps only LargestDiff.
double LargestDifference(WideRun reference, WideRun input, std::size_t count, double gainLinear) {
  return SumBlock(reference, input, count, gainLinear).LargestDiff;
}

}  // namespace tonalign

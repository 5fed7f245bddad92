#include "tone/fit_rows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "pcm/cpu_features.h"

namespace tonalign {
namespace {

#if defined(__x86_64__)
// The same twelve chains four to a vector: each lane multiplies and then
// adds, rounding as the portable loop does (no fused multiply-add), so the
// sums are the same to the bit. A sample's products take one step, where
// the portable loop's twelve chains take twelve.
__attribute__((target("avx2"))) void AccumulateRowsAvx2(const double* x, std::size_t count,
                                                        const double* rows, double* sums) {
  __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd();
  for (std::size_t i = 0; i < count; ++i) {
    const __m256d v = _mm256_broadcast_sd(x + i);
    const double* row = rows + kFitRowWidth * i;
    // Lane 1 of the first four is x itself: x * x.
    const __m256d first = _mm256_blend_pd(_mm256_loadu_pd(row), v, 0b0010);
    a0 = _mm256_add_pd(a0, _mm256_mul_pd(v, first));
    a1 = _mm256_add_pd(a1, _mm256_mul_pd(v, _mm256_loadu_pd(row + 4)));
    a2 = _mm256_add_pd(a2, _mm256_mul_pd(v, _mm256_loadu_pd(row + 8)));
  }
  _mm256_storeu_pd(sums, a0);
  _mm256_storeu_pd(sums + 4, a1);
  _mm256_storeu_pd(sums + 8, a2);
}

__attribute__((target("avx2"))) bool NarrowExactlyAvx2(const double* x, std::size_t count,
                                                       float* into) {
  __m256d inexact = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    const __m128 f = _mm256_cvtpd_ps(v);
    _mm_storeu_ps(into + i, f);
    // Not equal or unordered: a NaN is never exact.
    inexact = _mm256_or_pd(inexact, _mm256_cmp_pd(_mm256_cvtps_pd(f), v, _CMP_NEQ_UQ));
  }
  bool exact = _mm256_movemask_pd(inexact) == 0;
  for (; i < count; ++i) {
    into[i] = static_cast<float>(x[i]);
    exact = exact && static_cast<double>(into[i]) == x[i];
  }
  return exact;
}
#endif

}  // namespace

void AccumulateRowsPortable(const double* x, std::size_t count, const double* rows, double* sums) {
  double sx = 0, sxx = 0, sxc = 0, sxs = 0, sh[8] = {};
  for (std::size_t i = 0; i < count; ++i) {
    const double v = x[i];
    const double* row = rows + kFitRowWidth * i;
    sx += v * row[0];  // the basis's 1: v exactly
    sxx += v * v;
    sxc += v * row[2];
    sxs += v * row[3];
    for (int k = 0; k < 8; ++k) sh[k] += v * row[4 + k];
  }
  sums[0] = sx;
  sums[1] = sxx;
  sums[2] = sxc;
  sums[3] = sxs;
  for (int k = 0; k < 8; ++k) sums[4 + k] = sh[k];
}

bool NarrowExactly(const double* x, std::size_t count, float* into) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) return NarrowExactlyAvx2(x, count, into);
#endif
  int inexact = 0;
  for (std::size_t i = 0; i < count; ++i) {
    into[i] = static_cast<float>(x[i]);
    inexact |= static_cast<double>(into[i]) != x[i];
  }
  return inexact == 0;
}

void AccumulateRows(const double* x, std::size_t count, const double* rows, double* sums) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) {
    AccumulateRowsAvx2(x, count, rows, sums);
    return;
  }
#endif
  AccumulateRowsPortable(x, count, rows, sums);
}

}  // namespace tonalign

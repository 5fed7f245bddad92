/*
 * Fills float tables of cos(k omega) and sin(k omega) for a block. The reference multiplies a
 * sample at a time by e^(i omega) and starts afresh from std::polar every kTableAnchor samples.
 * The AVX2 path runs eight of those anchored stretches at once, one per double lane. It converts
 * each step's eight values to floats as a row and transposes eight rows, so that each register
 * ends up holding eight consecutive samples of one stretch. TurnTable takes the AVX2 path when the
 * processor reports it, and the reference otherwise.
 */
#include "watch/turn_table.h"

#include <algorithm>
#include <complex>

#include "pcm/cpu_features.h"

#include "watch/transpose.h"

namespace tonalign::watch {

void TurnTableExactly(double omega, std::size_t count, float* cosOut, float* sinOut) {
  const std::complex<double> step = std::polar(1.0, omega);
  std::complex<double> turn;
  for (std::size_t k = 0; k < count; ++k) {
    // With kTableAnchor 64, k = 64 is set afresh to polar(1, 64 omega) and k = 65 is that times
    // step; k = 0 anchors before turn is ever read.
    turn = k % kTableAnchor == 0 ? std::polar(1.0, static_cast<double>(k) * omega) : turn * step;
    cosOut[k] = static_cast<float>(turn.real());
    sinOut[k] = static_cast<float>(turn.imag());
  }
}

namespace {

#if defined(__x86_64__)
// The same table, the same roundings: the stretches between anchors are
// chains of their own, eight of them turned side by side in vector lanes
// (AVX2 without FMA: every product rounded on its own, as std::complex
// multiplies).
__attribute__((target("avx2"))) void TurnTableAvx2(double omega, std::size_t count, float* cosOut,
                                                   float* sinOut) {
  constexpr std::size_t kChains = 8, kRows = 8;
  const std::complex<double> step = std::polar(1.0, omega);
  const __m256d c = _mm256_set1_pd(step.real()), s = _mm256_set1_pd(step.imag());
  // Each pass covers 8 x 64 = 512 samples, with chain l starting at from + 64 l.
  for (std::size_t from = 0; from < count; from += kChains * kTableAnchor) {
    alignas(32) double anchorCos[kChains], anchorSin[kChains];
    for (std::size_t l = 0; l < kChains; ++l) {
      const std::size_t at = from + l * kTableAnchor;
      // Anchors at or past count start at 1 only to keep their lanes finite; the store loop below
      // never writes their samples.
      const std::complex<double> turn =
          at < count ? std::polar(1.0, static_cast<double>(at) * omega) : 1.0;
      anchorCos[l] = turn.real();
      anchorSin[l] = turn.imag();
    }
    __m256d re[2] = {_mm256_load_pd(anchorCos), _mm256_load_pd(anchorCos + 4)};
    __m256d im[2] = {_mm256_load_pd(anchorSin), _mm256_load_pd(anchorSin + 4)};
    for (std::size_t j0 = 0; j0 < kTableAnchor; j0 += kRows) {
      __m256 cosRows[kRows], sinRows[kRows];  // row j: every chain at step j0 + j
      for (std::size_t j = 0; j < kRows; ++j) {
        // Each value is taken to float before the chain advances, as the reference casts each
        // turn.
        cosRows[j] = _mm256_set_m128(_mm256_cvtpd_ps(re[1]), _mm256_cvtpd_ps(re[0]));
        sinRows[j] = _mm256_set_m128(_mm256_cvtpd_ps(im[1]), _mm256_cvtpd_ps(im[0]));
        for (int h = 0; h < 2; ++h) {
          const __m256d nextRe = _mm256_sub_pd(_mm256_mul_pd(re[h], c), _mm256_mul_pd(im[h], s));
          const __m256d nextIm = _mm256_add_pd(_mm256_mul_pd(re[h], s), _mm256_mul_pd(im[h], c));
          re[h] = nextRe;
          im[h] = nextIm;
        }
      }
      // After the transpose, register l holds chain l's eight samples j0 to j0 + 7.
      Transpose8(cosRows);
      Transpose8(sinRows);
      for (std::size_t l = 0; l < kChains; ++l) {
        const std::size_t at = from + l * kTableAnchor + j0;
        if (at + kRows <= count) {
          _mm256_storeu_ps(cosOut + at, cosRows[l]);
          _mm256_storeu_ps(sinOut + at, sinRows[l]);
        } else if (at < count) {
          alignas(32) float cosPart[kRows], sinPart[kRows];
          _mm256_store_ps(cosPart, cosRows[l]);
          _mm256_store_ps(sinPart, sinRows[l]);
          std::copy(cosPart, cosPart + (count - at), cosOut + at);
          std::copy(sinPart, sinPart + (count - at), sinOut + at);
        }
      }
    }
  }
}
#endif

}  // namespace

void TurnTable(double omega, std::size_t count, float* cosOut, float* sinOut) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) return TurnTableAvx2(omega, count, cosOut, sinOut);
#endif
  TurnTableExactly(omega, count, cosOut, sinOut);
}

}  // namespace tonalign::watch

#include "pcm/wide_conversion.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "pcm/cpu_features.h"

namespace tonalign {
namespace {

// Powers of two: the products are exact. A 24-bit sample is widened
// left-justified in 32 bits, as a 32-bit one.
constexpr double kInt32Step = 1.0 / 65536.0;
constexpr double kFloatScale = 32768.0;

void WidenInt24Portable(const unsigned char* packed, double* into, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* p = packed + 3 * i;
    // Left-justified in 32 bits, so that the sign comes with the top byte.
    const auto bits = static_cast<std::uint32_t>(p[0]) << 8 |
                      static_cast<std::uint32_t>(p[1]) << 16 |
                      static_cast<std::uint32_t>(p[2]) << 24;
    into[i] = static_cast<std::int32_t>(bits) * kInt32Step;
  }
}

void WidenInt32Portable(const unsigned char* packed, double* into, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t v;
    std::memcpy(&v, packed + 4 * i, sizeof v);
    into[i] = v * kInt32Step;
  }
}

bool WidenFloatPortable(const unsigned char* packed, double* into, std::size_t count) {
  bool beyond = false;
  for (std::size_t i = 0; i < count; ++i) {
    float v;
    std::memcpy(&v, packed + 4 * i, sizeof v);
    beyond |= !(std::fabs(v) <= 1.0f);
    into[i] = static_cast<double>(v) * kFloatScale;
  }
  return beyond;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void WidenInt24Avx2(const unsigned char* packed, double* into,
                                                    std::size_t count) {
  // Four samples of a 16-byte load into the top three bytes of each lane.
  const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  const __m256d step = _mm256_set1_pd(kInt32Step);
  std::size_t i = 0;
  // Eight samples a step; the second load reads four bytes past them, so the
  // last ten samples or fewer are left to the portable loop.
  for (; i + 10 <= count; i += 8) {
    const unsigned char* p = packed + 3 * i;
    const __m128i a =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), spread);
    const __m128i b =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), spread);
    _mm256_storeu_pd(into + i, _mm256_mul_pd(_mm256_cvtepi32_pd(a), step));
    _mm256_storeu_pd(into + i + 4, _mm256_mul_pd(_mm256_cvtepi32_pd(b), step));
  }
  WidenInt24Portable(packed + 3 * i, into + i, count - i);
}

__attribute__((target("avx2"))) void WidenInt32Avx2(const unsigned char* packed, double* into,
                                                    std::size_t count) {
  const __m256d step = _mm256_set1_pd(kInt32Step);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 4 * i));
    _mm256_storeu_pd(into + i, _mm256_mul_pd(_mm256_cvtepi32_pd(v), step));
  }
  WidenInt32Portable(packed + 4 * i, into + i, count - i);
}

__attribute__((target("avx2"))) bool WidenFloatAvx2(const unsigned char* packed, double* into,
                                                    std::size_t count) {
  const __m256d scale = _mm256_set1_pd(kFloatScale);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  __m256d beyond = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // Widened first (exact), then tested as the portable loop tests the float.
    const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(reinterpret_cast<const float*>(packed + 4 * i)));
    // Not at or below 1.0 in magnitude: NaN included.
    beyond = _mm256_or_pd(beyond, _mm256_cmp_pd(_mm256_andnot_pd(signBit, v), one, _CMP_NLE_UQ));
    _mm256_storeu_pd(into + i, _mm256_mul_pd(v, scale));
  }
  const bool tail = WidenFloatPortable(packed + 4 * i, into + i, count - i);
  return tail || _mm256_movemask_pd(beyond) != 0;
}

// On the floats' bits: with the sign cleared, a magnitude beyond 1.0 (NaN
// and infinity included) is an integer above 1.0's. Four running maxima,
// tested once at the end: this runs over every float read.
__attribute__((target("avx2"))) bool AnyBeyondFullScaleAvx2(const unsigned char* packed,
                                                            std::size_t count) {
  const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
  __m256i most[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                     _mm256_setzero_si256()};
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int k = 0; k < 4; ++k) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + 4 * (i + 8 * k)));
      most[k] = _mm256_max_epu32(most[k], _mm256_and_si256(v, magnitude));
    }
  }
  const __m256i all =
      _mm256_max_epu32(_mm256_max_epu32(most[0], most[1]), _mm256_max_epu32(most[2], most[3]));
  const __m256i one = _mm256_set1_epi32(0x3F800000);
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(all, one), one)) != -1) return true;
  for (; i < count; ++i) {
    float v;
    std::memcpy(&v, packed + 4 * i, sizeof v);
    if (!(std::fabs(v) <= 1.0f)) return true;
  }
  return false;
}
#endif

}  // namespace

bool AnyBeyondFullScale(const unsigned char* packed, std::size_t count) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) return AnyBeyondFullScaleAvx2(packed, count);
#endif
  for (std::size_t i = 0; i < count; ++i) {
    float v;
    std::memcpy(&v, packed + 4 * i, sizeof v);
    if (!(std::fabs(v) <= 1.0f)) return true;
  }
  return false;
}

void DecodePacked(PackedRun run, std::size_t count, double* into) {
  switch (run.kind) {
    case WideKind::Int16:
      for (std::size_t i = 0; i < count; ++i) into[i] = DecodeWide(WideKind::Int16, run.data, i);
      return;
    case WideKind::Int24:
      WidenInt24(run.data, into, count);
      return;
    case WideKind::Float:
      WidenFloat(run.data, into, count);
      return;
    case WideKind::Double:
      break;
  }
  if (count > 0) std::memcpy(into, run.data, 8 * count);
}

void WidenInt24(const unsigned char* packed, double* into, std::size_t count) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) return WidenInt24Avx2(packed, into, count);
#endif
  WidenInt24Portable(packed, into, count);
}

void WidenInt32(const unsigned char* packed, double* into, std::size_t count) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) return WidenInt32Avx2(packed, into, count);
#endif
  WidenInt32Portable(packed, into, count);
}

bool WidenFloat(const unsigned char* packed, double* into, std::size_t count) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) return WidenFloatAvx2(packed, into, count);
#endif
  return WidenFloatPortable(packed, into, count);
}

}  // namespace tonalign

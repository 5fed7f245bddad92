#include "compare/wide_comparison.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "compare/pair_arithmetic.h"
#include "pcm/cpu_features.h"
#include "pcm/wide_conversion.h"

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

namespace {

bool ScreenReads(WideKind kind) {
  return kind == WideKind::Int16 || kind == WideKind::Int24 || kind == WideKind::Float;
}

// A packed sample's raw value, exact in a float.
float RawAt(WideKind kind, const unsigned char* data, std::size_t i) {
  switch (kind) {
    case WideKind::Int16:
      return static_cast<float>(DecodeWide(WideKind::Int16, data, i));
    case WideKind::Int24:
      return static_cast<float>(Int24Bits(data + 3 * i));
    case WideKind::Float: {
      float v;
      std::memcpy(&v, data + 4 * i, sizeof v);
      return v;
    }
    case WideKind::Double:
      break;
  }
  return NAN;
}

}  // namespace

// The bound's margin (see WideScreen): with G = High + Low to within
// |G| × 2^-48, the two fused steps put e within 2^-23 × |e| + 2^-46 × |r G|
// of the exact r G - x, and the double test's own roundings add 2^-52 of
// that; Margin (2^-44 × |G|, or Offset for an integer reference) covers
// the terms in |r G| with room, and
// UpperDifference's factor and constant the rest, subnormal results
// included. G is kept within 2^±60 and the threshold far above the
// subnormals, so that none of these steps leaves the normal range unless
// it overflows, which gives an infinite or NaN bound.
WideScreen MakeWideScreen(double gainLinear, double threshold, WideKind reference, WideKind input) {
  WideScreen s;
  s.InScale = RawScaleOf(input);
  if (!ScreenReads(reference) || !ScreenReads(input)) return s;
  // Powers of two: the ratio and both products are exact.
  const double g = gainLinear * (RawScaleOf(reference) / RawScaleOf(input));
  const double magnitude = std::fabs(g);
  if (!std::isfinite(g) || (g != 0.0 && !(magnitude >= 0x1p-60 && magnitude <= 0x1p60))) return s;
  // Far above the subnormals, where every step's error is relative.
  if (!(threshold / s.InScale >= 0x1p-100)) return s;
  s.High = static_cast<float>(g);
  s.Low = static_cast<float>(g - static_cast<double>(s.High));
  // An integer's raw value is at most 2^15 or 2^31 in magnitude: its share
  // of the margin is a constant; a float's goes with it.
  const double margin = magnitude * 0x1p-44;
  if (reference == WideKind::Float) {
    s.Margin = static_cast<float>(margin);
    if (static_cast<double>(s.Margin) < margin) s.Margin = std::nextafter(s.Margin, INFINITY);
  } else {
    s.Offset = margin * (reference == WideKind::Int16 ? 0x1p15 : 0x1p31);
  }
  s.Limit = LargestBoundWithin(s, threshold);
  s.Usable = s.Limit >= 0.0f;
  return s;
}

float WidePairBound(const WideScreen& screen, float r, float x) {
  const float t = std::fma(r, screen.High, -x);
  const float e = std::fma(r, screen.Low, t);
  return std::fabs(e) + std::fabs(r) * screen.Margin;
}

bool WideScreenRuns(const WideScreen& screen) {
#if defined(__x86_64__)
  return screen.Usable && CpuHasAvx2() && CpuHasFma();
#else
  (void)screen;
  return false;
#endif
}

std::size_t ScreenedWideChunksPortable(PackedRun ref, PackedRun in, std::size_t chunks,
                                       const WideScreen& screen, float* chunkBounds) {
  for (std::size_t c = 0; c < chunks; ++c) {
    float most = 0.0f;
    for (std::size_t i = c * kWideChunkPairs; i < (c + 1) * kWideChunkPairs; ++i) {
      most = LargerBound(
          most, WidePairBound(screen, RawAt(ref.kind, ref.data, i), RawAt(in.kind, in.data, i)));
    }
    if (chunkBounds != nullptr) chunkBounds[c] = most;
    if (BitsOfBound(most) > BitsOfBound(screen.Limit)) return c;
  }
  return chunks;
}

namespace {

#if defined(__x86_64__)
// Eight samples' raw values, as RawAt gives them. Behind: the four bytes
// before p may be read too.
template <WideKind Kind, bool Behind>
__attribute__((target("avx2"), always_inline)) inline __m256 LoadRaw(const unsigned char* p) {
  if constexpr (Kind == WideKind::Int16) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  } else if constexpr (Kind == WideKind::Int24 && Behind) {
    // One load from four bytes before the first sample: samples 0-3 at
    // bytes 4-15 of its low half, 4-7 at bytes 0-11 of its high half, each
    // into the top three bytes of its lane. It reads four bytes past the
    // eighth sample.
    const __m256i spread =
        _mm256_setr_epi8(-1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1, 0, 1, 2, -1,
                         3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 4));
    return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, spread));
  } else if constexpr (Kind == WideKind::Int24) {
    // The same from two loads; the second reads four bytes past the eighth
    // sample.
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,
                                            -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m256i both = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(both, spread));
  } else {
    return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
  }
}

// The bytes a load of eight samples may read past the last of them.
constexpr std::size_t OverreadOf(WideKind kind) {
  return kind == WideKind::Int24 ? 4 : 0;
}

// The screen's constants in lanes.
struct ScreenLanes {
  __m256 high, low, margin;

  __attribute__((target("avx2"))) explicit ScreenLanes(const WideScreen& s)
      : high(_mm256_set1_ps(s.High)),
        low(_mm256_set1_ps(s.Low)),
        margin(_mm256_set1_ps(s.Margin)) {}

  // Eight pairs' bounds, as WidePairBound makes them: an integer
  // reference's margin is zero (its share is the screen's Offset), and
  // |e| + 0 is |e|.
  template <WideKind Ref, WideKind In, bool Behind>
  __attribute__((target("avx2,fma"), always_inline)) __m256 Bounds(const unsigned char* ref,
                                                                   const unsigned char* in) const {
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 r = LoadRaw<Ref, Behind>(ref);
    const __m256 x = LoadRaw<In, Behind>(in);
    const __m256 e =
        _mm256_andnot_ps(signBit, _mm256_fmadd_ps(r, low, _mm256_fmsub_ps(r, high, x)));
    if constexpr (Ref == WideKind::Float) {
      return _mm256_add_ps(e, _mm256_mul_ps(_mm256_andnot_ps(signBit, r), margin));
    } else {
      return e;
    }
  }
};

// The bounds of a chunk's pairs, eight at a time: the first eight loaded
// without reading before them where `first`.
template <WideKind Ref, WideKind In, typename Visit>
__attribute__((target("avx2,fma"), always_inline)) inline void ChunkBounds(const unsigned char* ref,
                                                                           const unsigned char* in,
                                                                           const ScreenLanes& lanes,
                                                                           bool first,
                                                                           Visit&& visit) {
  constexpr std::size_t kRefWidth = WidthOf(Ref), kInWidth = WidthOf(In);
  visit(std::size_t{0},
        first ? lanes.Bounds<Ref, In, false>(ref, in) : lanes.Bounds<Ref, In, true>(ref, in));
  for (std::size_t k = 8; k < kWideChunkPairs; k += 8) {
    visit(k, lanes.Bounds<Ref, In, true>(ref + kRefWidth * k, in + kInWidth * k));
  }
}

template <WideKind Ref, WideKind In>
__attribute__((target("avx2,fma"))) std::size_t ScreenedWideChunksAvx2(const unsigned char* ref,
                                                                       const unsigned char* in,
                                                                       std::size_t chunks,
                                                                       const WideScreen& screen,
                                                                       float* chunkBounds) {
  constexpr std::size_t kRefWidth = WidthOf(Ref), kInWidth = WidthOf(In);
  const ScreenLanes lanes(screen);
  const __m256i limit = _mm256_set1_epi32(BitsOfBound(screen.Limit));
  for (std::size_t c = 0; c < chunks; ++c) {
    // Bounds are non-negative or NaN: their bits order them as integers.
    __m256i most = _mm256_setzero_si256();
    ChunkBounds<Ref, In>(
        ref + kRefWidth * kWideChunkPairs * c, in + kInWidth * kWideChunkPairs * c, lanes,
        c == 0, [&](std::size_t, __m256 bounds) __attribute__((target("avx2"))) {
          most = _mm256_max_epi32(most, _mm256_castps_si256(bounds));
        });
    if (chunkBounds != nullptr) {
      __m128i half = _mm_max_epi32(_mm256_castsi256_si128(most), _mm256_extracti128_si256(most, 1));
      half = _mm_max_epi32(half, _mm_shuffle_epi32(half, 0x4E));
      half = _mm_max_epi32(half, _mm_shuffle_epi32(half, 0xB1));
      const std::int32_t bits = _mm_cvtsi128_si32(half);
      std::memcpy(chunkBounds + c, &bits, sizeof bits);
    }
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(most, limit)) != 0) return c;
  }
  return chunks;
}

template <WideKind Ref>
std::size_t ScreenedWideChunksAvx2(PackedRun ref, PackedRun in, std::size_t chunks,
                                   const WideScreen& screen, float* chunkBounds) {
  switch (in.kind) {
    case WideKind::Int16:
      return ScreenedWideChunksAvx2<Ref, WideKind::Int16>(ref.data, in.data, chunks, screen,
                                                          chunkBounds);
    case WideKind::Int24:
      return ScreenedWideChunksAvx2<Ref, WideKind::Int24>(ref.data, in.data, chunks, screen,
                                                          chunkBounds);
    case WideKind::Float:
      return ScreenedWideChunksAvx2<Ref, WideKind::Float>(ref.data, in.data, chunks, screen,
                                                          chunkBounds);
    case WideKind::Double:
      break;
  }
  return 0;
}

std::size_t ScreenedWideChunksAvx2(PackedRun ref, PackedRun in, std::size_t chunks,
                                   const WideScreen& screen, float* chunkBounds) {
  switch (ref.kind) {
    case WideKind::Int16:
      return ScreenedWideChunksAvx2<WideKind::Int16>(ref, in, chunks, screen, chunkBounds);
    case WideKind::Int24:
      return ScreenedWideChunksAvx2<WideKind::Int24>(ref, in, chunks, screen, chunkBounds);
    case WideKind::Float:
      return ScreenedWideChunksAvx2<WideKind::Float>(ref, in, chunks, screen, chunkBounds);
    case WideKind::Double:
      break;
  }
  return 0;
}

template <WideKind Ref, WideKind In>
__attribute__((target("avx2,fma"))) std::uint64_t WideCandidatesAvx2(const unsigned char* ref,
                                                                     const unsigned char* in,
                                                                     const WideScreen& screen,
                                                                     float limit) {
  const ScreenLanes lanes(screen);
  const __m256i most = _mm256_set1_epi32(BitsOfBound(limit));
  std::uint64_t candidates = 0;
  ChunkBounds<Ref, In>(
      ref, in, lanes, true, [&](std::size_t k, __m256 bounds) __attribute__((target("avx2"))) {
        const auto beyond = static_cast<std::uint64_t>(_mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_castps_si256(bounds), most))));
        candidates |= beyond << k;
      });
  return candidates;
}

template <WideKind Ref>
std::uint64_t WideCandidatesAvx2(PackedRun ref, PackedRun in, const WideScreen& screen,
                                 float limit) {
  switch (in.kind) {
    case WideKind::Int16:
      return WideCandidatesAvx2<Ref, WideKind::Int16>(ref.data, in.data, screen, limit);
    case WideKind::Int24:
      return WideCandidatesAvx2<Ref, WideKind::Int24>(ref.data, in.data, screen, limit);
    case WideKind::Float:
      return WideCandidatesAvx2<Ref, WideKind::Float>(ref.data, in.data, screen, limit);
    case WideKind::Double:
      break;
  }
  return ~std::uint64_t{0};
}

std::uint64_t WideCandidatesAvx2(PackedRun ref, PackedRun in, const WideScreen& screen,
                                 float limit) {
  switch (ref.kind) {
    case WideKind::Int16:
      return WideCandidatesAvx2<WideKind::Int16>(ref, in, screen, limit);
    case WideKind::Int24:
      return WideCandidatesAvx2<WideKind::Int24>(ref, in, screen, limit);
    case WideKind::Float:
      return WideCandidatesAvx2<WideKind::Float>(ref, in, screen, limit);
    case WideKind::Double:
      break;
  }
  return ~std::uint64_t{0};
}
#endif

// A pair as the walk's pair by pair test decides it.
bool PackedPairDiffers(PackedRun ref, PackedRun in, std::size_t i, double gainLinear,
                       double threshold) {
  const double r = ref.At(i), x = in.At(i);
  return WideDifferenceExceeds(PairDifference(r * gainLinear, x), threshold, r, x);
}

// The exact count from done on, through doubles: packed samples decoded a
// stretch at a time (doubles as they stand).
std::size_t CountMatchingPackedExactly(PackedRun ref, PackedRun in, std::size_t done,
                                       std::size_t count, double gainLinear, double threshold) {
  if (ref.kind == WideKind::Double && in.kind == WideKind::Double) {
    const auto* r = reinterpret_cast<const double*>(ref.data);
    const auto* x = reinterpret_cast<const double*>(in.data);
    return done + CountMatchingWidePairs(r + done, x + done, count - done, gainLinear, threshold);
  }
  constexpr std::size_t kStretch = 256;
  double r[kStretch], x[kStretch];
  while (done < count) {
    const std::size_t n = std::min(kStretch, count - done);
    DecodePacked(ref.From(done), n, r);
    DecodePacked(in.From(done), n, x);
    const std::size_t matching = CountMatchingWidePairs(r, x, n, gainLinear, threshold);
    done += matching;
    if (matching < n) break;
  }
  return done;
}

}  // namespace

std::uint64_t WideCandidates(PackedRun ref, PackedRun in, std::size_t count,
                             const WideScreen& screen, float limit) {
#if defined(__x86_64__)
  const std::size_t over = OverreadOf(ref.kind) + OverreadOf(in.kind) > 0 ? 2 : 0;
  if (CpuHasAvx2() && CpuHasFma() && ScreenReads(ref.kind) && ScreenReads(in.kind) &&
      count >= kWideChunkPairs + over) {
    return WideCandidatesAvx2(ref, in, screen, limit);
  }
#else
  (void)count;
#endif
  std::uint64_t candidates = 0;
  for (std::size_t i = 0; i < kWideChunkPairs; ++i) {
    const float bound =
        WidePairBound(screen, RawAt(ref.kind, ref.data, i), RawAt(in.kind, in.data, i));
    if (BitsOfBound(bound) > BitsOfBound(limit)) candidates |= std::uint64_t{1} << i;
  }
  return candidates;
}

float LargestBoundWithin(const WideScreen& screen, double largest) {
  const double most = (largest / screen.InScale - 0x1p-140) / (1.0 + 0x1p-20) - screen.Offset;
  if (!(most >= 0.0)) return -1.0f;
  float bound = static_cast<float>(std::min(most, static_cast<double>(FLT_MAX)));
  while (bound > 0.0f && !(UpperDifference(screen, bound) <= largest)) {
    bound = std::nextafter(bound, 0.0f);
  }
  return UpperDifference(screen, bound) <= largest ? bound : -1.0f;
}

std::size_t ScreenedWideChunks(PackedRun ref, PackedRun in, std::size_t count,
                               const WideScreen& screen, float* chunkBounds) {
  const std::size_t chunks = count / kWideChunkPairs;
  std::size_t done = 0;
#if defined(__x86_64__)
  if (CpuHasAvx2() && CpuHasFma() && ScreenReads(ref.kind) && ScreenReads(in.kind)) {
    // Only chunks whose loads stay within the count: two samples after a
    // chunk cover the bytes a 24-bit load reads past it.
    const std::size_t over = OverreadOf(ref.kind) + OverreadOf(in.kind) > 0 ? 2 : 0;
    const std::size_t safe = count >= over ? (count - over) / kWideChunkPairs : 0;
    done = ScreenedWideChunksAvx2(ref, in, safe, screen, chunkBounds);
    if (done < safe) return done;
  }
#endif
  const std::size_t c = kWideChunkPairs * done;
  return done + ScreenedWideChunksPortable(ref.From(c), in.From(c), chunks - done, screen,
                                           chunkBounds != nullptr ? chunkBounds + done : nullptr);
}

std::size_t CountMatchingWidePairs(PackedRun ref, PackedRun in, std::size_t count,
                                   const WideScreen& screen, double gainLinear, double threshold,
                                   float* chunkBounds) {
  // Where every pair differs, screening would be wasted work.
  if (count == 0 || PackedPairDiffers(ref, in, 0, gainLinear, threshold)) return 0;
  if (!WideScreenRuns(screen)) {
    return CountMatchingPackedExactly(ref, in, 0, count, gainLinear, threshold);
  }
  std::size_t done = 0;
  while (count - done >= kWideChunkPairs) {
    done +=
        kWideChunkPairs *
        ScreenedWideChunks(ref.From(done), in.From(done), count - done, screen,
                           chunkBounds != nullptr ? chunkBounds + done / kWideChunkPairs : nullptr);
    if (count - done < kWideChunkPairs) break;
    // A chunk with a pair the screen could not pass: the exact test decides.
    for (std::size_t end = done + kWideChunkPairs; done < end; ++done) {
      if (PackedPairDiffers(ref, in, done, gainLinear, threshold)) return done;
    }
  }
  return CountMatchingPackedExactly(ref, in, done, count, gainLinear, threshold);
}

}  // namespace tonalign

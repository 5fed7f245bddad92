// The block fast path of the walk on wide samples (24- and 32-bit integers,
// floats, in units of 16-bit full scale): runs of matching pairs found
// many at a time, decided as the pair by pair test decides them.
//
// Packed samples that a float holds exactly (16- and 24-bit integers,
// floats) are screened in eight single-precision lanes straight from their
// packed bytes: a bound on each pair's difference with a proven margin,
// which passes a pair only where the exact double test must pass it too.
// Pairs it cannot pass, and every other kind of sample, go to the exact
// test. The same bounds, each chunk's largest, rule most chunks out of the
// search for a block's largest difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pcm/packed_samples.h"

namespace tonalign {

// The number of leading pairs of two blocks of count wide samples whose
// difference is within threshold, every pair decided to the bit as the
// walk's pair by pair test decides it.
std::size_t CountMatchingWidePairs(const double* ref, const double* in, std::size_t count,
                                   double gainLinear, double threshold);

// Pairs a chunk bound covers: the chunks of a block, from its first pair.
inline constexpr std::size_t kWideChunkPairs = 64;

// The single-precision bound of a pair (r, x) of raw values (a sample as
// the vector paths load it: see RawScaleOf), in units of the input's raw
// values: |r × High - x + r × Low| + |r| × Margin, each step rounded to a
// float, High + Low the gain from the reference's raw units to the
// input's; Margin is 0 for an integer reference, whose share of the
// margin is Offset instead. Where nothing overflows, the exact difference
// of the pair (as PairDifference gives it, to the bit) is at most
// UpperDifference of it.
struct WideScreen {
  bool Usable = false;  // the gain, the threshold or the kinds are out of its reach
  float High = 0.0f, Low = 0.0f, Margin = 0.0f;
  double Offset = 0.0;
  float Limit = 0.0f;    // the largest bound that passes the threshold
  double InScale = 1.0;  // the input's raw scale
};

WideScreen MakeWideScreen(double gainLinear, double threshold, WideKind reference, WideKind input);

// A pair's bound, as every path computes it (NaN where a sample is no number).
float WidePairBound(const WideScreen& screen, float r, float x);

// A bound's bits, which order bounds (each non-negative or NaN) as
// integers: a NaN outranks every number, so that a chunk with one is never
// ruled out.
inline std::int32_t BitsOfBound(float bound) {
  std::int32_t bits;
  std::memcpy(&bits, &bound, sizeof bits);
  return bits;
}

// The larger of two bounds, on their bits.
inline float LargerBound(float a, float b) {
  return BitsOfBound(a) >= BitsOfBound(b) ? a : b;
}

// An upper bound of the difference of a pair whose bound is `bound`, in
// 16-bit units: infinite or NaN for an infinite or NaN bound.
inline double UpperDifference(const WideScreen& screen, float bound) {
  return screen.InScale *
         ((static_cast<double>(bound) + screen.Offset) * (1.0 + 0x1p-20) + 0x1p-140);
}

// A block's chunk bounds as the walk made them, for its listener: entry c
// bounds the pairs of chunk c (kWideChunkPairs of them from the block's
// first pair); +inf for a chunk it did not bound.
struct WideChunkBounds {
  const float* Chunks = nullptr;
  std::size_t Count = 0;  // the block's whole chunks
  const WideScreen* Screen = nullptr;
  double Upper(std::size_t chunk) const { return UpperDifference(*Screen, Chunks[chunk]); }
};

// The same count for packed runs. With a usable screen, each whole chunk's
// largest bound is written to chunkBounds (count / kWideChunkPairs entries,
// left as they are for the chunks it does not reach) unless that is null.
std::size_t CountMatchingWidePairs(PackedRun ref, PackedRun in, std::size_t count,
                                   const WideScreen& screen, double gainLinear, double threshold,
                                   float* chunkBounds);

// The number of leading whole chunks whose every pair passes the screen,
// each chunk's largest bound written as it is made (where chunkBounds is
// not null). The vector path when the processor has AVX2 and FMA, the
// portable one otherwise: the same bounds to the bit.
std::size_t ScreenedWideChunks(PackedRun ref, PackedRun in, std::size_t chunks,
                               const WideScreen& screen, float* chunkBounds);
std::size_t ScreenedWideChunksPortable(PackedRun ref, PackedRun in, std::size_t chunks,
                                       const WideScreen& screen, float* chunkBounds);

// The pairs among the kWideChunkPairs from the runs' first whose bound
// exceeds `limit` (on their bits, so that a NaN bound does, and every
// bound does where limit is negative): bit i for pair i. count: the pairs
// the runs hold, at least kWideChunkPairs.
std::uint64_t WideCandidates(PackedRun ref, PackedRun in, std::size_t count,
                             const WideScreen& screen, float limit);

// The largest bound whose UpperDifference is at most `largest`, or a
// negative one where none is.
float LargestBoundWithin(const WideScreen& screen, double largest);

// Whether the fast screen runs here: the kinds it reads, a processor with
// AVX2 and FMA.
bool WideScreenRuns(const WideScreen& screen);

}  // namespace tonalign

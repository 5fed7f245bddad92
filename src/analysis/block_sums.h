// What a run of compared pairs adds up to, in one pass over their encoded
// samples: the sums of the gain's least-squares fit, the largest difference
// (the comparison's own expression, to the bit) and the largest reference
// magnitude. For front ends that measure more than the verdict.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "analysis/sample_run.h"

namespace tonalign {

struct BlockSums {
  double InRef = 0.0;   // sum of reference × input
  double RefRef = 0.0;  // sum of reference²
  double LargestDiff = 0.0;
  double LargestRef = 0.0;  // largest |reference sample|, unscaled
};

BlockSums SumBlock(const unsigned char* reference, const unsigned char* input, std::size_t count,
                   double gainLinear);
inline BlockSums SumBlock(EncodedRun reference, EncodedRun input, std::size_t count,
                          double gainLinear) {
  return SumBlock(reference.data, input.data, count, gainLinear);
}
// The same for wide samples as doubles (wide_sums.h takes packed runs).
BlockSums SumWideBlock(const double* reference, const double* input, std::size_t count,
                       double gainLinear);

// Only the largest difference, for a front end that takes the gain and the
// level from elsewhere (a fitted tone): to the bit the comparison's.
double LargestDifference(const unsigned char* reference, const unsigned char* input,
                         std::size_t count, double gainLinear);
inline double LargestDifference(EncodedRun reference, EncodedRun input, std::size_t count,
                                double gainLinear) {
  return LargestDifference(reference.data, input.data, count, gainLinear);
}

// The larger of `floor` and the largest difference, for a caller that only
// needs the largest when it beats one it has (an overview column's, say):
// to the bit as above. Most pairs are then ruled out by a cheap bound.
double LargestDifferenceAbove(const unsigned char* reference, const unsigned char* input,
                              std::size_t count, double gainLinear, double floor);
inline double LargestDifferenceAbove(EncodedRun reference, EncodedRun input, std::size_t count,
                                     double gainLinear, double floor) {
  return LargestDifferenceAbove(reference.data, input.data, count, gainLinear, floor);
}

// The same with the walk's fine bounds of the block's chunks
// (MatchingBoundedBlock, made at this gain), the pairs given being the
// block's from pair `offset` on: a span whose bound is below the floor is
// passed over, to the bit as above. Wide runs have their own (wide_sums.h).
double LargestDifferenceAbove(const unsigned char* reference, const unsigned char* input,
                              std::size_t count, double gainLinear, double floor,
                              const std::int32_t* chunkBounds, std::size_t offset);
inline double LargestDifferenceAbove(EncodedRun reference, EncodedRun input, std::size_t count,
                                     double gainLinear, double floor,
                                     const std::int32_t* chunkBounds, std::size_t offset) {
  return LargestDifferenceAbove(reference.data, input.data, count, gainLinear, floor, chunkBounds,
                                offset);
}

}  // namespace tonalign

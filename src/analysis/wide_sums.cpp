#include "analysis/wide_sums.h"

#include <algorithm>
#include <vector>

#include "compare/pair_arithmetic.h"

namespace tonalign {

BlockSums SumBlock(WideRun reference, WideRun input, std::size_t count, double gainLinear) {
  if (reference.packed.kind == WideKind::Double && input.packed.kind == WideKind::Double) {
    return SumWideBlock(reinterpret_cast<const double*>(reference.packed.data),
                        reinterpret_cast<const double*>(input.packed.data), count, gainLinear);
  }
  // The whole run at once: its sums are added in the order the doubles'
  // vector loop adds them.
  thread_local std::vector<double> r, x;
  r.resize(count);
  x.resize(count);
  reference.Decode(0, count, r.data());
  input.Decode(0, count, x.data());
  return SumWideBlock(r.data(), x.data(), count, gainLinear);
}

double LargestDifferenceAbove(WideRun reference, WideRun input, std::size_t count,
                              double gainLinear, double floor) {
  return std::max(floor, SumBlock(reference, input, count, gainLinear).LargestDiff);
}

double LargestDifferenceAbove(WideRun reference, WideRun input, std::size_t count,
                              double gainLinear, double floor, const WideChunkBounds* chunkBounds,
                              std::size_t offset) {
  if (chunkBounds == nullptr) {
    return LargestDifferenceAbove(reference, input, count, gainLinear, floor);
  }
  // Bounds come only with a screen that runs, whose gain is finite: the
  // matching pairs' differences are then numbers within the threshold, and
  // their largest is the same in any order.
  double largest = floor;
  auto exactly = [&](std::size_t from, std::size_t n) {
    double r[kWideChunkPairs], x[kWideChunkPairs];
    reference.Decode(from, n, r);
    input.Decode(from, n, x);
    for (std::size_t i = 0; i < n; ++i) {
      largest = std::max(largest, PairDifference(r[i] * gainLinear, x[i]));
    }
  };
  // The pairs before the first whole chunk and after the last one have no bound.
  const std::size_t head =
      std::min(count, (kWideChunkPairs - offset % kWideChunkPairs) % kWideChunkPairs);
  exactly(0, head);
  std::size_t i = head;
  for (; i + kWideChunkPairs <= count; i += kWideChunkPairs) {
    if (chunkBounds->Upper((offset + i) / kWideChunkPairs) <= largest) continue;
    exactly(i, kWideChunkPairs);
  }
  exactly(i, count - i);
  return largest;
}

}  // namespace tonalign

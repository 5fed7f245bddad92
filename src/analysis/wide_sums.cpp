#include "analysis/wide_sums.h"

#include <algorithm>
#include <bit>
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
  const WideScreen& screen = *chunkBounds->Screen;
  double largest = floor;
  float within = LargestBoundWithin(screen, largest);  // bounds that cannot beat it
  auto exactly = [&](std::size_t i) {
    const double d = PairDifference(reference.At(i) * gainLinear, input.At(i));
    if (d > largest) {
      largest = d;
      within = LargestBoundWithin(screen, largest);
    }
  };
  // Bounds are ordered as their bits are, and UpperDifference grows with
  // them: no pair of a chunk no higher than `within` can beat the largest.
  auto mayBeat = [&](std::size_t chunk) {
    return chunk >= chunkBounds->Count ||
           BitsOfBound(chunkBounds->Chunks[chunk]) > BitsOfBound(within);
  };
  // The pairs before the first whole chunk of the segment and after its
  // last are parts of the block's chunks, bounded with them (all but the
  // block's last few pairs).
  const std::size_t head =
      std::min(count, (kWideChunkPairs - offset % kWideChunkPairs) % kWideChunkPairs);
  if (head > 0 && mayBeat(offset / kWideChunkPairs)) {
    for (std::size_t i = 0; i < head; ++i) exactly(i);
  }
  std::size_t i = head;
  for (; i + kWideChunkPairs <= count; i += kWideChunkPairs) {
    if (!mayBeat((offset + i) / kWideChunkPairs)) continue;
    // Only the chunk's pairs whose own bound may beat it: most often a few
    // that tie with the largest (a periodic tone brings the same pair back).
    for (std::uint64_t candidates = WideCandidates(reference.packed.From(i), input.packed.From(i),
                                                   count - i, screen, within);
         candidates != 0; candidates &= candidates - 1) {
      exactly(i + static_cast<std::size_t>(std::countr_zero(candidates)));
    }
  }
  if (i < count && mayBeat((offset + i) / kWideChunkPairs)) {
    for (; i < count; ++i) exactly(i);
  }
  return largest;
}

}  // namespace tonalign

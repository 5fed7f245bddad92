// What a run of compared wide pairs adds up to (block_sums.h for 16-bit
// ones), from their packed samples: to the bit what the same sums over
// the samples as doubles give.
#pragma once

#include <cstddef>

#include "analysis/block_sums.h"
#include "analysis/sample_run.h"
#include "compare/wide_comparison.h"

namespace tonalign {

BlockSums SumBlock(WideRun reference, WideRun input, std::size_t count, double gainLinear);

// The larger of `floor` and the largest difference, as block_sums.h's.
double LargestDifferenceAbove(WideRun reference, WideRun input, std::size_t count,
                              double gainLinear, double floor);

// The same with the walk's bounds of the block's chunks (made at this
// gain), the pairs given being the block's from pair `offset` on: only the
// chunks whose bound can beat the largest so far are looked at pair by
// pair.
double LargestDifferenceAbove(WideRun reference, WideRun input, std::size_t count,
                              double gainLinear, double floor, const WideChunkBounds* chunkBounds,
                              std::size_t offset);

}  // namespace tonalign

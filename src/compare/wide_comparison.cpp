#include "compare/wide_comparison.h"

#include <algorithm>

#include "compare/pair_arithmetic.h"

namespace tonalign {
namespace {

// The leading pairs within the threshold: whole chunks without a branch per
// pair, so that the loop vectorises, then pair by pair.
std::size_t CountMatchingWidePairs(const double* ref, const double* in, std::size_t count,
                                   double gainLinear, double threshold) {
  constexpr std::size_t kChunk = 32;
  auto differs = [&](std::size_t i) {
    return DifferenceExceeds(PairDifference(ref[i] * gainLinear, in[i]), threshold);
  };
  std::size_t done = 0;
  while (count - done >= kChunk) {
    int any = 0;
    for (std::size_t i = done; i < done + kChunk; ++i) any |= differs(i);
    if (any != 0) break;
    done += kChunk;
  }
  while (done < count && !differs(done)) ++done;
  return done;
}

}  // namespace

WideComparison::WideComparison(WideStream& reference, WideStream& input, double gainLinear,
                               double threshold, const BasicPeakResult<double>& referencePeak,
                               const BasicPeakResult<double>& inputPeak, std::int64_t nSampleCount)
    : reference_(reference),
      input_(input),
      gainLinear_(gainLinear),
      threshold_(threshold),
      refSample_(referencePeak.StartSample),
      inSample_(inputPeak.StartSample),
      nSampleCount_(nSampleCount) {}

bool WideComparison::NextPair(PairsWanted wanted, ComparedPair& pair) {
  for (;;) {
    if (!pairPending_ && !ReadPair(wanted)) return false;
    pairPending_ = false;
    FillComparedPair(pair, nSampleCount_, refSample_, refSample_ * gainLinear_, inSample_,
                     threshold_);
    if (pair.Differs) ++nErrorCount_;
    if (observer_.SinglePair != nullptr) observer_.SinglePair(observer_.Context, pair);
    if (pair.Differs || wanted == PairsWanted::Every) return true;
  }
}

bool WideComparison::ReadPair(PairsWanted wanted) {
  if (end_ != WalkEnd::Running) return false;
  if (wanted == PairsWanted::Differing) {
    // Pairs held by both streams would all be read successfully; the run of
    // matching ones among them goes to the observer in one piece.
    const std::size_t buffered = std::min(reference_.BufferedSamples(), input_.BufferedSamples());
    const double* ref = reference_.BufferedData();
    const double* in = input_.BufferedData();
    const std::size_t matching = CountMatchingWidePairs(ref, in, buffered, gainLinear_, threshold_);
    if (matching > 0 && observer_.MatchingWideBlock != nullptr) {
      observer_.MatchingWideBlock(observer_.Context, ref, in, matching, nSampleCount_ + 1);
    }
    reference_.ConsumeSamples(matching);
    input_.ConsumeSamples(matching);
    nSampleCount_ += static_cast<std::int64_t>(matching);
  }
  if (!ReadNextPair(reference_, input_, refSample_, inSample_, end_)) return false;
  ++nSampleCount_;
  return true;
}

}  // namespace tonalign

#include "compare/wide_comparison.h"

#include "compare/pair_arithmetic.h"

namespace tonalign {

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
    if (!pairPending_ && !ReadPair()) return false;
    pairPending_ = false;
    pair.SampleNo = nSampleCount_;
    pair.RefSample = refSample_;
    pair.ScaledRef = refSample_ * gainLinear_;
    pair.In = inSample_;
    pair.Diff = PairDifference(pair.ScaledRef, pair.In);
    pair.Differs = DifferenceExceeds(pair.Diff, threshold_);
    if (pair.Differs) ++nErrorCount_;
    if (observer_.SinglePair != nullptr) observer_.SinglePair(observer_.Context, pair);
    if (pair.Differs || wanted == PairsWanted::Every) return true;
  }
}

bool WideComparison::ReadPair() {
  if (end_ != WalkEnd::Running) return false;
  // The reference is read first, so it must outlast the input.
  if (!reference_.ReadSample(refSample_)) {
    end_ = WalkEnd::ReferenceReadFailed;
    return false;
  }
  if (!input_.ReadSample(inSample_)) {
    end_ = input_.AtEnd() ? WalkEnd::InputEnded : WalkEnd::InputReadFailed;
    return false;
  }
  ++nSampleCount_;
  return true;
}

}  // namespace tonalign

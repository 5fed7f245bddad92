// The comparison on wide samples (24- and 32-bit integers, floats), in units
// of 16-bit full scale: the same walk as the 16-bit one, pair for pair, with
// the same arithmetic and endings; runs of matching pairs reach the
// listener as blocks of doubles.
#pragma once

#include <cstdint>

#include "compare/peak_alignment.h"
#include "compare/sample_comparison.h"
#include "pcm/wide_stream.h"

namespace tonalign {

class WideComparison {
 public:
  WideComparison(WideStream& reference, WideStream& input, double gainLinear, double threshold,
                 const BasicPeakResult<double>& referencePeak,
                 const BasicPeakResult<double>& inputPeak, std::int64_t nSampleCount);

  bool NextPair(PairsWanted wanted, ComparedPair& pair);
  void SetListener(WalkListener* listener) { listener_ = Watching(listener); }
  WalkEnd End() const { return end_; }
  std::int64_t SampleCount() const { return nSampleCount_; }
  std::int64_t DifferingCount() const { return nErrorCount_; }

 private:
  bool ReadPair(PairsWanted wanted);

  WideStream& reference_;
  WideStream& input_;
  double gainLinear_;
  double threshold_;
  WalkListener* listener_ = nullptr;
  double refSample_;
  double inSample_;
  bool pairPending_ = true;
  WalkEnd end_ = WalkEnd::Running;
  std::int64_t nSampleCount_;
  std::int64_t nErrorCount_ = 0;
};

}  // namespace tonalign

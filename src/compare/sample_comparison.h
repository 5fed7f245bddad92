// The middle floor, second half: walks both aligned streams in lockstep,
// scales each reference sample by the expected gain and finds the input
// samples that stray from it by more than the threshold. It reports each
// pair and how the walk ended to its caller; it prints nothing and decides
// no verdict (the error limit belongs to the front end). One walk for 16-bit
// and for wide streams; each kind brings its own block fast path.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compare/pair_arithmetic.h"
#include "compare/pair_screen.h"
#include "compare/peak_alignment.h"
#include "compare/wide_comparison.h"
#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"

namespace tonalign {

// One compared pair.
struct ComparedPair {
  std::int64_t SampleNo = 0;  // 1-based position of the input sample in its file
  double RefSample = 0.0;     // the reference sample as read
  double ScaledRef = 0.0;     // the reference sample times the linear gain
  double In = 0.0;
  double Diff = 0.0;     // |ScaledRef - In|
  bool Differs = false;  // Diff > threshold, or a sample is no finite number; not at it
};

// How the walk ended.
enum class WalkEnd {
  Running,
  ReferenceReadFailed,  // whatever the reason: the reference must outlast the input
  InputEnded,           // the normal ending
  InputReadFailed,      // a read error, not the end of the file
  Stopped,              // the listener asked it to stop, between two blocks
};

enum class PairsWanted { Differing, Every };

// A pair's values and its test, the same for every kind of sample.
inline void FillComparedPair(ComparedPair& pair, std::int64_t sampleNo, double ref,
                             double scaledRef, double in, double threshold) {
  pair.SampleNo = sampleNo;
  pair.RefSample = ref;
  pair.ScaledRef = scaledRef;
  pair.In = in;
  pair.Diff = PairDifference(scaledRef, in);
  pair.Differs = WideDifferenceExceeds(pair.Diff, threshold, ref, in);
}

// Reads the next pair of samples, the reference first: it must outlast the
// input. Gives false, with how the walk ended, when either read fails.
template <typename Stream, typename Sample>
bool ReadNextPair(Stream& reference, Stream& input, Sample& ref, Sample& in, WalkEnd& end) {
  if (!reference.ReadSample(ref)) {
    end = WalkEnd::ReferenceReadFailed;
    return false;
  }
  if (!input.ReadSample(in)) {
    end = input.AtEnd() ? WalkEnd::InputEnded : WalkEnd::InputReadFailed;
    return false;
  }
  return true;
}

// Sees every pair the walk compares, for a front end that measures more
// than the verdict: whole runs of matching pairs as the block path passes
// them (count pairs of encoded samples, the first at SampleNo first), and
// each pair decided on its own; and may stop the walk between two blocks.
// The walk calls none of it unless the listener watches the walk, asked
// once: tonalign's printer does not, and its walk pays nothing for these.
class WalkListener {
 public:
  virtual bool WatchesWalk() const { return false; }
  virtual void MatchingBlock(const unsigned char* /*reference*/, const unsigned char* /*input*/,
                             std::size_t /*count*/, std::int64_t /*first*/) {}
  // The same for wide samples, packed as their streams hold them, with the
  // walk's bound of each chunk where it made them (for a listener that
  // WantsChunkBounds), or none.
  virtual void MatchingWideBlock(PackedRun /*reference*/, PackedRun /*input*/,
                                 std::size_t /*count*/, std::int64_t /*first*/,
                                 const WideChunkBounds* /*chunkBounds*/) {}
  // Whether the 16-bit walk should give its matching blocks with the fine
  // bounds of their pairs (MatchingBoundedBlock), where the gain and the
  // threshold allow them. Asked once, as WatchesWalk.
  virtual bool WantsChunkBounds() const { return false; }
  // A matching block, with the largest fine estimate (FineChunkBounds, at
  // the walk's gain) of each whole kFineBoundPairs pairs from its first
  // pair: INT32_MAX for pairs the walk did not estimate.
  virtual void MatchingBoundedBlock(const unsigned char* reference, const unsigned char* input,
                                    std::size_t count, std::int64_t first,
                                    const std::int32_t* /*chunkBounds*/) {
    MatchingBlock(reference, input, count, first);
  }
  virtual void SinglePair(const ComparedPair&) {}
  // False ends the walk with WalkEnd::Stopped before its next block (or its
  // next pair, where pairs are taken one by one).
  virtual bool KeepGoing() { return true; }

 protected:
  ~WalkListener() = default;
};

// The listener a walk calls: the one given if it watches the walk, or none.
inline WalkListener* Watching(WalkListener* listener) {
  return listener != nullptr && listener->WatchesWalk() ? listener : nullptr;
}

// The number of leading pairs of two encoded sample blocks, each of count
// samples, whose difference is within threshold. Every pair is decided as
// the per-sample path decides it, to the bit: the screen (made for this gain
// and threshold) passes only pairs that path passes, and the rest go to it.
std::size_t CountMatchingPairs(const unsigned char* reference, const unsigned char* input,
                               std::size_t count, const PairScreen& screen, double gainLinear,
                               double threshold);

// The same with the fine screen, which also writes the largest estimate of
// each kFineBoundPairs pairs into bounds (count / kFineBoundPairs entries,
// INT32_MAX for pairs after its last whole chunk; those after the pairs it
// counts are left as they are). Needs AVX2.
std::size_t CountMatchingPairs(const unsigned char* reference, const unsigned char* input,
                               std::size_t count, const FineScreen& screen, double gainLinear,
                               double threshold, std::int32_t* bounds);

// The block fast path of each kind of stream: the run of matching pairs at
// the head of both streams' buffers, found as the pair by pair test finds
// it, and the listener's hook that sees it.
template <typename Stream>
class BlockMatcher;

template <>
class BlockMatcher<SampleStream> {
 public:
  BlockMatcher(double gainLinear, double threshold)
      : gainLinear_(gainLinear),
        threshold_(threshold),
        screen_(MakePairScreen(gainLinear, threshold)),
        fine_(MakeFineScreen(gainLinear, threshold)) {}
  // The fine screen and its bounds, for a listener that wants them.
  void WantBounds(bool wanted);
  std::size_t Matching(SampleStream& reference, SampleStream& input, std::size_t count) {
    if (bounded_) {
      // Written by the count wherever the listener reads them.
      if (bounds_.size() < count / kFineBoundPairs) bounds_.resize(count / kFineBoundPairs);
      return CountMatchingPairs(reference.BufferedBytes(), input.BufferedBytes(), count, fine_,
                                gainLinear_, threshold_, bounds_.data());
    }
    return CountMatchingPairs(reference.BufferedBytes(), input.BufferedBytes(), count, screen_,
                              gainLinear_, threshold_);
  }
  void Tell(WalkListener& listener, SampleStream& reference, SampleStream& input, std::size_t count,
            std::int64_t first) const {
    if (bounded_) {
      listener.MatchingBoundedBlock(reference.BufferedBytes(), input.BufferedBytes(), count, first,
                                    bounds_.data());
    } else {
      listener.MatchingBlock(reference.BufferedBytes(), input.BufferedBytes(), count, first);
    }
  }

 private:
  double gainLinear_;
  double threshold_;
  PairScreen screen_;
  FineScreen fine_;
  bool bounded_ = false;
  std::vector<std::int32_t> bounds_;
};

template <>
class BlockMatcher<WideStream> {
 public:
  BlockMatcher(double gainLinear, double threshold)
      : gainLinear_(gainLinear), threshold_(threshold) {}
  void WantBounds(bool wanted) { wantsBounds_ = wanted; }
  std::size_t Matching(WideStream& reference, WideStream& input, std::size_t count);
  void Tell(WalkListener& listener, WideStream& reference, WideStream& input, std::size_t count,
            std::int64_t first) const;

 private:
  double gainLinear_;
  double threshold_;
  bool wantsBounds_ = false;
  // The screen of the kinds last seen, made when they change.
  bool made_ = false;
  WideKind kinds_[2] = {WideKind::Double, WideKind::Double};
  WideScreen screen_;
  bool bounded_ = false;  // this block's bounds are made
  std::vector<float> bounds_;
};

// The walk over 16-bit or wide streams: the same pairs, arithmetic and
// endings for both; only the block fast path differs (BlockMatcher). Wide
// samples are in units of 16-bit full scale.
template <typename Stream>
class Walk {
 public:
  using Sample = typename Stream::Sample;

  // Starts at the two StartSamples; nSampleCount counts every input sample
  // consumed so far, the input StartSample included.
  Walk(Stream& reference, Stream& input, double gainLinear, double threshold,
       const BasicPeakResult<Sample>& referencePeak, const BasicPeakResult<Sample>& inputPeak,
       std::int64_t nSampleCount);

  // Moves to the next pair wanted and gives true with it, or false once the
  // walk has ended (see End). Pairs not wanted are compared all the same.
  bool NextPair(PairsWanted wanted, ComparedPair& pair);

  // Calls listener's hooks if it watches the walk.
  void SetListener(WalkListener* listener) {
    listener_ = Watching(listener);
    matcher_.WantBounds(listener_ != nullptr && listener_->WantsChunkBounds());
  }

  WalkEnd End() const { return end_; }
  // Input samples consumed, as nSampleCount: the position of the last pair.
  std::int64_t SampleCount() const { return nSampleCount_; }
  std::int64_t DifferingCount() const { return nErrorCount_; }

 private:
  // Reads the next pair into refSample_ and inSample_, or sets end_.
  bool ReadPair(PairsWanted wanted);

  Stream& reference_;
  Stream& input_;
  double gainLinear_;
  double threshold_;
  BlockMatcher<Stream> matcher_;
  WalkListener* listener_ = nullptr;
  Sample refSample_;  // raw, as read; scaled only into ComparedPair
  Sample inSample_;
  bool pairPending_ = true;  // the StartSamples are the first pair
  WalkEnd end_ = WalkEnd::Running;
  std::int64_t nSampleCount_;
  std::int64_t nErrorCount_ = 0;
};

extern template class Walk<SampleStream>;
extern template class Walk<WideStream>;
using SampleComparison = Walk<SampleStream>;
using WideComparison = Walk<WideStream>;

}  // namespace tonalign

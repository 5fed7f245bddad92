/*
 * Drives a comparison over two opened streams, 16-bit or wide, through one Runner template. Go
 * first takes each stream's head for Started. It then runs the reference peak search, the input
 * skip, the input peak search and the comparison walk, each only if the one before returned true.
 * Each phase reports to the listener and records its ending in result_ through End. nSampleCount_
 * carries the input position from the skip into the walk.
 */
#include "run/run.h"

#include <limits>

namespace tonalign {
namespace {

constexpr std::uint32_t kPeakSearchBlock = 65536;

StreamHead HeadOf(SampleStream& stream, std::size_t bytes) {
  return {stream.Lookahead(bytes), {}};
}

StreamHead HeadOf(WideStream& stream, std::size_t bytes) {
  // A wide head is counted in samples: a LookaheadBytes of 64 shows 32 wide samples, as many as 64
  // bytes of 16-bit ones hold.
  return {{}, stream.Lookahead(bytes / 2)};
}

template <typename Stream>
class Runner {
 public:
  using Sample = typename Stream::Sample;

  Runner(Stream& reference, Stream& input, RunListener& listener, const RunOptions& options)
      : reference_(reference),
        input_(input),
        listener_(listener),
        options_(options),
        watching_(listener.WatchesWalk()) {}

  RunResult Go(const RunParameters& parameters);

 private:
  template <typename OnSample>
  BasicPeakResult<Sample> FindPeak(Stream& stream, OnSample onSample);
  bool AlignReference();
  bool SkipInput();
  bool AlignInput();
  void Compare();
  void End(RunEnding ending, std::int64_t sampleNo = 0, bool readError = false);
  void CountRestOfInput();

  Stream& reference_;
  Stream& input_;
  RunListener& listener_;
  const RunOptions& options_;
  const bool watching_;  // the listener's WatchesWalk, asked once
  RunParameters parameters_;
  BasicPeakResult<Sample> referencePeak_;
  BasicPeakResult<Sample> inputPeak_;
  // 64 bits, so that files beyond 2^31 samples are still counted exactly.
  std::int64_t nSampleCount_ = 0;
  RunResult result_;
};

template <typename Stream>
void Runner<Stream>::End(RunEnding ending, std::int64_t sampleNo, bool readError) {
  result_.Verdict.Ending = ending;
  result_.Verdict.SampleNo = sampleNo;
  result_.Verdict.ReadError = readError;
}

template <typename Stream>
RunResult Runner<Stream>::Go(const RunParameters& parameters) {
  parameters_ = parameters;
  StreamHead referenceHead, inputHead;
  if (options_.LookaheadBytes > 0) {
    referenceHead = HeadOf(reference_, options_.LookaheadBytes);
    inputHead = HeadOf(input_, options_.LookaheadBytes);
  }
  listener_.Started(parameters_, referenceHead, inputHead);
  if (AlignReference() && SkipInput() && AlignInput()) Compare();
  // This runs after any ending except a stop, so a front end that asks for PastVerdict gets the
  // input's length even when an earlier phase ended the run.
  if (options_.PastVerdict && result_.Verdict.Ending != RunEnding::Stopped) CountRestOfInput();
  return result_;
}

// A long search (a silent file) may be stopped too, by a listener that
// watches the walk: asked every kPeakSearchBlock samples. tonalign's search
// is the plain one.
template <typename Stream>
template <typename OnSample>
BasicPeakResult<typename Stream::Sample> Runner<Stream>::FindPeak(Stream& stream,
                                                                  OnSample onSample) {
  // Without a watching listener the search is never interrupted. Otherwise KeepGoing is asked once
  // every kPeakSearchBlock samples, and its answer becomes the callback's result.
  if (!watching_) return FindFirstPeak(stream, onSample);
  std::uint32_t left = kPeakSearchBlock;
  return FindFirstPeak(stream, [&](Sample sample) {
    onSample(sample);
    if (--left != 0) return true;
    left = kPeakSearchBlock;
    return listener_.KeepGoing();
  });
}

template <typename Stream>
bool Runner<Stream>::AlignReference() {
  listener_.PhaseStarts(RunPhase::ReferencePeak);
  referencePeak_ =
      FindPeak(reference_, [this](Sample sample) { listener_.ReferenceSample(sample); });
  if (referencePeak_.Stopped) {
    End(RunEnding::Stopped);
    return false;
  }
  if (!referencePeak_.Found) {
    // ReadError separates a reference that failed from one that simply ended before a peak was
    // found.
    End(RunEnding::ReferenceWithoutPeak, 0, reference_.Failed());
    return false;
  }
  listener_.ReferencePeak(referencePeak_.Peak);
  return true;
}

template <typename Stream>
bool Runner<Stream>::SkipInput() {
  listener_.PhaseStarts(RunPhase::Skip);
  const std::int32_t skip = parameters_.SkipSamples;
  if (skip > 0) input_.SkipSamples(skip);
  // Skipped reads count whether or not they succeed.
  nSampleCount_ = skip > 0 ? skip : 0;
  // Only the end indicator stops the run here. With a skip of 100 over a 40-sample input, the run
  // ends at SampleNo 100. A skip of exactly 40 does not end it, because the end is found only by
  // the next read.
  if (input_.AtEnd()) {
    End(RunEnding::SkipPassedTheEnd, nSampleCount_);
    return false;
  }
  return true;
}

template <typename Stream>
bool Runner<Stream>::AlignInput() {
  listener_.PhaseStarts(RunPhase::InputPeak);
  inputPeak_ = FindPeak(input_, [this](Sample sample) { listener_.InputSample(sample); });
  // The peak search's SamplesRead is added to the skipped count, so the walk numbers its pairs
  // from the input's real position.
  nSampleCount_ += inputPeak_.SamplesRead;
  if (inputPeak_.Stopped) {
    End(RunEnding::Stopped, nSampleCount_);
    return false;
  }
  if (!inputPeak_.Found) {
    End(RunEnding::InputWithoutPeak, nSampleCount_, input_.Failed());
    return false;
  }
  listener_.InputPeak(inputPeak_.Peak);
  return true;
}

template <typename Stream>
void Runner<Stream>::Compare() {
  listener_.PhaseStarts(RunPhase::Comparison);
  Walk<Stream> walk(reference_, input_, parameters_.GainLinear, parameters_.Threshold,
                    referencePeak_, inputPeak_, nSampleCount_);
  walk.SetListener(&listener_);
  // Past the verdict only the walk's hooks see pairs.
  bool decided = false;
  ComparedPair pair;
  // After the verdict the walk is asked only for differing pairs, and none of them reaches Pair.
  // The loop just drives the walk on to the input's end for Walked and WalkedTo.
  while (walk.NextPair(decided ? PairsWanted::Differing : options_.Pairs, pair)) {
    if (decided) continue;
    listener_.Pair(pair);
    // The run fails at the ErrorLimit-th differing pair, not after it.
    if (!pair.Differs || walk.DifferingCount() < parameters_.ErrorLimit) continue;
    End(RunEnding::ErrorLimit, pair.SampleNo);
    result_.Verdict.ErrorCount = walk.DifferingCount();
    // Without PastVerdict the walk is left mid-stream, so Walked and WalkedTo keep their defaults.
    if (!options_.PastVerdict) return;
    listener_.VerdictReached(result_.Verdict);
    decided = true;
  }
  result_.Walked = walk.End();
  result_.WalkedTo = walk.SampleCount();
  // Stopped even past the verdict: what the run measures there is cut
  // short, and no front end may take it as whole.
  if (walk.End() == WalkEnd::Stopped) {
    End(RunEnding::Stopped, walk.SampleCount());
    result_.Verdict.ErrorCount = walk.DifferingCount();
    return;
  }
  // A verdict reached in the loop stands, along with the ErrorCount taken then. How the walk ended
  // past it is kept only in Walked.
  if (decided) return;
  result_.Verdict.ErrorCount = walk.DifferingCount();
  switch (walk.End()) {
    case WalkEnd::InputEnded:
      End(RunEnding::Passed, walk.SampleCount());
      break;
    case WalkEnd::InputReadFailed:
      End(RunEnding::InputReadFailed, walk.SampleCount(), true);
      break;
    case WalkEnd::ReferenceReadFailed:
    // The remaining walk ends are reported as the reference running out. ReadError is taken from
    // whether the reference stream failed.
    case WalkEnd::Running:
    case WalkEnd::Stopped:
      End(RunEnding::ReferenceRanOut, walk.SampleCount(), reference_.Failed());
      break;
  }
  if (options_.PastVerdict) listener_.VerdictReached(result_.Verdict);
}

template <typename Stream>
void Runner<Stream>::CountRestOfInput() {
  // Skipping the largest count reads on to the end or to a failure. The length is recorded only
  // for a clean end, and SamplesConsumed includes every sample skipped and compared before.
  if (!input_.AtEnd()) input_.SkipSamples(std::numeric_limits<std::int64_t>::max());
  if (input_.AtEnd() && !input_.Failed()) result_.InputSamples = input_.SamplesConsumed();
}

}  // namespace

RunResult Run(const RunParameters& parameters, RunListener& listener, const RunOptions& options) {
  RunResult result;
  SampleStream reference;
  SampleStream input;
  // The input is not opened when the reference cannot be.
  if (!reference.Open(parameters.RefFile.c_str())) {
    result.Verdict.Ending = RunEnding::ReferenceOpenFailed;
    return result;
  }
  if (!input.Open(parameters.InFile.c_str())) {
    result.Verdict.Ending = RunEnding::InputOpenFailed;
    return result;
  }
  return RunOpened(reference, input, parameters, listener, options);
}

RunResult RunOpened(SampleStream& reference, SampleStream& input, const RunParameters& parameters,
                    RunListener& listener, const RunOptions& options) {
  return Runner<SampleStream>(reference, input, listener, options).Go(parameters);
}

RunResult RunOpened(WideStream& reference, WideStream& input, const RunParameters& parameters,
                    RunListener& listener, const RunOptions& options) {
  return Runner<WideStream>(reference, input, listener, options).Go(parameters);
}

}  // namespace tonalign

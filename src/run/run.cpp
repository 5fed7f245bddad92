#include "run/run.h"

#include <limits>

namespace tonalign {
namespace {

class Runner {
 public:
  Runner(RunListener& listener, const RunOptions& options)
      : listener_(listener), options_(options) {}

  RunResult Go(int argc, char* const* argv);

 private:
  bool AlignReference();
  bool SkipInput();
  bool AlignInput();
  void Compare();
  void End(RunEnding ending, std::int64_t sampleNo = 0, bool readError = false);
  void CountRestOfInput();

  RunListener& listener_;
  const RunOptions& options_;
  RunParameters parameters_;
  SampleStream reference_;
  SampleStream input_;
  PeakResult referencePeak_;
  PeakResult inputPeak_;
  // 64 bits, so that files beyond 2^31 samples are still counted exactly.
  std::int64_t nSampleCount_ = 0;
  RunResult result_;
};

void Runner::End(RunEnding ending, std::int64_t sampleNo, bool readError) {
  result_.Verdict.Ending = ending;
  result_.Verdict.SampleNo = sampleNo;
  result_.Verdict.ReadError = readError;
}

RunResult Runner::Go(int argc, char* const* argv) {
  if (!CheckArgumentCount(argc)) return result_;
  // The input is not opened when the reference cannot be.
  if (!reference_.Open(argv[1])) {
    End(RunEnding::ReferenceOpenFailed);
    return result_;
  }
  if (!input_.Open(argv[2])) {
    End(RunEnding::InputOpenFailed);
    return result_;
  }
  parameters_ = ParseParameters(argc, argv);
  const std::span<const unsigned char> referenceHead =
      options_.LookaheadBytes > 0 ? reference_.Lookahead(options_.LookaheadBytes)
                                  : std::span<const unsigned char>();
  const std::span<const unsigned char> inputHead = options_.LookaheadBytes > 0
                                                       ? input_.Lookahead(options_.LookaheadBytes)
                                                       : std::span<const unsigned char>();
  listener_.Started(parameters_, referenceHead, inputHead);
  if (AlignReference() && SkipInput() && AlignInput()) Compare();
  if (options_.PastVerdict) CountRestOfInput();
  return result_;
}

bool Runner::AlignReference() {
  listener_.PhaseStarts(RunPhase::ReferencePeak);
  referencePeak_ =
      FindFirstPeak(reference_, [this](std::int16_t sample) { listener_.ReferenceSample(sample); });
  if (!referencePeak_.Found) {
    End(RunEnding::ReferenceWithoutPeak, 0, reference_.Failed());
    return false;
  }
  listener_.ReferencePeak(referencePeak_);
  return true;
}

bool Runner::SkipInput() {
  listener_.PhaseStarts(RunPhase::Skip);
  const std::int32_t skip = parameters_.SkipSamples;
  if (skip > 0) input_.SkipSamples(skip);
  // Skipped reads count whether or not they succeed.
  nSampleCount_ = skip > 0 ? skip : 0;
  if (input_.AtEnd()) {
    End(RunEnding::SkipPassedTheEnd, nSampleCount_);
    return false;
  }
  return true;
}

bool Runner::AlignInput() {
  listener_.PhaseStarts(RunPhase::InputPeak);
  inputPeak_ =
      FindFirstPeak(input_, [this](std::int16_t sample) { listener_.InputSample(sample); });
  nSampleCount_ += inputPeak_.SamplesRead;
  if (!inputPeak_.Found) {
    End(RunEnding::InputWithoutPeak, nSampleCount_, input_.Failed());
    return false;
  }
  listener_.InputPeak(inputPeak_);
  return true;
}

void Runner::Compare() {
  listener_.PhaseStarts(RunPhase::Comparison);
  SampleComparison walk(reference_, input_, parameters_.GainLinear, parameters_.Threshold,
                        referencePeak_, inputPeak_, nSampleCount_);
  walk.SetObserver(options_.Observer);
  // Past the verdict only the observer sees pairs.
  bool decided = false;
  ComparedPair pair;
  while (walk.NextPair(decided ? PairsWanted::Differing : options_.Pairs, pair)) {
    if (decided) continue;
    listener_.Pair(pair);
    // The run fails at the ErrorLimit-th differing pair, not after it.
    if (!pair.Differs || walk.DifferingCount() < parameters_.ErrorLimit) continue;
    End(RunEnding::ErrorLimit, pair.SampleNo);
    result_.Verdict.ErrorCount = walk.DifferingCount();
    if (!options_.PastVerdict) return;
    listener_.VerdictReached(result_.Verdict);
    decided = true;
  }
  result_.Walked = walk.End();
  result_.WalkedTo = walk.SampleCount();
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
    case WalkEnd::Running:
      End(RunEnding::ReferenceRanOut, walk.SampleCount(), reference_.Failed());
      break;
  }
  if (options_.PastVerdict) listener_.VerdictReached(result_.Verdict);
}

void Runner::CountRestOfInput() {
  if (!input_.AtEnd()) input_.SkipSamples(std::numeric_limits<std::int64_t>::max());
  if (input_.AtEnd() && !input_.Failed()) result_.InputSamples = input_.BytesConsumed() / 2;
}

}  // namespace

RunResult Run(int argc, char* const* argv, RunListener& listener, const RunOptions& options) {
  Runner runner(listener, options);
  return runner.Go(argc, argv);
}

}  // namespace tonalign

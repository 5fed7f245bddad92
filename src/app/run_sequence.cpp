#include "app/run_sequence.h"

#include <cstdint>

#include "app/messages.h"
#include "app/run_parameters.h"
#include "compare/peak_alignment.h"
#include "compare/sample_comparison.h"
#include "output/output.h"
#include "pcm/sample_stream.h"

namespace tonalign {
namespace {

PeakResult AlignReference(SampleStream& reference, std::int32_t verboseLevel) {
  PrintFindingReferencePeak();
  const PeakResult peak = FindFirstPeak(reference, [verboseLevel](std::int16_t sample) {
    if (verboseLevel > 0) PrintReferenceTrace(sample);
  });
  if (!peak.Found) {
    PrintReferenceReadFailure();
    EndRun(1);
  }
  PrintReferencePeak(peak.Peak);
  return peak;
}

// Gives the number of input samples consumed by the skip.
std::int64_t SkipInput(SampleStream& input, std::int32_t skipSamples) {
  PrintSkipping(skipSamples);
  if (skipSamples > 0) input.SkipSamples(skipSamples);
  if (input.AtEnd()) {
    PrintSkipPassedTheEnd();
    EndRun(1);
  }
  // Skipped reads count whether or not they succeed.
  return skipSamples > 0 ? skipSamples : 0;
}

PeakResult AlignInput(SampleStream& input, std::int32_t verboseLevel, std::int64_t& nSampleCount) {
  PrintFindingInputPeak();
  const PeakResult peak = FindFirstPeak(input, [verboseLevel](std::int16_t sample) {
    if (verboseLevel > 0) PrintInputTrace(sample);
  });
  nSampleCount += peak.SamplesRead;
  if (!peak.Found) {
    PrintInputReadFailure(nSampleCount);
    EndRun(1);
  }
  PrintInputPeak(peak.Peak);
  return peak;
}

// Returns only when the input has ended, after the summary line.
void Compare(SampleStream& reference, SampleStream& input, const RunParameters& p,
             const PeakResult& referencePeak, const PeakResult& inputPeak,
             std::int64_t nSampleCount) {
  PrintProcessing();
  SampleComparison walk(reference, input, p.GainLinear, p.Threshold, referencePeak, inputPeak,
                        nSampleCount);
  const PairsWanted wanted = p.VerboseLevel > 1 ? PairsWanted::Every : PairsWanted::Differing;
  ComparedPair pair;
  while (walk.NextPair(wanted, pair)) {
    if (p.VerboseLevel > 1) PrintPairTrace(pair);
    if (!pair.Differs) continue;
    PrintDifferingPair(pair);
    // The run fails at the ErrorLimit-th differing pair, not after it.
    if (walk.DifferingCount() >= p.ErrorLimit) {
      PrintErrorLimitReached(p.ErrorLimit);
      EndRun(1);
    }
  }
  switch (walk.End()) {
    case WalkEnd::InputEnded:
      PrintSummary(walk.SampleCount(), walk.DifferingCount());
      return;
    case WalkEnd::InputReadFailed:
      PrintInputReadFailure(walk.SampleCount());
      EndRun(1);
    case WalkEnd::ReferenceReadFailed:
    case WalkEnd::Running:
      break;
  }
  PrintReferenceReadFailure();
  EndRun(1);
}

}  // namespace

void RunTonalign(int argc, char** argv) {
  PrintBanner();
  if (!CheckArgumentCount(argc)) {
    PrintUsage();
    EndRun(1);
  }
  SampleStream reference;
  SampleStream input;
  if (!reference.Open(argv[1])) {
    PrintReferenceOpenFailure(argv[1]);
    EndRun(1);
  }
  if (!input.Open(argv[2])) {
    PrintInputOpenFailure(argv[2]);
    EndRun(1);
  }
  const RunParameters parameters = ParseParameters(argc, argv);
  PrintParameters(parameters);

  const PeakResult referencePeak = AlignReference(reference, parameters.VerboseLevel);
  // 64 bits, so that files beyond 2^31 samples are still counted exactly.
  std::int64_t nSampleCount = SkipInput(input, parameters.SkipSamples);
  const PeakResult inputPeak = AlignInput(input, parameters.VerboseLevel, nSampleCount);
  Compare(reference, input, parameters, referencePeak, inputPeak, nSampleCount);

  reference.Close();
  input.Close();
  PrintDone();
  EndRun(0);
}

}  // namespace tonalign

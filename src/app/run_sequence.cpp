/*
 * Builds the run's parameters from the criteria, runs them with a Printer as listener so each
 * phase, sample and pair prints the moment it is reported, then prints the line for how the run
 * ended and returns the exit status from FinishOutput. The Printer keeps its own copy of the
 * parameters from Started; its later callbacks and the ending line read that copy, so anything
 * reported before Started sees a default RunParameters.
 */
#include "app/run_sequence.h"

#include <cstdint>

#include "app/messages.h"
#include "output/output.h"
#include "run/run.h"
#include "run/run_parameters.h"

namespace tonalign {
namespace {

// tonalign's lines for each step of the run, as it happens.
class Printer final : public RunListener {
 public:
  void Started(const RunParameters& parameters, const StreamHead&, const StreamHead&) override {
    // Kept because the Skip phase needs SkipSamples and every trace needs VerboseLevel long after
    // this call.
    parameters_ = parameters;
    PrintParameters(parameters);
  }

  void PhaseStarts(RunPhase phase) override {
    switch (phase) {
      case RunPhase::ReferencePeak:
        PrintFindingReferencePeak();
        break;
      case RunPhase::Skip:
        PrintSkipping(parameters_.SkipSamples);
        break;
      case RunPhase::InputPeak:
        PrintFindingInputPeak();
        break;
      case RunPhase::Comparison:
        PrintProcessing();
        break;
    }
  }

  // tonalign's streams are 16-bit: each double converts back exactly.
  void ReferenceSample(double sample) override {
    // Sample traces need verbose level 1 or more.
    if (parameters_.VerboseLevel > 0) PrintReferenceTrace(static_cast<std::int16_t>(sample));
  }
  void ReferencePeak(double peak) override { PrintReferencePeak(static_cast<std::int16_t>(peak)); }
  void InputSample(double sample) override {
    if (parameters_.VerboseLevel > 0) PrintInputTrace(static_cast<std::int16_t>(sample));
  }
  void InputPeak(double peak) override { PrintInputPeak(static_cast<std::int16_t>(peak)); }

  void Pair(const ComparedPair& pair) override {
    // The full pair trace needs level 2 or more, yet a differing pair is printed at every level.
    if (parameters_.VerboseLevel > 1) PrintPairTrace(pair);
    if (pair.Differs) PrintDifferingPair(pair);
  }

  const RunParameters& Parameters() const { return parameters_; }

 private:
  RunParameters parameters_;
};

// The last line of each ending.
void PrintEnding(const RunOutcome& outcome, const RunParameters& p) {
  switch (outcome.Ending) {
    case RunEnding::WrongArgumentCount:
      PrintUsage();
      break;
    case RunEnding::ReferenceOpenFailed:
    case RunEnding::InputOpenFailed:
      break;  // printed with the path, by the caller
    case RunEnding::ReferenceWithoutPeak:
    case RunEnding::ReferenceRanOut:
      PrintReferenceReadFailure();
      break;
    case RunEnding::SkipPassedTheEnd:
      PrintSkipPassedTheEnd();
      break;
    case RunEnding::InputWithoutPeak:
    case RunEnding::InputReadFailed:
      // The run's sample number is printed as the sample count at the failure.
      PrintInputReadFailure(outcome.SampleNo);
      break;
    case RunEnding::ErrorLimit:
      PrintErrorLimitReached(p.ErrorLimit);
      break;
    case RunEnding::Passed:
      // Only a passed run prints the summary, followed by Done.
      PrintSummary(outcome.SampleNo, outcome.ErrorCount);
      PrintDone();
      break;
    case RunEnding::Stopped:
      break;  // the printer never asks the run to stop
  }
}

}  // namespace

int RunTonalign(const std::string& refFile, const std::string& inFile, const Criteria& criteria) {
  Printer printer;
  RunOptions options;
  // Every pair is requested only when level 2 will trace them all; otherwise the RunOptions
  // default stands.
  if (criteria.VerboseLevel > 1) options.Pairs = PairsWanted::Every;
  const RunOutcome outcome =
      Run(MakeParameters(refFile, inFile, criteria), printer, options).Verdict;
  // Both open failures print here because their lines need the path, which PrintEnding is not
  // given.
  if (outcome.Ending == RunEnding::ReferenceOpenFailed) PrintReferenceOpenFailure(refFile.c_str());
  if (outcome.Ending == RunEnding::InputOpenFailed) PrintInputOpenFailure(inFile.c_str());
  // The printer's copy is passed because the error-limit line needs ErrorLimit.
  PrintEnding(outcome, printer.Parameters());
  return FinishOutput(ExitStatus(outcome.Ending));
}

}  // namespace tonalign

// The run: every phase of a comparison in its fixed order, from opening the
// two files to the ending, below every front end. It reports each step to a
// listener and gives back how the run ended; it prints nothing and never
// exits. tonalign's printer is one listener, the report's analysis another,
// so their verdicts agree by construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "compare/peak_alignment.h"
#include "compare/sample_comparison.h"
#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"
#include "run/run_parameters.h"

namespace tonalign {

// How a run ends, in the order a run can meet the endings.
enum class RunEnding {
  WrongArgumentCount,
  ReferenceOpenFailed,
  InputOpenFailed,
  ReferenceWithoutPeak,  // the reference ran out, or failed, before its peak
  SkipPassedTheEnd,
  InputWithoutPeak,
  ErrorLimit,       // the ErrorLimit-th differing pair
  ReferenceRanOut,  // during the comparison: the reference must outlast the input
  InputReadFailed,  // a read error during the comparison
  Passed,           // the input ended: the only passing ending
  // The listener asked the run to stop (KeepGoing) before its verdict was
  // complete: a front end that can be interrupted. tonalign never asks.
  Stopped,
};

struct RunOutcome {
  RunEnding Ending = RunEnding::WrongArgumentCount;
  // nSampleCount as printed with the ending: the summary's count, the
  // position of an input read failure, or the pair that reached the limit.
  std::int64_t SampleNo = 0;
  std::int64_t ErrorCount = 0;  // differing pairs up to the ending
  // The stream that ended the run failed with a read error, not at its end.
  bool ReadError = false;
};

// tonalign's exit status for an ending: 0 only for a passed comparison.
inline int ExitStatus(RunEnding ending) {
  return ending == RunEnding::Passed ? 0 : 1;
}

enum class RunPhase { ReferencePeak, Skip, InputPeak, Comparison };

// The first samples of a file, when the run was asked to look ahead: 16-bit
// little-endian samples as the file holds them, or wide ones.
struct StreamHead {
  std::span<const unsigned char> Encoded;
  std::span<const double> Wide;
};

// What a run reports, in the order it happens. Every hook has an empty
// default, so a listener names only what it uses. The walk's hooks (every
// pair compared, blocks of matching pairs, KeepGoing) come from
// WalkListener and are called only for a listener that WatchesWalk(), asked
// once; KeepGoing is asked in the peak searches too, every 65536 samples.
class RunListener : public WalkListener {
 public:
  // Both files are open and the arguments converted.
  virtual void Started(const RunParameters&, const StreamHead& /*reference*/,
                       const StreamHead& /*input*/) {}
  virtual void PhaseStarts(RunPhase) {}
  // Samples and peaks as doubles: a 16-bit one converts back exactly.
  virtual void ReferenceSample(double) {}  // each sample of the reference's peak search
  virtual void ReferencePeak(double) {}
  virtual void InputSample(double) {}  // each sample of the input's peak search
  virtual void InputPeak(double) {}
  // The pairs asked for (differing ones, or every one), before the error
  // limit is checked.
  virtual void Pair(const ComparedPair&) {}
  // The verdict, when the run goes on past it to the end of the input.
  virtual void VerdictReached(const RunOutcome&) {}

 protected:
  ~RunListener() = default;
};

struct RunOptions {
  PairsWanted Pairs = PairsWanted::Differing;
  // Walk on past the error limit to the end of the input, and count the
  // input's samples to its end whatever the ending.
  bool PastVerdict = false;
  // Bytes of each file's head shown to Started.
  std::size_t LookaheadBytes = 0;
};

struct RunResult {
  RunOutcome Verdict;
  // With PastVerdict: how the walk ended (it may go on past the verdict),
  // the last position compared, and the input's whole samples when its end
  // was reached without a read error.
  WalkEnd Walked = WalkEnd::Running;
  std::int64_t WalkedTo = 0;
  std::optional<std::int64_t> InputSamples;
};

// The whole run over the two files named in the parameters, as headerless
// 16-bit samples.
RunResult Run(const RunParameters& parameters, RunListener& listener,
              const RunOptions& options = {});

// The same over two streams a front end opened itself (decoded audio
// files, arrays): 16-bit ones, or wide ones. The parameters' file names
// only name them.
RunResult RunOpened(SampleStream& reference, SampleStream& input, const RunParameters& parameters,
                    RunListener& listener, const RunOptions& options = {});
RunResult RunOpened(WideStream& reference, WideStream& input, const RunParameters& parameters,
                    RunListener& listener, const RunOptions& options = {});

}  // namespace tonalign

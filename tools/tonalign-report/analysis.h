// The report's analysis: one streaming pass over a comparison, run by the
// same stream, peak search and walk as tonalign, so that its verdict and
// first error positions are tonalign's. It goes on past the error limit to
// the end of the input, groups differing samples into events, names the
// likely cause of each, measures the gain and the frequency offset, and
// keeps at most a fixed number of events in detail: constant memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/run_parameters.h"

namespace tonalign::report {

// How tonalign's run ends, and its exit status.
enum class Ending {
  Passed,      // the input ended: status 0
  ErrorLimit,  // the ErrorLimit-th differing sample
  ReferenceOpenFailed,
  InputOpenFailed,
  ReferenceWithoutPeak,  // the reference ran out (or failed) before its peak
  SkipPassedTheEnd,
  InputWithoutPeak,
  ReferenceRanOut,  // during the comparison: the reference must be longer
  InputReadFailed,  // a read error during the comparison
  WrongArgumentCount,
};

enum class EventClass { Dropout, Clipping, Inversion, Slip, GainStep, Impulse, Noise };
const char* EventClassName(EventClass c);

// One sample pair as plotted: the scaled reference and the input.
struct PlotPoint {
  std::int64_t SampleNo;
  double Ref;
  double In;
  bool Differs;
};

struct Event {
  std::int64_t First = 0;  // SampleNo of the first and last differing pairs
  std::int64_t Last = 0;
  std::int64_t Differing = 0;
  double LargestDiff = 0.0;
  EventClass Class = EventClass::Noise;
  std::int64_t Slip = 0;          // for a slip: samples lost (> 0) or repeated (< 0)
  double GainStepDb = 0.0;        // for a gain step
  std::vector<PlotPoint> Window;  // pairs around the event, for its plot (detailed events only)
};

struct Options {
  std::int64_t DetailedEvents = 20;
  std::int64_t Gap = 0;  // 0: one period of the tone, measured
  double MarginDb = 3.0;
};

struct Report {
  RunParameters Parameters;
  std::string RefFile, InFile;
  Ending End = Ending::WrongArgumentCount;
  std::int64_t EndSampleNo = 0;  // nSampleCount as tonalign prints it with its ending
  bool ReadError = false;        // the ending's stream failed with a read error, not its end
  std::vector<std::int64_t> FirstErrors;  // positions of tonalign's first error lines (100 at most)
  std::int64_t ErrorLines = 0;            // how many error lines tonalign prints
  std::int16_t ReferencePeak = 0, InputPeak = 0;
  std::int64_t ComparedPairs = 0, DifferingPairs = 0;
  std::int64_t FirstSampleNo = 0, LastSampleNo = 0;  // the compared span, in InFile
  std::int64_t InputSamples = 0;                     // whole samples in InFile
  std::int64_t InputLeft = 0;  // input samples not compared when the walk ended
  double Period = 0.0;         // of the reference tone, in samples; 0 if unknown
  std::int64_t Gap = 0;
  double LargestDiff = 0.0;
  std::int64_t LargestDiffAt = 0;
  double MeasuredGainDb = 0.0;  // least squares of input against the raw reference
  bool GainMeasured = false;
  double FrequencyOffsetPpm = 0.0;  // of the input relative to the reference
  bool FrequencyMeasured = false;
  bool DriftExplains = false;   // one drift finding stands for the events
  std::int64_t EventCount = 0;  // all events; Events holds the first DetailedEvents
  std::vector<Event> Events;
  std::int64_t EventsByClass[7] = {};
  bool PassingToleranceFound = false;
  double PassingTolerance = 0.0;    // lowest in 0.1 dB steps that passes at ErrorLimit
  bool ToleranceWouldHide = false;  // it would hide an event other than noise
  std::vector<std::string> Warnings;
  // The overview: per column the largest difference over its span of pairs.
  std::vector<double> Overview;
  std::int64_t OverviewFirst = 0, OverviewStep = 1;
};

// Runs the analysis over tonalign's positional arguments (argv-style, with
// argv[0] a program name, count 7 or 8).
Report Analyse(int count, char* const* arguments, const Options& options);

// Status tonalign would exit with.
inline int Status(const Report& r) {
  return r.End == Ending::Passed ? 0 : 1;
}

// The verdict in words: the cause, with its position.
std::string VerdictLine(const Report& r);

}  // namespace tonalign::report

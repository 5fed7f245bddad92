// The report's analysis: a listener of the run that tonalign itself drives,
// so its verdict and error positions are tonalign's by construction. It asks
// the run to go on past the error limit to the end of the input, groups the
// differing pairs into events, names their likely causes, measures the gain
// and the frequency offset, and calibrates the tolerance, in constant memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "event_class.h"
#include "events.h"
#include "run/run.h"
#include "run/run_parameters.h"

namespace tonalign::report {

struct Options {
  std::int64_t DetailedEvents = 20;
  std::int64_t Gap = 0;  // 0: one period of the tone, measured
};

struct Report {
  std::string RefFile, InFile;
  RunParameters Parameters;
  RunOutcome Verdict;                     // tonalign's ending
  std::vector<std::int64_t> FirstErrors;  // positions of tonalign's first error lines (100 at most)
  std::int64_t ErrorLines = 0;            // how many error lines tonalign prints
  double ReferencePeak = 0, InputPeak = 0;
  std::int64_t ComparedPairs = 0, DifferingPairs = 0;
  std::int64_t FirstSampleNo = 0, LastSampleNo = 0;  // the compared span, in InFile
  std::optional<std::int64_t> InputSamples;          // whole samples in InFile
  std::optional<double> Period;                      // of the reference tone, in samples
  std::int64_t Gap = 0;
  double LargestDiff = 0.0;
  std::int64_t LargestDiffAt = 0;
  std::optional<double> MeasuredGainDb;      // least squares of input against the raw reference
  std::optional<double> FrequencyOffsetPpm;  // of the input relative to the reference
  bool DriftExplains = false;                // one drift finding stands for the events
  std::int64_t EventCount = 0;               // all events; Events holds the first in detail
  std::vector<Event> Events;
  std::array<std::int64_t, kEventClasses.size()> EventsByClass = {};
  // Lowest in 0.1 dB steps that passes at ErrorLimit; minus infinity when no
  // pair differs.
  std::optional<double> PassingTolerance;
  bool ToleranceWouldHide = false;  // it would hide an event other than noise
  bool ReferenceHasWaveHeader = false, InputHasWaveHeader = false;
  // The overview: per column the largest difference over its span of pairs.
  std::vector<double> Overview;
  std::int64_t OverviewFirst = 0, OverviewStep = 1;
};

// Runs the analysis over tonalign's positional arguments (argv-style, with
// argv[0] a program name).
Report Analyse(int count, char* const* arguments, const Options& options);

inline int Status(const Report& r) {
  return ExitStatus(r.Verdict.Ending);
}

// Input samples the walk did not reach, when the input's length is known.
std::optional<std::int64_t> InputLeft(const Report& r);

}  // namespace tonalign::report

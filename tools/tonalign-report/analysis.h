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
#include "pcm/recording.h"
#include "run/run.h"
#include "run/run_parameters.h"

namespace tonalign::report {

struct Options {
  std::int64_t DetailedEvents = 20;
  std::int64_t Gap = 0;      // 0: one period of the tone, measured
  int Channel = 0;           // of both files, 1-based; 0: every channel of the recording
  int ReferenceChannel = 0;  // of the reference, where it differs; 0: as Channel
  double Rate = 0.0;         // Hz, for headerless files; 0: none given
};

// A file as it was read, and what its decoding found.
struct FileFacts {
  AudioFormat Format;
  int Channel = 1;               // 1-based, of the file's channels
  bool Truncated = false;        // the data ended before its header said
  bool BeyondFullScale = false;  // float samples above full scale, compared as they are
};

struct Report {
  std::string RefFile, InFile;
  FileFacts Reference, Input;
  std::optional<double> RateHz;  // from the files' headers, or --rate
  // A failing channel of the recording that matches another channel of the
  // reference (1-based): the channels are swapped or mis-mapped.
  std::optional<int> MatchesReferenceChannel;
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

// One command line's comparisons: one report per compared channel, or a
// problem that allows no verdict (a file that cannot be decoded, two sample
// rates, a channel that is not there).
struct Comparison {
  std::vector<Report> Channels;
  std::optional<std::string> Problem;
  std::string RefFile, InFile;
};

// Runs the analysis over tonalign's positional arguments (argv-style, with
// argv[0] a program name), audio files decoded, channel by channel.
Comparison AnalyseFiles(int count, char* const* arguments, const Options& options);

// The analysis of two streams a front end opened itself (arrays in memory,
// say), 16-bit or wide; the paths in the arguments only name them.
Report AnalyseStreams(SampleStream& reference, SampleStream& input, int count,
                      char* const* arguments, const Options& options);
Report AnalyseStreams(WideStream& reference, WideStream& input, int count, char* const* arguments,
                      const Options& options);

inline int Status(const Report& r) {
  return ExitStatus(r.Verdict.Ending);
}

// Input samples the walk did not reach, when the input's length is known.
std::optional<std::int64_t> InputLeft(const Report& r);

}  // namespace tonalign::report

// The report's analysis: a listener of the run that tonalign itself drives,
// so its verdict and error positions are tonalign's by construction. It asks
// the run to go on past the error limit to the end of the input, groups the
// differing pairs into events, names their likely causes, measures the gain
// and the frequency offset, and calibrates the tolerance, in constant memory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/event_class.h"
#include "analysis/events.h"
#include "analysis/sensitivity.h"
#include "audio/recording.h"
#include "run/run.h"
#include "run/run_parameters.h"
#include "tone/period_figures.h"
#include "tone/sine_fit.h"

namespace tonalign::report {

// The most samples InputTrimEnd holds back, in memory at 8 bytes a sample
// at most: ten minutes at 192 kHz.
inline constexpr std::int64_t kMostTrimEnd = 192000LL * 600;

// Bounds on the recording's tone against the one the reference defines:
// its frequency, and its level against the stated Gain; and on its noise,
// the worst period's over the compared span (see PeriodFit).
struct ToneBounds {
  std::optional<double> MaxOffsetPpm;
  std::optional<double> MaxLevelDb;
  bool SamePolarity = false;        // the recording's tone not the reference's inverted
  std::optional<double> MinSnrDb;   // no period's SNR lower
  std::optional<double> MaxThdnDb;  // no period's THD+N higher
  bool OnFigures() const { return MinSnrDb || MaxThdnDb; }
};

// Criteria for one channel of the recording in place of the ones given
// (ReferenceStart in place of Options::ReferenceStart).
using tonalign::ChannelCriteria;

// A recording's channel compared with a reference's channel other than its
// own number (--channel-map K:R), both 1-based.
struct ChannelPair {
  int Recording = 1;
  int Reference = 1;
};

struct Options {
  std::int64_t DetailedEvents = 20;
  std::int64_t Gap = 0;      // 0: one period of the tone, measured
  int Channel = 0;           // of both files, 1-based; 0: every channel of the recording
  int ReferenceChannel = 0;  // of the reference, where it differs; 0: as Channel
  double Rate = 0.0;         // Hz, for headerless files; 0: none given
  // The comparison as if the files were trimmed, without touching them:
  // the reference read from its sample ReferenceStart + 1 on, and the
  // recording's last InputTrimEnd samples left out.
  std::int64_t ReferenceStart = 0;
  std::int64_t InputTrimEnd = 0;
  std::vector<ChannelCriteria> PerChannel;
  std::vector<ChannelPair> ChannelMap;  // the channels not compared with their own number
  ToneBounds Bounds;
  // Compare the recording with its own fitted sine (frequency, phase,
  // amplitude and DC, from the skip on) instead of the reference's samples:
  // no drift, delay or fraction of a sample between them. The reference
  // still defines the tone the bounds hold the recording to.
  bool FittedReference = false;
  // AnalyseFiles: the files' reads fail once one is reached (see ReadLimits).
  std::shared_ptr<ReadLimits> Limits;
  // Asked between blocks of every run, and while a file waits to open
  // (a pipe with no writer yet): false stops the analysis, whose report
  // then ends RunEnding::Stopped. Empty: never stopped, as the programs.
  std::function<bool()> KeepGoing;
};

// A file as it was read, and what its decoding found.
struct FileFacts {
  AudioFormat Format;
  int Channel = 1;               // 1-based, of the file's channels
  bool Truncated = false;        // the data ended before its header said
  std::int64_t FramesThere = 0;  // with Truncated: the frames the data held
  bool BeyondFullScale = false;  // float samples above full scale, compared as they are
};

// Where the walk started and how well the two files' cycles met there.
struct AlignmentFacts {
  std::int64_t ReferenceStart = 0, InputStart = 0;  // 1-based samples of each file
  std::int64_t ReferenceCycle = 0, InputCycle = 0;  // of the reference's tone, from 1
  double Offset = 0.0;       // samples between the input's sample and its pair's instant
  double OffsetError = 0.0;  // the largest difference that offset alone makes
};

// Criteria that pass the recording as it is, where it has no faults: from
// the fitted sines, then checked by a run over the files.
struct Advice {
  std::int64_t ErrorLimit = 1;
  double GainDb = 0.0;
  double ToleranceDb = 0.0;
  std::int64_t SkipSamples = 0;
  std::int64_t ReferenceTrim = 0;  // samples to drop from the reference's start
  std::int64_t InputTrimEnd = 0;   // samples to drop from the recording's end
  double Offset = 0.0;             // the aligned pair's offset then, in samples
  bool HidesFaults = false;        // passing would need a tolerance that hides faults
  std::int64_t FaultEvents = 0;    // events other than noise under these criteria
  double DriftError = 0.0;         // what the clock drift adds by the end
  bool Checked = false;            // run over the files with these criteria
  // The drift is beyond the noise: better compared against the recording's
  // own fitted sine (tonegen --fit), at this tolerance.
  bool FitSuggested = false;
  double FitToleranceDb = 0.0;
  // The recording's tone held to the reference's: a device that plays
  // another frequency or level fails these.
  ToneBounds Bounds;
  // Compared with the recording's own fitted sine (--fitted-reference):
  // the tighter criteria by far.
  bool FittedReference = false;
  // The largest difference the recording keeps where it has no fault,
  // under these criteria (sample units): a click must beat it as well as
  // the threshold to fail wherever it falls.
  double PresentDiff = 0.0;
  Sensitivity Sees;  // the smallest click and shortest dropout these criteria fail
  // The tone's worst period over the compared span, where the bounds on
  // its SNR and THD+N were considered.
  std::optional<PeriodFigures> WorstPeriod;
  // Events of the chain's slow settling at its start (a codec's priming, a
  // compressor's release) that the skip leaves out; 0: none.
  std::int64_t SettlingEvents = 0;
  // Events of a codec's level wobbling all through the recording (GSM's
  // frames) that the tolerance covers; 0: none.
  std::int64_t WobbleEvents = 0;
  int Channel = 1;  // the recording's channel these criteria are for
  // Every channel's advice, where the recording has several: one command
  // checks them all, each channel with its own criteria where they differ.
  std::vector<Advice> AllChannels;
  // The channels the comparison was asked for (--channel, --ref-channel).
  int OnlyChannel = 0, ReferenceChannel = 0;
  // The reference's channel this recording channel is compared with, where
  // it is mapped to another (given, or found swapped); 0: its own.
  int MappedReference = 0;
};

// The sines fitted to both files and what follows from them.
struct ToneFacts {
  std::optional<SineModel> Reference, Input;
  std::optional<double> Delay;  // of the input against the reference, samples
  std::optional<AlignmentFacts> Alignment;
  bool WholePeriod = false;  // lost whole periods would be invisible
  // The recording's tone the reference's negated, as far as its start tells
  // (see InvertedAtStart); nothing where it cannot tell.
  std::optional<bool> Inverted;
};

// How the recording's tone met the bounds given: a bound without its
// measurement (no tone to fit) is not met.
struct ToneCheck {
  ToneBounds Bounds;
  std::optional<double> OffsetPpm;  // the recording's frequency against the reference's
  std::optional<double> LevelDb;    // the measured gain against the stated one
  std::optional<bool> Inverted;     // as far as the tones' starts tell
  // The tone's worst period over the compared span, where bounds on its
  // SNR or THD+N were given; nothing without a whole period to measure.
  std::optional<PeriodFigures> WorstPeriod;
  bool FrequencyHolds = true, LevelHolds = true, PolarityHolds = true;
  bool SnrHolds = true, ThdnHolds = true;
  bool Holds() const {
    return FrequencyHolds && LevelHolds && PolarityHolds && SnrHolds && ThdnHolds;
  }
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
  double LargestDiff = 0.0;  // the largest finite difference
  std::int64_t LargestDiffAt = 0;
  std::int64_t NotFinitePairs = 0;           // differing by a NaN or an infinity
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
  // Warnings on the criteria's texts from the front end that read them:
  // text a conversion left unread ("dB" of "6dB", all of "abc").
  std::vector<std::string> CriteriaTextWarnings;
  bool ReferenceHasWaveHeader = false, InputHasWaveHeader = false;
  // The overview: per column the largest difference over its span of pairs.
  std::vector<double> Overview;
  std::int64_t OverviewFirst = 0, OverviewStep = 1;
  WalkEnd Walked = WalkEnd::Running;
  ToneFacts Tone;
  std::optional<Advice> Advised;
  std::optional<std::string> NoAdvice;  // why no criteria are advised
  bool AgainstFittedTone = false;       // the verdict's run was against the recording's fit
  std::optional<ToneCheck> Checked;     // with bounds given
  // The differences the criteria given show come from the alignment, the
  // gain or the clock drift alone, not from faults: no events are listed.
  bool Explained = false;
  std::int64_t FirstDifference = 0;  // where the explained differences start
  std::int64_t ExplainedEvents = 0;  // the events they made
};

// One command line's comparisons: one report per compared channel, or a
// problem that allows no verdict (a file that cannot be decoded, two sample
// rates, a channel that is not there).
struct Comparison {
  std::vector<Report> Channels;
  std::optional<std::string> Problem;
  std::string RefFile, InFile;
};

// What a channel of the recording (1-based) is compared with: its own
// criteria and reference start (Options::PerChannel) where it has them.
Criteria CriteriaForChannel(const Options& options, int channel, const Criteria& given);
// Criteria given for a channel the recording lacks: a device that lost a
// channel must not pass for the channels it kept.
std::optional<std::string> MissingChannel(const Options& options, int recordingChannels);
Options OptionsForChannel(const Options& options, int channel);

// The analysis of two files, audio files decoded, channel by channel, with
// the criteria given.
Comparison AnalyseFiles(const std::string& refFile, const std::string& inFile,
                        const Criteria& criteria, const Options& options);

// Opens the two streams of a comparison afresh: the advice is checked by a
// second run over them.
template <typename Stream>
using StreamOpener = std::function<void(Stream& reference, Stream& input)>;

// The analysis of two streams a front end opens itself (arrays in memory,
// say), 16-bit or wide; the names only name them.
Report AnalyseStreams(const StreamOpener<SampleStream>& open, const std::string& refName,
                      const std::string& inName, const Criteria& criteria, const Options& options);
Report AnalyseStreams(const StreamOpener<WideStream>& open, const std::string& refName,
                      const std::string& inName, const Criteria& criteria, const Options& options);

// tonalign's status, or 1 where it passes a tone outside the bounds given.
inline int Status(const Report& r) {
  const int status = ExitStatus(r.Verdict.Ending);
  return status == 0 && r.Checked && !r.Checked->Holds() ? 1 : status;
}

// Input samples the walk did not reach, when the input's length is known.
std::optional<std::int64_t> InputLeft(const Report& r);

}  // namespace tonalign::report

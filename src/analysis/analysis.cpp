#include "analysis/analysis.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

#include "analysis/advice_search.h"
#include "analysis/channels.h"
#include "analysis/listener.h"
#include "analysis/own_tone.h"
#include "analysis/period_check.h"
#include "audio/recording.h"
#include "pcm/held_back.h"
#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"

namespace tonalign::report {
namespace {

// How the recording's tone meets the bounds given.
ToneCheck CheckToneBounds(const Report& r, const ToneBounds& bounds) {
  ToneCheck c;
  c.Bounds = bounds;
  c.OffsetPpm = r.FrequencyOffsetPpm;
  if (r.MeasuredGainDb) c.LevelDb = *r.MeasuredGainDb - r.Parameters.Gain;
  if (bounds.MaxOffsetPpm) {
    c.FrequencyHolds = c.OffsetPpm && std::fabs(*c.OffsetPpm) <= *bounds.MaxOffsetPpm;
  }
  if (bounds.MaxLevelDb) c.LevelHolds = c.LevelDb && std::fabs(*c.LevelDb) <= *bounds.MaxLevelDb;
  c.Inverted = r.Tone.Inverted;
  if (bounds.SamePolarity) c.PolarityHolds = c.Inverted && !*c.Inverted;
  return c;
}

// The opener's streams as the trims in the options leave them: the
// reference started later, the recording's end held back.
template <typename Stream>
StreamOpener<Stream> Trimmed(const StreamOpener<Stream>& open, const Options& options) {
  if (options.ReferenceStart == 0 && options.InputTrimEnd == 0) return open;
  return [open, start = options.ReferenceStart, end = options.InputTrimEnd](Stream& reference,
                                                                            Stream& input) {
    if (end == 0) {
      open(reference, input);
    } else {
      auto whole = std::make_unique<Stream>();
      open(reference, *whole);
      input.Open(HoldingBack(std::move(whole), end));
    }
    reference.SkipSamples(start);
  };
}

// The analysis over two streams the opener opens, into r; then the advice.
template <typename Stream>
void AnalyseInto(Report& r, const StreamOpener<Stream>& untrimmed, const RunParameters& given,
                 const Options& options, bool canReread = true) {
  const StreamOpener<Stream> open = Trimmed(untrimmed, options);
  Heads heads;
  {
    Stream reference, input;
    open(reference, input);
    heads = ListenToRun(r, reference, input, given, options);
  }
  if (canReread && !Stopped(r)) Advise(r, heads, open, options);
  if (options.FittedReference && !Stopped(r)) JudgeAgainstOwnTone(r, heads, open, given, options);
  const ToneBounds& bounds = options.Bounds;
  if (bounds.MaxOffsetPpm || bounds.MaxLevelDb || bounds.SamePolarity || bounds.OnFigures()) {
    r.Checked = CheckToneBounds(r, bounds);
    if (bounds.OnFigures() && canReread && !Stopped(r)) CheckTheFigures(*r.Checked, r, open);
  }
}

template <typename Stream>
void AnalyseChannels(Report& r, Opened& files, int refChannel, int inChannel,
                     const RunParameters& given, const Options& options,
                     const std::shared_ptr<DecodeProblems>& refProblems,
                     const std::shared_ptr<DecodeProblems>& inProblems, bool canReread) {
  // The first run sees the decoding's problems; the advice's check reads
  // the same samples again.
  bool first = true;
  const StreamOpener<Stream> open = [&](Stream& reference, Stream& input) {
    files.reference.OpenChannel(refChannel - 1, reference, first ? refProblems : nullptr);
    files.input.OpenChannel(inChannel - 1, input, first ? inProblems : nullptr);
    first = false;
  };
  AnalyseInto(r, open, given, options, canReread);
}

// One channel of the recording against one of the reference (1-based).
Report AnalyseChannel(Opened& files, int refChannel, int inChannel, const RunParameters& given,
                      const Options& options, bool canReread) {
  Report r;
  r.RefFile = given.RefFile;
  r.InFile = given.InFile;
  r.Reference.Format = files.reference.Format();
  r.Input.Format = files.input.Format();
  r.Reference.Channel = refChannel;
  r.Input.Channel = inChannel;
  auto refProblems = std::make_shared<DecodeProblems>();
  auto inProblems = std::make_shared<DecodeProblems>();
  if (AnyWide(files)) {
    AnalyseChannels<WideStream>(r, files, refChannel, inChannel, given, options, refProblems,
                                inProblems, canReread);
  } else {
    AnalyseChannels<SampleStream>(r, files, refChannel, inChannel, given, options, refProblems,
                                  inProblems, canReread);
  }
  r.Reference.Truncated = refProblems->Truncated || r.Reference.Format.Truncated;
  r.Reference.BeyondFullScale = refProblems->BeyondFullScale;
  r.Input.Truncated = inProblems->Truncated || r.Input.Format.Truncated;
  r.Input.BeyondFullScale = inProblems->BeyondFullScale;
  // A decoder that ran out early counted what it found; otherwise the
  // header's count is the one the library corrected to the data.
  r.Reference.FramesThere =
      refProblems->Truncated ? refProblems->FramesRead : r.Reference.Format.Frames;
  r.Input.FramesThere = inProblems->Truncated ? inProblems->FramesRead : r.Input.Format.Frames;
  return r;
}

// A channel found mis-mapped: the advice is that of the reference's
// channel it matches, which its command gives by --channel-map.
void AdviseUnderMapping(Report& r, Opened& files, int refChannel, const RunParameters& given,
                        const Options& options) {
  const Report mapped = AnalyseChannel(files, refChannel, r.Input.Channel, given, options, true);
  if (!mapped.Advised) return;
  r.Advised = mapped.Advised;
  r.Advised->MappedReference = refChannel;
  r.NoAdvice.reset();
}

// Opens the reference, then the recording, as tonalign does (the recording
// is not opened when the reference cannot be); false, with the comparison
// holding why, when there is no verdict to reach.
bool OpenBoth(Opened& files, Comparison& c, const RunParameters& given, const Options& options) {
  const auto ending = [&](RunEnding e) {
    Report r;
    r.Parameters = given;  // shown in every output, as a run's are
    r.RefFile = c.RefFile;
    r.InFile = c.InFile;
    r.Verdict.Ending = e;
    c.Channels.push_back(r);
    return false;
  };
  files.reference.LimitReads(options.Limits);
  files.input.LimitReads(options.Limits);
  std::string error;
  switch (files.reference.Open(c.RefFile, error, options.KeepGoing)) {
    case OpenResult::Stopped:
      return ending(RunEnding::Stopped);
    case OpenResult::CannotOpen:
      return ending(RunEnding::ReferenceOpenFailed);
    case OpenResult::BadFile:
      c.Problem = "the reference: " + error;
      return false;
    case OpenResult::Opened:
      break;
  }
  switch (files.input.Open(c.InFile, error, options.KeepGoing)) {
    case OpenResult::Stopped:
      return ending(RunEnding::Stopped);
    case OpenResult::CannotOpen:
      return ending(RunEnding::InputOpenFailed);
    case OpenResult::BadFile:
      c.Problem = "the recording: " + error;
      return false;
    case OpenResult::Opened:
      break;
  }
  return true;
}

// A failing channel k that another reference channel matches, and its own
// channel j does not (identical channels match each other), is mis-mapped:
// that other channel, or none. stopped: the search was cut short.
std::optional<int> MisMappedTo(Opened& files, int j, int k, const RunParameters& given,
                               const Options& options, bool& stopped) {
  if (ChannelsMatch(files, j, k, given, options, stopped)) return std::nullopt;
  for (int other = 1; !stopped && other <= files.reference.Format().Channels; ++other) {
    if (other != j && ChannelsMatch(files, other, k, given, options, stopped)) return other;
  }
  return std::nullopt;
}

}  // namespace

Comparison AnalyseFiles(const std::string& refFile, const std::string& inFile,
                        const Criteria& criteria, const Options& options) {
  const RunParameters given = MakeParameters(refFile, inFile, criteria);
  Comparison c;
  c.RefFile = refFile;
  c.InFile = inFile;
  // Criteria that cannot decide a verdict allow none, from any front end.
  if (auto fault = CheckCriteria(criteria, CriteriaForm::ArgumentTexts)) {
    c.Problem = Describe(*fault);
    return c;
  }
  if (auto fault = CheckChannelCriteria(options.PerChannel)) {
    c.Problem = Describe(*fault);
    return c;
  }
  Opened files;
  if (!OpenBoth(files, c, given, options)) return c;
  std::optional<double> rate;
  std::vector<std::pair<int, int>> plan;
  if (auto problem = FindRate(files, options, rate)) {
    c.Problem = *problem;
    return c;
  }
  if (auto problem = PlanChannels(files, options, plan)) {
    c.Problem = *problem;
    return c;
  }
  const bool swapsPossible = files.reference.Format().Channels > 1 && options.ReferenceChannel == 0;
  // Each channel's run, each search for a swap and the advice's check read
  // the files again. A spool that failed has taken part of a pipe with it:
  // what is left would be judged as if it were all, so there is no verdict.
  std::string error;
  if (!files.reference.KeepForRereading(error) || !files.input.KeepForRereading(error)) {
    c.Problem = error;
    return c;
  }
  for (const auto& [j, k] : plan) {
    const Options channelOptions = OptionsForChannel(options, k);
    const RunParameters channelGiven =
        MakeParameters(refFile, inFile, CriteriaForChannel(options, k, criteria));
    Report r = AnalyseChannel(files, j, k, channelGiven, channelOptions, true);
    r.RateHz = rate;
    if (Stopped(r)) {
      c.Channels.push_back(std::move(r));
      return c;
    }
    bool stopped = false;
    if (swapsPossible && Status(r) != 0) {
      r.MatchesReferenceChannel = MisMappedTo(files, j, k, channelGiven, channelOptions, stopped);
    }
    // A search for a swap cut short has not looked at every channel.
    if (stopped) {
      r.MatchesReferenceChannel.reset();
      r.Verdict.Ending = RunEnding::Stopped;
      c.Channels.push_back(std::move(r));
      return c;
    }
    if (r.MatchesReferenceChannel && options.ChannelMap.empty()) {
      AdviseUnderMapping(r, files, *r.MatchesReferenceChannel, channelGiven, channelOptions);
    }
    c.Channels.push_back(std::move(r));
  }
  UniteAdvice(c, options);
  return c;
}

template <typename Stream>
Report AnalyseOpened(const StreamOpener<Stream>& open, const std::string& refName,
                     const std::string& inName, const Criteria& criteria, const Options& options) {
  Report r;
  r.RefFile = refName;
  r.InFile = inName;
  AnalyseInto(r, open, MakeParameters(refName, inName, criteria), options);
  return r;
}

namespace {

void RefuseCriteria(const Criteria& criteria, const Options& options) {
  auto fault = CheckCriteria(criteria, CriteriaForm::ArgumentTexts);
  if (!fault) fault = CheckChannelCriteria(options.PerChannel);
  if (fault) throw std::invalid_argument(Describe(*fault));
}

}  // namespace

Report AnalyseStreams(const StreamOpener<SampleStream>& open, const std::string& refName,
                      const std::string& inName, const Criteria& criteria, const Options& options) {
  RefuseCriteria(criteria, options);
  return AnalyseOpened(open, refName, inName, criteria, options);
}

Report AnalyseStreams(const StreamOpener<WideStream>& open, const std::string& refName,
                      const std::string& inName, const Criteria& criteria, const Options& options) {
  RefuseCriteria(criteria, options);
  return AnalyseOpened(open, refName, inName, criteria, options);
}

std::optional<std::int64_t> InputLeft(const Report& r) {
  if (r.Verdict.Ending != RunEnding::ReferenceRanOut || !r.InputSamples) return std::nullopt;
  return std::max<std::int64_t>(0, *r.InputSamples - r.Verdict.SampleNo);
}

}  // namespace tonalign::report

#include "analysis/advice_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "analysis/advice.h"
#include "analysis/advice_policy.h"
#include "analysis/own_tone.h"
#include "compare/pair_arithmetic.h"
#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"

namespace tonalign::report {
namespace {

// The drift is named as the one cause of the differences only from here:
// half a ppm is beyond every fit's error, and a real clock's offset.
constexpr double kDriftFindingPpm = 0.5;
// The recording's own fitted tone is advised instead of the reference's
// samples where it tightens the tolerance by this much at least: 6 dB
// halves the smallest fault seen; less is not worth a second kind of
// command.
constexpr double kFittedGainDb = 6.0;
// The advice's bound on the recording's frequency: three times the offset
// measured (two clocks wander), and at least this much: a second of tone
// gives the offset to a fifth of a ppm, and a chain on one clock has none,
// so a later recording 2 ppm off has a clock that changed.
constexpr double kLeastAdvisedOffsetPpm = 2.0;
// The advice's bound on the recording's level: the fits give the gain to
// a hundredth of a dB, a chain's level wanders by a few tenths; a dB off is
// a fault (a wrong attenuator, a channel at the wrong level).
constexpr double kAdvisedLevelDb = 1.0;

// A chain's start that settles slowly (an AAC encoder's priming, a
// compressor's release) ends within this many samples: two seconds at
// 48 kHz, where both settle within one. Small events there, and clean tone
// at least as long after them, are that settling, skipped by the advice.
constexpr std::int64_t kLongestSettling = 96000;
// ... and stays small: an encoder's priming noise 26 dB under the tone, a
// compressor's release moving the level by hundredths of a dB. A louder
// event, or a step of a fifth of a dB (an attenuator, a gain stage), is a
// fault wherever it lies.
constexpr double kSettlingPeakShare = 0.1;  // of the tone's amplitude: -20 dB
constexpr double kSettlingStepDb = 0.2;
// Checks run past a slow settling at most: an exponential release that a
// tight tolerance still sees past the first skip fades below it within a
// few of its time constants.
constexpr int kSettlingRounds = 4;
// A codec that codes the level frame by frame (GSM) wobbles it all through
// the recording: many small events, spread over at least half of it, none
// beyond a tenth of the tone (GSM's frames move the level by up to 0.4 dB,
// 5 %), whatever they look like. A dropout, an inversion or a slip of a
// sample differs by more; one or two events are faults.
constexpr std::int64_t kLeastWobbleEvents = 4;

// A value as the advice prints it, to this many decimals, and as the
// printed command gives it back: a check runs on the criteria its reader
// will paste.
double AsPrinted(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return ConvertFloat(text);
}

// A count among the criteria, saturated as tonalign's conversion saturates.
std::int32_t Saturated(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The Tolerance, in 0.1 dB steps up, whose threshold at this gain holds
// `threshold` sample units.
double ToleranceFor(double threshold, double gainLinear) {
  return std::ceil(20.0 * std::log10(threshold / (32768.0 * gainLinear)) * 10.0 - 1e-9) / 10.0;
}

// The check of the advice against the recording's own tone, at a
// threshold and no gain.
template <typename Stream>
std::optional<Report> CheckAgainstOwnTone(const Report& r, const Heads& heads,
                                          const StreamOpener<Stream>& open, const Options& options,
                                          std::int64_t skip, std::int64_t errorLimit,
                                          double threshold, std::int64_t lastSample) {
  const RunParameters criteria =
      MakeParameters("<fitted tone>", r.InFile,
                     {Saturated(errorLimit), 0.0,
                      AsPrinted(20.0 * std::log10(threshold / 32768.0), 6), Saturated(skip), 0});
  return CompareWithOwnTone(r, heads, open, options, criteria, lastSample);
}

// The largest difference outside the events: over the overview's columns
// that no event touches.
double LargestQuietDiff(const Report& r) {
  double largest = 0.0;
  for (std::size_t k = 0; k < r.Overview.size(); ++k) {
    const std::int64_t first = r.OverviewFirst + static_cast<std::int64_t>(k) * r.OverviewStep;
    const std::int64_t last = first + r.OverviewStep - 1;
    bool fault = false;
    for (const Event& e : r.Events) {
      fault = fault || (e.First <= last && e.Last >= first);
    }
    if (!fault && std::isfinite(r.Overview[k])) largest = std::max(largest, r.Overview[k]);
  }
  return largest;
}

// Whether a run's events are all the chain's own wobble (see
// kLeastWobbleEvents): then the tolerance covers them rather than calling
// them faults. amplitude: the recording's tone's.
bool ChainWobble(const Report& run, double amplitude) {
  if (run.EventCount < kLeastWobbleEvents || run.EventCount != std::ssize(run.Events)) {
    return false;
  }
  for (const Event& e : run.Events) {
    if (e.LargestDiff > kSettlingPeakShare * amplitude) return false;
  }
  return 2 * (run.Events.back().Last - run.Events.front().First) >= run.ComparedPairs;
}

// What a tolerance must leave room for: what a run leaves outside its
// events, or all of it where the events are the chain's wobble.
double LargestLeft(const Report& run, bool wobble) {
  double largest = LargestQuietDiff(run);
  if (wobble) {
    for (const Event& e : run.Events) largest = std::max(largest, e.LargestDiff);
  }
  return largest;
}

// Why no criteria can be advised, where none can.
std::optional<std::string> NoAdviceFor(const Report& r) {
  const ToneFacts& t = r.Tone;
  if (r.ComparedPairs == 0) return "no samples were compared: see the verdict";
  if (!t.Reference) return "no steady tone could be fitted to the reference";
  if (!t.Input) return "no steady tone could be fitted to the recording";
  if (!t.Delay) return "the recording's delay against the reference could not be measured";
  const double ppm = r.FrequencyOffsetPpm.value_or(0.0);
  if (std::fabs(ppm) >= kWrongTonePpm) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "the recording's tone is %+.0f ppm off the reference's: another tone, not a "
                  "clock's drift, which no criteria should pass",
                  ppm);
    return text;
  }
  return std::nullopt;
}

// Under criteria made from the noise, every event is a fault: noise
// beyond it is a burst.
std::int64_t FaultEvents(const Report& r) {
  return r.EventCount;
}

// Whether an event is one a chain's slow settling makes: small noise, or a
// level moving a little. A dropout, a slip or a click is a fault wherever
// it lies.
bool SettlingLike(const Event& e, double amplitude) {
  if (e.LargestDiff > kSettlingPeakShare * amplitude) return false;
  const Classification& c = e.Cause;
  return c.Class == EventClass::Noise ||
         (c.Class == EventClass::GainStep && std::fabs(c.GainStepDb) <= kSettlingStepDb);
}

// A few samples just over a tight threshold, no larger than the settling's
// own differences, are its last ripple; a louder one is a click.
bool SettlingRipple(const Event& e, double settlingLargest) {
  return e.Cause.Class == EventClass::Impulse && e.LargestDiff <= settlingLargest;
}

// Where a slow settling of the chain ends (the sample number of its last
// event), when the check's events are all it: all listed, all settling-like,
// the last within kLongestSettling, and the tone clean after them for at
// least as long again. amplitude: the recording's tone's.
std::optional<std::int64_t> SettlingEnd(const Report& checked, double amplitude) {
  if (checked.EventCount == 0 || checked.EventCount != std::ssize(checked.Events)) {
    return std::nullopt;
  }
  double largest = 0.0;
  for (const Event& e : checked.Events) {
    if (SettlingLike(e, amplitude)) largest = std::max(largest, e.LargestDiff);
  }
  for (const Event& e : checked.Events) {
    if (!SettlingLike(e, amplitude) && !SettlingRipple(e, largest)) return std::nullopt;
  }
  const std::int64_t end = checked.Events.back().Last;
  if (end > kLongestSettling || checked.LastSampleNo - end < end) return std::nullopt;
  return end;
}

}  // namespace

// Criteria from the fitted sines, then checked by a second run with them:
// the tolerance comes from what that run leaves outside the faults.
template <typename Stream>
void Advise(Report& r, const Heads& heads, const StreamOpener<Stream>& open,
            const Options& options) {
  const ToneFacts& t = r.Tone;
  if (const auto reason = NoAdviceFor(r)) {
    r.NoAdvice = reason;
    return;
  }
  const SineModel& ref = *t.Reference;
  // A clipped recording's harmonics are its fault, not the chain's steady
  // distortion: its noise alone is allowed for.
  SineModel in = *t.Input;
  if (r.EventsByClass[Index(EventClass::Clipping)] > 0) in.ResidualRms = in.NoiseRms;
  double gainDb = std::nearbyint(20.0 * std::log10(in.Amplitude / ref.Amplitude) * 100) / 100;
  if (gainDb == 0.0) gainDb = 0.0;  // not -0.00
  const double gain = LinearFromDb(gainDb);
  const double pairs = static_cast<double>(r.ComparedPairs);
  // The noise's likely peak over this many pairs, and what the rounding of
  // the gain, the clock drift and the best offset add.
  const double noisePeak = NoisePeak(in, r.ComparedPairs) + gain * NoisePeak(ref, r.ComparedPairs);
  const double driftError = in.Amplitude * std::fabs(in.Omega() - ref.Omega()) * pairs;
  auto plan = PlanAlignment(heads.Reference, heads.Input, in, *t.Delay, ref.Period(), noisePeak,
                            SettledPeak(in));
  if (!plan) {
    r.NoAdvice =
        "no alignment onto the reference's cycle was found in the recording's first "
        "samples";
    return;
  }
  const double probe = 2.0 * (noisePeak + OffsetError(plan->Offset, ref.Period(), in.Amplitude) +
                              in.Amplitude * (LinearFromDb(0.005) - 1.0) + driftError) +
                       2.0;
  const std::int64_t errorLimit = std::max(1, r.Parameters.ErrorLimit);
  const double probeDb = AsPrinted(20.0 * std::log10(probe / (32768.0 * gain)), 6);
  auto criteriaFor = [&](const AlignmentPlan& p) {
    return MakeParameters(
        r.RefFile, r.InFile,
        {Saturated(errorLimit), AsPrinted(gainDb, 2), probeDb, Saturated(p.SkipSamples), 0});
  };
  RunParameters criteria = criteriaFor(*plan);

  // Where the run already made was that check's run (the same pairs at the
  // same gain, none of them beyond the check's threshold, the input read to
  // its end), the files need not be read again.
  const bool sameRun = plan->ReferenceTrim == 0 && plan->InputStart == r.FirstSampleNo - 1 &&
                       plan->ReferenceStart == r.Tone.Alignment->ReferenceStart - 1 &&
                       gain == r.Parameters.GainLinear && r.LargestDiff <= probe &&
                       r.Walked == WalkEnd::InputEnded;
  // A codec's last frame smears the recording's end: from where its tone
  // stops being settled, the end is dropped.
  std::int64_t tailFrom = 0;
  const std::vector<double> tail = heads.InputTail(r.FirstSampleNo, tailFrom);
  std::int64_t tailTrim = 0;
  if (r.InputSamples && heads.TailEnd == *r.InputSamples + 1) {
    tailTrim = static_cast<std::int64_t>(tail.size()) -
               SettledUntil(tail, in, SettledPeak(in), tailFrom - 1);
  }
  const std::int64_t lastSample = heads.TailEnd - 1 - tailTrim;
  Report checked;
  if (sameRun && tailTrim == 0) {
    checked.ComparedPairs = r.ComparedPairs;
    checked.Walked = r.Walked;
    checked.Overview = r.Overview;
    checked.OverviewFirst = r.OverviewFirst;
    checked.OverviewStep = r.OverviewStep;
  } else {
    Stream reference, input;
    open(reference, input);
    reference.SkipSamples(plan->ReferenceTrim);
    checked = CheckRun(reference, input, criteria, options, lastSample);
  }
  if (Stopped(checked)) {
    r.Verdict.Ending = RunEnding::Stopped;
    return;
  }
  // A chain still settling where the plan starts: the skip goes past the
  // settling, onto the reference's cycle again, in this one step.
  // A settling that fades slowly shows again past the first skip, fainter:
  // a few rounds reach its end.
  std::int64_t settlingEvents = 0;
  for (int round = 0; round < kSettlingRounds; ++round) {
    const auto settled = SettlingEnd(checked, in.Amplitude);
    if (!settled) break;
    const auto span = static_cast<std::size_t>(std::ceil(64.0 * in.Period()));
    const auto later =
        PlanAlignmentAfter(heads.Reference, InputWindow(open, *settled, span), *settled, in,
                           *t.Delay, ref.Period(), noisePeak, SettledPeak(in));
    if (!later) break;
    RunParameters laterCriteria = criteriaFor(*later);
    Stream reference, input;
    open(reference, input);
    reference.SkipSamples(later->ReferenceTrim);
    Report rechecked = CheckRun(reference, input, laterCriteria, options, lastSample);
    if (Stopped(rechecked)) {
      r.Verdict.Ending = RunEnding::Stopped;
      return;
    }
    settlingEvents += checked.EventCount;
    plan = later;
    criteria = laterCriteria;
    checked = std::move(rechecked);
  }
  Advice a;
  a.SettlingEvents = settlingEvents;
  a.ErrorLimit = errorLimit;
  a.GainDb = gainDb;
  a.SkipSamples = plan->SkipSamples;
  a.ReferenceTrim = options.ReferenceStart + plan->ReferenceTrim;
  a.Bounds.MaxOffsetPpm = std::ceil(
      std::max(kLeastAdvisedOffsetPpm, 3.0 * std::fabs(r.FrequencyOffsetPpm.value_or(0.0))));
  a.Bounds.MaxLevelDb = kAdvisedLevelDb;
  // Where the starts tell the polarity, a later recording inverted fails.
  a.Bounds.SamePolarity = r.Tone.Inverted && !*r.Tone.Inverted;
  a.Offset = plan->Offset;
  a.DriftError = driftError;
  a.Checked = checked.ComparedPairs > 0;
  // The reference running out first: the recording's last samples go.
  a.InputTrimEnd = tailTrim;
  if (checked.Walked == WalkEnd::ReferenceReadFailed && checked.InputSamples &&
      checked.LastSampleNo <= lastSample) {
    a.InputTrimEnd = std::max<std::int64_t>(0, *checked.InputSamples - checked.LastSampleNo + 1);
  }
  a.InputTrimEnd += options.InputTrimEnd;
  // Twice what is left outside the faults (6 dB of margin), in 0.1 dB steps.
  const bool wobble = ChainWobble(checked, in.Amplitude);
  a.WobbleEvents = wobble ? checked.EventCount : 0;
  const double needed = std::max(2.0 * LargestLeft(checked, wobble), 2.0);
  a.ToleranceDb = ToleranceFor(needed, gain);
  // Drift beyond the noise: the tolerance above absorbs it, and faults that
  // small go unseen; the recording's own fitted sine has no drift.
  a.FitSuggested = driftError > std::max(noisePeak, 2.0);
  a.FitToleranceDb = ToleranceFor(2.0 * (2.0 * noisePeak), 1.0);
  std::optional<Report> own;
  std::int64_t ownSkip = plan->SkipSamples, ownSettlingEvents = 0;
  bool ownWobble = false;
  // The recording's own tone is tried where the reference's samples leave a
  // tolerance well above what the noise alone needs: a drift, a fraction of
  // a sample no skip reaches, a codec's phase.
  const bool tryOwnTone =
      a.FitSuggested || a.ToleranceDb > ToleranceFor(2.0 * (2.0 * noisePeak), gain) + kFittedGainDb;
  if (tryOwnTone) {
    // Faults the drift's share of the tolerance hid show against the
    // recording's own tone; and what is left there sets the fit's tolerance.
    const double ownProbe = 2.0 * (NoisePeak(in, r.ComparedPairs) + 1.0) + 2.0;
    own = CheckAgainstOwnTone(r, heads, open, options, plan->SkipSamples, errorLimit, ownProbe,
                              lastSample);
    if (own && Stopped(*own)) {
      r.Verdict.Ending = RunEnding::Stopped;
      return;
    }
    // Against its own tone the chain's slow settling shows where the
    // reference's samples hid it: the fitted tone needs no cycle of the
    // reference, only a skip past it.
    for (int round = 0; own && round < kSettlingRounds; ++round) {
      const auto settled = SettlingEnd(*own, in.Amplitude);
      if (!settled) break;
      auto later =
          CheckAgainstOwnTone(r, heads, open, options, *settled, errorLimit, ownProbe, lastSample);
      if (later && Stopped(*later)) {
        r.Verdict.Ending = RunEnding::Stopped;
        return;
      }
      if (!later || later->ComparedPairs == 0) break;
      ownSettlingEvents += own->EventCount;
      ownSkip = *settled;
      own = std::move(later);
    }
    // Most pairs differing: the fitted tone is not on the recording's cycle
    // (a quantiser's flat tops move where the peak search lands), and what
    // it leaves says nothing of the chain.
    if (own && own->DifferingPairs * 2 > own->ComparedPairs) own.reset();
    if (own && own->ComparedPairs > 0) {
      ownWobble = ChainWobble(*own, in.Amplitude);
      const double ownNeeded = std::max(2.0 * LargestLeft(*own, ownWobble), 2.0);
      a.FitToleranceDb = ToleranceFor(ownNeeded, 1.0);
      // Against its own tone at the advised gain: the advice's command where
      // it is the tighter by far.
      const double fittedDb = ToleranceFor(ownNeeded, gain);
      if (fittedDb <= a.ToleranceDb - kFittedGainDb) {
        a.FittedReference = true;
        a.ToleranceDb = fittedDb;
        a.SkipSamples = ownSkip;
        a.SettlingEvents = ownSettlingEvents;
        a.WobbleEvents = ownWobble ? own->EventCount : 0;
        a.ReferenceTrim = 0;  // the reference's samples are not compared
        a.InputTrimEnd = tailTrim + options.InputTrimEnd;
        a.FitSuggested = false;
      }
    }
  }
  a.Sees = SensitivityOf(ThresholdFor(LinearFromDb(AsPrinted(a.ToleranceDb, 1)), gain),
                         a.ErrorLimit, in.Amplitude, in.Period());
  // Differences the criteria given show that the advice's run does not: the
  // alignment, the gain or the drift made them, and no event is a fault.
  // The largest difference the criteria given can show without a fault:
  // their offset, their gain against the measured one, the drift and the
  // noise. An event beyond it is a fault the advice's tolerance would hide.
  const double givenCan = (r.Tone.Alignment ? r.Tone.Alignment->OffsetError : 0.0) +
                          in.Amplitude * std::fabs(1.0 - r.Parameters.GainLinear / gain) +
                          driftError + noisePeak;
  bool beyond = false;
  for (const Event& e : r.Events) beyond = beyond || e.LargestDiff > 2.0 * givenCan;
  // A level that is not the same at the end as where the tone settled is a
  // gain step, whatever the advice's tolerance leaves room for: the drift
  // and the noise do not change it.
  const std::span<const double> settledTail(tail.data(), tail.size() - tailTrim);
  beyond = beyond ||
           LevelChanged(heads.Input, settledTail, in, SettledPeak(in), r.Parameters.Threshold / 2);
  AdviceRuns runs;
  runs.Checked = a.Checked;
  runs.CheckedEvents = wobble ? 0 : FaultEvents(checked);
  runs.OwnToneEvents = own && own->ComparedPairs > 0 && !ownWobble ? own->EventCount : 0;
  runs.GivenDiffers = r.DifferingPairs > 0;
  runs.BeyondGiven = beyond;
  runs.GivenOffCycle =
      r.Tone.Alignment && r.Tone.Alignment->OffsetError > r.Parameters.Threshold / 2;
  runs.DriftExplained = r.DriftExplains;
  runs.SettlingSkipped = a.SettlingEvents > 0 || a.WobbleEvents > 0;
  // The drift's growing error is the cause when it alone crosses the
  // threshold given: one finding, not events.
  runs.DriftCrossesThreshold = std::fabs(r.FrequencyOffsetPpm.value_or(0.0)) >= kDriftFindingPpm &&
                               driftError > r.Parameters.Threshold / 2 && !r.Events.empty();
  const AdviceDecision decision = DecideAdvice(runs);
  a.FaultEvents = decision.FaultEvents;
  a.HidesFaults = decision.HidesFaults;
  r.Advised = a;
  r.DriftExplains = decision.DriftExplains;
  switch (decision.Events) {
    case ListedEvents::Given:
      break;
    case ListedEvents::OwnTone:
      ListEventsOf(r, *own);
      break;
    case ListedEvents::Checked:
      ListEventsOf(r, checked);
      break;
    case ListedEvents::None:
      r.Explained = true;
      r.ToleranceWouldHide = false;
      r.FirstDifference = r.Events.empty() ? r.FirstSampleNo : r.Events.front().First;
      r.ExplainedEvents = r.EventCount;
      ListEventsOf(r, Report{});
      break;
  }
  if (a.ToleranceDb > 0.0) {
    // A threshold above full scale passes anything: no criteria, and the
    // route that sees more, if the clocks' drift is what costs so much.
    char text[240];
    std::snprintf(text, sizeof text,
                  "the chain's own error reaches full scale: no Tolerance below 0 dB passes the "
                  "recording%s",
                  a.FitSuggested ? "; the clocks drift apart, so compare it against its own "
                                   "fitted sine (tonegen --fit) instead"
                                 : "");
    r.NoAdvice = text;
    r.Advised.reset();
  }
}

template void Advise(Report&, const Heads&, const StreamOpener<SampleStream>&, const Options&);
template void Advise(Report&, const Heads&, const StreamOpener<WideStream>&, const Options&);

}  // namespace tonalign::report

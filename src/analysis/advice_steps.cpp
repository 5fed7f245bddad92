#include "analysis/advice_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "compare/pair_arithmetic.h"

namespace tonalign::report {
namespace {

// A threshold leaves 6 dB of margin over what it must pass: twice it.
constexpr double kMargin = 2.0;
// ... and is two steps at least (sample units): the two files' rounding.
constexpr double kLeastThreshold = 2.0;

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

// What a tolerance would need for the noise alone: twice its likely peak,
// with the margin.
double NoiseAloneNeeds(const AdviceBasis& b) {
  return kMargin * (2.0 * b.NoisePeak);
}

}  // namespace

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

// The gain is advised in 0.01 dB steps, as the command prints it.
constexpr double kGainStepsPerDb = 100;

AdviceBasis BasisOf(const Report& r) {
  AdviceBasis b;
  b.Reference = *r.Tone.Reference;
  b.Input = *r.Tone.Input;
  // A clipped recording's harmonics are its fault, not the chain's steady
  // distortion: its noise alone is allowed for.
  if (r.EventsByClass[Index(EventClass::Clipping)] > 0) b.Input.ResidualRms = b.Input.NoiseRms;
  const SineModel &ref = b.Reference, &in = b.Input;
  b.Delay = *r.Tone.Delay;
  b.GainDb = std::nearbyint(20.0 * std::log10(in.Amplitude / ref.Amplitude) * kGainStepsPerDb) /
             kGainStepsPerDb;
  if (b.GainDb == 0.0) b.GainDb = 0.0;  // not -0.00
  b.Gain = LinearFromDb(b.GainDb);
  // The noise's likely peak over this many pairs, and what the clock drift
  // adds by the end.
  b.NoisePeak = NoisePeak(in, r.ComparedPairs) + b.Gain * NoisePeak(ref, r.ComparedPairs);
  b.DriftError =
      in.Amplitude * std::fabs(in.Omega() - ref.Omega()) * static_cast<double>(r.ComparedPairs);
  b.ErrorLimit = std::max(1, r.Parameters.ErrorLimit);
  b.ComparedPairs = r.ComparedPairs;
  return b;
}

// Half the gain's 0.01 dB step: what its rounding costs at most.
constexpr double kGainRoundingDb = 0.005;

std::optional<PlannedCheck> PlanTheAlignment(const AdviceBasis& b, std::span<const double> refHead,
                                             std::span<const double> inHead) {
  const SineModel &ref = b.Reference, &in = b.Input;
  const auto plan =
      PlanAlignment(refHead, inHead, in, b.Delay, ref.Period(), b.NoisePeak, SettledPeak(in));
  if (!plan) return std::nullopt;
  // The check sees what the noise, the offset left, the gain's rounding and
  // the drift cannot make.
  const double probe =
      kMargin * (b.NoisePeak + OffsetError(plan->Offset, ref.Period(), in.Amplitude) +
                 in.Amplitude * (LinearFromDb(kGainRoundingDb) - 1.0) + b.DriftError) +
      kLeastThreshold;
  return PlannedCheck{*plan, probe, AsPrinted(20.0 * std::log10(probe / (32768.0 * b.Gain)), 6)};
}

ChainEnd TrimChainEnd(ToneTail tail, const SineModel& input) {
  ChainEnd end;
  end.Tail = std::move(tail.Samples);
  end.SettledCount = end.Tail.size();
  if (tail.AtRecordingEnd) {
    end.SettledCount =
        static_cast<std::size_t>(SettledUntil(end.Tail, input, SettledPeak(input), tail.First - 1));
    end.Trim = static_cast<std::int64_t>(end.Tail.size() - end.SettledCount) + tail.After;
  }
  end.LastSample = tail.First + static_cast<std::int64_t>(end.SettledCount) - 1;
  return end;
}

std::optional<ToneTail> RunTail(const Heads& heads, std::int64_t firstSampleNo,
                                std::optional<std::int64_t> inputSamples, const SineModel& input) {
  ToneTail t;
  t.Samples = heads.InputTail(firstSampleNo, t.First);
  t.AtRecordingEnd = inputSamples && heads.TailEnd == *inputSamples + 1;
  if (!inputSamples) return t;  // a recording of unknown length ends where the run ended
  const auto loud = LastLoudIndex(t.Samples, input);
  // The tone stops within the tail, with room after it for its last
  // periods to be told from what follows.
  if (t.AtRecordingEnd && loud && t.Samples.size() - *loud <= t.Samples.size() / 2) {
    return t;
  }
  return std::nullopt;
}

RunParameters CheckCriteria(const Report& r, const AdviceBasis& b, double probeDb,
                            const AlignmentPlan& plan) {
  return MakeParameters(
      r.RefFile, r.InFile,
      {Saturated(b.ErrorLimit), AsPrinted(b.GainDb, 2), probeDb, Saturated(plan.SkipSamples), 0});
}

bool GivenRunIsTheCheck(const Report& r, const AdviceBasis& b, const PlannedCheck& c,
                        const ChainEnd& end) {
  return c.Plan.ReferenceTrim == 0 && c.Plan.InputStart == r.FirstSampleNo - 1 &&
         c.Plan.ReferenceStart == r.Tone.Alignment->ReferenceStart - 1 &&
         b.Gain == r.Parameters.GainLinear && r.LargestDiff <= c.Probe &&
         r.Walked == WalkEnd::InputEnded && end.Trim == 0;
}

Report GivenRunAsCheck(const Report& r) {
  Report checked;
  checked.ComparedPairs = r.ComparedPairs;
  checked.FirstSampleNo = r.FirstSampleNo;
  checked.LastSampleNo = r.LastSampleNo;
  checked.Walked = r.Walked;
  checked.Overview = r.Overview;
  checked.OverviewFirst = r.OverviewFirst;
  checked.OverviewStep = r.OverviewStep;
  return checked;
}

CheckedEvents EventsOf(const Report& run) {
  return {run.Events, run.EventCount, run.ComparedPairs, run.LastSampleNo};
}

namespace {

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

// An encoder's phase wandering while its first frames settle reads as
// small slips of a period back and forth, many of them; one or two slips
// are a fault (a slip of whole periods differs as little).
constexpr std::int64_t kLeastWanderingSlips = 3;

// Whether an event is one a chain's slow settling makes: small noise, a
// level moving a little, or, where the phase wanders, a small slip. A
// dropout, a louder slip or a click is a fault wherever it lies.
bool SettlingLike(const Event& e, double amplitude, bool wandering) {
  if (e.LargestDiff > kSettlingPeakShare * amplitude) return false;
  const Classification& c = e.Cause;
  return c.Class == EventClass::Noise || (wandering && c.Class == EventClass::Slip) ||
         (c.Class == EventClass::GainStep && std::fabs(c.GainStepDb) <= kSettlingStepDb);
}

// A few samples just over a tight threshold, no larger than the settling's
// own differences, are its last ripple; a louder one is a click.
bool SettlingRipple(const Event& e, double settlingLargest) {
  return e.Cause.Class == EventClass::Impulse && e.LargestDiff <= settlingLargest;
}

// An encoder's first frames (an AAC frame is 1024 samples, and the first
// two overlap the priming) can be loud, whatever the tone: noise of any
// size within this many samples of the compared span's start is its start.
// A dropout, a step or a click there is still a fault.
constexpr std::int64_t kLoudStartSamples = 2048;

bool LoudStart(const Event& e, std::int64_t loudUntil) {
  return e.Cause.Class == EventClass::Noise && e.Last <= loudUntil;
}

}  // namespace

// All listed, all settling-like, the last within kLongestSettling, and the
// tone clean after them for at least as long again.
std::optional<std::int64_t> SettlingEnd(const CheckedEvents& check, double amplitude) {
  if (check.Count == 0 || check.Count != std::ssize(check.Listed)) return std::nullopt;
  const bool wandering = std::ranges::count_if(check.Listed, [](const Event& e) {
                           return e.Cause.Class == EventClass::Slip;
                         }) >= kLeastWanderingSlips;
  double largest = 0.0;
  for (const Event& e : check.Listed) {
    if (SettlingLike(e, amplitude, wandering)) largest = std::max(largest, e.LargestDiff);
  }
  const std::int64_t loudUntil = check.LastSampleNo - check.ComparedPairs + kLoudStartSamples;
  for (const Event& e : check.Listed) {
    if (!SettlingLike(e, amplitude, wandering) && !SettlingRipple(e, largest) &&
        !LoudStart(e, loudUntil)) {
      return std::nullopt;
    }
  }
  const std::int64_t end = check.Listed.back().Last;
  if (end > kLongestSettling || check.LastSampleNo - end < end) return std::nullopt;
  return end;
}

// A codec that codes the level frame by frame (GSM) wobbles it all through
// the recording: many small events, spread over at least half of it, none
// beyond a tenth of the tone (GSM's frames move the level by up to 0.4 dB,
// 5 %), whatever they look like. A dropout, an inversion or a slip of a
// sample differs by more; one or two events are faults.
constexpr std::int64_t kLeastWobbleEvents = 4;
constexpr double kWobblePeakShare = 0.1;  // of the tone's amplitude

bool ChainWobble(const CheckedEvents& check, double amplitude) {
  if (check.Count < kLeastWobbleEvents || check.Count != std::ssize(check.Listed)) return false;
  for (const Event& e : check.Listed) {
    if (e.LargestDiff > kWobblePeakShare * amplitude) return false;
  }
  return 2 * (check.Listed.back().Last - check.Listed.front().First) >= check.ComparedPairs;
}

namespace {

// The largest difference outside the events: over the overview's columns
// that no event touches, up to the first slip. Past a slip the walk's pairs
// are a shift apart (the events are found in step again, the overview is
// not): their differences are the slip's, and a tolerance that passed
// them would pass the slip.
double LargestQuietDiff(const Report& r) {
  std::int64_t end = std::numeric_limits<std::int64_t>::max();
  for (const Event& e : r.Events) {
    if (e.Cause.Class == EventClass::Slip) end = std::min(end, e.First);
  }
  double largest = 0.0;
  for (std::size_t k = 0; k < r.Overview.size(); ++k) {
    const std::int64_t first = r.OverviewFirst + static_cast<std::int64_t>(k) * r.OverviewStep;
    const std::int64_t last = first + r.OverviewStep - 1;
    if (last >= end) break;
    bool fault = false;
    for (const Event& e : r.Events) {
      fault = fault || (e.First <= last && e.Last >= first);
    }
    if (!fault && std::isfinite(r.Overview[k])) largest = std::max(largest, r.Overview[k]);
  }
  return largest;
}

// What a run leaves outside its events, or all of it where the events are
// the chain's wobble.
double PresentIn(const Report& run, bool wobble) {
  double largest = LargestQuietDiff(run);
  if (wobble) {
    for (const Event& e : run.Events) largest = std::max(largest, e.LargestDiff);
  }
  return largest;
}

// What a tolerance must pass in a run, with the margin.
double NeededFor(const Report& run, bool wobble) {
  return std::max(kMargin * PresentIn(run, wobble), kLeastThreshold);
}

// The advice's bound on the recording's frequency: three times the offset
// measured (two clocks wander), and at least this much: a second of tone
// gives the offset to a fifth of a ppm, and a chain on one clock has none,
// so a later recording 2 ppm off has a clock that changed.
constexpr double kLeastAdvisedOffsetPpm = 2.0;
constexpr double kOffsetWander = 3.0;
// The advice's bound on the recording's level: the fits give the gain to
// a hundredth of a dB, a chain's level wanders by a few tenths; a dB off is
// a fault (a wrong attenuator, a channel at the wrong level).
constexpr double kAdvisedLevelDb = 1.0;

ToneBounds AdvisedBounds(const Report& r) {
  ToneBounds bounds;
  bounds.MaxOffsetPpm = std::ceil(std::max(
      kLeastAdvisedOffsetPpm, kOffsetWander * std::fabs(r.FrequencyOffsetPpm.value_or(0.0))));
  bounds.MaxLevelDb = kAdvisedLevelDb;
  // Where the starts tell the polarity, a later recording inverted fails.
  bounds.SamePolarity = r.Tone.Inverted && !*r.Tone.Inverted;
  return bounds;
}

// The recording's samples to drop from its end: the chain's smeared end,
// or where the reference ran out first, the recording's samples after it.
std::int64_t InputTrimEndOf(const Report& checked, const ChainEnd& end) {
  if (checked.Walked == WalkEnd::ReferenceReadFailed && checked.InputSamples &&
      checked.LastSampleNo <= end.LastSample) {
    return std::max<std::int64_t>(0, *checked.InputSamples - checked.LastSampleNo + 1);
  }
  return end.Trim;
}

}  // namespace

Advice AdviceFromCheck(const Report& r, const AdviceBasis& b, const AlignedCheck& check,
                       const ChainEnd& end, const Options& options) {
  const Report& checked = check.Checked;
  Advice a;
  a.SettlingEvents = check.SettlingEvents;
  a.ErrorLimit = b.ErrorLimit;
  a.GainDb = b.GainDb;
  a.SkipSamples = check.Plan.SkipSamples;
  a.ReferenceTrim = options.ReferenceStart + check.Plan.ReferenceTrim;
  a.Bounds = AdvisedBounds(r);
  a.Offset = check.Plan.Offset;
  a.DriftError = b.DriftError;
  a.Checked = checked.ComparedPairs > 0;
  a.InputTrimEnd = InputTrimEndOf(checked, end) + options.InputTrimEnd;
  const bool wobble = ChainWobble(EventsOf(checked), b.Input.Amplitude);
  a.WobbleEvents = wobble ? checked.EventCount : 0;
  a.ToleranceDb = ToleranceFor(NeededFor(checked, wobble), b.Gain);
  a.PresentDiff = PresentIn(checked, wobble);
  // Faults under the check's own criteria (events that are not the
  // chain's wobble, and a run they failed): the advice says its criteria
  // fail the recording, and so they must. A chain whose error between the
  // faults is as large as they are (a lossy codec's) would have them pass.
  if (!wobble && checked.EventCount > 0 && Status(checked) == 1) {
    a.ToleranceDb = std::min(a.ToleranceDb, check.ProbeDb);
  }
  // Drift beyond the noise: the tolerance above absorbs it, and faults that
  // small go unseen; the recording's own fitted sine has no drift.
  a.FitSuggested = b.DriftError > std::max(b.NoisePeak, kLeastThreshold);
  a.FitToleranceDb = ToleranceFor(NoiseAloneNeeds(b), 1.0);
  return a;
}

// The recording's own fitted tone is advised instead of the reference's
// samples where it tightens the tolerance by this much at least: 6 dB
// halves the smallest fault seen; less is not worth a second kind of
// command.
constexpr double kFittedGainDb = 6.0;
// The fitted tone is off the recording's true one by a little more: a step.
constexpr double kFitError = 1.0;

bool OwnToneWorthTrying(const Advice& a, const AdviceBasis& b) {
  // A drift, a fraction of a sample no skip reaches, a codec's phase: the
  // recording's own tone has none of them.
  return a.FitSuggested || a.ToleranceDb > ToleranceFor(NoiseAloneNeeds(b), b.Gain) + kFittedGainDb;
}

RunParameters OwnToneCriteria(const Report& r, const AdviceBasis& b, std::int64_t skip) {
  // Against its own tone only the recording's noise is left, at no gain.
  const double probe =
      kMargin * (NoisePeak(b.Input, b.ComparedPairs) + kFitError) + kLeastThreshold;
  return MakeParameters("<fitted tone>", r.InFile,
                        {Saturated(b.ErrorLimit), 0.0,
                         AsPrinted(20.0 * std::log10(probe / 32768.0), 6), Saturated(skip), 0});
}

OwnToneCheck OnItsOwnCycle(OwnToneCheck own, double amplitude) {
  // Most pairs differing: the fitted tone is not on the recording's cycle
  // (a quantiser's flat tops move where the peak search lands), and what
  // it leaves says nothing of the chain.
  if (own.Run && own.Run->DifferingPairs * 2 > own.Run->ComparedPairs) own.Run.reset();
  own.Wobble = own.Run && own.Run->ComparedPairs > 0 && ChainWobble(EventsOf(*own.Run), amplitude);
  return own;
}

Advice WithOwnTone(Advice a, const OwnToneCheck& own, const AdviceBasis& b, const ChainEnd& end,
                   const Options& options) {
  if (!own.Run || own.Run->ComparedPairs == 0) return a;
  // What is left against its own tone sets the fit's tolerance.
  const double needed = NeededFor(*own.Run, own.Wobble);
  a.FitToleranceDb = ToleranceFor(needed, 1.0);
  // Against its own tone at the advised gain: the advice's command where it
  // is the tighter by far.
  const double fittedDb = ToleranceFor(needed, b.Gain);
  if (fittedDb <= a.ToleranceDb - kFittedGainDb) {
    a.FittedReference = true;
    a.ToleranceDb = fittedDb;
    a.PresentDiff = PresentIn(*own.Run, own.Wobble);
    a.SkipSamples = own.Skip;
    a.SettlingEvents = own.SettlingEvents;
    a.WobbleEvents = own.Wobble ? own.Run->EventCount : 0;
    a.ReferenceTrim = 0;  // the reference's samples are not compared
    a.InputTrimEnd = end.Trim + options.InputTrimEnd;
    a.FitSuggested = false;
  }
  return a;
}

Sensitivity WhatTheCriteriaSee(const Advice& a, const AdviceBasis& b) {
  // At the tolerance as printed, which is what its reader will run.
  return SensitivityOf(ThresholdFor(LinearFromDb(AsPrinted(a.ToleranceDb, 1)), b.Gain),
                       a.ErrorLimit, b.Input.Amplitude, b.Input.Period(), a.PresentDiff);
}

namespace {

// A click of a fifth of the tone's amplitude is one a listener hears on
// any chain: where the tolerance misses it, the tone's figures are looked
// at.
constexpr double kAudibleClickShare = 0.2;
// The bounds lie this far past the clean recording's worst period: the
// same chain's next recording has other noise in its worst period of some
// two thousand (two encoders of GSM put it 0.3 dB apart in SNR and 1.1 dB
// in THD+N), and a click of a fifth of the tone lowers that period's SNR
// by 10 dB or more on the telephone codecs, which these bounds are for.
constexpr double kFiguresMarginDb = 3.0;

double Dbfs(double sampleUnits) {
  return 20.0 * std::log10(sampleUnits / 32768.0);
}

}  // namespace

bool FiguresWorthMeasuring(const Advice& a, const AdviceBasis& b) {
  const double audible = Dbfs(kAudibleClickShare * b.Input.Amplitude);
  return !a.Sees.SmallestClickDbfs || *a.Sees.SmallestClickDbfs >= audible;
}

Advice WithFigures(Advice a, const PeriodFigures& worst, const AdviceBasis& b) {
  // As printed, rounded the way that still passes the worst period.
  const double minSnr = std::floor((worst.SnrDb - kFiguresMarginDb) * 10.0) / 10.0;
  const double maxThdn = std::ceil((worst.ThdnDb + kFiguresMarginDb) * 10.0) / 10.0;
  const PeriodFit fit(b.Input);
  const double snrClick = Dbfs(fit.ClickBelowSnr(minSnr, b.Input.Amplitude));
  const double thdnClick = Dbfs(fit.ClickAboveThdn(maxThdn, b.Input.Amplitude));
  a.WorstPeriod = worst;
  const auto sees = a.Sees.SmallestClickDbfs;
  if (!sees || std::min(snrClick, thdnClick) < *sees) {
    a.Bounds.MinSnrDb = AsPrinted(minSnr, 1);
    a.Bounds.MaxThdnDb = AsPrinted(maxThdn, 1);
    a.Sees.SnrClickDbfs = snrClick;
    a.Sees.ThdnClickDbfs = thdnClick;
  }
  return a;
}

// An event beyond twice what the criteria given can make (6 dB past it) is
// a fault the advice's tolerance would hide.
constexpr double kBeyondGivenFactor = 2.0;

bool BeyondGiven(const Report& r, const AdviceBasis& b, const AdvisedSpan& span,
                 std::span<const double> inHead, std::span<const double> settledTail) {
  const double givenCan = (r.Tone.Alignment ? r.Tone.Alignment->OffsetError : 0.0) +
                          b.Input.Amplitude * std::fabs(1.0 - r.Parameters.GainLinear / b.Gain) +
                          b.DriftError + b.NoisePeak;
  for (const Event& e : r.Events) {
    // A settling skipped or an end trimmed: the advice names what it leaves out.
    const bool outside = e.Last <= span.Skip || e.First > span.LastSample;
    if (!outside && e.LargestDiff > kBeyondGivenFactor * givenCan) return true;
  }
  // A level that is not the same at the end as where the tone settled is a
  // gain step, whatever the advice's tolerance leaves room for: the drift
  // and the noise do not change it.
  return LevelChanged(inHead, settledTail, b.Input, SettledPeak(b.Input),
                      r.Parameters.Threshold / 2);
}

namespace {

// The drift is named as the one cause of the differences only from here:
// half a ppm is beyond every fit's error, and a real clock's offset.
constexpr double kDriftFindingPpm = 0.5;

// What the runs found, for DecideAdvice.
AdviceRuns RunsOf(const Report& r, const AdviceBasis& b, const Report& checked,
                  const OwnToneCheck& own, const Advice& a, bool beyondGiven) {
  AdviceRuns runs;
  runs.Checked = a.Checked;
  // Under criteria made from the noise, every event is a fault (noise
  // beyond it is a burst), unless they are all the chain's wobble.
  runs.CheckedEvents = ChainWobble(EventsOf(checked), b.Input.Amplitude) ? 0 : checked.EventCount;
  runs.OwnToneEvents =
      own.Run && own.Run->ComparedPairs > 0 && !own.Wobble ? own.Run->EventCount : 0;
  runs.GivenDiffers = r.DifferingPairs > 0;
  runs.BeyondGiven = beyondGiven;
  runs.GivenOffCycle =
      r.Tone.Alignment && r.Tone.Alignment->OffsetError > r.Parameters.Threshold / 2;
  runs.DriftExplained = r.DriftExplains;
  runs.SettlingSkipped = a.SettlingEvents > 0 || a.WobbleEvents > 0;
  // The drift's growing error is the cause when it alone crosses the
  // threshold given: one finding, not events.
  runs.DriftCrossesThreshold = std::fabs(r.FrequencyOffsetPpm.value_or(0.0)) >= kDriftFindingPpm &&
                               b.DriftError > r.Parameters.Threshold / 2 && !r.Events.empty();
  return runs;
}

// The events the decision lists in place of the comparison's as given.
void ListDecidedEvents(Report& r, ListedEvents listed, const Report& checked,
                       const OwnToneCheck& own) {
  switch (listed) {
    case ListedEvents::Given:
      break;
    case ListedEvents::OwnTone:
      ListEventsOf(r, *own.Run);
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
}

// A threshold above full scale passes anything: no criteria, and the route
// that sees more, if the clocks' drift is what costs so much.
std::string BeyondFullScale(const Advice& a) {
  char text[240];
  std::snprintf(text, sizeof text,
                "the chain's own error reaches full scale: no Tolerance below 0 dB passes the "
                "recording%s",
                a.FitSuggested ? "; the clocks drift apart, so compare it against its own "
                                 "fitted sine (tonegen --fit) instead"
                               : "");
  return text;
}

}  // namespace

void Decide(Report& r, const AdviceBasis& b, Advice a, const Report& checked,
            const OwnToneCheck& own, bool beyondGiven) {
  const AdviceDecision d = DecideAdvice(RunsOf(r, b, checked, own, a, beyondGiven));
  a.FaultEvents = d.FaultEvents;
  a.HidesFaults = d.HidesFaults;
  r.Advised = a;
  r.DriftExplains = d.DriftExplains;
  ListDecidedEvents(r, d.Events, checked, own);
  if (a.ToleranceDb > 0.0) {
    r.NoAdvice = BeyondFullScale(a);
    r.Advised.reset();
  }
}

}  // namespace tonalign::report

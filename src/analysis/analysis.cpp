#include "analysis/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>

#include "analysis/advice.h"
#include "analysis/advice_policy.h"
#include "analysis/block_sums.h"
#include "analysis/calibrate.h"
#include "analysis/follow.h"
#include "analysis/measure.h"
#include "audio/recording.h"
#include "compare/pair_arithmetic.h"
#include "pcm/held_back.h"
#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"
#include "tone/fit.h"
#include "tone/phasor.h"

namespace tonalign::report {
namespace {

constexpr std::size_t kHeadBytes = 65536;      // of the reference, for the tone's period
constexpr std::size_t kMaxListedErrors = 100;  // tonalign's error lines listed
constexpr double kDefaultPeriod = 48.0;        // for the gap when no period is measured
// An event is looked at as a slip once it has gone on this many pairs: the
// window after the longest slip followed, which the search needs to tell
// the slip from a shift whole periods off it.
constexpr std::int64_t kFollowAfter = kLongestFollowedSlip + kFollowWindow;
// ... and at most this far apart while no shift puts it back in step (a
// level changed for good): a search reads some 8000 shifts, a million
// pairs apart it costs next to nothing (20 s of 48 kHz).
constexpr std::int64_t kLongestSearchInterval = 1 << 20;
// Below this offset the fits' own frequency error (a few hundredths of a
// ppm over a second of tone) is as large as the offset: no drift to
// explain events with.
constexpr double kLeastDriftPpm = 0.05;
// The drift is named as the one cause of the differences only from here:
// half a ppm is beyond every fit's error, and a real clock's offset.
constexpr double kDriftFindingPpm = 0.5;
// The recording's own fitted tone is advised instead of the reference's
// samples where it tightens the tolerance by this much at least: 6 dB
// halves the smallest fault seen; less is not worth a second kind of
// command.
constexpr double kFittedGainDb = 6.0;
// Two crystal clocks differ by a hundred ppm or so at worst: a recording
// this far off the reference's frequency holds another tone.
constexpr double kWrongTonePpm = 1000.0;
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

// A steady distortion's peak over its RMS: a few harmonics in the phases a
// quantiser (G.711 on a tone of a whole number of samples) or a compressor's
// ripple gives them stay within three times it; a pure one is at 1.41.
constexpr double kDistortionCrest = 3.0;

// The largest the recording's steady error about a fitted tone is likely
// to reach over this many samples: the noise as if Gaussian, the steady
// harmonic distortion at its crest (the fit takes it from the typical
// blocks, so a burst of clipping does not raise it), and half a step of
// rounding.
double NoisePeak(const SineModel& m, std::int64_t samples) {
  const double distortion =
      std::sqrt(std::max(0.0, m.ResidualRms * m.ResidualRms - m.NoiseRms * m.NoiseRms));
  return m.NoiseRms * std::sqrt(2.0 * std::log(std::max(static_cast<double>(samples), 2.0))) +
         kDistortionCrest * distortion + 0.5;
}

// What the noise reaches over the few periods that tell whether a stretch
// of the recording is settled: a transient's last ringing above it is not.
double SettledPeak(const SineModel& m) {
  return NoisePeak(m, static_cast<std::int64_t>(4.0 * m.Period()));
}

// The heads of both files as samples, and the input's tail, for the advice.
struct Heads {
  std::vector<double> Reference, Input;
  static constexpr std::size_t kTail = 4096;  // a few codec frames
  std::vector<double> Tail = std::vector<double>(kTail);
  std::int64_t TailEnd = 0;  // the sample number after the tail's last

  // A block's first pairs are given one by one after the block's tail is
  // kept (while an event is open): those are kept already, and writing them
  // again would overwrite the newest samples and move the end back.
  void KeepTail(std::int64_t n, double value) {
    if (n < TailEnd) return;
    Tail[static_cast<std::size_t>(n) % kTail] = value;
    TailEnd = n + 1;
  }
  // Only a run's last samples, in at most two straight stretches of the
  // ring: this runs for every block of the walk.
  template <typename Run>
  void KeepTail(Run run, std::size_t count, std::int64_t first) {
    std::size_t k = count > kTail ? count - kTail : 0;
    while (k < count) {
      const auto slot = static_cast<std::size_t>(first + static_cast<std::int64_t>(k)) % kTail;
      const std::size_t stretch = std::min(count - k, kTail - slot);
      double* into = Tail.data() + slot;
      for (std::size_t i = 0; i < stretch; ++i) into[i] = run.At(k + i);
      k += stretch;
    }
    TailEnd = first + static_cast<std::int64_t>(count);
  }
  // The tail in order, and the sample number of its first.
  std::vector<double> InputTail(std::int64_t firstSample, std::int64_t& from) const {
    from = std::max(firstSample, TailEnd - static_cast<std::int64_t>(kTail));
    std::vector<double> tail;
    for (std::int64_t n = from; n < TailEnd; ++n)
      tail.push_back(Tail[static_cast<std::size_t>(n) % kTail]);
    return tail;
  }
};

std::vector<double> SamplesOf(const StreamHead& head) {
  if (!head.Wide.empty()) return {head.Wide.begin(), head.Wide.end()};
  std::vector<double> samples(head.Encoded.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = DecodeSample(head.Encoded.data() + 2 * i);
  }
  return samples;
}

class Analysis final : public RunListener {
 public:
  // fitSines: fit both files' sines (the advice's check needs no new fit).
  // lastSample: pairs past it are not looked at (the check of an advice
  // that drops the recording's end).
  Analysis(Report& report, const Options& options, bool fitSines = true,
           std::int64_t lastSample = std::numeric_limits<std::int64_t>::max())
      : r_(report), options_(options), fitSines_(fitSines), lastSample_(lastSample) {}

  bool WatchesWalk() const override { return true; }
  void MatchingBlock(const unsigned char* ref, const unsigned char* in, std::size_t count,
                     std::int64_t first) override {
    MatchingRun(EncodedRun{ref}, EncodedRun{in}, count, first);
  }
  void MatchingWideBlock(const double* ref, const double* in, std::size_t count,
                         std::int64_t first) override {
    MatchingRun(WideRun{ref}, WideRun{in}, count, first);
  }
  void SinglePair(const ComparedPair& pair) override { OnePair(pair); }
  bool KeepGoing() override { return !options_.KeepGoing || options_.KeepGoing(); }
  void Started(const RunParameters& p, const StreamHead& reference,
               const StreamHead& input) override;
  void ReferenceSample(double) override { ++referenceRead_; }
  void ReferencePeak(double peak) override { r_.ReferencePeak = peak; }
  void InputPeak(double peak) override { r_.InputPeak = peak; }
  void VerdictReached(const RunOutcome&) override { verdictReached_ = true; }
  void Finish(const RunResult& result);
  const Heads& FileHeads() const { return heads_; }

 private:
  std::int64_t ReferenceIndex(std::int64_t sampleNo) const {
    return referenceRead_ - 1 + (sampleNo - r_.FirstSampleNo);
  }
  template <typename Run>
  void FitRun(Run ref, Run in, std::size_t count, std::int64_t first);
  void DescribeTone();
  void OnePair(const ComparedPair& pair);
  // Run is EncodedRun or WideRun.
  template <typename Run>
  void MatchingRun(Run ref, Run in, std::size_t count, std::int64_t first);
  template <typename Run>
  void FastSegment(Run ref, Run in, std::size_t count, std::int64_t first);
  void FindDrift();
  void Calibrate(const RunResult& result);
  void FollowTone(std::int64_t n);

  Report& r_;
  const Options& options_;
  bool verdictReached_ = false;
  std::optional<EventTracker> events_;
  std::optional<ToneFollower> follower_;
  std::int64_t nextSearch_ = 0, searchEvery_ = kFollowAfter;
  std::optional<FrequencyOffset> frequency_;
  std::optional<DifferenceRanking> ranking_;
  DifferenceOverview overview_;
  double sumInRef_ = 0.0, sumRefRef_ = 0.0;
  double largestRef_ = 0.0;  // largest |scaled reference|
  bool fitSines_;
  std::int64_t lastSample_;
  std::optional<SineFit> refFit_, inFit_;
  Heads heads_;
  std::int64_t referenceRead_ = 0;  // by the reference's peak search
};

void Analysis::Started(const RunParameters& p, const StreamHead& reference,
                       const StreamHead& input) {
  r_.Parameters = p;
  r_.Period =
      reference.Wide.empty() ? PeriodOfHead(reference.Encoded) : PeriodOfHead(reference.Wide);
  if (fitSines_ && r_.Period) {
    heads_.Reference = SamplesOf(reference);
    heads_.Input = SamplesOf(input);
    refFit_.emplace(*r_.Period);
    inFit_.emplace(*r_.Period);
  }
  r_.ReferenceHasWaveHeader = HasWaveHeader(reference.Encoded);
  r_.InputHasWaveHeader = HasWaveHeader(input.Encoded);
  r_.Gap = options_.Gap > 0
               ? options_.Gap
               : std::max<std::int64_t>(1, std::llround(r_.Period.value_or(kDefaultPeriod)));
  events_.emplace(p.Threshold, r_.Gap, options_.DetailedEvents, r_.Period.value_or(0.0));
  follower_.emplace(p.Threshold);
  frequency_.emplace(r_.Period.value_or(0.0));
  ranking_.emplace(p.ErrorLimit);
}

void Analysis::OnePair(const ComparedPair& pair) {
  const std::int64_t n = pair.SampleNo;
  if (n > lastSample_) return;
  if (fitSines_) heads_.KeepTail(n, pair.In);
  if (r_.ComparedPairs == 0) {
    r_.FirstSampleNo = n;
    overview_.Start(n);
  }
  r_.LastSampleNo = n;
  ++r_.ComparedPairs;
  const double raw = pair.RefSample;
  if (refFit_) {
    refFit_->Add(ReferenceIndex(n), raw);
    inFit_->Add(n - 1, pair.In);
  }
  sumInRef_ += pair.In * raw;
  sumRefRef_ += raw * raw;
  largestRef_ = std::max(largestRef_, std::fabs(pair.ScaledRef));
  if (std::isfinite(pair.Diff) && pair.Diff > r_.LargestDiff) {
    r_.LargestDiff = pair.Diff;
    r_.LargestDiffAt = n;
  }
  overview_.Add(n, pair.Diff);
  ranking_->Add(pair.Diff);
  frequency_->Pair(n, pair.ScaledRef, pair.In);
  if (pair.Differs) {
    ++r_.DifferingPairs;
    // tonalign prints the differing pairs up to its verdict.
    if (!verdictReached_) {
      if (r_.FirstErrors.size() < kMaxListedErrors) r_.FirstErrors.push_back(n);
      ++r_.ErrorLines;
    }
  }
  // Only the pairs the next search can read are kept: in an event that has
  // gone on for long, the last ones before it.
  if (follower_->Following() || n + ToneFollower::kHistory > nextSearch_) {
    follower_->Keep(n, pair.ScaledRef, pair.In);
  }
  if (follower_->Following()) {
    follower_->GiveReady(n, [&](std::int64_t label, double ref, double in) {
      const double diff = PairDifference(ref, in);
      events_->Pair(label, ref, in, WideDifferenceExceeds(diff, r_.Parameters.Threshold, ref, in),
                    diff);
    });
  } else {
    events_->Pair(n, pair.ScaledRef, pair.In, pair.Differs, pair.Diff);
  }
  if (n >= nextSearch_) FollowTone(n);
}

// An event that does not end may be a slip: where the recording follows
// the reference again at another shift, the event ends there as a slip and
// the events go on in step. Searched when an event has gone on a while, and
// ever less often while none is found (a level that changed for good).
void Analysis::FollowTone(std::int64_t n) {
  // No event can be long enough before kFollowAfter pairs from its start.
  if (!events_->EventOpen()) {
    nextSearch_ = n + kFollowAfter;
    return;
  }
  const std::int64_t longEnough = events_->OpenFirst() + kFollowAfter - 1;
  if (events_->LastPair() < longEnough) {
    nextSearch_ = n + (longEnough - events_->LastPair());
    return;
  }
  if (events_->MostlyInverted()) {
    nextSearch_ = n + searchEvery_;
    return;
  }
  const auto shift = follower_->FindShift(events_->OpenFirst(), n);
  if (!shift) {
    searchEvery_ = std::min(2 * searchEvery_, kLongestSearchInterval);
    nextSearch_ = n + searchEvery_;
    return;
  }
  const std::int64_t from = follower_->InStepFrom(*shift, events_->OpenFirst(), n);
  // The slip's own pairs, up to where the new shift matches; an event
  // longer than the follower holds keeps its counts.
  const auto span =
      follower_->Recount(events_->OpenFirst(), std::max(from - 1, events_->OpenFirst()), n);
  std::optional<std::pair<std::int64_t, double>> counts;
  if (span && span->Differing > 0) counts = std::pair{span->Differing, span->Largest};
  events_->CloseAsSlip(span && span->Differing > 0 ? span->Last : from - 1,
                       *shift - follower_->Shift(), counts);
  follower_->SetShift(*shift, events_->LastPair());
  searchEvery_ = kFollowAfter;
  nextSearch_ = n + kFollowAfter;
}

template <typename Run>
void Analysis::MatchingRun(Run ref, Run in, std::size_t count, std::int64_t first) {
  if (first > lastSample_) return;
  count = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(count), lastSample_ - first + 1));
  if (fitSines_) heads_.KeepTail(in, count, first);
  const double g = r_.Parameters.GainLinear;
  std::size_t i = 0;
  // While an event is open (and for the very first pair) every pair counts
  // on its own: the event's end and its plot need them.
  while (i < count && (events_->EventOpen() || r_.ComparedPairs == 0 || follower_->Following())) {
    ComparedPair pair;
    pair.SampleNo = first + static_cast<std::int64_t>(i);
    pair.RefSample = ref.At(i);
    pair.ScaledRef = pair.RefSample * g;
    pair.In = in.At(i);
    pair.Diff = PairDifference(pair.ScaledRef, pair.In);
    pair.Differs = false;  // the block path passes only matching pairs
    OnePair(pair);
    ++i;
  }
  const std::size_t i0 = i;
  if (i < count) {
    FitRun(ref.From(i), in.From(i), count - i, first + static_cast<std::int64_t>(i));
  }
  // The fitted sines give the frequency offset; the crossings only without.
  if (i < count && !refFit_) {
    frequency_->Block(ref.From(i), in.From(i), count - i, first + static_cast<std::int64_t>(i), g);
  }
  // The rest in segments that end at the overview's column boundaries.
  while (i < count) {
    const std::int64_t n = first + static_cast<std::int64_t>(i);
    const auto length = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count - i), overview_.ColumnEnd(n) - n));
    FastSegment(ref.From(i), in.From(i), length, n);
    i += length;
  }
  // The pairs given one by one above are in the events' ring already.
  if (i0 < count) {
    events_->MatchingRun(ref.From(i0), in.From(i0), count - i0,
                         first + static_cast<std::int64_t>(i0), g);
  }
}

template <typename Run>
void Analysis::FitRun(Run ref, Run in, std::size_t count, std::int64_t first) {
  if (!refFit_) return;
  refFit_->AddRun(ref, count, ReferenceIndex(first));
  inFit_->AddRun(in, count, first - 1);
}

template <typename Run>
void Analysis::FastSegment(Run ref, Run in, std::size_t count, std::int64_t first) {
  const double g = r_.Parameters.GainLinear;
  // With fitted tones the gain and the level come from them: only the
  // largest difference is wanted here.
  BlockSums b;
  if (refFit_) {
    // Only a difference beyond the column's largest changes anything: the
    // global largest is one of the columns', and a block that cannot rank
    // is not ranked.
    b.LargestDiff = LargestDifferenceAbove(ref, in, count, g, overview_.Largest(first));
  } else {
    b = SumBlock(ref, in, count, g);
  }
  r_.ComparedPairs += static_cast<std::int64_t>(count);
  r_.LastSampleNo = first + static_cast<std::int64_t>(count) - 1;
  sumInRef_ += b.InRef;
  sumRefRef_ += b.RefRef;
  largestRef_ = std::max(largestRef_, b.LargestRef * std::fabs(g));
  overview_.Add(first, b.LargestDiff);
  auto diffAt = [&](std::size_t i) { return PairDifference(ref.At(i) * g, in.At(i)); };
  if (std::isfinite(b.LargestDiff) && b.LargestDiff > r_.LargestDiff) {
    for (std::size_t i = 0; i < count; ++i) {
      if (diffAt(i) == b.LargestDiff) {
        r_.LargestDiff = b.LargestDiff;
        r_.LargestDiffAt = first + static_cast<std::int64_t>(i);
        break;
      }
    }
  }
  // Only a block whose largest difference would rank is ranked pair by pair.
  if (ranking_->Ranks(b.LargestDiff)) {
    for (std::size_t i = 0; i < count; ++i) ranking_->Add(diffAt(i));
  }
}

// Drift explains the differences when the error it predicts crosses the
// threshold about where the first event starts.
void Analysis::FindDrift() {
  if (!r_.FrequencyOffsetPpm || !r_.Period || r_.Events.empty()) return;
  const double ppm = std::fabs(*r_.FrequencyOffsetPpm);
  if (ppm < kLeastDriftPpm || ppm >= kWrongTonePpm) return;
  const double growth = largestRef_ * 2 * std::numbers::pi / *r_.Period * ppm * 1e-6;
  const double predicted = r_.Parameters.Threshold / growth;
  const double observed = static_cast<double>(r_.Events.front().First - r_.FirstSampleNo) + 1;
  r_.DriftExplains = predicted > 0 && observed > predicted / 3 && observed < predicted * 3 &&
                     r_.EventsByClass[Index(EventClass::Slip)] == 0 &&
                     r_.EventsByClass[Index(EventClass::Dropout)] == 0;
}

// Only a walk that reached the end of the input can pass with another
// tolerance: one the reference cut short fails whatever it is.
void Analysis::Calibrate(const RunResult& result) {
  const RunEnding ending = r_.Verdict.Ending;
  if ((ending != RunEnding::Passed && ending != RunEnding::ErrorLimit) ||
      result.Walked != WalkEnd::InputEnded || !ranking_->Complete()) {
    return;
  }
  r_.PassingTolerance = LowestPassingTolerance(ranking_->Needed(), r_.Parameters.GainLinear);
  if (!r_.PassingTolerance) return;
  for (const EventClassInfo& c : kEventClasses) {
    if (c.Class != EventClass::Noise && r_.EventsByClass[Index(c.Class)] > 0 && !r_.DriftExplains) {
      r_.ToleranceWouldHide = true;
    }
  }
}

void Analysis::Finish(const RunResult& result) {
  r_.Verdict = result.Verdict;
  r_.InputSamples = result.InputSamples;
  if (!events_) return;  // the run ended before the files were open
  events_->Finish();
  r_.EventCount = events_->Count();
  r_.Events = events_->Detailed();
  r_.EventsByClass = events_->ByClass();
  r_.MeasuredGainDb = MeasuredGainDb(sumInRef_, sumRefRef_);
  r_.FrequencyOffsetPpm = frequency_->Ppm();
  r_.Overview = overview_.Columns();
  r_.OverviewFirst = overview_.First();
  r_.OverviewStep = overview_.Step();
  r_.Walked = result.Walked;
  DescribeTone();
  FindDrift();
  Calibrate(result);
}

// The fitted sines, the delay, and how far apart the aligned pair is; the
// gain and the frequency offset from the fits, which faults cannot move.
void Analysis::DescribeTone() {
  if (!refFit_ || r_.ComparedPairs == 0) return;
  ToneFacts& t = r_.Tone;
  t.Reference = refFit_->Result();
  t.Input = inFit_->Result();
  if (!t.Reference || !t.Input) return;
  const SineModel &ref = *t.Reference, &in = *t.Input;
  // A tone no louder than what is left around it (noise, or no tone at all)
  // gives figures, but no delay and no advice.
  auto weak = [](const SineModel& m) { return !(m.ResidualRms < m.Amplitude / 2); };
  if (weak(ref) || weak(in)) return;
  const double period = ref.Period();
  t.WholePeriod = std::fabs(period - std::nearbyint(period)) < 0.001;
  r_.MeasuredGainDb = 20.0 * std::log10(in.Amplitude / ref.Amplitude);
  largestRef_ = std::max(largestRef_, ref.Amplitude * std::fabs(r_.Parameters.GainLinear));
  r_.FrequencyOffsetPpm = (in.CyclesPerSample / ref.CyclesPerSample - 1.0) * 1e6;
  const std::int64_t inStart = r_.FirstSampleNo - 1, refStart = referenceRead_ - 1;
  t.Delay =
      DelayOf(AtHead(heads_.Reference, ref, SettledPeak(ref)),
              AtHead(heads_.Input, in, SettledPeak(in)), heads_.Reference, heads_.Input, inStart);
  t.Inverted = InvertedAtStart(heads_.Reference, heads_.Input, ref, in, *t.Delay);
  AlignmentFacts a;
  a.ReferenceStart = refStart + 1;
  a.InputStart = inStart + 1;
  a.Offset = PairOffset(refStart, inStart, *t.Delay, period);
  a.OffsetError = OffsetError(a.Offset, period, in.Amplitude);
  a.ReferenceCycle = CycleOf(static_cast<double>(refStart), heads_.Reference, period);
  a.InputCycle =
      CycleOf(static_cast<double>(inStart) - *t.Delay - a.Offset, heads_.Reference, period);
  t.Alignment = a;
}

}  // namespace

namespace {

// The arguments with their paths, for the run over two opened streams.
struct Opened {
  Recording reference, input;
};

template <typename Stream>
RunResult RunChannels(Opened& files, int refChannel, int inChannel, const RunParameters& given,
                      std::int64_t referenceStart, RunListener& listener, const RunOptions& run,
                      const std::shared_ptr<DecodeProblems>& refProblems,
                      const std::shared_ptr<DecodeProblems>& inProblems) {
  Stream reference, input;
  files.reference.OpenChannel(refChannel, reference, refProblems);
  files.input.OpenChannel(inChannel, input, inProblems);
  reference.SkipSamples(referenceStart);
  return RunOpened(reference, input, given, listener, run);
}

bool AnyWide(const Opened& files) {
  return files.reference.Format().Wide || files.input.Format().Wide;
}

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

// A fitted tone as a stream of samples, from index `first` of the file it
// was fitted to: by a rotation, set right from the model every block.
class ToneSource final : public WideSource {
 public:
  ToneSource(const SineModel& model, std::int64_t first, std::int64_t count)
      : model_(model), next_(first), end_(first + count) {}
  long Read(double* into, std::size_t count) override {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count), end_ - next_));
    constexpr std::size_t kExact = 4096;  // samples from one exact start
    Phasor phasor(model_.Omega());
    for (std::size_t i = 0; i < n;) {
      phasor.Set(model_.PhaseAt(static_cast<double>(next_)));
      const std::size_t stretch = std::min(kExact, n - i);
      for (std::size_t k = 0; k < stretch; ++k) {
        into[i + k] = model_.Amplitude * phasor.Cos() + model_.Dc;
        phasor.Turn();
      }
      i += stretch;
      next_ += static_cast<std::int64_t>(stretch);
    }
    return static_cast<long>(n);
  }

 private:
  SineModel model_;
  std::int64_t next_, end_;
};

// A 16-bit stream read as wide samples.
class WideningSource final : public WideSource {
 public:
  explicit WideningSource(SampleStream& stream) : stream_(stream) {}
  long Read(double* into, std::size_t count) override {
    std::size_t n = 0;
    std::int16_t sample;
    while (n < count && stream_.ReadSample(sample)) into[n++] = sample;
    return n == 0 && stream_.Failed() ? -1 : static_cast<long>(n);
  }

 private:
  SampleStream& stream_;
};

// The recording's input stream as wide samples, whatever it was opened as.
std::unique_ptr<WideSource> WideInput(WideStream& input) {
  struct Passing final : WideSource {
    explicit Passing(WideStream& s) : stream(s) {}
    long Read(double* into, std::size_t count) override {
      std::size_t n = 0;
      while (n < count && stream.ReadSample(into[n])) ++n;
      return n == 0 && stream.Failed() ? -1 : static_cast<long>(n);
    }
    WideStream& stream;
  };
  return std::make_unique<Passing>(input);
}
std::unique_ptr<WideSource> WideInput(SampleStream& input) {
  return std::make_unique<WideningSource>(input);
}

// The Tolerance, in 0.1 dB steps up, whose threshold at this gain holds
// `threshold` sample units.
double ToleranceFor(double threshold, double gainLinear) {
  return std::ceil(20.0 * std::log10(threshold / (32768.0 * gainLinear)) * 10.0 - 1e-9) / 10.0;
}

// A check's run over two streams with its own criteria: the analysis
// without new fits, pairs past lastSample left out.
template <typename RunStream>
Report CheckRun(RunStream& reference, RunStream& input, const RunParameters& criteria,
                const Options& options, std::int64_t lastSample) {
  Report checked;
  Analysis analysis(checked, options, false, lastSample);
  RunOptions run;
  run.PastVerdict = true;
  // The head gives the tone's period, as in the first run: the causes need
  // it (a long slip is found as a step of the tone's phase), and the events
  // are grouped by it.
  run.LookaheadBytes = kHeadBytes;
  analysis.Finish(RunOpened(reference, input, criteria, analysis, run));
  return checked;
}

// count samples of the recording from index `from` (0-based) on.
template <typename Stream>
std::vector<double> InputWindow(const StreamOpener<Stream>& open, std::int64_t from,
                                std::size_t count) {
  Stream reference, input;
  open(reference, input);
  input.SkipSamples(from);
  std::vector<double> window(count);
  const long read = WideInput(input)->Read(window.data(), count);
  window.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
  return window;
}

// The recording against its own fitted sine from the skip on (as tonegen
// --fit writes it): what is left there is noise or faults, whatever the
// clocks. The fitted tone starts half a period before the crossing the
// recording's alignment arms at, so both land on the same cycle.
template <typename Stream>
std::optional<Report> CompareWithOwnTone(const Report& r, const Heads& heads,
                                         const StreamOpener<Stream>& open, const Options& options,
                                         const RunParameters& criteria, std::int64_t lastSample) {
  const auto skip = static_cast<std::size_t>(std::max(0, criteria.SkipSamples));
  auto crossing = tonegen::FirstUpwardCrossing(heads.Input, skip);
  if (!crossing && r.Tone.Input) {
    // A skip past the head: the crossing is read where the skip ends.
    const auto span = static_cast<std::size_t>(std::ceil(4.0 * r.Tone.Input->Period())) + 2;
    const std::vector<double> window = InputWindow(open, static_cast<std::int64_t>(skip), span);
    if (const auto c = tonegen::FirstUpwardCrossing(window, 0)) {
      crossing = *c + static_cast<std::int64_t>(skip);
    }
  }
  if (!crossing || !r.InputSamples) return std::nullopt;
  // Scaled by the criteria's gain, which the run applies again: the pairs
  // then hold the recording's own tone.
  SineModel in = *r.Tone.Input;
  in.Amplitude /= criteria.GainLinear;
  in.Dc /= criteria.GainLinear;
  const std::int64_t first = tonegen::FittedToneStart(*crossing, in.Period());
  const std::int64_t length =
      *r.InputSamples - first + static_cast<std::int64_t>(std::ceil(in.Period())) + 2;
  Stream reference, recording;
  open(reference, recording);
  WideStream fitted, input;
  fitted.Open(std::make_unique<ToneSource>(in, first, length));
  input.Open(WideInput(recording));
  return CheckRun(fitted, input, criteria, options, lastSample);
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

// A run, or a check of the advice, that its KeepGoing stopped: the report
// as a whole is then cut short.
bool Stopped(const Report& r) {
  return r.Verdict.Ending == RunEnding::Stopped;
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

// Under criteria made from the noise, every event is a fault: noise
// beyond it is a burst.
std::int64_t FaultEvents(const Report& r) {
  return r.EventCount;
}

// The events another run found, listed in place of r's.
void ListEventsOf(Report& r, const Report& run) {
  r.Events = run.Events;
  r.EventCount = run.EventCount;
  r.EventsByClass = run.EventsByClass;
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

// The verdict against the recording's own fitted tone instead of the
// reference's samples: the reference file still defines the tone (its fit
// bounds the recording's frequency and level), and the run over the pairs
// is the one tonalign would make with the fitted tone as its reference.
template <typename Stream>
void JudgeAgainstOwnTone(Report& r, const Heads& heads, const StreamOpener<Stream>& open,
                         const RunParameters& given, const Options& options) {
  std::optional<Report> own;
  if (r.Tone.Input) {
    own = CompareWithOwnTone(r, heads, open, options, given,
                             std::numeric_limits<std::int64_t>::max());
  }
  r.AgainstFittedTone = true;
  r.Explained = false;
  r.DriftExplains = false;
  r.Tone.Alignment.reset();
  if (!own) {
    // No tone to fit: as tonalign on a recording without one.
    r.Verdict = {RunEnding::InputWithoutPeak, r.InputSamples.value_or(0), 0, false};
    r.FirstErrors.clear();
    r.ErrorLines = 0;
    r.Events.clear();
    r.EventCount = 0;
    r.EventsByClass = {};
    return;
  }
  r.Verdict = own->Verdict;
  r.FirstErrors = own->FirstErrors;
  r.ErrorLines = own->ErrorLines;
  r.ComparedPairs = own->ComparedPairs;
  r.DifferingPairs = own->DifferingPairs;
  r.FirstSampleNo = own->FirstSampleNo;
  r.LastSampleNo = own->LastSampleNo;
  r.LargestDiff = own->LargestDiff;
  r.LargestDiffAt = own->LargestDiffAt;
  r.PassingTolerance = own->PassingTolerance;
  r.ToleranceWouldHide = own->ToleranceWouldHide;
  r.Overview = own->Overview;
  r.OverviewFirst = own->OverviewFirst;
  r.OverviewStep = own->OverviewStep;
  r.Walked = own->Walked;
  ListEventsOf(r, *own);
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
    Analysis analysis(r, options);
    RunOptions run;
    run.PastVerdict = true;
    run.LookaheadBytes = kHeadBytes;
    analysis.Finish(RunOpened(reference, input, given, analysis, run));
    heads = analysis.FileHeads();
  }
  if (canReread && !Stopped(r)) Advise(r, heads, open, options);
  if (options.FittedReference && !Stopped(r)) JudgeAgainstOwnTone(r, heads, open, given, options);
  if (options.Bounds.MaxOffsetPpm || options.Bounds.MaxLevelDb || options.Bounds.SamePolarity) {
    r.Checked = CheckToneBounds(r, options.Bounds);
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

// Whether two channels match: the walk reaches an end of either file with
// fewer differing pairs than the error limit. A channel copied from another
// is as long as it, so the reference running out counts as a match here.
// stopped: set when the options' KeepGoing stopped the run (no match then).
bool ChannelsMatch(Opened& files, int refChannel, int inChannel, const RunParameters& given,
                   const Options& options, bool& stopped) {
  struct Quiet final : RunListener {
    explicit Quiet(const Options& o) : options(o) {}
    bool WatchesWalk() const override { return static_cast<bool>(options.KeepGoing); }
    bool KeepGoing() override { return options.KeepGoing(); }
    const Options& options;
  } quiet(options);
  const RunResult result =
      AnyWide(files)
          ? RunChannels<WideStream>(files, refChannel - 1, inChannel - 1, given,
                                    options.ReferenceStart, quiet, {}, nullptr, nullptr)
          : RunChannels<SampleStream>(files, refChannel - 1, inChannel - 1, given,
                                      options.ReferenceStart, quiet, {}, nullptr, nullptr);
  const RunEnding e = result.Verdict.Ending;
  stopped = stopped || e == RunEnding::Stopped;
  return e == RunEnding::Passed || (e == RunEnding::ReferenceRanOut && !result.Verdict.ReadError &&
                                    result.Verdict.ErrorCount < std::max(1, given.ErrorLimit));
}

std::string RateText(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%g Hz", rate);
  return text;
}

// The rate of the comparison: both headers must agree, and --rate with them.
std::optional<std::string> FindRate(const Opened& files, const Options& options,
                                    std::optional<double>& rate) {
  const std::optional<int> refRate = files.reference.Format().Rate;
  const std::optional<int> inRate = files.input.Format().Rate;
  if (refRate && inRate && *refRate != *inRate) {
    return "the reference is at " + RateText(*refRate) + " and the recording at " +
           RateText(*inRate) + ": resample one of them to the other's rate";
  }
  const std::optional<int> header = refRate ? refRate : inRate;
  if (header && options.Rate > 0 && options.Rate != *header) {
    return "--rate " + RateText(options.Rate) + " contradicts the file's header (" +
           RateText(*header) + "): leave --rate out for audio files";
  }
  if (header) {
    rate = *header;
  } else if (options.Rate > 0) {
    rate = options.Rate;
  }
  return std::nullopt;
}

// Which channels to compare: (reference, recording) pairs, 1-based.
std::optional<std::string> PlanChannels(const Opened& files, const Options& options,
                                        std::vector<std::pair<int, int>>& plan) {
  const int inChannels = files.input.Format().Channels;
  const int refChannels = files.reference.Format().Channels;
  auto reference = [&](int inChannel) {
    if (options.ReferenceChannel > 0) return options.ReferenceChannel;
    return refChannels == 1 ? 1 : inChannel;
  };
  if (options.Channel > inChannels) {
    return "--channel " + std::to_string(options.Channel) + ": the recording has " +
           std::to_string(inChannels) + " channel" + (inChannels == 1 ? "" : "s");
  }
  const int first = options.Channel > 0 ? options.Channel : 1;
  const int last = options.Channel > 0 ? options.Channel : inChannels;
  for (int k = first; k <= last; ++k) {
    const int j = reference(k);
    if (j > refChannels) {
      return "the reference has " + std::to_string(refChannels) + " channel" +
             (refChannels == 1 ? "" : "s") + ", none to compare with channel " + std::to_string(k) +
             " of the recording: give --channel, or --ref-channel";
    }
    plan.emplace_back(j, k);
  }
  return std::nullopt;
}

// Each channel's advice learns every channel's, for the one command that
// checks them all; and which channels the comparison was asked for.
void UniteAdvice(Comparison& c, const Options& options) {
  std::vector<Advice> all;
  for (Report& r : c.Channels) {
    if (!r.Advised) continue;
    r.Advised->Channel = r.Input.Channel;
    r.Advised->OnlyChannel = options.Channel;
    r.Advised->ReferenceChannel = options.ReferenceChannel;
    if (c.Channels.size() > 1) all.push_back(*r.Advised);
  }
  for (Report& r : c.Channels) {
    if (r.Advised) r.Advised->AllChannels = all;
  }
}

}  // namespace

namespace {

const ChannelCriteria* OwnCriteria(const Options& options, int channel) {
  for (const ChannelCriteria& c : options.PerChannel) {
    if (c.Channel == channel) return &c;
  }
  return nullptr;
}

}  // namespace

Criteria CriteriaForChannel(const Options& options, int channel, const Criteria& given) {
  const ChannelCriteria* own = OwnCriteria(options, channel);
  return own != nullptr ? own->Given : given;
}

Options OptionsForChannel(const Options& options, int channel) {
  Options o = options;
  const ChannelCriteria* own = OwnCriteria(options, channel);
  if (own != nullptr && own->ReferenceStart) o.ReferenceStart = *own->ReferenceStart;
  return o;
}

Comparison AnalyseFiles(const std::string& refFile, const std::string& inFile,
                        const Criteria& criteria, const Options& options) {
  const RunParameters given = MakeParameters(refFile, inFile, criteria);
  Comparison c;
  c.RefFile = refFile;
  c.InFile = inFile;
  auto ending = [&](RunEnding e) {
    Report r;
    r.RefFile = c.RefFile;
    r.InFile = c.InFile;
    r.Verdict.Ending = e;
    c.Channels.push_back(r);
    return c;
  };
  Opened files;
  files.reference.LimitReads(options.Limits);
  files.input.LimitReads(options.Limits);
  std::string error;
  // As tonalign: the recording is not opened when the reference cannot be.
  switch (files.reference.Open(c.RefFile, error, options.KeepGoing)) {
    case OpenResult::Stopped:
      return ending(RunEnding::Stopped);
    case OpenResult::CannotOpen:
      return ending(RunEnding::ReferenceOpenFailed);
    case OpenResult::BadFile:
      c.Problem = "the reference: " + error;
      return c;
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
      return c;
    case OpenResult::Opened:
      break;
  }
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
    // A failing channel that another reference channel matches, and its own
    // does not (identical channels match each other), is mis-mapped.
    bool stopped = false;
    const bool lookForSwap = swapsPossible && Status(r) != 0 &&
                             !ChannelsMatch(files, j, k, channelGiven, channelOptions, stopped);
    for (int other = 1; lookForSwap && !stopped && other <= files.reference.Format().Channels;
         ++other) {
      if (other != j && ChannelsMatch(files, other, k, channelGiven, channelOptions, stopped)) {
        r.MatchesReferenceChannel = other;
        break;
      }
    }
    // A search for a swap cut short has not looked at every channel.
    if (stopped) {
      r.MatchesReferenceChannel.reset();
      r.Verdict.Ending = RunEnding::Stopped;
      c.Channels.push_back(std::move(r));
      return c;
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

Report AnalyseStreams(const StreamOpener<SampleStream>& open, const std::string& refName,
                      const std::string& inName, const Criteria& criteria, const Options& options) {
  return AnalyseOpened(open, refName, inName, criteria, options);
}

Report AnalyseStreams(const StreamOpener<WideStream>& open, const std::string& refName,
                      const std::string& inName, const Criteria& criteria, const Options& options) {
  return AnalyseOpened(open, refName, inName, criteria, options);
}

std::optional<std::int64_t> InputLeft(const Report& r) {
  if (r.Verdict.Ending != RunEnding::ReferenceRanOut || !r.InputSamples) return std::nullopt;
  return std::max<std::int64_t>(0, *r.InputSamples - r.Verdict.SampleNo);
}

}  // namespace tonalign::report

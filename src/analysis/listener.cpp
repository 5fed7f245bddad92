#include "analysis/listener.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

#include "analysis/advice.h"
#include "analysis/block_sums.h"
#include "analysis/calibrate.h"
#include "analysis/follow.h"
#include "analysis/measure.h"
#include "analysis/wide_sums.h"
#include "compare/pair_arithmetic.h"
#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"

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
  bool WantsChunkBounds() const override { return fitSines_; }
  void MatchingBoundedBlock(const unsigned char* ref, const unsigned char* in, std::size_t count,
                            std::int64_t first, const std::int32_t* chunkBounds) override {
    MatchingRun(EncodedRun{ref}, EncodedRun{in}, count, first, chunkBounds);
  }
  void MatchingWideBlock(PackedRun ref, PackedRun in, std::size_t count, std::int64_t first,
                         const WideChunkBounds* chunkBounds) override {
    MatchingRun(WideRun{ref}, WideRun{in}, count, first, chunkBounds);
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
  Heads TakeHeads() { return std::move(heads_); }

 private:
  std::int64_t ReferenceIndex(std::int64_t sampleNo) const {
    return referenceRead_ - 1 + (sampleNo - r_.FirstSampleNo);
  }
  template <typename Run>
  void FitRun(Run ref, Run in, std::size_t count, std::int64_t first);
  void DescribeTone();
  void OnePair(const ComparedPair& pair);
  // Run is EncodedRun or WideRun, Bounds std::int32_t or WideChunkBounds.
  // chunkBounds: the walk's (MatchingBoundedBlock), or none.
  template <typename Run, typename Bounds = std::int32_t>
  void MatchingRun(Run ref, Run in, std::size_t count, std::int64_t first,
                   const Bounds* chunkBounds = nullptr);
  // offset: the segment's first pair in the block the chunk bounds are of.
  template <typename Run, typename Bounds>
  void FastSegment(Run ref, Run in, std::size_t count, std::int64_t first,
                   const Bounds* chunkBounds, std::size_t offset);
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
    r_.NotFinitePairs += !std::isfinite(pair.Diff);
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

template <typename Run, typename Bounds>
void Analysis::MatchingRun(Run ref, Run in, std::size_t count, std::int64_t first,
                           const Bounds* chunkBounds) {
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
    FastSegment(ref.From(i), in.From(i), length, n, chunkBounds, i);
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

template <typename Run, typename Bounds>
void Analysis::FastSegment(Run ref, Run in, std::size_t count, std::int64_t first,
                           const Bounds* chunkBounds, std::size_t offset) {
  const double g = r_.Parameters.GainLinear;
  // With fitted tones the gain and the level come from them: only the
  // largest difference is wanted here.
  BlockSums b;
  if (refFit_) {
    // Only a difference beyond the column's largest changes anything: the
    // global largest is one of the columns', and a block that cannot rank
    // is not ranked.
    const double floor = overview_.Largest(first);
    b.LargestDiff = chunkBounds != nullptr
                        ? LargestDifferenceAbove(ref, in, count, g, floor, chunkBounds, offset)
                        : LargestDifferenceAbove(ref, in, count, g, floor);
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

template <typename Stream>
Heads ListenToRun(Report& r, Stream& reference, Stream& input, const RunParameters& given,
                  const Options& options) {
  Analysis analysis(r, options);
  RunOptions run;
  run.PastVerdict = true;
  run.LookaheadBytes = kHeadBytes;
  analysis.Finish(RunOpened(reference, input, given, analysis, run));
  return analysis.TakeHeads();
}

template <typename Stream>
Report CheckRun(Stream& reference, Stream& input, const RunParameters& criteria,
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

template Heads ListenToRun(Report&, SampleStream&, SampleStream&, const RunParameters&,
                           const Options&);
template Heads ListenToRun(Report&, WideStream&, WideStream&, const RunParameters&, const Options&);
template Report CheckRun(SampleStream&, SampleStream&, const RunParameters&, const Options&,
                         std::int64_t);
template Report CheckRun(WideStream&, WideStream&, const RunParameters&, const Options&,
                         std::int64_t);

}  // namespace tonalign::report

/*
 * Gathers a comparison report by listening to the tonalign run itself: Analyse hands an Analysis
 * to Run, and Observer's two callbacks deliver either single compared pairs (OnePair) or blocks of
 * matching 16-bit pairs (MatchingBlock). Started must come before any pair, since it builds the
 * event tracker, frequency estimator and ranking that the pair handlers dereference. Matching
 * blocks go pair by pair while an event is open, and otherwise in segments that are summed at once
 * and end at overview column boundaries. Finish copies everything into the Report and then derives
 * drift and the passing tolerance from the filled fields.
 */
#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "calibrate.h"
#include "compare/block_sums.h"
#include "compare/pair_arithmetic.h"
#include "measure.h"
#include "pcm/sample_stream.h"

namespace tonalign::report {
namespace {

// Passed to the run as LookaheadBytes, so the reference head given to Started holds enough of the
// tone to measure its period.
constexpr std::size_t kHeadBytes = 65536;      // of the reference, for the tone's period
constexpr std::size_t kMaxListedErrors = 100;  // tonalign's error lines listed
// Used only for the default gap: with no measured period the gap is 48 pairs.
constexpr double kDefaultPeriod = 48.0;        // for the gap when no period is measured

class Analysis final : public RunListener {
 public:
  Analysis(Report& report, const Options& options) : r_(report), options_(options) {}

  WalkObserver Observer();
  void Started(const RunParameters& p, const StreamHead& reference,
               const StreamHead& input) override;
  void ReferencePeak(double peak) override { r_.ReferencePeak = peak; }
  void InputPeak(double peak) override { r_.InputPeak = peak; }
  void VerdictReached(const RunOutcome&) override { verdictReached_ = true; }
  void Finish(const RunResult& result);

 private:
  void OnePair(const ComparedPair& pair);
  void MatchingBlock(const unsigned char* ref, const unsigned char* in, std::size_t count,
                     std::int64_t first);
  void FastSegment(const unsigned char* ref, const unsigned char* in, std::size_t count,
                   std::int64_t first);
  void FindDrift();
  void Calibrate(const RunResult& result);

  Report& r_;
  const Options& options_;
  bool verdictReached_ = false;
  std::optional<EventTracker> events_;
  std::optional<FrequencyOffset> frequency_;
  std::optional<DifferenceRanking> ranking_;
  DifferenceOverview overview_;
  // Least-squares sums of input against the raw reference, turned into MeasuredGainDb in Finish.
  double sumInRef_ = 0.0, sumRefRef_ = 0.0;
  double largestRef_ = 0.0;  // largest |scaled reference|
};

WalkObserver Analysis::Observer() {
  WalkObserver observer;
  // The callbacks are plain functions that cast Context back to this Analysis, so the object must
  // outlive the run that calls them.
  observer.Context = this;
  observer.MatchingBlock = [](void* self, const unsigned char* ref, const unsigned char* in,
                              std::size_t count, std::int64_t first) {
    static_cast<Analysis*>(self)->MatchingBlock(ref, in, count, first);
  };
  observer.SinglePair = [](void* self, const ComparedPair& pair) {
    static_cast<Analysis*>(self)->OnePair(pair);
  };
  return observer;
}

void Analysis::Started(const RunParameters& p, const StreamHead& reference,
                       const StreamHead& input) {
  r_.Parameters = p;
  // The period comes from the wide head when the stream has one, and otherwise from the encoded
  // bytes.
  r_.Period =
      reference.Wide.empty() ? PeriodOfHead(reference.Encoded) : PeriodOfHead(reference.Wide);
  r_.ReferenceHasWaveHeader = HasWaveHeader(reference.Encoded);
  r_.InputHasWaveHeader = HasWaveHeader(input.Encoded);
  // A gap given in the options wins. Otherwise the rounded period is used, never below 1: a period
  // of 0.4 rounds to 0 and becomes 1.
  r_.Gap = options_.Gap > 0
               ? options_.Gap
               : std::max<std::int64_t>(1, std::llround(r_.Period.value_or(kDefaultPeriod)));
  events_.emplace(p.Threshold, r_.Gap, options_.DetailedEvents);
  frequency_.emplace(r_.Period.value_or(0.0));
  ranking_.emplace(p.ErrorLimit);
}

void Analysis::OnePair(const ComparedPair& pair) {
  const std::int64_t n = pair.SampleNo;
  // The first pair fixes the start of the compared span and the overview's first column.
  if (r_.ComparedPairs == 0) {
    r_.FirstSampleNo = n;
    overview_.Start(n);
  }
  r_.LastSampleNo = n;
  ++r_.ComparedPairs;
  // The gain sums use the unscaled reference, so the measured gain includes the gain the run
  // applies.
  const double raw = pair.RefSample;
  sumInRef_ += pair.In * raw;
  sumRefRef_ += raw * raw;
  largestRef_ = std::max(largestRef_, std::fabs(pair.ScaledRef));
  // A NaN or infinite difference never becomes the largest, and the strict comparison keeps the
  // earliest position on a tie.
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
  events_->Pair(n, pair.ScaledRef, pair.In, pair.Differs, pair.Diff);
}

void Analysis::MatchingBlock(const unsigned char* ref, const unsigned char* in, std::size_t count,
                             std::int64_t first) {
  const double g = r_.Parameters.GainLinear;
  std::size_t i = 0;
  // While an event is open (and for the very first pair) every pair counts
  // on its own: the event's end and its plot need them.
  while (i < count && (events_->EventOpen() || r_.ComparedPairs == 0)) {
    ComparedPair pair;
    pair.SampleNo = first + static_cast<std::int64_t>(i);
    // Samples are two bytes each, so pair i starts at byte 2*i.
    pair.RefSample = DecodeSample(ref + 2 * i);
    pair.ScaledRef = ScaledReference(pair.RefSample, g);
    pair.In = DecodeSample(in + 2 * i);
    pair.Diff = PairDifference(pair.ScaledRef, pair.In);
    pair.Differs = false;  // the block path passes only matching pairs
    OnePair(pair);
    ++i;
  }
  if (i < count) {
    // The frequency estimator sees the whole remainder as one block, apart from the column
    // segmenting below.
    frequency_->Block(ref + 2 * i, in + 2 * i, count - i, first + static_cast<std::int64_t>(i), g);
  }
  // The rest in segments that end at the overview's column boundaries.
  while (i < count) {
    const std::int64_t n = first + static_cast<std::int64_t>(i);
    // The segment stops at whichever comes first, the block's end or the column's end. For
    // example, n = 100 with the column ending at 128 and 50 pairs left gives 28.
    const auto length = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count - i), overview_.ColumnEnd(n) - n));
    FastSegment(ref + 2 * i, in + 2 * i, length, n);
    i += length;
  }
  // The event tracker gets the whole block, including the pairs already passed one by one above.
  events_->MatchingRun(ref, in, count, first, g);
}

void Analysis::FastSegment(const unsigned char* ref, const unsigned char* in, std::size_t count,
                           std::int64_t first) {
  const double g = r_.Parameters.GainLinear;
  const BlockSums b = SumBlock(ref, in, count, g);
  r_.ComparedPairs += static_cast<std::int64_t>(count);
  r_.LastSampleNo = first + static_cast<std::int64_t>(count) - 1;
  sumInRef_ += b.InRef;
  sumRefRef_ += b.RefRef;
  largestRef_ = std::max(largestRef_, b.LargestRef * std::fabs(g));
  overview_.Add(first, b.LargestDiff);
  auto diffAt = [&](std::size_t i) {
    return PairDifference(ScaledReference(DecodeSample(ref + 2 * i), g), DecodeSample(in + 2 * i));
  };
  // Only a block that beats the largest so far is searched pair by pair, and the search stops at
  // the first pair whose recomputed difference equals the block's largest. If no pair is equal,
  // the position stays unchanged.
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
  if (ppm < 0.05) return;
  // This is the error per sample that drift adds: peak reference times angular step times the
  // fractional offset. With peak 16384, period 48 and 10 ppm, growth is about 0.0214, so a
  // threshold of 164 predicts a crossing near sample 7647.
  const double growth = largestRef_ * 2 * std::numbers::pi / *r_.Period * ppm * 1e-6;
  const double predicted = r_.Parameters.Threshold / growth;
  // Pairs from the first compared one to the first event's start, inclusive.
  const double observed = static_cast<double>(r_.Events.front().First - r_.FirstSampleNo) + 1;
  // The observed start must fall within a factor of three of the prediction, and no event may be a
  // slip or a dropout.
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
  // Needed is the ranking's answer for the error limit; with no passing tolerance there is nothing
  // more to flag.
  r_.PassingTolerance = LowestPassingTolerance(ranking_->Needed(), r_.Parameters.GainLinear);
  if (!r_.PassingTolerance) return;
  for (const EventClassInfo& c : kEventClasses) {
    // Any non-noise event, unless drift accounts for the events, makes the tolerance one that
    // would hide a real fault.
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
  // FindDrift reads Events, FrequencyOffsetPpm and Period set above, and Calibrate reads
  // DriftExplains, so the order matters.
  FindDrift();
  Calibrate(result);
}

}  // namespace

Report Analyse(int count, char* const* arguments, const Options& options) {
  Report r;
  // The file names are taken only when the argument count is accepted, so arguments[1] and
  // arguments[2] are read only then.
  if (CheckArgumentCount(count)) {
    r.RefFile = arguments[1];
    r.InFile = arguments[2];
  }
  Analysis analysis(r, options);
  RunOptions run;
  // The run goes on past tonalign's verdict, so events, ranking and gain cover the input beyond
  // the error limit.
  run.PastVerdict = true;
  run.LookaheadBytes = kHeadBytes;
  run.Observer = analysis.Observer();
  analysis.Finish(Run(count, arguments, analysis, run));
  return r;
}

std::optional<std::int64_t> InputLeft(const Report& r) {
  // A value is given only when the reference ran out first and the input length is known. It is
  // clamped at zero, since the verdict's sample can lie past InputSamples.
  if (r.Verdict.Ending != RunEnding::ReferenceRanOut || !r.InputSamples) return std::nullopt;
  return std::max<std::int64_t>(0, *r.InputSamples - r.Verdict.SampleNo);
}

}  // namespace tonalign::report

#include "analysis.h"

#include <sys/stat.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <queue>

#include "compare/peak_alignment.h"
#include "compare/sample_comparison.h"
#include "pcm/sample_stream.h"

namespace tonalign::report {
namespace {

constexpr std::size_t kRingPairs = 1024;      // recent pairs, for classification
constexpr std::int64_t kClassifyAfter = 512;  // pairs into an event when it is classified
constexpr std::int64_t kLongestSlip = 256;    // samples lost or repeated that a slip may be
constexpr std::size_t kWindowPairs = 1024;    // pairs kept for an event's plot
constexpr std::int64_t kWindowContext = 96;   // pairs before an event in its plot
constexpr std::size_t kOverviewColumns = 1000;
constexpr std::size_t kMaxCrossings = 8192;       // crossing pairs kept for the frequency offset
constexpr std::int64_t kMaxRankedDiffs = 100000;  // differences kept for the passing tolerance
constexpr std::size_t kMaxListedErrors = 100;     // tonalign's error lines listed
constexpr std::int64_t kCrossingEvery = 512;      // pairs between crossings measured in a block

// What a block of matching pairs adds up to, in one pass. The sums are for
// the gain's least-squares fit and need no exactness; the largest difference
// is the comparison's own expression, exact.
struct BlockSums {
  double inRef = 0.0, refRef = 0.0;
  double largestDiff = 0.0;
  double largestRef = 0.0;  // largest |reference sample|
};

BlockSums SumBlockPortable(const unsigned char* reference, const unsigned char* input,
                           std::size_t count, double gainLinear) {
  BlockSums b;
  for (std::size_t i = 0; i < count; ++i) {
    const double r = DecodeSample(reference + 2 * i), x = DecodeSample(input + 2 * i);
    b.inRef += r * x;
    b.refRef += r * r;
    b.largestDiff = std::max(b.largestDiff, std::fabs(r * gainLinear - x));
    b.largestRef = std::max(b.largestRef, std::fabs(r));
  }
  return b;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) BlockSums SumBlockAvx2(const unsigned char* reference,
                                                       const unsigned char* input,
                                                       std::size_t count, double gainLinear) {
  const __m256d g = _mm256_set1_pd(gainLinear);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  __m256d inRef = _mm256_setzero_pd(), refRef = _mm256_setzero_pd();
  __m256d largest = _mm256_setzero_pd(), largestRef = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    std::int64_t r4, x4;
    std::memcpy(&r4, reference + 2 * i, 8);
    std::memcpy(&x4, input + 2 * i, 8);
    const __m256d r = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_cvtsi64_si128(r4)));
    const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_cvtsi64_si128(x4)));
    inRef = _mm256_add_pd(inRef, _mm256_mul_pd(r, x));
    refRef = _mm256_add_pd(refRef, _mm256_mul_pd(r, r));
    // The comparison's expression, rounded step by step as there.
    const __m256d diff = _mm256_andnot_pd(signBit, _mm256_sub_pd(_mm256_mul_pd(r, g), x));
    largest = _mm256_max_pd(largest, diff);
    largestRef = _mm256_max_pd(largestRef, _mm256_andnot_pd(signBit, r));
  }
  alignas(32) double lanes[4][4];
  _mm256_store_pd(lanes[0], inRef);
  _mm256_store_pd(lanes[1], refRef);
  _mm256_store_pd(lanes[2], largest);
  _mm256_store_pd(lanes[3], largestRef);
  BlockSums b = SumBlockPortable(reference + 2 * i, input + 2 * i, count - i, gainLinear);
  for (int k = 0; k < 4; ++k) {
    b.inRef += lanes[0][k];
    b.refRef += lanes[1][k];
    b.largestDiff = std::max(b.largestDiff, lanes[2][k]);
    b.largestRef = std::max(b.largestRef, lanes[3][k]);
  }
  return b;
}
#endif

BlockSums SumBlock(const unsigned char* reference, const unsigned char* input, std::size_t count,
                   double gainLinear) {
#if defined(__x86_64__)
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  if (hasAvx2) return SumBlockAvx2(reference, input, count, gainLinear);
#endif
  return SumBlockPortable(reference, input, count, gainLinear);
}

std::int64_t WholeSamples(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::int64_t>(st.st_size / 2);
}

bool HasWaveHeader(const char* path) {
  unsigned char head[12] = {};
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
         std::memcmp(head + 8, "WAVE", 4) == 0;
}

// The tone's period from the first upward crossings of the reference file,
// interpolated between samples; 0 when it has fewer than two.
double MeasurePeriod(const char* path) {
  SampleStream stream;
  if (!stream.Open(path)) return 0.0;
  std::int16_t previous = 1, sample;
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (std::int64_t n = 0; n < 2000000 && crossings < 65 && stream.ReadSample(sample); ++n) {
    if (previous <= 0 && sample > 0) {
      const double t = static_cast<double>(n - 1) + (-previous) / double(sample - previous);
      if (crossings == 0) first = t;
      last = t;
      ++crossings;
    }
    previous = sample;
  }
  return crossings >= 2 ? (last - first) / (crossings - 1) : 0.0;
}

struct RingPair {
  double ref, in;
  bool differs;
};

// Upward zero crossings of one signal, interpolated.
struct CrossingTracker {
  double previous = 1.0;
  bool started = false;
  // Gives true with the crossing's time when the signal crosses at n.
  bool Next(double value, std::int64_t n, double& time) {
    const bool crossed = started && previous <= 0.0 && value > 0.0;
    if (crossed) time = static_cast<double>(n - 1) + (-previous) / (value - previous);
    previous = value;
    started = true;
    return crossed;
  }
};

class Analyser {
 public:
  Analyser(Report& report, const Options& options) : r_(report), options_(options) {}

  void Run(SampleStream& reference, SampleStream& input, const PeakResult& referencePeak,
           const PeakResult& inputPeak, std::int64_t nSampleCount);

 private:
  void Pair(const ComparedPair& pair);
  void Block(const unsigned char* ref, const unsigned char* in, std::size_t count,
             std::int64_t first);
  void FastSegment(const unsigned char* ref, const unsigned char* in, std::size_t count,
                   std::int64_t first);
  void AddCrossing(double refTime, double inTime);
  // Whether diff would be among the ErrorLimit largest so far, and keeping it there.
  bool Ranks(double diff) const {
    return ranked_ > 0 && std::isfinite(diff) &&
           (largest_.size() < ranked_ || diff > largest_.top());
  }
  void Rank(double diff) {
    if (!Ranks(diff)) return;
    largest_.push(diff);
    if (largest_.size() > ranked_) largest_.pop();
  }
  void Crossings(const unsigned char* ref, const unsigned char* in, std::size_t count,
                 std::int64_t first);
  void OpenEvent(const ComparedPair& pair);
  void CloseEvent();
  void Classify(Event& event, std::int64_t now);
  bool RingHas(std::int64_t sampleNo, std::int64_t now) const {
    return sampleNo <= now && now - sampleNo < static_cast<std::int64_t>(ring_.size()) &&
           sampleNo >= ringFirst_;
  }
  const RingPair& At(std::int64_t sampleNo) const { return ring_[sampleNo % ring_.size()]; }
  void Finish();

  Report& r_;
  const Options& options_;
  double threshold_ = 0.0;
  std::int64_t errorLimitAt_ = 0;  // differing pairs at which tonalign stops
  bool tonalignEnded_ = false;
  std::vector<RingPair> ring_ = std::vector<RingPair>(kRingPairs);
  std::int64_t ringFirst_ = 0;
  bool open_ = false, classified_ = false;
  Event current_;
  std::int64_t agreeing_ = 0;
  double sumInRef_ = 0.0, sumRefRef_ = 0.0;
  double largestRef_ = 0.0;
  CrossingTracker refCrossings_, inCrossings_;
  double lastRefCrossing_ = 0.0, offset_ = 0.0;
  bool haveRefCrossing_ = false, haveOffset_ = false;
  std::vector<std::pair<double, double>> crossings_;  // (reference time, input - reference)
  std::int64_t crossingStride_ = 1, crossingIndex_ = 0;
  std::priority_queue<double, std::vector<double>, std::greater<double>> largest_;
  std::size_t ranked_ = 0;
};

void Analyser::Run(SampleStream& reference, SampleStream& input, const PeakResult& referencePeak,
                   const PeakResult& inputPeak, std::int64_t nSampleCount) {
  const RunParameters& p = r_.Parameters;
  threshold_ = p.Threshold;
  errorLimitAt_ = p.ErrorLimit < 1 ? 1 : p.ErrorLimit;
  ranked_ = static_cast<std::size_t>(std::min<std::int64_t>(errorLimitAt_, kMaxRankedDiffs));
  r_.Gap = options_.Gap > 0
               ? options_.Gap
               : std::max<std::int64_t>(1, std::llround(r_.Period > 0 ? r_.Period : 48));
  r_.OverviewFirst = nSampleCount;
  const std::int64_t span = std::max<std::int64_t>(1, r_.InputSamples - nSampleCount + 1);
  r_.OverviewStep = (span + kOverviewColumns - 1) / static_cast<std::int64_t>(kOverviewColumns);
  r_.Overview.assign(static_cast<std::size_t>((span + r_.OverviewStep - 1) / r_.OverviewStep), 0.0);
  ringFirst_ = nSampleCount;

  SampleComparison walk(reference, input, p.GainLinear, p.Threshold, referencePeak, inputPeak,
                        nSampleCount);
  // Every pair reaches the analysis through the observer: runs of matching
  // pairs as whole blocks, the others one by one.
  WalkObserver observer;
  observer.Context = this;
  observer.MatchingBlock = [](void* self, const unsigned char* ref, const unsigned char* in,
                              std::size_t count, std::int64_t first) {
    static_cast<Analyser*>(self)->Block(ref, in, count, first);
  };
  observer.SinglePair = [](void* self, const ComparedPair& pair) {
    static_cast<Analyser*>(self)->Pair(pair);
  };
  walk.SetObserver(observer);
  ComparedPair pair;
  while (walk.NextPair(PairsWanted::Differing, pair)) {
  }
  if (open_) CloseEvent();
  if (!tonalignEnded_) {
    r_.EndSampleNo = walk.SampleCount();
    switch (walk.End()) {
      case WalkEnd::InputEnded:
        r_.End = Ending::Passed;
        break;
      case WalkEnd::InputReadFailed:
        r_.End = Ending::InputReadFailed;
        break;
      default:
        r_.End = Ending::ReferenceRanOut;
        break;
    }
  }
  r_.InputLeft = r_.InputSamples - walk.SampleCount();
  Finish();
}

void Analyser::Pair(const ComparedPair& pair) {
  const std::int64_t n = pair.SampleNo;
  if (r_.ComparedPairs == 0) r_.FirstSampleNo = n;
  r_.LastSampleNo = n;
  ++r_.ComparedPairs;
  ring_[n % ring_.size()] = RingPair{pair.ScaledRef, pair.In, pair.Differs};

  const double raw = pair.RefSample;
  sumInRef_ += pair.In * raw;
  sumRefRef_ += raw * raw;
  largestRef_ = std::max(largestRef_, std::fabs(pair.ScaledRef));
  if (std::isfinite(pair.Diff) && pair.Diff > r_.LargestDiff) {
    r_.LargestDiff = pair.Diff;
    r_.LargestDiffAt = n;
  }
  const auto column = static_cast<std::size_t>((n - r_.OverviewFirst) / r_.OverviewStep);
  if (column < r_.Overview.size() && std::isfinite(pair.Diff)) {
    r_.Overview[column] = std::max(r_.Overview[column], pair.Diff);
  }
  Rank(pair.Diff);

  // The frequency offset: each input crossing against the latest reference
  // crossing, the difference unwrapped by whole periods, so that a slip or a
  // glitch's extra crossing makes a step rather than a new pairing.
  double t;
  if (refCrossings_.Next(pair.ScaledRef, n, t)) {
    lastRefCrossing_ = t;
    haveRefCrossing_ = true;
  }
  if (inCrossings_.Next(pair.In, n, t) && haveRefCrossing_) AddCrossing(lastRefCrossing_, t);

  if (pair.Differs) {
    ++r_.DifferingPairs;
    if (!tonalignEnded_) {
      if (r_.FirstErrors.size() < kMaxListedErrors) r_.FirstErrors.push_back(n);
      ++r_.ErrorLines;
      if (r_.DifferingPairs >= errorLimitAt_) {
        tonalignEnded_ = true;
        r_.End = Ending::ErrorLimit;
        r_.EndSampleNo = n;
      }
    }
    if (!open_) OpenEvent(pair);
    current_.Last = n;
    ++current_.Differing;
    current_.LargestDiff = std::max(current_.LargestDiff, pair.Diff);
    agreeing_ = 0;
  } else if (open_ && ++agreeing_ >= r_.Gap) {
    CloseEvent();
  }
  if (open_) {
    if (!classified_ && n - current_.First >= kClassifyAfter) {
      Classify(current_, n);
      classified_ = true;
    }
    if (current_.Window.size() < kWindowPairs && r_.EventCount < options_.DetailedEvents) {
      current_.Window.push_back(PlotPoint{n, pair.ScaledRef, pair.In, pair.Differs});
    }
  }
}

void Analyser::AddCrossing(double refTime, double inTime) {
  if (r_.Period <= 0) return;
  const double raw = inTime - refTime;
  const double d = haveOffset_ ? offset_ + std::remainder(raw - offset_, r_.Period)
                               : std::remainder(raw, r_.Period);
  offset_ = d;
  haveOffset_ = true;
  if (crossingIndex_++ % crossingStride_ != 0) return;
  crossings_.emplace_back(refTime, d);
  if (crossings_.size() >= kMaxCrossings) {
    // Keep every other one, and from now on every other crossing.
    for (std::size_t i = 0; i < crossings_.size() / 2; ++i) crossings_[i] = crossings_[2 * i];
    crossings_.resize(crossings_.size() / 2);
    crossingStride_ *= 2;
  }
}

void Analyser::Block(const unsigned char* ref, const unsigned char* in, std::size_t count,
                     std::int64_t first) {
  const double g = r_.Parameters.GainLinear;
  std::size_t i = 0;
  // While an event is open (and for the very first pairs) every pair counts
  // on its own: the event's end, its plot and the ring need them.
  while (i < count && (open_ || r_.ComparedPairs == 0)) {
    ComparedPair pair;
    pair.SampleNo = first + static_cast<std::int64_t>(i);
    pair.RefSample = DecodeSample(ref + 2 * i);
    pair.ScaledRef = pair.RefSample * g;
    pair.In = DecodeSample(in + 2 * i);
    pair.Diff = std::fabs(pair.ScaledRef - pair.In);
    pair.Differs = false;  // the block path passes only matching pairs
    Pair(pair);
    ++i;
  }
  if (i < count)
    Crossings(ref + 2 * i, in + 2 * i, count - i, first + static_cast<std::int64_t>(i));
  // The rest in segments that end at the overview's column boundaries.
  while (i < count) {
    const std::int64_t n = first + static_cast<std::int64_t>(i);
    const std::int64_t columnEnd =
        r_.OverviewFirst + ((n - r_.OverviewFirst) / r_.OverviewStep + 1) * r_.OverviewStep;
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count - i), columnEnd - n));
    FastSegment(ref + 2 * i, in + 2 * i, length, n);
    i += length;
  }
  // The ring holds the block's last pairs, for the context of the next event.
  for (std::size_t k = count > kRingPairs ? count - kRingPairs : 0; k < count; ++k) {
    ring_[static_cast<std::size_t>(first + static_cast<std::int64_t>(k)) % ring_.size()] =
        RingPair{DecodeSample(ref + 2 * k) * g, double(DecodeSample(in + 2 * k)), false};
  }
}

void Analyser::FastSegment(const unsigned char* ref, const unsigned char* in, std::size_t count,
                           std::int64_t first) {
  const double g = r_.Parameters.GainLinear;
  const BlockSums b = SumBlock(ref, in, count, g);
  r_.ComparedPairs += static_cast<std::int64_t>(count);
  r_.LastSampleNo = first + static_cast<std::int64_t>(count) - 1;
  sumInRef_ += b.inRef;
  sumRefRef_ += b.refRef;
  largestRef_ = std::max(largestRef_, b.largestRef * std::fabs(g));
  const auto column = static_cast<std::size_t>((first - r_.OverviewFirst) / r_.OverviewStep);
  if (column < r_.Overview.size() && std::isfinite(b.largestDiff)) {
    r_.Overview[column] = std::max(r_.Overview[column], b.largestDiff);
  }
  auto diffAt = [&](std::size_t i) {
    return std::fabs(DecodeSample(ref + 2 * i) * g - DecodeSample(in + 2 * i));
  };
  if (std::isfinite(b.largestDiff) && b.largestDiff > r_.LargestDiff) {
    for (std::size_t i = 0; i < count; ++i) {
      if (diffAt(i) == b.largestDiff) {
        r_.LargestDiff = b.largestDiff;
        r_.LargestDiffAt = first + static_cast<std::int64_t>(i);
        break;
      }
    }
  }
  // Only a block whose largest difference would rank is ranked pair by pair.
  if (Ranks(b.largestDiff)) {
    for (std::size_t i = 0; i < count; ++i) Rank(diffAt(i));
  }
}

void Analyser::Crossings(const unsigned char* ref, const unsigned char* in, std::size_t count,
                         std::int64_t first) {
  const double g = r_.Parameters.GainLinear;
  // A few crossings per block measure the frequency offset: from every
  // kCrossingEvery-th pair, the next reference crossing and the input
  // crossing nearest after the one before it.
  auto value = [&](std::size_t i, bool reference) {
    return reference ? DecodeSample(ref + 2 * i) * g : double(DecodeSample(in + 2 * i));
  };
  auto crossingFrom = [&](std::size_t from, std::size_t to, bool reference, double& time) {
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
      const double before = value(i - 1, reference), now = value(i, reference);
      if (before <= 0.0 && now > 0.0) {
        time = static_cast<double>(first + static_cast<std::int64_t>(i) - 1) +
               (-before) / (now - before);
        return true;
      }
    }
    return false;
  };
  const auto span = static_cast<std::size_t>(std::max(4.0, 2.5 * r_.Period));
  for (std::size_t start =
           static_cast<std::size_t>((kCrossingEvery - (first % kCrossingEvery)) % kCrossingEvery);
       start + span < count; start += kCrossingEvery) {
    double refTime, inTime;
    if (!crossingFrom(start, start + span, true, refTime)) continue;
    const auto from = static_cast<std::size_t>(
        std::max(0.0, refTime - static_cast<double>(first) - r_.Period / 2));
    if (crossingFrom(from, start + span, false, inTime)) AddCrossing(refTime, inTime);
  }
  // The per-pair trackers and the ring carry on from the block's end.
  refCrossings_.previous = value(count - 1, true);
  inCrossings_.previous = value(count - 1, false);
  double refTime;
  const std::size_t back = static_cast<std::size_t>(std::max(4.0, 1.5 * r_.Period));
  if (count > back && crossingFrom(count - back, count, true, refTime)) {
    lastRefCrossing_ = refTime;
    haveRefCrossing_ = true;
  }
}

void Analyser::OpenEvent(const ComparedPair& pair) {
  open_ = true;
  classified_ = false;
  agreeing_ = 0;
  current_ = Event{};
  current_.First = pair.SampleNo;
  if (r_.EventCount < options_.DetailedEvents) {
    // The plot starts a little before the event, from the recent pairs.
    for (std::int64_t s = pair.SampleNo - kWindowContext; s < pair.SampleNo; ++s) {
      if (!RingHas(s, pair.SampleNo)) continue;
      const RingPair& rp = At(s);
      current_.Window.push_back(PlotPoint{s, rp.ref, rp.in, rp.differs});
    }
  }
}

void Analyser::CloseEvent() {
  open_ = false;
  if (!classified_) Classify(current_, r_.LastSampleNo);
  ++r_.EventsByClass[static_cast<int>(current_.Class)];
  if (r_.EventCount < options_.DetailedEvents) r_.Events.push_back(std::move(current_));
  ++r_.EventCount;
}

void Analyser::Classify(Event& e, std::int64_t now) {
  const double t = threshold_;
  const std::int64_t from = std::max(e.First, now - static_cast<std::int64_t>(ring_.size()) + 1);
  // How well the input follows the reference shifted by k samples.
  auto fitOfShift = [&](std::int64_t shift, std::int64_t& checked) {
    std::int64_t matched = 0;
    checked = 0;
    for (std::int64_t s = from; s <= now; ++s) {
      if (!RingHas(s, now) || !RingHas(s + shift, now)) continue;
      ++checked;
      matched += std::fabs(At(s).in - At(s + shift).ref) <= t;
    }
    return checked > 0 ? static_cast<double>(matched) / static_cast<double>(checked) : 0.0;
  };
  std::int64_t differing = 0;
  for (std::int64_t s = from; s <= now; ++s) differing += RingHas(s, now) && At(s).differs;
  if (differing == 0) {
    e.Class = EventClass::Impulse;
    return;
  }
  // A slip: from the event on, the input is the reference k samples ahead
  // (k lost) or behind (k repeated).
  double bestFit = 0.0;
  std::int64_t bestShift = 0;
  if (differing >= 8) {
    for (std::int64_t k = 1; k <= kLongestSlip; ++k) {
      for (const std::int64_t shift : {k, -k}) {
        std::int64_t checked = 0;
        const double fit = fitOfShift(shift, checked);
        if (checked >= 16 && fit > bestFit) {
          bestFit = fit;
          bestShift = shift;
        }
      }
    }
    if (bestFit >= 0.95) {
      e.Class = EventClass::Slip;
      e.Slip = bestShift;
      return;
    }
  }
  // The differing samples' shape, against the reference as best aligned: a
  // clipped recording is also aligned a sample or two off, at its flat top.
  const std::int64_t shift = bestFit >= 0.5 ? bestShift : 0;
  std::int64_t considered = 0, nearZero = 0, pinned = 0, inverted = 0;
  for (std::int64_t s = from; s <= now; ++s) {
    if (!RingHas(s, now) || !RingHas(s + shift, now)) continue;
    const double in = At(s).in, ref = At(s + shift).ref;
    if (!(std::fabs(in - ref) > t)) continue;
    ++considered;
    if (std::fabs(in) <= std::max(2.0, t / 2) && std::fabs(ref) > t) ++nearZero;
    if (std::fabs(in) >= 32766.0 && std::fabs(ref) > std::fabs(in)) ++pinned;
    if (std::fabs(in + ref) <= t) ++inverted;
  }
  const double most = 0.6 * static_cast<double>(considered);
  if (considered > 0 && pinned >= most) {
    e.Class = EventClass::Clipping;
    return;
  }
  if (considered > 0 && nearZero >= most) {
    e.Class = EventClass::Dropout;
    return;
  }
  if (considered > 0 && inverted >= most) {
    e.Class = EventClass::Inversion;
    return;
  }
  // A gain step: from the event on, the input follows the reference at
  // another gain.
  if (differing >= 8) {
    double inRef = 0.0, refRef = 0.0;
    for (std::int64_t s = e.First; s <= now; ++s) {
      if (!RingHas(s, now)) continue;
      inRef += At(s).in * At(s).ref;
      refRef += At(s).ref * At(s).ref;
    }
    if (refRef > 0.0) {
      const double a = inRef / refRef;
      double residual = 0.0;
      std::int64_t count = 0;
      for (std::int64_t s = e.First; s <= now; ++s) {
        if (!RingHas(s, now)) continue;
        const double d = At(s).in - a * At(s).ref;
        residual += d * d;
        ++count;
      }
      if (a > 0.0 && count > 0 && std::sqrt(residual / static_cast<double>(count)) <= t / 2) {
        e.Class = EventClass::GainStep;
        e.GainStepDb = 20.0 * std::log10(a);
        return;
      }
    }
  }
  e.Class = differing <= 3 ? EventClass::Impulse : EventClass::Noise;
}

double Median(std::vector<double>& values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void Analyser::Finish() {
  const RunParameters& p = r_.Parameters;
  if (sumRefRef_ > 0.0 && sumInRef_ > 0.0) {
    r_.GainMeasured = true;
    r_.MeasuredGainDb = 20.0 * std::log10(sumInRef_ / sumRefRef_);
  }
  // The input's crossings drift against the reference's at the rate of the
  // frequency offset; the median of slopes over a long lag ignores the steps
  // that slips make.
  if (crossings_.size() >= 8) {
    const std::size_t lag = crossings_.size() / 2;
    std::vector<double> slopes;
    for (std::size_t i = 0; i + lag < crossings_.size(); ++i) {
      const double dt = crossings_[i + lag].first - crossings_[i].first;
      if (dt > 0) slopes.push_back((crossings_[i + lag].second - crossings_[i].second) / dt);
    }
    if (!slopes.empty()) {
      r_.FrequencyMeasured = true;
      r_.FrequencyOffsetPpm = -Median(slopes) * 1e6;
    }
  }
  // Drift explains the differences when the error it predicts crosses the
  // threshold about where the first event starts.
  if (r_.FrequencyMeasured && std::fabs(r_.FrequencyOffsetPpm) >= 0.05 && r_.Period > 0 &&
      r_.EventCount > 0 && !r_.Events.empty()) {
    const double growth =
        largestRef_ * 2 * std::numbers::pi / r_.Period * std::fabs(r_.FrequencyOffsetPpm) * 1e-6;
    const double predicted = threshold_ / growth;
    const double observed = static_cast<double>(r_.Events.front().First - r_.FirstSampleNo) + 1;
    r_.DriftExplains = predicted > 0 && observed > predicted / 3 && observed < predicted * 3 &&
                       r_.EventsByClass[static_cast<int>(EventClass::Slip)] == 0 &&
                       r_.EventsByClass[static_cast<int>(EventClass::Dropout)] == 0;
  }
  // The lowest Tolerance, in 0.1 dB steps, that passes at the given ErrorLimit:
  // its threshold must not be below the ErrorLimit-th largest difference.
  if ((r_.End == Ending::Passed || r_.End == Ending::ErrorLimit) &&
      static_cast<std::int64_t>(ranked_) == errorLimitAt_ && p.GainLinear > 0 &&
      std::isfinite(p.GainLinear)) {
    const double needed =
        largest_.size() < ranked_ ? 0.0 : largest_.top();  // the ErrorLimit-th largest
    r_.PassingToleranceFound = true;
    if (needed <= 0.0) {
      r_.PassingTolerance = -std::numeric_limits<double>::infinity();
    } else {
      double tolerance = std::ceil(200.0 * std::log10(needed / (p.GainLinear * 32768.0))) / 10.0;
      auto threshold = [&](double tol) {
        return (std::pow(10.0, tol * 0.05) * p.GainLinear) * 32768.0;
      };
      while (threshold(tolerance) < needed) tolerance += 0.1;
      while (threshold(tolerance - 0.1) >= needed) tolerance -= 0.1;
      r_.PassingTolerance = std::round(tolerance * 10.0) / 10.0;
    }
    for (int c = 0; c < 7; ++c) {
      if (c != static_cast<int>(EventClass::Noise) && r_.EventsByClass[c] > 0 &&
          !r_.DriftExplains) {
        r_.ToleranceWouldHide = true;
      }
    }
  }
}

void AddWarnings(Report& r, const char* refPath, const char* inPath) {
  const RunParameters& p = r.Parameters;
  if (HasWaveHeader(inPath)) {
    r.Warnings.push_back(
        "the input starts with a RIFF/WAVE header, which tonalign reads as samples: give "
        "SkipSamples 22 for its 44 bytes, or convert it to raw PCM (sox in.wav -t raw in.pcm)");
  }
  if (HasWaveHeader(refPath)) {
    r.Warnings.push_back(
        "the reference starts with a RIFF/WAVE header, which tonalign reads as samples and "
        "cannot skip: convert it to raw PCM (sox ref.wav -t raw ref.pcm)");
  }
  if (p.Tolerance > 0) {
    r.Warnings.push_back(
        "the Tolerance is above 0 dB: its threshold is above full scale and "
        "accepts almost anything");
  }
  if (r.GainMeasured && std::fabs(r.MeasuredGainDb - p.Gain) > 0.5) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the stated Gain (%.2f dB) is far from the measured one (%.2f dB)", p.Gain,
                  r.MeasuredGainDb);
    r.Warnings.push_back(text);
  }
  if (r.InputSamples > 0 && r.ComparedPairs < r.InputSamples * 9 / 10) {
    char text[160];
    std::snprintf(
        text, sizeof text, "only %lld of the input's %lld samples were compared (%.1f %%)",
        static_cast<long long>(r.ComparedPairs), static_cast<long long>(r.InputSamples),
        100.0 * static_cast<double>(r.ComparedPairs) / static_cast<double>(r.InputSamples));
    r.Warnings.push_back(text);
  }
}

}  // namespace

const char* EventClassName(EventClass c) {
  switch (c) {
    case EventClass::Dropout:
      return "dropout";
    case EventClass::Clipping:
      return "clipping";
    case EventClass::Inversion:
      return "inversion";
    case EventClass::Slip:
      return "slip";
    case EventClass::GainStep:
      return "gain step";
    case EventClass::Impulse:
      return "impulse";
    case EventClass::Noise:
      return "noise";
  }
  return "noise";
}

Report Analyse(int count, char* const* arguments, const Options& options) {
  Report r;
  if (!CheckArgumentCount(count)) return r;
  r.RefFile = arguments[1];
  r.InFile = arguments[2];
  SampleStream reference, input;
  if (!reference.Open(arguments[1])) {
    r.End = Ending::ReferenceOpenFailed;
    return r;
  }
  if (!input.Open(arguments[2])) {
    r.End = Ending::InputOpenFailed;
    return r;
  }
  r.Parameters = ParseParameters(count, arguments);
  const RunParameters& p = r.Parameters;
  r.InputSamples = WholeSamples(arguments[2]);
  r.Period = MeasurePeriod(arguments[1]);

  const PeakResult referencePeak = FindFirstPeak(reference);
  if (!referencePeak.Found) {
    r.End = Ending::ReferenceWithoutPeak;
    r.ReadError = reference.Failed();
    AddWarnings(r, arguments[1], arguments[2]);
    return r;
  }
  r.ReferencePeak = referencePeak.Peak;
  if (p.SkipSamples > 0) input.SkipSamples(p.SkipSamples);
  if (input.AtEnd()) {
    r.End = Ending::SkipPassedTheEnd;
    AddWarnings(r, arguments[1], arguments[2]);
    return r;
  }
  std::int64_t nSampleCount = p.SkipSamples > 0 ? p.SkipSamples : 0;
  const PeakResult inputPeak = FindFirstPeak(input);
  nSampleCount += inputPeak.SamplesRead;
  if (!inputPeak.Found) {
    r.End = Ending::InputWithoutPeak;
    r.ReadError = input.Failed();
    r.EndSampleNo = nSampleCount;
    AddWarnings(r, arguments[1], arguments[2]);
    return r;
  }
  r.InputPeak = inputPeak.Peak;
  Analyser analyser(r, options);
  analyser.Run(reference, input, referencePeak, inputPeak, nSampleCount);
  AddWarnings(r, arguments[1], arguments[2]);
  return r;
}

std::string VerdictLine(const Report& r) {
  char text[512];
  const long long at = r.EndSampleNo;
  switch (r.End) {
    case Ending::Passed:
      std::snprintf(text, sizeof text,
                    "PASS: the input was compared to its end (%lld samples, %lld differing, "
                    "error limit %d)",
                    at, static_cast<long long>(r.DifferingPairs), r.Parameters.ErrorLimit);
      break;
    case Ending::ErrorLimit:
      std::snprintf(text, sizeof text, "FAIL: error limit (%d) reached at sample %lld",
                    r.Parameters.ErrorLimit, at);
      break;
    case Ending::ReferenceOpenFailed:
      return "FAIL: the reference file could not be opened";
    case Ending::InputOpenFailed:
      return "FAIL: the input file could not be opened";
    case Ending::ReferenceWithoutPeak:
      if (r.ReadError) return "FAIL: the reference could not be read (a read error, not its end)";
      return "FAIL: no rising zero crossing followed by a fall in the reference";
    case Ending::SkipPassedTheEnd:
      return "FAIL: the skip passed the end of the input";
    case Ending::InputWithoutPeak:
      if (r.ReadError) {
        std::snprintf(text, sizeof text,
                      "FAIL: the input could not be read after sample %lld (a read error, not "
                      "its end)",
                      at);
        break;
      }
      std::snprintf(text, sizeof text,
                    "FAIL: no rising zero crossing followed by a fall in the input after the skip "
                    "(it ended at sample %lld)",
                    at);
      break;
    case Ending::ReferenceRanOut:
      std::snprintf(text, sizeof text,
                    "FAIL: the reference ran out at input sample %lld, %lld samples before the "
                    "input did: it must be at least that much longer (identical files fail)",
                    at, static_cast<long long>(r.InputLeft));
      break;
    case Ending::InputReadFailed:
      std::snprintf(text, sizeof text, "FAIL: the input could not be read after sample %lld", at);
      break;
    case Ending::WrongArgumentCount:
      return "FAIL: tonalign takes six or seven arguments";
  }
  return text;
}

}  // namespace tonalign::report

/*
 * Measures taken from the samples themselves: a head's tone period from its upward crossings,
 * whether a head opens with a RIFF/WAVE header, the gain in dB from summed products, the frequency
 * offset between the two files, and a bounded overview of the largest differences. FrequencyOffset
 * takes pairs one at a time through Pair or whole matching runs through Block. Block samples
 * crossings at fixed sample numbers and then primes the per-pair trackers, so Pair can carry on
 * after it. Ppm is read once at the end from the crossings kept.
 */
#include "analysis/measure.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "compare/pair_arithmetic.h"
#include "pcm/sample_stream.h"

namespace tonalign::report {
namespace {

constexpr int kPeriodCrossings = 65;          // crossings measured for the period
constexpr std::size_t kMaxCrossings = 8192;   // crossing pairs kept for the offset
constexpr std::int64_t kCrossingEvery = 512;  // pairs between crossings sampled in a block

// Reorders values and returns the upper middle for an even count (index 2 of 4). The caller must
// ensure values is not empty.
double Median(std::vector<double>& values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace

namespace {

template <typename SampleAt>
std::optional<double> PeriodOfSamples(std::size_t count, SampleAt&& sampleAt) {
  double previous = 1;
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (std::size_t n = 0; n < count && crossings < kPeriodCrossings; ++n) {
    const double sample = sampleAt(n);
    if (IsUpwardCrossing(previous, sample)) {
      const double t = CrossingTime(static_cast<std::int64_t>(n), previous, sample);
      if (crossings == 0) first = t;
      last = t;
      ++crossings;
    }
    previous = sample;
  }
  // The period is the mean spacing of the crossings: 65 crossings at 0.0 and 3072.0 give 3072 / 64
  // = 48.
  if (crossings < 2) return std::nullopt;
  return (last - first) / (crossings - 1);
}

}  // namespace

std::optional<double> PeriodOfHead(std::span<const unsigned char> head) {
  return PeriodOfSamples(head.size() / 2,
                         [&](std::size_t n) { return double(DecodeSample(head.data() + 2 * n)); });
}

std::optional<double> PeriodOfHead(std::span<const double> head) {
  return PeriodOfSamples(head.size(), [&](std::size_t n) { return head[n]; });
}

bool HasWaveHeader(std::span<const unsigned char> head) {
  return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
         std::memcmp(head.data() + 8, "WAVE", 4) == 0;
}

std::optional<double> MeasuredGainDb(double sumInRef, double sumRefRef) {
  // Zero or negative correlation (silence or an inverted tone) gives no gain, and so does a NaN
  // sum, since the negated test catches it.
  if (!(sumRefRef > 0.0 && sumInRef > 0.0)) return std::nullopt;
  const double db = 20.0 * std::log10(sumInRef / sumRefRef);
  if (!std::isfinite(db)) return std::nullopt;
  return db;
}

bool FrequencyOffset::Tracker::Next(double value, std::int64_t n, double& time) {
  // The first value only seeds previous and cannot count as a crossing.
  const bool crossed = started && IsUpwardCrossing(previous, value);
  if (crossed) time = CrossingTime(n, previous, value);
  previous = value;
  started = true;
  return crossed;
}

void FrequencyOffset::Pair(std::int64_t n, double ref, double in) {
  double t;
  if (ref_.Next(ref, n, t)) {
    lastRefCrossing_ = t;
    haveRefCrossing_ = true;
  }
  // An input crossing is paired with the latest reference crossing, and none is recorded before
  // the first reference crossing.
  if (in_.Next(in, n, t) && haveRefCrossing_) AddCrossing(lastRefCrossing_, t);
}

void FrequencyOffset::AddCrossing(double refTime, double inTime) {
  if (!(period_ > 0)) return;
  const double raw = inTime - refTime;
  // Keeps the offset within half a period of the last one, so drift accumulates across periods
  // instead of wrapping. With period 48, offset_ 23 and raw -24, remainder(-47, 48) is 1, so d
  // becomes 24.
  const double d =
      haveOffset_ ? offset_ + std::remainder(raw - offset_, period_) : std::remainder(raw, period_);
  offset_ = d;
  haveOffset_ = true;
  // index_ counts every crossing, but only every stride_-th one is stored.
  if (index_++ % stride_ != 0) return;
  crossings_.emplace_back(refTime, d);
  // Halving keeps entries 0, 2, 4 and so on, and doubling the stride keeps later entries evenly
  // spaced with them: 8192 entries become 4096.
  if (crossings_.size() >= kMaxCrossings) {
    // Keep every other one, and from now on every other crossing.
    for (std::size_t i = 0; i < crossings_.size() / 2; ++i) crossings_[i] = crossings_[2 * i];
    crossings_.resize(crossings_.size() / 2);
    stride_ *= 2;
  }
}

template <typename Run>
void FrequencyOffset::Block(Run ref, Run in, std::size_t count, std::int64_t first,
                            double gainLinear) {
  if (count == 0) return;
  // From every kCrossingEvery-th pair, the next reference crossing and the
  // input crossing nearest after the one before it.
  auto value = [&](std::size_t i, bool reference) {
    return reference ? ref.At(i) * gainLinear : in.At(i);
  };
  auto crossingFrom = [&](std::size_t from, std::size_t to, bool reference, double& time) {
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
      const double before = value(i - 1, reference), now = value(i, reference);
      if (IsUpwardCrossing(before, now)) {
        time = CrossingTime(first + static_cast<std::int64_t>(i), before, now);
        return true;
      }
    }
    return false;
  };
  // The span holds a reference crossing and the input crossing after it: 120 pairs at period 48.
  const double period = period_ > 0 ? period_ : 48.0;
  const auto span = static_cast<std::size_t>(std::max(4.0, 2.5 * period));
  // Starts fall on sample numbers that are multiples of 512. With first at 1000, start is 24,
  // which is sample 1024.
  for (auto start =
           static_cast<std::size_t>((kCrossingEvery - (first % kCrossingEvery)) % kCrossingEvery);
       start + span < count; start += kCrossingEvery) {
    double refTime, inTime;
    if (!crossingFrom(start, start + span, true, refTime)) continue;
    // The input search begins half a period before the reference crossing, as an index into the
    // block.
    const auto from =
        static_cast<std::size_t>(std::max(0.0, refTime - static_cast<double>(first) - period / 2));
    if (crossingFrom(from, start + span, false, inTime)) AddCrossing(refTime, inTime);
  }
  // The per-pair trackers carry on from the block's end.
  ref_.previous = value(count - 1, true);
  in_.previous = value(count - 1, false);
  ref_.started = in_.started = true;
  double refTime;
  // A reference crossing from the block's last 1.5 periods lets the next input crossing that Pair
  // sees be paired with it.
  const auto back = static_cast<std::size_t>(std::max(4.0, 1.5 * period));
  if (count > back && crossingFrom(count - back, count, true, refTime)) {
    lastRefCrossing_ = refTime;
    haveRefCrossing_ = true;
  }
}

template void FrequencyOffset::Block(EncodedRun, EncodedRun, std::size_t, std::int64_t, double);
template void FrequencyOffset::Block(WideRun, WideRun, std::size_t, std::int64_t, double);

std::optional<double> FrequencyOffset::Ppm() const {
  if (crossings_.size() < 8) return std::nullopt;
  // Slopes span half the kept crossings, and their median resists outliers. An input that falls
  // 0.048 samples further behind over 48000 samples gives a slope of 1e-6, which is -1 ppm.
  const std::size_t lag = crossings_.size() / 2;
  std::vector<double> slopes;
  for (std::size_t i = 0; i + lag < crossings_.size(); ++i) {
    const double dt = crossings_[i + lag].first - crossings_[i].first;
    if (dt > 0) slopes.push_back((crossings_[i + lag].second - crossings_[i].second) / dt);
  }
  if (slopes.empty()) return std::nullopt;
  const double ppm = -Median(slopes) * 1e6;
  if (!std::isfinite(ppm)) return std::nullopt;
  return ppm;
}

void DifferenceOverview::Add(std::int64_t n, double largestDiff) {
  // Pairs before the first column and non-finite differences leave the overview unchanged.
  if (n < first_ || !std::isfinite(largestDiff)) return;
  auto column = static_cast<std::size_t>((n - first_) / step_);
  // Merging takes the maximum of each pair of columns ([1,3,2] becomes [3,2]) and doubles the
  // step. This repeats until n fits.
  while (column >= kColumns) {
    // Twice as many pairs a column: each pair of columns becomes one.
    for (std::size_t i = 0; i < columns_.size(); i += 2) {
      const double right = i + 1 < columns_.size() ? columns_[i + 1] : 0.0;
      columns_[i / 2] = std::max(columns_[i], right);
    }
    columns_.resize((columns_.size() + 1) / 2);
    step_ *= 2;
    column = static_cast<std::size_t>((n - first_) / step_);
  }
  // Columns that are skipped over start at zero.
  if (column >= columns_.size()) columns_.resize(column + 1, 0.0);
  columns_[column] = std::max(columns_[column], largestDiff);
}

}  // namespace tonalign::report

// Measurements beside the verdict: the tone's period from the head of the
// reference, a header at the head of a file, the input's frequency offset
// from its zero crossings against the reference's, and the overview of the
// largest difference along the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/sample_run.h"

namespace tonalign::report {

// The tone's period in samples from the upward crossings in the first bytes
// of a file, interpolated between samples; nothing with fewer than two.
std::optional<double> PeriodOfHead(std::span<const unsigned char> head);
std::optional<double> PeriodOfHead(std::span<const double> head);

// A RIFF/WAVE header, which tonalign reads as samples.
bool HasWaveHeader(std::span<const unsigned char> head);

// The least-squares gain of the input against the raw reference, in dB.
std::optional<double> MeasuredGainDb(double sumInRef, double sumRefRef);

// The input's frequency offset: each input crossing against the latest
// reference crossing, the difference unwrapped by whole periods, so that a
// slip or a glitch's extra crossing makes a step rather than a new pairing;
// the median slope over a long lag then ignores those steps. At most a fixed
// number of crossings are kept, evenly spread.
class FrequencyOffset {
 public:
  explicit FrequencyOffset(double period) : period_(period) {}

  // One pair, compared on its own.
  void Pair(std::int64_t n, double ref, double in);
  // A run of matching pairs: crossings sampled every so many pairs.
  // Run is EncodedRun or WideRun.
  template <typename Run>
  void Block(Run ref, Run in, std::size_t count, std::int64_t first, double gainLinear);
  // Parts per million, positive when the input's tone is faster.
  std::optional<double> Ppm() const;

 private:
  void AddCrossing(double refTime, double inTime);

  struct Tracker {
    double previous = 1.0;
    bool started = false;
    bool Next(double value, std::int64_t n, double& time);
  };

  double period_;
  Tracker ref_, in_;
  double lastRefCrossing_ = 0.0, offset_ = 0.0;
  bool haveRefCrossing_ = false, haveOffset_ = false;
  std::vector<std::pair<double, double>> crossings_;  // (reference time, input - reference)
  std::int64_t stride_ = 1, index_ = 0;
};

// The largest difference per column along the input, for the overview plot:
// between 500 and 1000 columns however long the input, with no need to know
// its length first (a pipe does not tell).
class DifferenceOverview {
 public:
  static constexpr std::size_t kColumns = 1000;

  void Start(std::int64_t first) { first_ = first; }
  // The first sample of the column after n's: a run of pairs added as one
  // must not cross it.
  std::int64_t ColumnEnd(std::int64_t n) const {
    return first_ + ((n - first_) / step_ + 1) * step_;
  }
  void Add(std::int64_t n, double largestDiff);
  // The largest difference in n's column so far (0 for none yet).
  double Largest(std::int64_t n) const {
    if (n < first_) return 0.0;
    const auto column = static_cast<std::size_t>((n - first_) / step_);
    return column < columns_.size() ? columns_[column] : 0.0;
  }

  const std::vector<double>& Columns() const { return columns_; }
  std::int64_t First() const { return first_; }
  std::int64_t Step() const { return step_; }

 private:
  std::vector<double> columns_;
  std::int64_t first_ = 0, step_ = 1;
};

}  // namespace tonalign::report

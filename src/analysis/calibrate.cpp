#include "analysis/calibrate.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "compare/pair_arithmetic.h"

namespace tonalign::report {
namespace {

// Steps of 0.1 dB tried past the first estimate. The estimate is off by at
// most a rounding, so a few do; the bound keeps a search from running on.
constexpr int kMostSteps = 64;

double ThresholdAt(double toleranceDb, double gainLinear) {
  return ThresholdFor(LinearFromDb(toleranceDb), gainLinear);
}

}  // namespace

DifferenceRanking::DifferenceRanking(std::int64_t wanted)
    : wanted_(std::max<std::int64_t>(wanted, 1)),
      kept_(static_cast<std::size_t>(std::min(wanted_, kMaxRankedDiffs))) {
  // Room for all it keeps at once: grown by doubling, the old and the new
  // storage would both be held at the moment of each move, half as much
  // again at the largest. Pages not yet written cost nothing.
  std::vector<double> room;
  room.reserve(kept_ + 1);
  largest_ = decltype(largest_)(std::greater<double>(), std::move(room));
}

void DifferenceRanking::Add(double diff) {
  // A pair with a NaN or an infinity differs at every tolerance: it ranks
  // above every finite difference, and if it is needed none passes.
  if (!std::isfinite(diff)) diff = std::numeric_limits<double>::infinity();
  if (kept_ == 0 || (largest_.size() >= kept_ && !(diff > largest_.top()))) return;
  largest_.push(diff);
  if (largest_.size() > kept_) largest_.pop();
}

double DifferenceRanking::Needed() const {
  return largest_.size() < kept_ ? 0.0 : largest_.top();
}

std::optional<double> LowestPassingTolerance(double needed, double gainLinear) {
  if (!(needed > 0.0)) return -std::numeric_limits<double>::infinity();
  if (!(gainLinear > 0.0) || !std::isfinite(gainLinear) || !std::isfinite(needed)) {
    return std::nullopt;
  }
  double tolerance = std::ceil(200.0 * std::log10(needed / (gainLinear * 32768.0))) / 10.0;
  if (!std::isfinite(tolerance)) return std::nullopt;
  for (int i = 0; i < kMostSteps && ThresholdAt(tolerance, gainLinear) < needed; ++i) {
    tolerance += 0.1;
  }
  if (!(ThresholdAt(tolerance, gainLinear) >= needed)) return std::nullopt;
  for (int i = 0; i < kMostSteps && ThresholdAt(tolerance - 0.1, gainLinear) >= needed; ++i) {
    tolerance -= 0.1;
  }
  return std::round(tolerance * 10.0) / 10.0;
}

}  // namespace tonalign::report

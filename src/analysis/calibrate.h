// Calibration: the lowest Tolerance that would pass the recording at the
// stated ErrorLimit. The threshold must not be below the ErrorLimit-th
// largest difference, so the ErrorLimit largest are kept as the walk goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <vector>

namespace tonalign::report {

// Differences kept at most: above that ErrorLimit, no tolerance is suggested.
inline constexpr std::int64_t kMaxRankedDiffs = 100000;

class DifferenceRanking {
 public:
  // wanted: the ErrorLimit (at least 1 is taken).
  explicit DifferenceRanking(std::int64_t wanted);

  // Whether a block whose largest finite difference is diff would rank;
  // cheap, to skip blocks (a pair that is not finite is added on its own).
  bool Ranks(double diff) const {
    return kept_ > 0 && diff < std::numeric_limits<double>::infinity() &&
           (largest_.size() < kept_ || diff > largest_.top());
  }
  void Add(double diff);
  // All the wanted differences could be kept.
  bool Complete() const { return static_cast<std::int64_t>(kept_) == wanted_; }
  // The wanted-th largest difference (0 when fewer pairs were compared).
  double Needed() const;

 private:
  std::int64_t wanted_;
  std::size_t kept_;
  std::priority_queue<double, std::vector<double>, std::greater<double>> largest_;
};

// The lowest Tolerance, in 0.1 dB steps, whose threshold at this gain is at
// least `needed`: minus infinity when nothing differs, nothing when no
// finite tolerance does it (a gain of 0 or beyond a double, say).
std::optional<double> LowestPassingTolerance(double needed, double gainLinear);

}  // namespace tonalign::report

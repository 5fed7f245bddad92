#include "analysis/sensitivity.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tonalign::report {
namespace {

// Phases of the cycle tried for where a dropout starts: finer than a sample
// for any period the fits give.
constexpr int kPhases = 256;
// Dropouts longer than this many periods are not looked for: a tone that
// no such dropout fails is one the threshold does not see.
constexpr double kLongestDropoutPeriods = 4.0;

// Samples of a dropout from phase (radians) on that the tone holds beyond
// the threshold, over length samples.
std::int64_t Beyond(double threshold, double amplitude, double omega, double phase,
                    std::int64_t length) {
  std::int64_t count = 0;
  for (std::int64_t k = 0; k < length; ++k) {
    count += std::fabs(amplitude * std::sin(phase + omega * static_cast<double>(k))) > threshold;
  }
  return count;
}

bool EveryPhaseFails(double threshold, std::int64_t errorLimit, double amplitude, double omega,
                     std::int64_t length) {
  for (int p = 0; p < kPhases; ++p) {
    const double phase = 2.0 * std::numbers::pi * p / kPhases;
    if (Beyond(threshold, amplitude, omega, phase, length) < errorLimit) return false;
  }
  return true;
}

}  // namespace

Sensitivity SensitivityOf(double threshold, std::int64_t errorLimit, double amplitude,
                          double period, double present) {
  Sensitivity s;
  if (errorLimit <= 1 && threshold > 0) {
    s.SmallestClickDbfs = 20.0 * std::log10((threshold + std::max(present, 0.0)) / 32768.0);
  }
  if (!(amplitude > threshold) || !(period > 0)) return s;
  const double omega = 2.0 * std::numbers::pi / period;
  const auto longest = static_cast<std::int64_t>(std::ceil(kLongestDropoutPeriods * period));
  for (std::int64_t length = std::max<std::int64_t>(1, errorLimit); length <= longest; ++length) {
    if (EveryPhaseFails(threshold, errorLimit, amplitude, omega, length)) {
      s.ShortestDropout = length;
      break;
    }
  }
  return s;
}

}  // namespace tonalign::report

#include "compare/pair_screen.h"

#include <cmath>

namespace tonalign {

PairScreen MakePairScreen(double gainLinear, double threshold) {
  PairScreen s;
  // Gains up to 2^14 (84 dB) and thresholds that leave room for the error.
  if (!(gainLinear >= 0.0 && gainLinear < 16384.0) || !(threshold >= 0.0) ||
      !std::isfinite(threshold)) {
    return s;
  }
  // gain = h * 2^Doublings with h * 32768 at most 32767, so that h fits Q15.
  double h = gainLinear;
  while (h * 32768.0 > 32767.0) {
    h *= 0.5;  // exact
    ++s.Doublings;
  }
  const double multiplier = std::nearbyint(h * 32768.0);
  s.Multiplier = static_cast<std::int16_t>(multiplier);
  // |approximation - ref * gain| is at most 2^Doublings times (the rounding of
  // the high multiply, 1/2, plus |ref| <= 32768 times the multiplier's error).
  // These doubles are exact or rounded far below the 1/64 kept in reserve.
  const double multiplierError = std::fabs(multiplier / 32768.0 - h);
  const double bound = std::ldexp(0.5 + 32768.0 * multiplierError, s.Doublings);
  // With |in - approximation| <= Limit, |ref * gain - in| <= Limit + bound,
  // which stays below the threshold by more than the double rounding of the
  // exact test can add (under 2^-23 for the product, 2^-37 for the rest).
  const double limit = std::floor(threshold - bound - 1.0 / 64.0);
  if (!(limit >= 0.0)) return s;
  s.Limit = static_cast<std::int16_t>(limit < 32766.0 ? limit : 32766.0);
  s.Usable = true;
  return s;
}

}  // namespace tonalign

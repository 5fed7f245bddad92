// The comparison's arithmetic, in one place for every front end: the scaled
// reference, the pair difference and its test against the threshold, the
// threshold itself, and the upward crossing that the alignment and the
// measurements look for. Each is rounded to double step by step, as the
// verdict depends on it to the last bit.
#pragma once

#include <cmath>
#include <cstdint>

namespace tonalign {

// 10^(dB / 20), as 10^(dB × 0.05): the multiplication by the double nearest
// to 1/20 is what every published threshold was computed with.
inline double LinearFromDb(double db) {
  return std::pow(10.0, db * 0.05);
}

// The largest accepted difference in sample units: the tolerance is measured
// against 16-bit full scale and follows the gain.
inline double ThresholdFor(double toleranceLinear, double gainLinear) {
  return (toleranceLinear * gainLinear) * 32768.0;
}

inline double ScaledReference(std::int16_t sample, double gainLinear) {
  return static_cast<double>(sample) * gainLinear;
}

inline double PairDifference(double scaledRef, double in) {
  return std::fabs(scaledRef - in);
}

// Strictly greater: a pair exactly at the threshold passes.
inline bool DifferenceExceeds(double diff, double threshold) {
  return diff > threshold;
}

// The cheap screen of wide pairs: true for every pair that may differ,
// including any whose difference is not a number.
inline bool DifferenceMayExceed(double diff, double threshold) {
  return !(diff <= threshold);
}

// The test of a pair of wide samples: as DifferenceExceeds, and a sample that
// is not a finite number never matches (its difference is NaN, or infinite
// and beyond any finite threshold). A NaN made by an infinite gain times a
// zero sample is the gain's, and passes as the 16-bit pairs' would.
inline bool WideDifferenceExceeds(double diff, double threshold, double ref, double in) {
  if (diff <= threshold) return false;
  return diff > threshold || !std::isfinite(ref) || !std::isfinite(in);
}

// 16-bit pairs are always numbers: the plain test, as the fast paths take it.
inline bool PairDiffers(std::int16_t ref, std::int16_t in, double gainLinear, double threshold) {
  return PairDifference(ScaledReference(ref, gainLinear), in) > threshold;
}

// A rise from at or below zero to above it.
template <typename Value>
bool IsUpwardCrossing(Value previous, Value now) {
  return previous <= 0 && now > 0;
}

// Where the line from (n - 1, previous) to (n, now) meets zero.
inline double CrossingTime(std::int64_t n, double previous, double now) {
  return static_cast<double>(n - 1) + (-previous) / (now - previous);
}

}  // namespace tonalign

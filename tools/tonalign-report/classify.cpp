#include "classify.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tonalign::report {
namespace {

struct Window {
  std::span<const PairValues> pairs;
  std::size_t from;  // the event's first pair in the window
  double threshold;

  std::int64_t Size() const { return static_cast<std::int64_t>(pairs.size()); }
  bool Has(std::int64_t i) const { return i >= 0 && i < Size(); }
  const PairValues& At(std::int64_t i) const { return pairs[static_cast<std::size_t>(i)]; }
  std::int64_t From() const { return static_cast<std::int64_t>(from); }
};

// The share of the event's pairs where the input follows the reference
// shifted by `shift` samples, and how many pairs could be checked.
double FitOfShift(const Window& w, std::int64_t shift, std::int64_t& checked) {
  std::int64_t matched = 0;
  checked = 0;
  for (std::int64_t i = w.From(); i < w.Size(); ++i) {
    if (!w.Has(i + shift)) continue;
    ++checked;
    matched += std::fabs(w.At(i).In - w.At(i + shift).Ref) <= w.threshold;
  }
  return checked > 0 ? static_cast<double>(matched) / static_cast<double>(checked) : 0.0;
}

struct BestShift {
  std::int64_t shift = 0;
  double fit = 0.0;
};

// A slip: from the event on, the input is the reference k samples ahead
// (k lost) or behind (k repeated).
BestShift FindBestShift(const Window& w) {
  BestShift best;
  for (std::int64_t k = 1; k <= kLongestSlip; ++k) {
    for (const std::int64_t shift : {k, -k}) {
      std::int64_t checked = 0;
      const double fit = FitOfShift(w, shift, checked);
      if (checked >= 16 && fit > best.fit) best = {shift, fit};
    }
  }
  return best;
}

// The differing samples' shape against the reference as best aligned: a
// clipped recording is also aligned a sample or two off, at its flat top.
// Clipping is flat tops at one level, full scale or below (a limiter, an
// analogue stage): the input held at the event's largest magnitude where
// the reference goes beyond it.
std::optional<EventClass> ClassByShape(const Window& w, std::int64_t shift) {
  const double t = w.threshold;
  double flat = 0.0, largestRef = 0.0;
  for (std::int64_t i = w.From(); i < w.Size(); ++i) {
    if (!w.Has(i + shift) || !(std::fabs(w.At(i).In - w.At(i + shift).Ref) > t)) continue;
    flat = std::max(flat, std::fabs(w.At(i).In));
    largestRef = std::max(largestRef, std::fabs(w.At(i + shift).Ref));
  }
  const bool flatBelowPeaks = flat > 2.0 * t && flat < largestRef - t;
  std::int64_t considered = 0, nearZero = 0, pinned = 0, inverted = 0;
  for (std::int64_t i = w.From(); i < w.Size(); ++i) {
    if (!w.Has(i + shift)) continue;
    const double in = w.At(i).In, ref = w.At(i + shift).Ref;
    if (!(std::fabs(in - ref) > t)) continue;
    ++considered;
    if (std::fabs(in) <= std::max(2.0, t / 2) && std::fabs(ref) > t) ++nearZero;
    const bool atFullScale = std::fabs(in) >= 32766.0 && std::fabs(ref) > std::fabs(in);
    const bool atFlatTop = flatBelowPeaks && std::fabs(in) >= flat - std::max(2.0, t / 4) &&
                           std::fabs(ref) > std::fabs(in) && in * ref > 0;
    if (atFullScale || atFlatTop) ++pinned;
    if (std::fabs(in + ref) <= t) ++inverted;
  }
  if (considered == 0) return std::nullopt;
  const double most = 0.6 * static_cast<double>(considered);
  // Flat tops below full scale need a few samples held at one level; one
  // or two are an impulse's.
  if (pinned >= most && (pinned >= 3 || !flatBelowPeaks)) return EventClass::Clipping;
  if (nearZero >= most) return EventClass::Dropout;
  if (inverted >= most) return EventClass::Inversion;
  return std::nullopt;
}

// A gain step: from the event on, the input follows the reference at
// another gain. Gives the step in dB.
std::optional<double> GainStepDb(const Window& w) {
  double inRef = 0.0, refRef = 0.0;
  for (std::int64_t i = w.From(); i < w.Size(); ++i) {
    inRef += w.At(i).In * w.At(i).Ref;
    refRef += w.At(i).Ref * w.At(i).Ref;
  }
  if (!(refRef > 0.0)) return std::nullopt;
  const double a = inRef / refRef;
  double residual = 0.0;
  std::int64_t count = 0;
  for (std::int64_t i = w.From(); i < w.Size(); ++i) {
    const double d = w.At(i).In - a * w.At(i).Ref;
    residual += d * d;
    ++count;
  }
  if (a > 0.0 && count > 0 && std::sqrt(residual / static_cast<double>(count)) <= w.threshold / 2) {
    return 20.0 * std::log10(a);
  }
  return std::nullopt;
}

// A slip of any length: from the event on, the input is the same tone with
// its phase stepped. Against the reference and its quadrature (exact for a
// sine: (x[n-1] - x[n+1]) / (2 sin w)), in = cos t ref - sin t quad; the
// step t is the samples lost times w, known modulo a period.
std::optional<std::int64_t> PhaseStep(const Window& w, double period) {
  if (!(period > 2.0)) return std::nullopt;
  const double omega = 2.0 * std::numbers::pi / period;
  const double s = 2.0 * std::sin(omega);
  double rr = 0, rq = 0, qq = 0, ir = 0, iq = 0, ii = 0;
  std::int64_t count = 0;
  for (std::int64_t i = std::max<std::int64_t>(w.From(), 1); i + 1 < w.Size(); ++i) {
    const double r = w.At(i).Ref, q = (w.At(i - 1).Ref - w.At(i + 1).Ref) / s, in = w.At(i).In;
    rr += r * r;
    rq += r * q;
    qq += q * q;
    ir += in * r;
    iq += in * q;
    ii += in * in;
    ++count;
  }
  const double det = rr * qq - rq * rq;
  if (count < 16 || !(det > 0.0)) return std::nullopt;
  const double a = (ir * qq - iq * rq) / det, b = (iq * rr - ir * rq) / det;
  const double residual = std::max(0.0, ii - a * ir - b * iq) / static_cast<double>(count);
  const double gain = std::hypot(a, b);
  if (std::sqrt(residual) > w.threshold / 2 || gain < 0.7 || gain > 1.4) return std::nullopt;
  const double steps = std::atan2(-b, a) / omega;
  const auto lost = static_cast<std::int64_t>(std::llround(steps));
  if (lost == 0) return std::nullopt;
  return lost;
}

}  // namespace

Classification ClassifyEvent(std::span<const PairValues> pairs, std::size_t eventStart,
                             double threshold, double period) {
  const Window w{pairs, std::min(eventStart, pairs.size()), threshold};
  std::int64_t differing = 0;
  for (std::int64_t i = w.From(); i < w.Size(); ++i) differing += w.At(i).Differs;
  if (differing == 0) return {EventClass::Impulse};
  BestShift best;
  if (differing >= 8) {
    best = FindBestShift(w);
    if (best.fit >= 0.95) return {EventClass::Slip, best.shift};
    if (const auto lost = PhaseStep(w, period)) return {EventClass::Slip, *lost};
  }
  if (const auto shape = ClassByShape(w, best.fit >= 0.5 ? best.shift : 0)) return {*shape};
  if (differing >= 8) {
    if (const auto db = GainStepDb(w)) return {EventClass::GainStep, 0, *db};
  }
  return {differing <= 3 ? EventClass::Impulse : EventClass::Noise};
}

}  // namespace tonalign::report

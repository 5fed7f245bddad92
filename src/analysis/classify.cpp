#include "analysis/classify.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

namespace tonalign::report {
namespace {

// Differing pairs an event needs before a shift of the tone is measured on
// it: fewer fit any shift by chance.
constexpr std::int64_t kLeastPairsForShift = 8;
// The share of an event's pairs a shift must explain to be a slip: noise
// and bursts never line up with a shifted tone that well.
constexpr double kSlipFit = 0.95;
// A shift explaining at least half the pairs is where the shape is judged:
// a clipped recording also sits a sample or two off at its flat tops.
constexpr double kShapeShiftFit = 0.5;
// The share of an event's differing pairs that must show one shape (near
// zero, pinned, inverted) for the event to be named after it: a burst
// shows a little of each.
constexpr double kShapeMajority = 0.6;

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

// Whether the input, where it differs from the reference shifted by
// `shift`, is held at one level below it: the flat tops a clipper leaves.
struct FlatTop {
  const Window& w;
  std::int64_t shift;
  double level;  // the event's largest input magnitude
  double margin;

  bool Differs(std::int64_t i) const {
    return w.Has(i) && w.Has(i + shift) &&
           std::fabs(w.At(i).In - w.At(i + shift).Ref) > w.threshold;
  }
  bool Held(std::int64_t i) const { return Differs(i) && Holds(i); }
  bool Holds(std::int64_t i) const {
    const double in = w.At(i).In, ref = w.At(i + shift).Ref;
    return std::fabs(in) >= level - margin && std::fabs(ref) > std::fabs(in) && in * ref > 0;
  }
  // A clipper holds every sample beyond its level: on either side of a
  // held stretch the tone crosses the level, unless the clipping starts or
  // ends there. An impulse at some level leaves the tone beyond it on both
  // sides, or on one (on a flank): a clipper shows itself by a stretch with
  // the crossing on both sides, or by holding the level on two peaks.
  bool HeldLikeAClipper() const {
    auto beyond = [&](std::int64_t j) {
      return w.Has(j) && w.Has(j + shift) && std::fabs(w.At(j + shift).Ref) > level + w.threshold;
    };
    std::int64_t stretches = 0;
    bool crossedBothSides = false;
    for (std::int64_t i = w.From(); i < w.Size(); ++i) {
      if (!Held(i)) continue;
      // Under a shift, the first stretch can begin before the event.
      std::int64_t first = i, last = i;
      while (Held(first - 1)) --first;
      while (Held(last + 1)) ++last;
      const bool before = beyond(first - 1), after = beyond(last + 1);
      if (before && after) return false;
      crossedBothSides = crossedBothSides || (!before && !after);
      ++stretches;
      i = last;
    }
    return crossedBothSides || stretches >= 2;
  }
  // Held samples stay at the level whatever the reference does; a gain step
  // down leaves the input following it (|in| rising with |ref|), only
  // lower: a slope of |in| on |ref| of a half or more, beyond its own
  // uncertainty.
  bool FollowsReference() const {
    std::vector<double> x, y;
    for (std::int64_t i = w.From(); i < w.Size(); ++i) {
      if (!Held(i)) continue;
      x.push_back(std::fabs(w.At(i + shift).Ref));
      y.push_back(std::fabs(w.At(i).In));
    }
    const auto n = static_cast<double>(x.size());
    if (x.size() < 3) return false;
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n;
    const double my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxx = 0, sxy = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
      sxx += (x[k] - mx) * (x[k] - mx);
      sxy += (x[k] - mx) * (y[k] - my);
    }
    if (!(sxx > 0.0)) return false;
    const double slope = sxy / sxx;
    double rss = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
      const double r = y[k] - my - slope * (x[k] - mx);
      rss += r * r;
    }
    const double uncertainty = std::sqrt(rss / (n - 2) / sxx);
    return slope >= 0.5 + 3.0 * uncertainty;
  }
};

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
  const FlatTop top{w, shift, flat, std::max(2.0, t / 4)};
  const bool flatBelowPeaks = flat > 2.0 * t && flat < largestRef - t;
  std::int64_t considered = 0, nearZero = 0, pinned = 0, inverted = 0;
  for (std::int64_t i = w.From(); i < w.Size(); ++i) {
    if (!top.Differs(i)) continue;
    const double in = w.At(i).In, ref = w.At(i + shift).Ref;
    ++considered;
    if (std::fabs(in) <= std::max(2.0, t / 2) && std::fabs(ref) > t) ++nearZero;
    const bool atFullScale = std::fabs(in) >= 32766.0 && std::fabs(ref) > std::fabs(in);
    if (atFullScale || (flatBelowPeaks && top.Holds(i))) ++pinned;
    if (std::fabs(in + ref) <= t) ++inverted;
  }
  if (considered == 0) return std::nullopt;
  const double most = kShapeMajority * static_cast<double>(considered);
  // Flat tops below full scale need two samples held at one level, the
  // tone crossing that level on either side, and the level not following
  // the reference: one sample is an impulse's.
  const bool clipped =
      !flatBelowPeaks || (pinned >= 2 && top.HeldLikeAClipper() && !top.FollowsReference());
  if (pinned >= most && clipped) return EventClass::Clipping;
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
  // Written so that a NaN (samples that are not numbers) fails each test.
  if (!(std::sqrt(residual) <= w.threshold / 2 && gain >= 0.7 && gain <= 1.4)) return std::nullopt;
  const double steps = std::atan2(-b, a) / omega;
  if (!(std::fabs(steps) <= period)) return std::nullopt;
  const auto lost = static_cast<std::int64_t>(std::llround(steps));
  if (lost == 0) return std::nullopt;
  return lost;
}

// An impulse is a few samples in a row: as few differing pairs spread over
// more than that are the peaks of a burst of noise.
bool IsImpulse(const Window& w) {
  constexpr std::int64_t kLongestImpulse = 4;
  std::int64_t first = -1, last = -1, differing = 0;
  for (std::int64_t i = w.From(); i < w.Size(); ++i) {
    if (!w.At(i).Differs) continue;
    if (first < 0) first = i;
    last = i;
    ++differing;
  }
  return differing <= 3 && last - first < kLongestImpulse;
}

}  // namespace

Classification ClassifyEvent(std::span<const PairValues> pairs, std::size_t eventStart,
                             double threshold, double period) {
  const Window w{pairs, std::min(eventStart, pairs.size()), threshold};
  std::int64_t differing = 0;
  for (std::int64_t i = w.From(); i < w.Size(); ++i) differing += w.At(i).Differs;
  if (differing == 0) return {EventClass::Impulse};
  BestShift best;
  if (differing >= kLeastPairsForShift) {
    best = FindBestShift(w);
    if (best.fit >= kSlipFit) return {EventClass::Slip, best.shift};
    if (const auto lost = PhaseStep(w, period)) return {EventClass::Slip, *lost};
  }
  if (const auto shape = ClassByShape(w, best.fit >= kShapeShiftFit ? best.shift : 0)) {
    return {*shape};
  }
  if (differing >= kLeastPairsForShift) {
    if (const auto db = GainStepDb(w)) return {EventClass::GainStep, 0, *db};
  }
  return {IsImpulse(w) ? EventClass::Impulse : EventClass::Noise};
}

}  // namespace tonalign::report

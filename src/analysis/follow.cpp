#include "analysis/follow.h"

#include <algorithm>

#include "compare/pair_arithmetic.h"

namespace tonalign::report {
namespace {

constexpr std::int64_t kWindow = kFollowWindow;
// A few pairs spread over the window, tested first: most shifts fail on
// one of them, and the whole window is read only for the few that do not.
constexpr std::int64_t kProbes = 8;

}  // namespace

void ToneFollower::Keep(std::int64_t n, double ref, double in) {
  if (validFrom_ < 0 || n != latest_ + 1) validFrom_ = n;
  ring_[static_cast<std::size_t>(n) % kRing] = Kept{ref, in};
  latest_ = n;
}

bool ToneFollower::Differs(std::int64_t label, std::int64_t shift) const {
  const Kept& r = At(label + shift);
  const Kept& i = At(label);
  return WideDifferenceExceeds(PairDifference(r.Ref, i.In), threshold_, r.Ref, i.In);
}

std::optional<std::int64_t> ToneFollower::FindShift(std::int64_t from, std::int64_t now) const {
  // The largest difference over the window under a shift; nothing where a
  // pair differs.
  auto largest = [&](std::int64_t shift) -> std::optional<double> {
    const std::int64_t last = now - std::max<std::int64_t>(shift, 0);
    const std::int64_t first = last - kWindow + 1;
    // Before the slip, a shift of whole periods matches too: the window
    // lies after it.
    if (first < from || !Has(first, now) || !Has(first + shift, now) || !Has(last + shift, now)) {
      return std::nullopt;
    }
    for (std::int64_t k = 0; k < kProbes; ++k) {
      if (Differs(last - k * (kWindow / kProbes), shift)) return std::nullopt;
    }
    double worst = 0.0;
    for (std::int64_t label = first; label <= last; ++label) {
      if (Differs(label, shift)) return std::nullopt;
      worst = std::max(worst, PairDifference(At(label + shift).Ref, At(label).In));
    }
    return worst;
  };
  // The closest match: on a tone whose period is not a whole number of
  // samples, a shift whole periods off the slip's matches only roughly.
  // Among equals (a period of whole samples), the one nearest the present
  // shift: a tone cannot tell them apart, and the smallest is named.
  std::optional<std::int64_t> best;
  double bestLargest = 0.0;
  for (std::int64_t d = 1; d <= 2 * kLongestFollowedSlip; ++d) {
    for (const std::int64_t shift : {shift_ + d, shift_ - d}) {
      if (shift < -kLongestFollowedSlip || shift > kLongestFollowedSlip) continue;
      const auto worst = largest(shift);
      if (worst && (!best || *worst < bestLargest)) {
        best = shift;
        bestLargest = *worst;
      }
    }
  }
  return best;
}

std::optional<ToneFollower::Span> ToneFollower::Recount(std::int64_t first, std::int64_t last,
                                                        std::int64_t now) const {
  if (!Has(first, now) || !Has(first + shift_, now)) return std::nullopt;
  Span span;
  span.Last = first;
  for (std::int64_t label = first; label <= last && Has(label + shift_, now); ++label) {
    if (!Differs(label, shift_)) continue;
    ++span.Differing;
    span.Largest = std::max(span.Largest, PairDifference(At(label + shift_).Ref, At(label).In));
    span.Last = label;
  }
  return span;
}

std::int64_t ToneFollower::InStepFrom(std::int64_t shift, std::int64_t from,
                                      std::int64_t now) const {
  std::int64_t label = now - std::max<std::int64_t>(shift, 0);
  while (label > from && Has(label - 1, now) && Has(label - 1 + shift, now) &&
         !Differs(label - 1, shift)) {
    --label;
  }
  return label;
}

}  // namespace tonalign::report

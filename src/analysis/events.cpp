#include "analysis/events.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "compare/pair_arithmetic.h"
#include "pcm/sample_stream.h"

namespace tonalign::report {
namespace {

constexpr std::int64_t kClassifyAfter = 512;  // pairs into an event when it is classified
constexpr std::size_t kWindowPairs = 1024;    // pairs kept for an event's plot
constexpr std::int64_t kWindowContext = 96;   // pairs before an event in its plot
// Gaps within which a piece of noise or an impulse after a burst is more of
// it: a burst near the threshold crosses it only at its peaks, a few
// periods apart at times.
constexpr std::int64_t kBurstGaps = 4;

}  // namespace

bool EventTracker::RingHas(std::int64_t n, std::int64_t now) const {
  return ringFirst_ >= 0 && n >= std::max(ringFirst_, validFrom_) && n <= now &&
         now - n < static_cast<std::int64_t>(kRingPairs);
}

void EventTracker::Remember(std::int64_t n, double ref, double in, bool differs) {
  if (ringFirst_ < 0) ringFirst_ = n;
  ring_[static_cast<std::size_t>(n) % kRingPairs] = PairValues{ref, in, differs};
  last_ = n;
}

void EventTracker::Pair(std::int64_t n, double ref, double in, bool differs, double diff) {
  Remember(n, ref, in, differs);
  if (differs) {
    if (!open_) Open(n);
    current_.Last = n;
    ++current_.Differing;
    // A sample that is not a number leaves its event's largest so, rather
    // than the largest of the others (0 for an event of such samples).
    current_.LargestDiff = std::isnan(diff) ? diff : std::max(current_.LargestDiff, diff);
    inverted_ += std::fabs(in + ref) <= threshold_;
    agreeing_ = 0;
  } else if (open_ && ++agreeing_ >= gap_) {
    Close(true);
  }
  if (!open_) return;
  if (!classified_ && n - current_.First >= kClassifyAfter) {
    Classify(n);
    classified_ = true;
  }
  if (current_.Window.size() < kWindowPairs && count_ < detailed_) {
    current_.Window.push_back(PlotPoint{n, ref, in, differs});
  }
}

template <typename Run>
void EventTracker::MatchingRun(Run ref, Run in, std::size_t count, std::int64_t first,
                               double gainLinear) {
  // Only the last pairs can still be needed, as the context of the next
  // event: its plot's and the longest slip's shift back. In at most two
  // straight stretches of the ring: this runs for every block of the walk.
  constexpr std::size_t kContext = kWindowContext + kLongestSlip + 64;
  std::size_t k = count > kContext ? count - kContext : 0;
  if (k < count && ringFirst_ < 0) ringFirst_ = first + static_cast<std::int64_t>(k);
  // What the ring held before this run's stretch is older than its pairs.
  if (k < count) validFrom_ = first + static_cast<std::int64_t>(k);
  while (k < count) {
    const auto slot = static_cast<std::size_t>(first + static_cast<std::int64_t>(k)) % kRingPairs;
    const std::size_t stretch = std::min(count - k, kRingPairs - slot);
    PairValues* into = ring_.data() + slot;
    if constexpr (std::is_same_v<Run, EncodedRun>) {
      // 16-bit samples decode in the loop's own vector steps.
      for (std::size_t i = 0; i < stretch; ++i) {
        into[i] = PairValues{ref.At(k + i) * gainLinear, in.At(k + i), false};
      }
      k += stretch;
      continue;
    }
    // A stretch's samples decoded at once, in pieces of a few hundred.
    for (std::size_t done = 0; done < stretch;) {
      constexpr std::size_t kPiece = 256;
      double r[kPiece], x[kPiece];
      const std::size_t n = std::min(kPiece, stretch - done);
      ref.Decode(k + done, n, r);
      in.Decode(k + done, n, x);
      for (std::size_t i = 0; i < n; ++i)
        into[done + i] = PairValues{r[i] * gainLinear, x[i], false};
      done += n;
    }
    k += stretch;
  }
  if (count > 0) last_ = first + static_cast<std::int64_t>(count) - 1;
}

template void EventTracker::MatchingRun(EncodedRun, EncodedRun, std::size_t, std::int64_t, double);
template void EventTracker::MatchingRun(WideRun, WideRun, std::size_t, std::int64_t, double);

void EventTracker::Open(std::int64_t n) {
  open_ = true;
  classified_ = false;
  agreeing_ = 0;
  inverted_ = 0;
  current_ = Event{};
  current_.First = n;
  if (count_ >= detailed_) return;
  // The plot starts a little before the event, from the recent pairs.
  for (std::int64_t s = n - kWindowContext; s < n; ++s) {
    if (!RingHas(s, n)) continue;
    const PairValues& p = ring_[static_cast<std::size_t>(s) % kRingPairs];
    current_.Window.push_back(PlotPoint{s, p.Ref, p.In, p.Differs});
  }
}

void EventTracker::Close(bool backInStep) {
  open_ = false;
  if (!classified_) Classify(last_);
  // Back in step after a run of mostly inverted samples: an inversion,
  // however long (a slip of half a period would not end).
  if (backInStep && current_.Differing >= 2 && inverted_ * 10 >= current_.Differing * 6) {
    current_.Cause = Classification{EventClass::Inversion};
  }
  if (ContinuesBurst()) {
    MergeIntoLast();
    return;
  }
  ++byClass_[Index(current_.Cause.Class)];
  lastClass_ = current_.Cause.Class;
  lastEnd_ = current_.Last;
  if (count_ < detailed_) events_.push_back(std::move(current_));
  ++count_;
}

// Noise and an impulse, or noise and noise, close together: one burst, its
// first peak or its later ones alone above the threshold.
bool EventTracker::ContinuesBurst() const {
  auto burstLike = [](EventClass c) { return c == EventClass::Noise || c == EventClass::Impulse; };
  const EventClass c = current_.Cause.Class;
  return count_ > 0 && burstLike(lastClass_) && burstLike(c) &&
         (lastClass_ == EventClass::Noise || c == EventClass::Noise) &&
         current_.First - lastEnd_ <= kBurstGaps * gap_;
}

// The burst's event grows by this piece; its plot by the pairs it lacks.
void EventTracker::MergeIntoLast() {
  lastEnd_ = current_.Last;
  const bool becomesNoise = lastClass_ != EventClass::Noise;
  if (becomesNoise) {
    --byClass_[Index(lastClass_)];
    ++byClass_[Index(EventClass::Noise)];
    lastClass_ = EventClass::Noise;
  }
  if (static_cast<std::int64_t>(events_.size()) != count_) return;  // not kept in detail
  Event& burst = events_.back();
  if (becomesNoise) burst.Cause = current_.Cause;
  burst.Last = current_.Last;
  burst.Differing += current_.Differing;
  burst.LargestDiff = std::max(burst.LargestDiff, current_.LargestDiff);
  for (const PlotPoint& p : current_.Window) {
    if (burst.Window.size() >= kWindowPairs) break;
    if (burst.Window.empty() || p.SampleNo > burst.Window.back().SampleNo) {
      burst.Window.push_back(p);
    }
  }
}

bool EventTracker::MostlyInverted() const {
  return current_.Differing >= 2 && inverted_ * 10 >= current_.Differing * 6;
}

void EventTracker::CloseAsSlip(std::int64_t last, std::int64_t slip,
                               std::optional<std::pair<std::int64_t, double>> differingAndLargest) {
  last = std::max(last, current_.First);
  if (differingAndLargest) {
    current_.Differing = std::max<std::int64_t>(differingAndLargest->first, 1);
    current_.LargestDiff = differingAndLargest->second;
  }
  current_.Last = last;
  std::erase_if(current_.Window,
                [&](const PlotPoint& p) { return p.SampleNo > last + kWindowContext; });
  current_.Cause = Classification{EventClass::Slip, slip};
  classified_ = true;
  Close(false);
}

void EventTracker::Finish() {
  // An event the walk's end closes never came back in step.
  if (open_) Close(false);
}

void EventTracker::Classify(std::int64_t now) {
  const std::int64_t oldest =
      std::max({ringFirst_, validFrom_, now - static_cast<std::int64_t>(kRingPairs) + 1});
  std::vector<PairValues> window;
  window.reserve(static_cast<std::size_t>(now - oldest + 1));
  for (std::int64_t s = oldest; s <= now; ++s) {
    window.push_back(ring_[static_cast<std::size_t>(s) % kRingPairs]);
  }
  const std::int64_t start = std::max<std::int64_t>(current_.First - oldest, 0);
  current_.Cause = ClassifyEvent(window, static_cast<std::size_t>(start), threshold_, period_);
}

}  // namespace tonalign::report

// After a slip the walk's pairs stay out of step to the end of the file, and
// one event would hide every later fault. The events are then found on pairs
// put back in step: the recording's sample L against the reference's sample
// L + shift, where shift is found as the recording follows the reference
// again. tonalign's own pairs, its verdict and its counts are not touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tonalign::report {

// A slip is followed up to this many samples lost or repeated: 43 ms at
// 48 kHz, more than any cut a buffer makes; a longer one stays one event.
inline constexpr std::int64_t kLongestFollowedSlip = 2048;
// The latest pairs that must all match under a shift before it is taken:
// five periods of a 1 kHz tone at 48 kHz, where noise or a level change
// leaves some pair beyond the threshold.
inline constexpr std::int64_t kFollowWindow = 256;

class ToneFollower {
 public:
  // The pairs it holds: enough for the window searched after the longest
  // slip either way (2304 pairs back at most), and small enough to stay in
  // the cache.
  static constexpr std::int64_t kHistory = 4096;

  explicit ToneFollower(double threshold) : threshold_(threshold) {}

  // Each pair of the walk while an event is open or the tone is followed,
  // in order: n is the recording's sample number, ref the reference's
  // sample paired with it, scaled by the gain. The walk's matching runs are
  // not needed: a search waits until the event holds every pair it reads.
  void Keep(std::int64_t n, double ref, double in);

  // Samples lost (> 0) or repeated (< 0) since the walk's alignment.
  std::int64_t Shift() const { return shift_; }
  bool Following() const { return shift_ != 0; }

  // The shift (other than the present one) under which the latest pairs,
  // from sample number `from` on, match the closest; nothing if under none
  // they all match.
  std::optional<std::int64_t> FindShift(std::int64_t from, std::int64_t now) const;
  // The earliest sample number, from `from` on, after which every pair up
  // to now matches under shift.
  std::int64_t InStepFrom(std::int64_t shift, std::int64_t from, std::int64_t now) const;

  // An event's pairs from first to last as they were given (under the
  // present shift): how many differ, the largest difference and the last
  // that differs; nothing where the ring no longer holds them all.
  struct Span {
    std::int64_t Last = 0, Differing = 0;
    double Largest = 0.0;
  };
  std::optional<Span> Recount(std::int64_t first, std::int64_t last, std::int64_t now) const;

  // Follows shift from now on: the pairs already given stay as they were.
  void SetShift(std::int64_t shift, std::int64_t lastGiven) {
    shift_ = shift;
    given_ = lastGiven;
  }

  // The pairs in step that the walk's pairs up to now make ready, each once
  // and in order: pair(sampleNo, ref, in).
  template <typename PairFn>
  void GiveReady(std::int64_t now, PairFn&& pair) {
    const std::int64_t latest = now - (shift_ > 0 ? shift_ : 0);
    for (std::int64_t label = given_ + 1; label <= latest; ++label) {
      if (!Has(label + shift_, now) || !Has(label, now)) continue;
      pair(label, At(label + shift_).Ref, At(label).In);
    }
    if (latest > given_) given_ = latest;
  }

 private:
  struct Kept {
    double Ref, In;
  };
  static constexpr auto kRing = static_cast<std::size_t>(kHistory);

  bool Has(std::int64_t n, std::int64_t now) const {
    return n >= validFrom_ && n <= now && now - n < static_cast<std::int64_t>(kRing);
  }
  const Kept& At(std::int64_t n) const { return ring_[static_cast<std::size_t>(n) % kRing]; }
  bool Differs(std::int64_t label, std::int64_t shift) const;

  double threshold_;
  std::int64_t shift_ = 0;
  std::int64_t given_ = 0;       // the latest sample number given in step
  std::int64_t validFrom_ = -1;  // the ring's pairs before it are stale or missing
  std::int64_t latest_ = -1;
  std::vector<Kept> ring_ = std::vector<Kept>(kRing);
};

}  // namespace tonalign::report

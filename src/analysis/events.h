// Event grouping: differing pairs less than a gap apart make one event. The
// tracker keeps the latest pairs in a ring, for an event's plot and for its
// classification, and at most a fixed number of events in detail, so its
// memory is bounded whatever the recording.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/classify.h"
#include "analysis/event_class.h"
#include "analysis/sample_run.h"

namespace tonalign::report {

// One pair as plotted: the scaled reference and the input.
struct PlotPoint {
  std::int64_t SampleNo;
  double Ref;
  double In;
  bool Differs;
};

struct Event {
  std::int64_t First = 0;  // SampleNo of the first and last differing pairs
  std::int64_t Last = 0;
  std::int64_t Differing = 0;
  double LargestDiff = 0.0;
  Classification Cause;
  std::vector<PlotPoint> Window;  // pairs around the event (detailed events only)
};

// Events described in detail at most (--events).
inline constexpr std::int64_t kMostDetailedEvents = 1000;

class EventTracker {
 public:
  // period: the tone's, in samples (0: unknown), for the causes.
  EventTracker(double threshold, std::int64_t gap, std::int64_t detailedEvents, double period = 0.0)
      : threshold_(threshold), gap_(gap), detailed_(detailedEvents), period_(period) {}

  // Pairs are given in order, each once: one by one, or as runs of matching
  // pairs when no event is open.
  void Pair(std::int64_t n, double ref, double in, bool differs, double diff);
  template <typename Run>
  void MatchingRun(Run ref, Run in, std::size_t count, std::int64_t first, double gainLinear);
  bool EventOpen() const { return open_; }
  // The open event's first pair, and the latest pair given.
  std::int64_t OpenFirst() const { return current_.First; }
  std::int64_t LastPair() const { return last_; }
  // Most of the open event's differing pairs are the reference's negation:
  // an inversion, which a pure tone cannot tell from a slip of half a period.
  bool MostlyInverted() const;
  // Closes the open event as a slip of this many samples (lost > 0) that
  // ends at last, with these counts where they were taken again over its
  // pairs up to there (the pairs after it are no part of it): from there on
  // the tone is followed in step again.
  void CloseAsSlip(std::int64_t last, std::int64_t slip,
                   std::optional<std::pair<std::int64_t, double>> differingAndLargest);
  // Closes an event still open at the end of the walk.
  void Finish();

  std::int64_t Count() const { return count_; }
  const std::vector<Event>& Detailed() const { return events_; }
  const std::array<std::int64_t, kEventClasses.size()>& ByClass() const { return byClass_; }

 private:
  void Open(std::int64_t n);
  void Close(bool backInStep);
  bool ContinuesBurst() const;
  void MergeIntoLast();
  void Classify(std::int64_t now);
  void Remember(std::int64_t n, double ref, double in, bool differs);
  bool RingHas(std::int64_t n, std::int64_t now) const;

  static constexpr std::size_t kRingPairs = 1024;

  double threshold_;
  std::int64_t gap_;
  std::int64_t detailed_;
  double period_;
  std::int64_t inverted_ = 0;  // differing pairs of the open event where in = -ref
  std::vector<PairValues> ring_ = std::vector<PairValues>(kRingPairs);
  std::int64_t ringFirst_ = -1;  // the first pair ever put in the ring
  std::int64_t validFrom_ = -1;  // the ring's pairs before it are stale
  std::int64_t last_ = 0;        // the latest pair given
  bool open_ = false, classified_ = false;
  Event current_;
  std::int64_t agreeing_ = 0;
  std::int64_t count_ = 0;
  // The latest event's class and last pair: a burst's pieces join it.
  EventClass lastClass_ = EventClass::Noise;
  std::int64_t lastEnd_ = -1;
  std::vector<Event> events_;
  std::array<std::int64_t, kEventClasses.size()> byClass_ = {};
};

}  // namespace tonalign::report

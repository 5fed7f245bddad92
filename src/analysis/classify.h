// Names the likely cause of an event from the pairs around it: a pure
// function of the samples, the threshold and where the event starts, so that
// each rule can be shown on a handful of numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "analysis/event_class.h"

namespace tonalign::report {

// One compared pair as the classification sees it.
struct PairValues {
  double Ref;  // the scaled reference
  double In;
  bool Differs;
};

struct Classification {
  EventClass Class = EventClass::Noise;
  std::int64_t Slip = 0;    // for a slip: samples lost (> 0) or repeated (< 0)
  double GainStepDb = 0.0;  // for a gain step
};

// Samples a slip may have lost or repeated, at most.
inline constexpr std::int64_t kLongestSlip = 256;

// pairs: consecutive compared pairs, oldest first, the last one the newest;
// the event starts at pairs[eventStart] (or before the window, when
// eventStart is 0 and the window is full). period: the tone's, in samples,
// when known (0: not), for slips longer than kLongestSlip or of a fraction
// of a sample's worth of phase, found as a step of the tone's phase.
Classification ClassifyEvent(std::span<const PairValues> pairs, std::size_t eventStart,
                             double threshold, double period = 0.0);

}  // namespace tonalign::report

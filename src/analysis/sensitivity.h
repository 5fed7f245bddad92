// What criteria can still see in a tone: the smallest one-sample click and
// the shortest dropout that fail them, from the threshold alone, so that a
// test engineer knows what an advised tolerance lets through.
#pragma once

#include <cstdint>
#include <optional>

namespace tonalign::report {

struct Sensitivity {
  std::optional<double> SmallestClickDbfs;      // none where ErrorLimit needs more pairs
  std::optional<std::int64_t> ShortestDropout;  // samples; none where the tone stays within
  // The smallest one-sample click the bounds on the tone's SNR and THD+N
  // fail, wherever in a period it falls; none without those bounds.
  std::optional<double> SnrClickDbfs, ThdnClickDbfs;
};

// For a threshold (sample units) and error limit on a tone of this
// amplitude (sample units, as recorded) and period (samples), in a
// recording that already differs by up to present (sample units) where it
// has no fault: a click fails, wherever it falls, once it exceeds the
// threshold and what is present (where the recording already differs the
// other way, a click the size of the threshold only cancels it); a dropout
// once, wherever in the cycle it falls, errorLimit of its samples held the
// tone beyond the threshold (it takes the place of what was present).
Sensitivity SensitivityOf(double threshold, std::int64_t errorLimit, double amplitude,
                          double period, double present = 0.0);

}  // namespace tonalign::report

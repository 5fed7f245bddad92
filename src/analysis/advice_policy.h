// What the advice's runs decide, as one pure function: from what the
// comparison as given, the check under the advised criteria and the check
// against the recording's own tone found, whether the advice hides faults,
// which run's events the report lists, and whether the differences are
// explained by the alignment, the gain or the drift alone.
#pragma once

#include <cstdint>

namespace tonalign::report {

struct AdviceRuns {
  bool Checked = false;                // the check under the advised criteria compared pairs
  std::int64_t CheckedEvents = 0;      // its events: under criteria made from the noise, faults
  std::int64_t OwnToneEvents = 0;      // events against the recording's own tone; 0 if not run
  bool GivenDiffers = false;           // the comparison as given had differing pairs
  bool BeyondGiven = false;            // an event, or the level at the end, beyond what the given
                                       // criteria's offset, gain, drift and noise can make
  bool GivenOffCycle = false;          // the walk as given was off the reference's cycle
  bool DriftExplained = false;         // the run as given found the drift to explain its events
  bool DriftCrossesThreshold = false;  // the drift alone crosses the given threshold
  bool SettlingSkipped = false;        // the advice's skip leaves out a slow start's events
};

// Whose events the report lists.
enum class ListedEvents {
  Given,    // the comparison's as given
  OwnTone,  // faults against the recording's own tone, which the drift hid
  Checked,  // those on the reference's cycle, where the walk as given was off it
  None,     // explained: one finding stands for them
};

struct AdviceDecision {
  std::int64_t FaultEvents = 0;
  bool HidesFaults = false;  // passing would need a tolerance that hides faults
  ListedEvents Events = ListedEvents::Given;
  bool DriftExplains = false;
};

AdviceDecision DecideAdvice(const AdviceRuns& runs);

}  // namespace tonalign::report

#include "analysis/advice_policy.h"

#include <algorithm>

namespace tonalign::report {

AdviceDecision DecideAdvice(const AdviceRuns& runs) {
  AdviceDecision d;
  d.FaultEvents = std::max(runs.CheckedEvents, runs.OwnToneEvents);
  // Faults under the advised criteria, faults the drift's share of the
  // tolerance hid, or an event beyond what the given criteria can make.
  d.HidesFaults = d.FaultEvents > 0 || runs.BeyondGiven;
  d.DriftExplains = runs.DriftExplained;
  if (runs.OwnToneEvents > 0 && runs.CheckedEvents == 0) {
    // The drift alone seemed to explain the differences, but the recording
    // has faults against its own tone: those are the events.
    d.Events = ListedEvents::OwnTone;
    d.DriftExplains = false;
  } else if (runs.GivenDiffers && runs.Checked && d.FaultEvents == 0 && !runs.BeyondGiven &&
             !runs.SettlingSkipped) {
    // Events the skip leaves out are not explained: they stay listed.
    d.Events = ListedEvents::None;
    d.DriftExplains = runs.DriftExplained || runs.DriftCrossesThreshold;
  } else if (d.FaultEvents > 0 && runs.GivenOffCycle) {
    d.Events = ListedEvents::Checked;
  }
  return d;
}

}  // namespace tonalign::report

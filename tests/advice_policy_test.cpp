// The advice's decisions, one row a situation: what the runs found, and
// which events the report then lists and whether the advice hides faults.
#include <string>

#include <gtest/gtest.h>

#include "analysis/advice_policy.h"

namespace tonalign::report {
namespace {

struct DecisionRow {
  const char* name;
  AdviceRuns runs;
  std::int64_t faultEvents;
  bool hidesFaults;
  ListedEvents events;
  bool driftExplains;
};

class AdviceDecisions : public ::testing::TestWithParam<DecisionRow> {};

TEST_P(AdviceDecisions, FollowTheRuns) {
  const DecisionRow& row = GetParam();
  const AdviceDecision d = DecideAdvice(row.runs);
  EXPECT_EQ(d.FaultEvents, row.faultEvents);
  EXPECT_EQ(d.HidesFaults, row.hidesFaults);
  EXPECT_EQ(d.Events, row.events);
  EXPECT_EQ(d.DriftExplains, row.driftExplains);
}

// Fields of AdviceRuns: Checked, CheckedEvents, OwnToneEvents, GivenDiffers,
// BeyondGiven, GivenOffCycle, DriftExplained, DriftCrossesThreshold,
// SettlingSkipped.
INSTANTIATE_TEST_SUITE_P(Table, AdviceDecisions,
                         ::testing::Values(
                             // A clean recording that passes as given: nothing to explain.
                             DecisionRow{"CleanPass",
                                         {true, 0, 0, false, false, false, false, false},
                                         0,
                                         false,
                                         ListedEvents::Given,
                                         false},
                             // Differences the advice's check does not see: the gain or the
                             // alignment made them.
                             DecisionRow{"Explained",
                                         {true, 0, 0, true, false, false, false, false},
                                         0,
                                         false,
                                         ListedEvents::None,
                                         false},
                             // The same, where the drift alone crosses the given threshold.
                             DecisionRow{"ExplainedByDrift",
                                         {true, 0, 0, true, false, false, false, true},
                                         0,
                                         false,
                                         ListedEvents::None,
                                         true},
                             // An unchecked advice explains nothing.
                             DecisionRow{"Unchecked",
                                         {false, 0, 0, true, false, false, false, true},
                                         0,
                                         false,
                                         ListedEvents::Given,
                                         false},
                             // Faults under the advised criteria: the given events stay listed.
                             DecisionRow{"Faults",
                                         {true, 2, 0, true, false, false, false, false},
                                         2,
                                         true,
                                         ListedEvents::Given,
                                         false},
                             // An event the given criteria cannot make hides behind the advised
                             // tolerance though the check saw none.
                             DecisionRow{"BeyondGiven",
                                         {true, 0, 0, true, true, false, false, false},
                                         0,
                                         true,
                                         ListedEvents::Given,
                                         false},
                             // The drift hid faults that its own tone shows: those are listed,
                             // and the drift explains nothing.
                             DecisionRow{"FaultsUnderDrift",
                                         {true, 0, 3, true, false, false, true, true},
                                         3,
                                         true,
                                         ListedEvents::OwnTone,
                                         false},
                             // Both checks found faults: the larger count, the given events.
                             DecisionRow{"FaultsBoth",
                                         {true, 1, 4, true, false, false, false, false},
                                         4,
                                         true,
                                         ListedEvents::Given,
                                         false},
                             // The walk as given was off its cycle: the check's events are the
                             // faults.
                             DecisionRow{"OffCycle",
                                         {true, 1, 0, true, false, true, false, false},
                                         1,
                                         true,
                                         ListedEvents::Checked,
                                         false},
                             DecisionRow{"OffCycleClean",
                                         {true, 0, 0, true, false, true, false, false},
                                         0,
                                         false,
                                         ListedEvents::None,
                                         false},
                             // A slow start the advice's skip leaves out: no fault after it,
                             // but its events are not explained away.
                             DecisionRow{"SettlingSkipped",
                                         {true, 0, 0, true, false, false, false, false, true},
                                         0,
                                         false,
                                         ListedEvents::Given,
                                         false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tonalign::report

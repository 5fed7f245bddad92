// The advice's steps that decide from what is already known, each over
// plain values: what the advice is built on, the alignment and its check's
// threshold, the chain's end to leave out, whether a check's events are a
// chain's slow settling or its wobble, what the recording's own tone is
// worth, what the criteria still see, and what the report then says. The
// steps that read the files again are in advice_search.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/advice.h"
#include "analysis/advice_policy.h"
#include "analysis/analysis.h"
#include "analysis/events.h"
#include "analysis/listener.h"
#include "analysis/sensitivity.h"
#include "run/run_parameters.h"
#include "tone/sine_fit.h"

namespace tonalign::report {

// Why no criteria can be advised, where none can.
std::optional<std::string> NoAdviceFor(const Report& r);

// What the advice is built on: the fitted tones, the gain it advises, and
// what the noise and the clocks' drift make over the compared pairs.
struct AdviceBasis {
  SineModel Reference, Input;  // the input's distortion left out where it clips
  double Delay = 0.0;          // of the input against the reference, samples
  double GainDb = 0.0;         // as advised, in 0.01 dB steps
  double Gain = 1.0;           // the same, linear
  double NoisePeak = 0.0;      // both tones' noise, its likely peak over the pairs
  double DriftError = 0.0;     // what the drift adds by the end
  std::int64_t ErrorLimit = 1;
  std::int64_t ComparedPairs = 0;
};

// Of a report that NoAdviceFor lets through.
AdviceBasis BasisOf(const Report& r);

// Plan the alignment: the skip and trim onto the reference's cycle, and the
// threshold of the check that looks along it.
struct PlannedCheck {
  AlignmentPlan Plan;
  double Probe = 0.0;    // the check's threshold, sample units
  double ProbeDb = 0.0;  // the same as a Tolerance, as printed
};
std::optional<PlannedCheck> PlanTheAlignment(const AdviceBasis& b, std::span<const double> refHead,
                                             std::span<const double> inHead);

// Trim a chain's end: where a codec's last frame smears the recording's
// end, or a capture goes on after the playback stopped, the samples from
// where its tone stops being settled are left out.
struct ToneTail {
  std::vector<double> Samples;  // the recording's samples where its tone ends, in order
  std::int64_t First = 0;       // the sample number of the first
  std::int64_t After = 0;       // the recording's samples after them
  bool AtRecordingEnd = false;  // After counts up to the recording's end
};
struct ChainEnd {
  std::vector<double> Tail;      // as ToneTail::Samples
  std::size_t SettledCount = 0;  // the tail's first samples that are settled tone
  std::int64_t Trim = 0;         // the samples left out at the recording's end
  std::int64_t LastSample = 0;   // the last sample number the checks compare
  std::span<const double> Settled() const { return {Tail.data(), SettledCount}; }
};
ChainEnd TrimChainEnd(ToneTail tail, const SineModel& input);

// The run's own tail, where it holds the recording's end and the tone
// stops in it: nothing where the recording must be read again for it.
std::optional<ToneTail> RunTail(const Heads& heads, std::int64_t firstSampleNo,
                                std::optional<std::int64_t> inputSamples, const SineModel& input);

// A check along a plan, and the settling it has skipped on the way.
struct AlignedCheck {
  AlignmentPlan Plan;
  double ProbeDb = 0.0;  // the check's Tolerance, the same past a settling
  Report Checked;
  std::int64_t SettlingEvents = 0;  // the events of the settling skipped
};

// The criteria of a check along a plan.
RunParameters CheckCriteria(const Report& r, const AdviceBasis& b, double probeDb,
                            const AlignmentPlan& plan);

// Whether the run as given was already the check's run (the same pairs at
// the same gain, none beyond the check's threshold, the input read to its
// end, none of it trimmed): the files need not be read again. Its figures
// then stand for the check's.
bool GivenRunIsTheCheck(const Report& r, const AdviceBasis& b, const PlannedCheck& c,
                        const ChainEnd& end);
Report GivenRunAsCheck(const Report& r);

// A check's events as the advice's decisions read them.
struct CheckedEvents {
  std::span<const Event> Listed;  // those described in detail
  std::int64_t Count = 0;         // all of them
  std::int64_t ComparedPairs = 0;
  std::int64_t LastSampleNo = 0;  // the last pair compared
};
CheckedEvents EventsOf(const Report& run);

// Skip a settling start: where a slow settling of the chain ends (the
// sample number of its last event), when a check's events are all it.
// amplitude: the recording's tone's.
std::optional<std::int64_t> SettlingEnd(const CheckedEvents& check, double amplitude);

// Whether a check's events are all the chain's own wobble: then the
// tolerance covers them rather than calling them faults.
bool ChainWobble(const CheckedEvents& check, double amplitude);

// The advice from the check along the plan: criteria whose tolerance
// leaves room for what the check sees outside the faults.
Advice AdviceFromCheck(const Report& r, const AdviceBasis& b, const AlignedCheck& check,
                       const ChainEnd& end, const Options& options);

// Try the recording's own tone: worth it where the reference's samples
// leave a tolerance well above what the noise alone needs.
bool OwnToneWorthTrying(const Advice& a, const AdviceBasis& b);

// The criteria of the check against the recording's own tone, from skip on.
RunParameters OwnToneCriteria(const Report& r, const AdviceBasis& b, std::int64_t skip);

// The recording against its own tone, past its settling.
struct OwnToneCheck {
  std::optional<Report> Run;  // nothing where not tried, or where it tells nothing
  std::int64_t Skip = 0;
  std::int64_t SettlingEvents = 0;  // the events of the settling skipped
  bool Wobble = false;              // its events are the chain's wobble
};

// The check kept only where the fitted tone is on the recording's cycle,
// and whether its events are the chain's wobble.
OwnToneCheck OnItsOwnCycle(OwnToneCheck own, double amplitude);

// The advice as the check against its own tone leaves it: the fit's
// tolerance, and the recording's own tone as the reference where that is
// the tighter by far.
Advice WithOwnTone(Advice a, const OwnToneCheck& own, const AdviceBasis& b, const ChainEnd& end,
                   const Options& options);

// Measure what the criteria still see.
Sensitivity WhatTheCriteriaSee(const Advice& a, const AdviceBasis& b);

// Whether bounds on the tone's figures are worth measuring for: where the
// tolerance misses a one-sample click of a fifth of the tone's amplitude
// (a codec's wobble needs that much room), the worst period's SNR and
// THD+N can still see it.
bool FiguresWorthMeasuring(const Advice& a, const AdviceBasis& b);

// The advice with bounds on the tone's figures, a margin past its worst
// period over the span the advice compares, where they fail a smaller
// click than its tolerance does; and the click each fails.
Advice WithFigures(Advice a, const PeriodFigures& worst, const AdviceBasis& b);

// Whether an event of the comparison as given, or the level at the end, is
// beyond what the criteria given can make without a fault: their offset,
// their gain against the advised one, the drift and the noise.
// Events outside the span the advice compares, its settling skipped and
// its end trimmed, are left out: the advice names those parts.
struct AdvisedSpan {
  std::int64_t Skip = 0;        // the recording's samples skipped
  std::int64_t LastSample = 0;  // the last sample number compared
};
bool BeyondGiven(const Report& r, const AdviceBasis& b, const AdvisedSpan& span,
                 std::span<const double> inHead, std::span<const double> settledTail);

// Decide, into r: the advice with the faults the runs found, the events
// the report lists (or the one finding that explains them), and why no
// criteria are advised where the chain's own error reaches full scale.
// checked: the check along the plan; beyondGiven: as BeyondGiven.
void Decide(Report& r, const AdviceBasis& b, Advice a, const Report& checked,
            const OwnToneCheck& own, bool beyondGiven);

}  // namespace tonalign::report

#include "analysis/advice_search.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/advice.h"
#include "analysis/advice_steps.h"
#include "analysis/chain_end.h"
#include "analysis/own_tone.h"
#include "analysis/period_check.h"
#include "pcm/sample_stream.h"
#include "pcm/wide_stream.h"

namespace tonalign::report {
namespace {

// A chain's slow settling that fades (an exponential release) shows again
// past the first skip, fainter, where a tight tolerance still sees it: a
// few rounds reach its end, within a few of its time constants.
constexpr int kSettlingRounds = 4;
// The stretch of the recording past a settling's end that the alignment
// is planned on again: room for the plan's cycles of it once its tone has
// settled there, and the peak search after them.
constexpr double kSettlingWindowPeriods = 64.0;

// The files the advice's checks read again, and the last sample they
// compare.
template <typename Stream>
struct Rereads {
  const StreamOpener<Stream>& Open;
  const Options& Given;  // the options given
  std::int64_t LastSample;
};

// A check's run along a plan: the reference trimmed as the plan says.
template <typename Stream>
Report CheckAlong(const Report& r, const AdviceBasis& b, double probeDb, const AlignmentPlan& plan,
                  const Rereads<Stream>& files) {
  Stream reference, input;
  files.Open(reference, input);
  reference.SkipSamples(plan.ReferenceTrim);
  return CheckRun(reference, input, CheckCriteria(r, b, probeDb, plan), files.Given,
                  files.LastSample);
}

// Check the alignment: the check's criteria over the files, unless the run
// as given was that run already.
template <typename Stream>
AlignedCheck CheckTheAlignment(const Report& r, const AdviceBasis& b, const PlannedCheck& planned,
                               const ChainEnd& end, const Rereads<Stream>& files) {
  AlignedCheck check{planned.Plan, planned.ProbeDb, {}, 0};
  check.Checked = GivenRunIsTheCheck(r, b, planned, end)
                      ? GivenRunAsCheck(r)
                      : CheckAlong(r, b, planned.ProbeDb, planned.Plan, files);
  return check;
}

// The alignment planned again past a settling that ends at sample
// `settled`, onto the reference's cycle, and its check; nothing where no
// alignment is found there.
template <typename Stream>
std::optional<AlignedCheck> PastSettling(const Report& r, const AdviceBasis& b, const Heads& heads,
                                         const AlignedCheck& check, std::int64_t settled,
                                         const Rereads<Stream>& files) {
  const auto span = static_cast<std::size_t>(std::ceil(kSettlingWindowPeriods * b.Input.Period()));
  const auto later =
      PlanAlignmentAfter(heads.Reference, InputWindow(files.Open, settled, span), settled, b.Input,
                         b.Delay, b.Reference.Period(), b.NoisePeak, SettledPeak(b.Input));
  if (!later) return std::nullopt;
  return AlignedCheck{*later, check.ProbeDb, CheckAlong(r, b, check.ProbeDb, *later, files),
                      check.SettlingEvents + check.Checked.EventCount};
}

// Skip a settling start: a chain still settling where the plan starts is
// skipped, onto the reference's cycle again, round by round. A check that
// was stopped ends the rounds.
template <typename Stream>
AlignedCheck SkipSettlingStart(const Report& r, const AdviceBasis& b, const Heads& heads,
                               AlignedCheck check, const Rereads<Stream>& files) {
  for (int round = 0; round < kSettlingRounds && !Stopped(check.Checked); ++round) {
    const auto settled = SettlingEnd(EventsOf(check.Checked), b.Input.Amplitude);
    if (!settled) break;
    auto later = PastSettling(r, b, heads, check, *settled, files);
    if (!later) break;
    check = std::move(*later);
  }
  return check;
}

// The recording against its own tone from skip on.
template <typename Stream>
std::optional<Report> AgainstOwnTone(const Report& r, const AdviceBasis& b, const Heads& heads,
                                     std::int64_t skip, const Rereads<Stream>& files) {
  return CompareWithOwnTone(r, heads, files.Open, files.Given, OwnToneCriteria(r, b, skip),
                            files.LastSample);
}

// Try the recording's own tone: faults the drift's share of the tolerance
// hid show against it, and so does a slow settling the reference's samples
// hid, which needs no cycle of the reference to skip, only a skip past it.
// A check that was stopped ends the rounds.
template <typename Stream>
OwnToneCheck TryOwnTone(const Report& r, const AdviceBasis& b, const Heads& heads,
                        std::int64_t skip, const Rereads<Stream>& files) {
  OwnToneCheck own{AgainstOwnTone(r, b, heads, skip, files), skip, 0, false};
  for (int round = 0; own.Run && !Stopped(*own.Run) && round < kSettlingRounds; ++round) {
    const auto settled = SettlingEnd(EventsOf(*own.Run), b.Input.Amplitude);
    if (!settled) break;
    auto later = AgainstOwnTone(r, b, heads, *settled, files);
    if (later && Stopped(*later)) return {std::move(later), *settled, 0, false};
    if (!later || later->ComparedPairs == 0) break;
    own.SettlingEvents += own.Run->EventCount;
    own.Skip = *settled;
    own.Run = std::move(later);
  }
  return own;
}

// Bounds on the tone's figures, where the tolerance misses a click a
// listener hears: measured over the span the advised command compares,
// the recording's own tone's run where it is the reference.
template <typename Stream>
Advice WithFiguresMeasured(Advice a, const AdviceBasis& b, const Report& checked,
                           const OwnToneCheck& own, const Rereads<Stream>& files) {
  if (!FiguresWorthMeasuring(a, b)) return a;
  const Report& run = a.FittedReference && own.Run ? *own.Run : checked;
  if (run.ComparedPairs == 0) return a;
  const auto worst = WorstPeriodOver(files.Open, b.Input, run.FirstSampleNo, run.LastSampleNo);
  return worst ? WithFigures(std::move(a), *worst, b) : a;
}

void StopAdvice(Report& r) {
  r.Verdict.Ending = RunEnding::Stopped;
}

}  // namespace

template <typename Stream>
void Advise(Report& r, const Heads& heads, const StreamOpener<Stream>& open,
            const Options& options) {
  if (const auto reason = NoAdviceFor(r)) {
    r.NoAdvice = reason;
    return;
  }
  std::int64_t tailFirst = 0;
  const std::vector<double> tail = heads.InputTail(r.FirstSampleNo, tailFirst);
  if (auto clipped =
          ClippedTone(heads.Reference, heads.Input, tail, *r.Tone.Reference, *r.Tone.Input)) {
    r.NoAdvice = std::move(clipped);
    return;
  }
  const AdviceBasis basis = BasisOf(r);
  const auto planned = PlanTheAlignment(basis, heads.Reference, heads.Input);
  if (!planned) {
    r.NoAdvice =
        "no alignment onto the reference's cycle was found in the recording's first samples";
    return;
  }
  const ChainEnd end = EndOfTheChain(r, heads, open, basis.Input);
  const Rereads<Stream> files{open, options, end.LastSample};
  const AlignedCheck check =
      SkipSettlingStart(r, basis, heads, CheckTheAlignment(r, basis, *planned, end, files), files);
  if (Stopped(check.Checked)) {
    StopAdvice(r);
    return;
  }
  Advice advice = AdviceFromCheck(r, basis, check, end, options);
  OwnToneCheck own;
  if (OwnToneWorthTrying(advice, basis)) {
    own = TryOwnTone(r, basis, heads, check.Plan.SkipSamples, files);
    if (own.Run && Stopped(*own.Run)) {
      StopAdvice(r);
      return;
    }
    own = OnItsOwnCycle(std::move(own), basis.Input.Amplitude);
    advice = WithOwnTone(advice, own, basis, end, options);
  }
  advice.Sees = WhatTheCriteriaSee(advice, basis);
  advice = WithFiguresMeasured(std::move(advice), basis, check.Checked, own, files);
  const bool beyond =
      BeyondGiven(r, basis, {advice.SkipSamples, end.LastSample}, heads.Input, end.Settled());
  Decide(r, basis, advice, check.Checked, own, beyond);
}

template void Advise(Report&, const Heads&, const StreamOpener<SampleStream>&, const Options&);
template void Advise(Report&, const Heads&, const StreamOpener<WideStream>&, const Options&);

}  // namespace tonalign::report

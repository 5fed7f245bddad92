// The advice's steps that decide, each on a few events or runs made by
// hand: whether a check's events are a chain's slow settling or its
// wobble, whether the recording's own tone becomes the reference, and what
// the report then lists.
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/advice_steps.h"

namespace tonalign::report {
namespace {

constexpr double kAmplitude = 16384.0;  // the recording's tone: -6 dBFS

Event MakeEvent(std::int64_t first, std::int64_t last, double largest,
                EventClass cause = EventClass::Noise, double stepDb = 0.0) {
  Event e;
  e.First = first;
  e.Last = last;
  e.Differing = 1;
  e.LargestDiff = largest;
  e.Cause.Class = cause;
  e.Cause.GainStepDb = stepDb;
  return e;
}

// A check's events: all listed unless `count` says there were more.
struct CheckRow {
  const char* name;
  std::vector<Event> events;
  std::int64_t comparedPairs;
  std::optional<std::int64_t> expected;  // SettlingEnd: where the settling ends
  std::int64_t count = -1;               // -1: as many as listed
};

CheckedEvents EventsOfRow(const CheckRow& row) {
  const std::int64_t count = row.count < 0 ? std::ssize(row.events) : row.count;
  return {row.events, count, row.comparedPairs, row.comparedPairs};
}

class SettlingSkip : public ::testing::TestWithParam<CheckRow> {};

TEST_P(SettlingSkip, EndsWhereTheSlowStartEnds) {
  const CheckRow& row = GetParam();
  EXPECT_EQ(SettlingEnd(EventsOfRow(row), kAmplitude), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettlingSkip,
    ::testing::Values(
        // An encoder's priming noise, 26 dB under the tone, over its first
        // few thousand samples.
        CheckRow{
            "CodecPriming", {MakeEvent(1, 900, 820), MakeEvent(1500, 3000, 400)}, 480000, 3000},
        // A compressor's release: the level moving by hundredths of a dB.
        CheckRow{"CompressorRelease",
                 {MakeEvent(1, 40000, 300, EventClass::GainStep, 0.05)},
                 480000,
                 40000},
        // The settling's last ripple reads as a click no louder than it.
        CheckRow{"RippleNoLouder",
                 {MakeEvent(1, 900, 820), MakeEvent(2000, 2000, 800, EventClass::Impulse)},
                 480000,
                 2000},
        CheckRow{"ClickLouderThanTheSettling",
                 {MakeEvent(1, 900, 820), MakeEvent(2000, 2000, 900, EventClass::Impulse)},
                 480000,
                 std::nullopt},
        // Beyond a tenth of the tone, noise is a burst, past an encoder's
        // first frames; in them, it is their priming.
        CheckRow{"LoudNoise", {MakeEvent(3000, 3900, 1700)}, 480000, std::nullopt},
        CheckRow{"LoudFirstFrames", {MakeEvent(469, 689, 17000)}, 480000, 689},
        CheckRow{
            "LoudNoisePastTheFirstFrames", {MakeEvent(1500, 2049, 1700)}, 480000, std::nullopt},
        CheckRow{
            "StepOfAFifthOfADb", {MakeEvent(1, 900, 300, EventClass::GainStep, 0.2)}, 480000, 900},
        CheckRow{"StepBeyondAFifthOfADb",
                 {MakeEvent(1, 900, 300, EventClass::GainStep, 0.25)},
                 480000,
                 std::nullopt},
        CheckRow{
            "SmallDropout", {MakeEvent(1, 900, 300, EventClass::Dropout)}, 480000, std::nullopt},
        // An encoder's phase wandering: small slips back and forth.
        CheckRow{"PhaseWandering",
                 {MakeEvent(3000, 3300, 300, EventClass::Slip),
                  MakeEvent(5000, 5400, 400, EventClass::Noise),
                  MakeEvent(7000, 7200, 250, EventClass::Slip),
                  MakeEvent(9000, 9100, 240, EventClass::Slip)},
                 480000,
                 9100},
        // A slip of whole periods differs as little, and is a fault.
        CheckRow{
            "OneSmallSlip", {MakeEvent(23092, 23640, 190, EventClass::Slip)}, 480000, std::nullopt},
        // Within two seconds of 48 kHz, and clean for as long again after.
        CheckRow{"EndsAtTwoSeconds", {MakeEvent(1, 96000, 300)}, 480000, 96000},
        CheckRow{"EndsPastTwoSeconds", {MakeEvent(1, 96001, 300)}, 480000, std::nullopt},
        CheckRow{"CleanAsLongAgain", {MakeEvent(1, 3000, 300)}, 6000, 3000},
        CheckRow{"CleanForLessThanThat", {MakeEvent(1, 3000, 300)}, 5999, std::nullopt},
        // Events not described in detail cannot be told settling.
        CheckRow{"SomeNotListed", {MakeEvent(1, 900, 300)}, 480000, std::nullopt, 2},
        CheckRow{"NoEvents", {}, 480000, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct WobbleRow {
  const char* name;
  std::vector<Event> events;
  std::int64_t comparedPairs;
  bool wobble;
};

class Wobble : public ::testing::TestWithParam<WobbleRow> {};

TEST_P(Wobble, IsManySmallEventsSpreadOverHalfTheRecording) {
  const WobbleRow& row = GetParam();
  const CheckedEvents check{row.events, std::ssize(row.events), row.comparedPairs,
                            row.comparedPairs};
  EXPECT_EQ(ChainWobble(check, kAmplitude), row.wobble);
}

std::vector<Event> Spread(int count, std::int64_t every, double largest) {
  std::vector<Event> events;
  for (int k = 0; k < count; ++k) {
    events.push_back(MakeEvent(1000 + k * every, 1100 + k * every, largest));
  }
  return events;
}

INSTANTIATE_TEST_SUITE_P(Table, Wobble,
                         ::testing::Values(
                             // GSM's frames: the level moved by up to 0.4 dB, all through.
                             WobbleRow{"FrameLevels", Spread(5, 60000, 800), 480000, true},
                             WobbleRow{"ThreeEvents", Spread(3, 120000, 800), 480000, false},
                             WobbleRow{"OneBeyondATenth",
                                       [] {
                                         auto events = Spread(5, 60000, 800);
                                         events[2].LargestDiff = 1700;
                                         return events;
                                       }(),
                                       480000, false},
                             // Bunched in the first third: a fault, not the chain.
                             WobbleRow{"Bunched", Spread(5, 30000, 800), 480000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The largest difference the own tone leaves, for a fit's tolerance of
// this many dB at no gain (twice it, 6 dB of margin, is what it needs).
double LeavesFor(double db) {
  return 32768.0 * std::pow(10.0, db / 20.0) / 2.0;
}

struct OwnToneRow {
  const char* name;
  double givenToleranceDb;  // the advice's along the reference's samples
  double ownLeaves;         // the largest difference against the own tone
  std::int64_t differingPairs, comparedPairs;
  bool adopted;
  std::optional<double> fitToleranceDb;  // nothing: as it was
};

class OwnTone : public ::testing::TestWithParam<OwnToneRow> {};

TEST_P(OwnTone, BecomesTheReferenceWhereTighterBySixDb) {
  const OwnToneRow& row = GetParam();
  Report run;
  run.ComparedPairs = row.comparedPairs;
  run.DifferingPairs = row.differingPairs;
  run.Overview = {row.ownLeaves};
  run.OverviewStep = row.comparedPairs;
  const OwnToneCheck own = OnItsOwnCycle({run, 700, 3, false}, kAmplitude);
  AdviceBasis b;  // at no gain
  Advice given;
  given.ToleranceDb = row.givenToleranceDb;
  given.FitToleranceDb = -99.0;
  given.SkipSamples = 480;
  given.ReferenceTrim = 12;
  given.InputTrimEnd = 0;
  given.FitSuggested = true;
  ChainEnd end;
  end.Trim = 40;
  Options options;
  options.InputTrimEnd = 5;
  const Advice a = WithOwnTone(given, own, b, end, options);
  EXPECT_EQ(a.FittedReference, row.adopted);
  EXPECT_DOUBLE_EQ(a.FitToleranceDb, row.fitToleranceDb.value_or(-99.0));
  if (row.adopted) {
    EXPECT_DOUBLE_EQ(a.ToleranceDb, *row.fitToleranceDb);
    EXPECT_EQ(a.SkipSamples, 700);
    EXPECT_EQ(a.SettlingEvents, 3);
    EXPECT_EQ(a.ReferenceTrim, 0);
    EXPECT_EQ(a.InputTrimEnd, 45);
    EXPECT_FALSE(a.FitSuggested);
  } else {
    EXPECT_EQ(a.ToleranceDb, row.givenToleranceDb);
    EXPECT_EQ(a.SkipSamples, 480);
    EXPECT_EQ(a.ReferenceTrim, 12);
    EXPECT_TRUE(a.FitSuggested);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnTone,
    ::testing::Values(
        OwnToneRow{"SixDbTighter", -40.0, LeavesFor(-46.05), 0, 480000, true, -46.0},
        OwnToneRow{"LessThanSixDbTighter", -40.0, LeavesFor(-45.95), 0, 480000, false, -45.9},
        // Most pairs differing: the fitted tone is off the
        // recording's cycle, and tells nothing.
        OwnToneRow{"OffItsCycle", -40.0, LeavesFor(-60.05), 240001, 480000, false, std::nullopt},
        OwnToneRow{"HalfDiffering", -40.0, LeavesFor(-60.05), 240000, 480000, true, -60.0},
        OwnToneRow{"NothingCompared", -40.0, 0.0, 0, 0, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// What the comparison as given, the check along the plan and the check
// against the own tone found; and what the report then says.
struct DecideRow {
  const char* name;
  std::vector<Event> given = {}, checked = {}, own = {};
  double offsetError = 0.0;  // of the walk as given
  double ppm = 0.0, driftError = 0.0;
  std::int64_t settlingEvents = 0, wobbleEvents = 0;  // the advice's
  double toleranceDb = -40.0;
  // Expected:
  const char* listed = "given";  // given, checked, own, none
  bool hidesFaults = false;
  bool driftExplains = false;
  bool advised = true;
};

class DecideStep : public ::testing::TestWithParam<DecideRow> {};

Report RunWith(const std::vector<Event>& events) {
  Report run;
  run.Events = events;
  run.EventCount = std::ssize(events);
  run.DifferingPairs = run.EventCount;
  run.ComparedPairs = 480000;
  return run;
}

TEST_P(DecideStep, ListsTheEventsTheRunsCallFaults) {
  const DecideRow& row = GetParam();
  Report r = RunWith(row.given);
  r.FirstSampleNo = 1;
  r.Parameters.Threshold = 100.0;
  r.FrequencyOffsetPpm = row.ppm;
  AlignmentFacts alignment;
  alignment.OffsetError = row.offsetError;
  r.Tone.Alignment = alignment;
  AdviceBasis b;
  b.Input.Amplitude = kAmplitude;
  b.DriftError = row.driftError;
  Advice a;
  a.Checked = true;
  a.ToleranceDb = row.toleranceDb;
  a.SettlingEvents = row.settlingEvents;
  a.WobbleEvents = row.wobbleEvents;
  OwnToneCheck own;
  if (!row.own.empty()) own.Run = RunWith(row.own);
  Decide(r, b, a, RunWith(row.checked), own, false);

  const std::string listed = row.listed;
  const std::vector<Event>& expected = listed == "checked" ? row.checked
                                       : listed == "own"   ? row.own
                                       : listed == "none"  ? std::vector<Event>{}
                                                           : row.given;
  ASSERT_EQ(r.Events.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(r.Events[k].First, expected[k].First);
  EXPECT_EQ(r.Explained, listed == "none");
  if (r.Explained) {
    EXPECT_EQ(r.FirstDifference, row.given.front().First);
    EXPECT_EQ(r.ExplainedEvents, std::ssize(row.given));
  }
  EXPECT_EQ(r.DriftExplains, row.driftExplains);
  ASSERT_EQ(r.Advised.has_value(), row.advised);
  EXPECT_EQ(r.NoAdvice.has_value(), !row.advised);
  if (r.Advised) {
    EXPECT_EQ(r.Advised->HidesFaults, row.hidesFaults);
  }
}

const std::vector<Event> kGiven = {MakeEvent(5000, 5100, 400), MakeEvent(9000, 9100, 450)};
const std::vector<Event> kFault = {MakeEvent(20000, 20000, 3000, EventClass::Impulse)};

INSTANTIATE_TEST_SUITE_P(
    Table, DecideStep,
    ::testing::Values(
        // Nothing under the advised criteria: the alignment or the gain made
        // the differences.
        DecideRow{.name = "Explained", .given = kGiven, .listed = "none"},
        DecideRow{
            .name = "FaultUnderTheAdvice", .given = kGiven, .checked = kFault, .hidesFaults = true},
        // The walk as given was off the reference's cycle: the check's
        // events are the faults.
        DecideRow{.name = "GivenOffCycle",
                  .given = kGiven,
                  .checked = kFault,
                  .offsetError = 60.0,
                  .listed = "checked",
                  .hidesFaults = true},
        // The drift hid a fault its own tone shows.
        DecideRow{.name = "FaultAgainstOwnTone",
                  .given = kGiven,
                  .own = kFault,
                  .listed = "own",
                  .hidesFaults = true},
        // The chain's wobble is no fault, but is not explained away.
        DecideRow{.name = "WobbleUnderTheAdvice",
                  .given = kGiven,
                  .checked = Spread(5, 60000, 800),
                  .wobbleEvents = 5},
        DecideRow{.name = "SettlingSkipped", .given = kGiven, .settlingEvents = 2},
        // Half a ppm, and a drift that alone crosses half the threshold.
        DecideRow{.name = "DriftFinding",
                  .given = kGiven,
                  .ppm = 0.5,
                  .driftError = 51.0,
                  .listed = "none",
                  .driftExplains = true},
        DecideRow{.name = "DriftBelowAFinding",
                  .given = kGiven,
                  .ppm = 0.49,
                  .driftError = 51.0,
                  .listed = "none"},
        // A tolerance above full scale passes anything: no advice.
        DecideRow{.name = "BeyondFullScale",
                  .given = kGiven,
                  .toleranceDb = 0.1,
                  .listed = "none",
                  .advised = false}),
    [](const auto& info) { return std::string(info.param.name); });

// A chain's end: a tail of the recording whose tone stops `toneStops`
// samples before its end (0: the tone runs to the end), the run's tail
// holding the recording's end or not.
struct EndRow {
  const char* name;
  std::int64_t toneStops;
  bool runReachedTheEnd;
  std::optional<std::int64_t> trim;  // nothing: the recording must be read again
};

class ChainEndStep : public ::testing::TestWithParam<EndRow> {};

SineModel TailTone() {
  SineModel m;
  m.CyclesPerSample = 997.0 / 48000.0;
  m.Amplitude = kAmplitude;
  m.NoiseRms = 1.0;
  m.ResidualRms = 1.0;
  return m;
}

TEST_P(ChainEndStep, EndsWhereTheToneStops) {
  const EndRow& row = GetParam();
  const SineModel tone = TailTone();
  constexpr std::int64_t kRecording = 100000;  // samples
  Heads heads;
  for (std::int64_t n = kRecording - 4096; n < kRecording; ++n) {
    heads.KeepTail(n + 1, n < kRecording - row.toneStops ? tone.Value(static_cast<double>(n)) : 0);
  }
  const std::int64_t samples = row.runReachedTheEnd ? kRecording : kRecording + 48000;
  const auto tail = RunTail(heads, 1, samples, tone);
  ASSERT_EQ(tail.has_value(), row.trim.has_value());
  if (!tail) return;
  const ChainEnd end = TrimChainEnd(*tail, tone);
  // Where the tone stops, within a period: its last one is a fit's edge.
  EXPECT_NEAR(static_cast<double>(end.Trim), static_cast<double>(*row.trim), 48.0);
  EXPECT_EQ(end.LastSample, kRecording - end.Trim);
  EXPECT_EQ(end.Settled().size(), end.Tail.size() - static_cast<std::size_t>(end.Trim));
}

INSTANTIATE_TEST_SUITE_P(Table, ChainEndStep,
                         ::testing::Values(EndRow{"ToneToTheEnd", 0, true, 0},
                                           // A codec's last frame, or a capture's short silence.
                                           EndRow{"StopsInTheTail", 1000, true, 1000},
                                           // The tone stops early in the tail: what came before
                                           // it is not there to tell where.
                                           EndRow{"StopsBeforeHalfTheTail", 3000, true,
                                                  std::nullopt},
                                           // The reference ran out before the recording did.
                                           EndRow{"RunStoppedFirst", 0, false, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bounds on the tone's figures: considered where the tolerance misses a
// click of a fifth of the tone, advised a margin past the worst period
// (rounded the way that still passes it) where they see a smaller click.
struct FiguresRow {
  const char* name;
  std::optional<double> toleranceClickDbfs;  // what the tolerance fails; none: no click
  bool considered;
  bool advised;
  double minSnr = 0.0, maxThdn = 0.0;  // where advised
};

class FiguresStep : public ::testing::TestWithParam<FiguresRow> {};

TEST_P(FiguresStep, BoundTheWorstPeriodWhereTheToleranceMissesAnAudibleClick) {
  const FiguresRow& row = GetParam();
  AdviceBasis b;
  b.Input.CyclesPerSample = 997.0 / 48000;
  b.Input.Amplitude = kAmplitude;  // a fifth of it: -20.0 dBFS
  Advice given;
  given.Sees.SmallestClickDbfs = row.toleranceClickDbfs;
  EXPECT_EQ(FiguresWorthMeasuring(given, b), row.considered);
  const PeriodFigures worst{43.46, -32.41, 95952, 4800, 48, 2000};
  const Advice a = WithFigures(given, worst, b);
  ASSERT_TRUE(a.WorstPeriod.has_value());
  EXPECT_EQ(a.Bounds.MinSnrDb.has_value(), row.advised);
  EXPECT_EQ(a.Bounds.MaxThdnDb.has_value(), row.advised);
  if (!row.advised) return;
  EXPECT_DOUBLE_EQ(*a.Bounds.MinSnrDb, row.minSnr);
  EXPECT_DOUBLE_EQ(*a.Bounds.MaxThdnDb, row.maxThdn);
  // What they see is stated, and is a smaller click than the tolerance's.
  ASSERT_TRUE(a.Sees.SnrClickDbfs && a.Sees.ThdnClickDbfs);
  EXPECT_LT(*a.Sees.SnrClickDbfs, row.toleranceClickDbfs.value_or(0.0));
  EXPECT_LT(*a.Sees.SnrClickDbfs, -20.0);
}

INSTANTIATE_TEST_SUITE_P(Table, FiguresStep,
                         ::testing::Values(
                             // GSM's wobble: the tolerance sees only a click of -12.9 dBFS.
                             FiguresRow{"WobblingCodec", -12.9, true, true, 40.4, -29.4},
                             FiguresRow{"NoClickAtAll", std::nullopt, true, true, 40.4, -29.4},
                             FiguresRow{"JustMissesAFifth", -20.0, true, true, 40.4, -29.4},
                             // The tolerance sees a fifth of the tone itself: nothing to add.
                             FiguresRow{"SeesAFifth", -20.1, false, true, 40.4, -29.4},
                             // A tight tolerance already fails smaller clicks than the figures.
                             FiguresRow{"TighterThanTheFigures", -60.0, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tonalign::report

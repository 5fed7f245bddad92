// The watcher on tones made here, sample by sample, with each fault at a
// known sample: every fault found where it is, with its class, and nothing
// on a clean tone with noise and a drifting clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "watch/watcher.h"

namespace tonalign::watch {
namespace {

constexpr double kRate = 48000.0;
constexpr double kHz = 997.0;  // a period of 48.14 samples: no whole number
constexpr double kAmplitude = 0.5;
constexpr double kNoiseRms = 3e-4;  // -70 dBFS
constexpr double kDriftPpm = 20.0;
constexpr double kPeriod = kRate / kHz;

enum class Kind { Dropout, Drop, Invert, Click, Gain, Clip, Burst, Stop, Overdrive, Wow };

struct Fault {
  Kind kind;
  std::int64_t at;  // 0-based sample of the written stream
  std::int64_t length = 0;
  double value = 0.0;
};

// A tone with noise whose clock runs driftPpm fast, and the faults laid
// on it: a drop removes samples (a negative one repeats them), a stop
// silences the tone to the end or over its length, wow swings its phase by
// value radians every length samples from at on.
std::vector<float> MakeTone(std::int64_t length, const std::vector<Fault>& faults, double hz = kHz,
                            double driftPpm = kDriftPpm) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, kNoiseRms);
  const double step = 2 * std::numbers::pi * hz / kRate * (1 + driftPpm * 1e-6);
  std::vector<double> x(static_cast<std::size_t>(length));
  for (std::int64_t n = 0; n < length; ++n) {
    double source = static_cast<double>(n);
    for (const Fault& f : faults) {
      if (f.kind == Kind::Drop && n >= f.at) source += static_cast<double>(f.length);
    }
    double swing = 0.0;
    for (const Fault& f : faults) {
      if (f.kind == Kind::Wow && n >= f.at) {
        swing += f.value * std::sin(2 * std::numbers::pi * static_cast<double>(n - f.at) /
                                    static_cast<double>(f.length));
      }
    }
    x[static_cast<std::size_t>(n)] =
        kAmplitude * std::cos(step * source + 0.3 + swing) + noise(random);
  }
  for (const Fault& f : faults) {
    const auto from = static_cast<std::size_t>(f.at);
    const auto to = std::min(x.size(), static_cast<std::size_t>(f.at + f.length));
    switch (f.kind) {
      case Kind::Dropout:
      case Kind::Stop:
        for (std::size_t n = from; n < (f.kind == Kind::Stop && f.length == 0 ? x.size() : to);
             ++n) {
          x[n] = 0.0;
        }
        break;
      case Kind::Invert:  // to the end, or over its length
        for (std::size_t n = from; n < (f.length > 0 ? to : x.size()); ++n) x[n] = -x[n];
        break;
      case Kind::Click:
        x[from] += f.value;
        break;
      case Kind::Gain:
        for (std::size_t n = from; n < x.size(); ++n) x[n] *= std::pow(10.0, f.value / 20);
        break;
      case Kind::Clip:
        for (std::size_t n = from; n < to; ++n) x[n] = std::clamp(x[n], -f.value, f.value);
        break;
      case Kind::Burst: {
        std::normal_distribution<double> burst(0.0, f.value);
        for (std::size_t n = from; n < to; ++n) x[n] += burst(random);
        break;
      }
      case Kind::Overdrive:  // a gain of value, clamped at full scale
        for (std::size_t n = from; n < to; ++n) x[n] = std::clamp(x[n] * f.value, -1.0, 1.0);
        break;
      case Kind::Drop:
      case Kind::Wow:
        break;
    }
  }
  return std::vector<float>(x.begin(), x.end());
}

// Fed in blocks of an odd size, as a pipe hands them over.
std::vector<Event> Watch(const std::vector<float>& x, Stats* stats = nullptr,
                         std::size_t block = 333) {
  Watcher watcher(ToneOfLevel(kRate, kHz, 20 * std::log10(kAmplitude)));
  std::vector<Event> events;
  for (std::size_t i = 0; i < x.size(); i += block) {
    watcher.Feed(x.data() + i, std::min(block, x.size() - i), events);
  }
  watcher.Finish(events);
  if (stats != nullptr) *stats = watcher.CurrentStats();
  return events;
}

std::string Described(const std::vector<Event>& events) {
  std::string text = "events:";
  for (const Event& e : events)
    text += std::string(" ") + EventKey(e.Class) + "@" + std::to_string(e.First);
  return text;
}

struct Expected {
  EventClass cls;
  std::int64_t first;  // 1-based
  double tolerance;    // samples
};

struct Case {
  std::string name;
  std::int64_t length;
  std::vector<Fault> faults;
  std::vector<Expected> expected;
};

class FaultTest : public testing::TestWithParam<Case> {};

TEST_P(FaultTest, FindsEachFaultAtItsSample) {
  const Case& c = GetParam();
  const auto events = Watch(MakeTone(c.length, c.faults));
  ASSERT_EQ(events.size(), c.expected.size()) << Described(events);
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_STREQ(EventKey(events[i].Class), EventKey(c.expected[i].cls));
    EXPECT_NEAR(static_cast<double>(events[i].First), static_cast<double>(c.expected[i].first),
                c.expected[i].tolerance);
    EXPECT_GE(events[i].Last, events[i].First);
  }
}

// The expected tone the first event carries is the tone as it was before
// the fault, run on through it: within the noise of the unfaulted tone a
// period either side of the event's first sample.
TEST_P(FaultTest, FirstEventCarriesTheToneBeforeTheFault) {
  const Case& c = GetParam();
  const auto events = Watch(MakeTone(c.length, c.faults));
  ASSERT_FALSE(events.empty());
  const Event& e = events[0];
  const auto clean = MakeTone(c.length, {});
  const auto span = static_cast<std::int64_t>(kPeriod);
  for (std::int64_t n = e.First - span; n <= e.First + span; ++n) {
    ASSERT_NEAR(ExpectedSample(e, n), clean[static_cast<std::size_t>(n - 1)], 5e-3)
        << "sample " << n << ", the event's first " << e.First;
  }
}

const double kQuarter = kPeriod / 4;
const double kHalf = kPeriod / 2;

INSTANTIATE_TEST_SUITE_P(
    Watcher, FaultTest,
    testing::Values(
        Case{"dropout", 72000, {{Kind::Dropout, 24000, 96}}, {{EventClass::Dropout, 24001, 1}}},
        Case{"slip_early", 72000, {{Kind::Drop, 24000, 7}}, {{EventClass::Slip, 24001, kQuarter}}},
        Case{"slip_late", 72000, {{Kind::Drop, 24000, -5}}, {{EventClass::Slip, 24001, kQuarter}}},
        // A millisecond lost or doubled (a USB frame) turns a 997 Hz tone
        // by 0.019 rad: a sample misses by 2% of the peak only with the
        // noise's help, and the blocks' phases show it, within half a
        // period.
        Case{"millisecond_lost",
             72000,
             {{Kind::Drop, 24000, 48}},
             {{EventClass::Slip, 24001, kHalf}}},
        Case{"millisecond_doubled",
             72000,
             {{Kind::Drop, 24000, -48}},
             {{EventClass::Slip, 24001, kHalf}}},
        Case{"inversion",
             72000,
             {{Kind::Invert, 24000}},
             {{EventClass::Inversion, 24001, kQuarter}}},
        Case{"inverted_period",
             72000,
             {{Kind::Invert, 24000, 48}},
             {{EventClass::Inversion, 24001, kQuarter}}},
        Case{"click", 72000, {{Kind::Click, 24000, 1, 0.2}}, {{EventClass::Impulse, 24001, 0}}},
        Case{"gain_step",
             72000,
             {{Kind::Gain, 24000, 0, -3}},
             {{EventClass::GainStep, 24001, kHalf}}},
        Case{"clipping",
             72000,
             {{Kind::Clip, 24000, 2400, 0.8 * kAmplitude}},
             {{EventClass::Clipping, 24001, kHalf}}},
        // Given out a second at a time while it lasts, then at the end.
        Case{"clipping_that_stays",
             120000,
             {{Kind::Clip, 24000, 96000, 0.8 * kAmplitude}},
             {{EventClass::Clipping, 24001, kHalf}, {EventClass::Clipping, 72001, 3 * kPeriod}}},
        // Driven past full scale for 50 ms: clipping, never a dropout.
        Case{"clipping_at_full_scale",
             72000,
             {{Kind::Overdrive, 24000, 2400, 4.0}},
             {{EventClass::Clipping, 24001, kHalf}}},
        Case{"burst",
             72000,
             {{Kind::Burst, 24000, 480, 0.2 * kAmplitude}},
             {{EventClass::Noise, 24001, 2}}},
        Case{"tone_stops", 96000, {{Kind::Stop, 24000}}, {{EventClass::ToneLost, 24001, kQuarter}}},
        Case{"tone_gone_and_back",
             144000,
             {{Kind::Stop, 24000, 72000}, {Kind::Click, 120000, 1, 0.2}},
             {{EventClass::ToneLost, 24001, kQuarter}, {EventClass::Impulse, 120001, 0}}},
        Case{"slip_then_faults",
             120000,
             {{Kind::Drop, 20000, 11},
              {Kind::Click, 30000, 1, -0.25},
              {Kind::Dropout, 40000, 48},
              {Kind::Invert, 50000},
              {Kind::Drop, 70000, -3},
              {Kind::Burst, 90000, 240, 0.2 * kAmplitude}},
             {{EventClass::Slip, 20001, kQuarter},
              {EventClass::Impulse, 30001, 0},
              {EventClass::Dropout, 40001, 1},
              {EventClass::Inversion, 50001, kQuarter},
              {EventClass::Slip, 70001, kQuarter},
              {EventClass::Noise, 90001, 2}}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The figures that come with the class.
TEST(WatcherFigures, SlipDropoutAndGainStepCarryTheirSize) {
  const auto slip = Watch(MakeTone(72000, {{Kind::Drop, 24000, 7}}));
  ASSERT_EQ(slip.size(), 1u);
  ASSERT_TRUE(slip[0].SlipSamples);
  EXPECT_NEAR(*slip[0].SlipSamples, 7.0, 0.05);
  EXPECT_NEAR(slip[0].Period, kPeriod, 0.01);

  // Modulo the period: a period short by 0.144 samples.
  const auto quiet = Watch(MakeTone(72000, {{Kind::Drop, 24000, 48}}));
  ASSERT_EQ(quiet.size(), 1u);
  ASSERT_TRUE(quiet[0].SlipSamples);
  EXPECT_NEAR(*quiet[0].SlipSamples, 48 - kPeriod, 0.01);

  const auto dropout = Watch(MakeTone(72000, {{Kind::Dropout, 24000, 96}}));
  ASSERT_EQ(dropout.size(), 1u);
  EXPECT_EQ(dropout[0].SamplesLost, 96);
  EXPECT_EQ(dropout[0].Last, 24096);
  EXPECT_GT(dropout[0].LargestDifference, 0.9 * kAmplitude);

  const auto gain = Watch(MakeTone(72000, {{Kind::Gain, 24000, 0, -3}}));
  ASSERT_EQ(gain.size(), 1u);
  ASSERT_TRUE(gain[0].Db);
  EXPECT_NEAR(*gain[0].Db, -3.0, 0.05);
}

class CleanTest : public testing::TestWithParam<double> {};

TEST_P(CleanTest, NoEventOnNoiseAndDriftAndItMeasuresTheTone) {
  const double drift = GetParam();
  Stats stats;
  const auto x = MakeTone(static_cast<std::int64_t>(10 * kRate), {}, kHz, drift);
  const auto events = Watch(x, &stats, 1000);
  EXPECT_TRUE(events.empty()) << EventKey(events[0].Class) << " at " << events[0].First;
  ASSERT_TRUE(stats.Locked);
  EXPECT_EQ(stats.Frames, static_cast<std::int64_t>(x.size()));
  EXPECT_NEAR(*stats.DriftPpm, drift, 1.0);
  EXPECT_NEAR(*stats.LevelDbfs, 20 * std::log10(kAmplitude), 0.05);
  EXPECT_NEAR(*stats.SnrDb, 10 * std::log10(kAmplitude * kAmplitude / 2 / (kNoiseRms * kNoiseRms)),
              1.5);
  // Locked within the first 50 ms, clean since.
  EXPECT_GT(stats.LongestClean, static_cast<std::int64_t>(x.size()) - 2400);
}

// No drift, a good clock's, a poor one's either way.
INSTANTIATE_TEST_SUITE_P(Watcher, CleanTest, testing::Values(0.0, 20.0, -150.0, 500.0),
                         [](const testing::TestParamInfo<double>& info) {
                           const auto ppm = static_cast<int>(info.param);
                           return (ppm < 0 ? "minus_" : "") + std::to_string(std::abs(ppm)) +
                                  "_ppm";
                         });

// Wherever in a block of the tracking loop a quiet step falls, it is placed
// to within a quarter period, and the tone is followed on from there.
TEST(WatcherQuietSlip, PlacedWhereverItFallsInABlock) {
  for (std::int64_t at = 24000; at < 26400; at += 400) {
    const auto events = Watch(MakeTone(72000, {{Kind::Drop, at, -48}}));
    ASSERT_EQ(events.size(), 1u) << "at " << at << ": " << Described(events);
    EXPECT_EQ(events[0].Class, EventClass::Slip);
    EXPECT_NEAR(static_cast<double>(events[0].First), static_cast<double>(at + 1), kQuarter);
  }
}

// A tone whose phase swings (wow, a wandering clock) turns away from its
// line rather than stepping off it: no slip, however small the swing.
TEST(WatcherWow, ASwingingPhaseIsNoSlip) {
  for (const auto& [radians, hz] : {std::pair{0.02, 1.0}, {0.01, 10.0}, {0.004, 4.0}}) {
    const auto x = MakeTone(static_cast<std::int64_t>(10 * kRate),
                            {{Kind::Wow, 24000, static_cast<std::int64_t>(kRate / hz), radians}});
    const auto events = Watch(x);
    EXPECT_TRUE(events.empty()) << radians << " rad at " << hz
                                << " Hz: " << EventKey(events[0].Class) << " at "
                                << events[0].First;
  }
}

// The same stream, however it is cut into blocks, gives the same events.
TEST(WatcherBlocks, EventsDoNotDependOnTheBlockSize) {
  const auto x = MakeTone(60000, {{Kind::Drop, 20000, 9}, {Kind::Click, 40000, 1, 0.3}});
  const auto one = Watch(x, nullptr, 1), large = Watch(x, nullptr, 8192);
  ASSERT_EQ(one.size(), 2u);
  ASSERT_EQ(large.size(), one.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i].First, large[i].First);
    EXPECT_EQ(one[i].Class, large[i].Class);
  }
}

// Time without the tone: before the first lock and after a loss, counted
// once it reaches a second, and given out as one tone_lost event that lasts
// until the tone is back (or the end).
struct Outage {
  std::string name;
  std::vector<float> samples;
  std::int64_t expectedLost;  // samples; 0 for no event
  std::int64_t first;         // the event's first sample
  bool back;
};

class OutageTest : public testing::TestWithParam<Outage> {};

TEST_P(OutageTest, CountsTheTimeWithoutTheTone) {
  const Outage& o = GetParam();
  Stats stats;
  const auto events = Watch(o.samples, &stats);
  // Found again within the two acquisition windows (40 ms) of its return.
  constexpr double kFoundWithin = 2 * 0.02 * kRate;
  EXPECT_NEAR(static_cast<double>(stats.SamplesWithoutTone), static_cast<double>(o.expectedLost),
              kFoundWithin);
  if (o.expectedLost == 0) {
    EXPECT_TRUE(events.empty()) << EventKey(events[0].Class);
    return;
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Class, EventClass::ToneLost);
  EXPECT_NEAR(static_cast<double>(events[0].First), static_cast<double>(o.first), kPeriod);
  EXPECT_EQ(events[0].SamplesLost, stats.SamplesWithoutTone);
  EXPECT_EQ(events[0].Back, o.back);
}

std::vector<float> Noise(std::size_t count, float sigma, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, sigma);
  std::vector<float> x(count);
  for (float& v : x) v = noise(random);
  return x;
}

std::vector<float> Joined(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const auto kSecond = static_cast<std::int64_t>(kRate);

INSTANTIATE_TEST_SUITE_P(
    Watcher, OutageTest,
    testing::Values(Outage{"half_a_second_of_silence_first",
                           Joined(std::vector<float>(24000, 0.0f), MakeTone(kSecond, {})), 0, 0,
                           true},
                    Outage{"a_minute_of_silence_first",
                           Joined(std::vector<float>(60 * 48000, 0.0f), MakeTone(kSecond, {})),
                           60 * kSecond, 1, true},
                    Outage{"gone_for_three_seconds",
                           MakeTone(5 * kSecond, {{Kind::Stop, kSecond, 3 * kSecond}}), 3 * kSecond,
                           kSecond + 1, true},
                    Outage{"gone_to_the_end", MakeTone(5 * kSecond, {{Kind::Stop, kSecond}}),
                           4 * kSecond, kSecond + 1, false},
                    // Replaced by what drowns it: no new noise floor, for
                    // under it no dropout could be seen.
                    Outage{"another_tone_after_a_second",
                           Joined(MakeTone(kSecond, {}), MakeTone(3 * kSecond, {}, 1100.0)),
                           3 * kSecond, kSecond + 1, false},
                    Outage{"loud_noise_after_a_second",
                           Joined(MakeTone(kSecond, {}), Noise(3 * 48000, 0.6f, 5)), 3 * kSecond,
                           kSecond + 1, false}),
    [](const testing::TestParamInfo<Outage>& info) { return info.param.name; });

// A chain's noisy first frames, as a codec's, are its lock-on: no event,
// and the watch says when it settled.
TEST(WatcherSettling, ANoisyStartIsNoEvent) {
  Stats stats;
  const auto events =
      Watch(MakeTone(3 * kSecond, {{Kind::Burst, 2400, 9600, 0.05 * kAmplitude}}), &stats);
  EXPECT_TRUE(events.empty()) << EventKey(events[0].Class) << " at " << events[0].First;
  ASSERT_TRUE(stats.SettledAt);
  EXPECT_GT(*stats.SettledAt, 12000);
  EXPECT_LT(*stats.SettledAt, kSecond);
}

// Whatever a caller gives, the watcher refuses it with an exception: never
// a signal, a hang or a heap overrun.
class RefusedTone : public testing::TestWithParam<ExpectedTone> {};

TEST_P(RefusedTone, IsAnInvalidArgument) {
  EXPECT_THROW(Watcher{GetParam()}, std::invalid_argument);
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Watcher, RefusedTone,
    testing::Values(ExpectedTone{0.0, 0.02, 0.5}, ExpectedTone{1e300, 0.02, 0.5},
                    ExpectedTone{kNan, 0.02, 0.5}, ExpectedTone{-48000, 0.02, 0.5},
                    ExpectedTone{48000, 0.0, 0.5}, ExpectedTone{48000, 1e-300, 0.5},
                    ExpectedTone{48000, -1000.0 / 48000, 0.5}, ExpectedTone{48000, 0.5, 0.5},
                    ExpectedTone{48000, kNan, 0.5}, ExpectedTone{48000, 0.001 / 48000, 0.5},
                    ExpectedTone{48000, 0.02, 0.0}, ExpectedTone{48000, 0.02, kInf},
                    ExpectedTone{48000, 0.02, -0.5}));

TEST(WatcherTone, ToneOfLevelRefusesWhatTheWatcherWould) {
  EXPECT_THROW(ToneOfLevel(48000, 30000, -6), std::invalid_argument);
  EXPECT_THROW(ToneOfLevel(48000, 1000, 1e300), std::invalid_argument);
  EXPECT_NO_THROW(ToneOfLevel(48000, 1000, -6));
}

struct NoTone {
  std::string name;
  std::vector<float> samples;
};

class NoToneTest : public testing::TestWithParam<NoTone> {};

TEST_P(NoToneTest, NeverLocks) {
  Stats stats;
  const auto events = Watch(GetParam().samples, &stats);
  EXPECT_FALSE(stats.EverLocked);
  EXPECT_TRUE(events.empty());
}

std::vector<float> Square() {
  std::vector<float> x(48000);
  for (std::size_t n = 0; n < x.size(); ++n) {
    x[n] =
        std::sin(2 * std::numbers::pi * kHz / kRate * static_cast<double>(n)) >= 0 ? 0.5f : -0.5f;
  }
  return x;
}

std::vector<float> WhiteNoise() {
  return Noise(48000, 0.2f, 3);
}

INSTANTIATE_TEST_SUITE_P(Watcher, NoToneTest,
                         testing::Values(NoTone{"silence", std::vector<float>(48000, 0.0f)},
                                         NoTone{"white_noise", WhiteNoise()},
                                         NoTone{"square_wave", Square()},
                                         NoTone{"wrong_frequency", MakeTone(48000, {}, 1100.0)}),
                         [](const testing::TestParamInfo<NoTone>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tonalign::watch

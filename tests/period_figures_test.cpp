// The tone's figures period by period, on tones made here: the window a
// tone gets, what a clean tone, a harmonic, a click and a dropout measure,
// that the click each bound is said to fail does fail it wherever in a
// window it falls, and that the grid makes the figures the same however
// the samples come.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "tone/period_figures.h"

namespace tonalign {
namespace {

constexpr double kAmplitude = 16384.0;  // -6 dBFS
constexpr std::int64_t kSamples = 48000;

SineModel ToneOf(double cyclesPerSample) {
  SineModel m;
  m.CyclesPerSample = cyclesPerSample;
  m.Amplitude = kAmplitude;
  m.Phase = 0.3;
  return m;
}

// The tone, a third harmonic this many dB under it (none: no harmonic),
// and Gaussian noise of this SNR (none: no noise).
std::vector<double> Tone(const SineModel& m, std::optional<double> harmonicDb = std::nullopt,
                         std::optional<double> snrDb = std::nullopt) {
  std::mt19937 random(7);
  const double sigma = snrDb ? kAmplitude / std::sqrt(2.0) * std::pow(10.0, -*snrDb / 20.0) : 0;
  std::normal_distribution<double> noise(0.0, sigma > 0 ? sigma : 1.0);
  std::vector<double> x(kSamples);
  for (std::int64_t n = 0; n < kSamples; ++n) {
    const double phase = m.Omega() * static_cast<double>(n) + m.Phase;
    double value = m.Amplitude * std::cos(phase) + 3.0;
    if (harmonicDb) value += m.Amplitude * std::pow(10.0, *harmonicDb / 20.0) * std::cos(3 * phase);
    if (sigma > 0) value += noise(random);
    x[static_cast<std::size_t>(n)] = value;
  }
  return x;
}

PeriodFigures Measure(const SineModel& m, std::span<const double> x, std::int64_t first = 0) {
  PeriodFit fit(m);
  fit.Add(x.subspan(static_cast<std::size_t>(first)), first);
  const auto result = fit.Result();
  EXPECT_TRUE(result.has_value());
  return result.value_or(PeriodFigures{});
}

struct WindowRow {
  const char* name;
  double cyclesPerSample;
  std::int64_t expected;
};

class Window : public ::testing::TestWithParam<WindowRow> {};

TEST_P(Window, IsTheFewestWholePeriodsOfFortyEightSamples) {
  EXPECT_EQ(PeriodFit(ToneOf(GetParam().cyclesPerSample)).WindowSamples(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Window,
                         ::testing::Values(WindowRow{"OnePeriodAt1kHz", 1000.0 / 48000, 48},
                                           // A fit a hair above 1 kHz: still one period, not two.
                                           WindowRow{"AHairUnder48", 1.0 / 47.99999, 48},
                                           WindowRow{"OnePeriodAt997Hz", 997.0 / 48000, 48},
                                           WindowRow{"SixPeriodsAt8kHz", 997.0 / 8000, 48},
                                           WindowRow{"TenPeriodsAt10kHz", 10000.0 / 48000, 48},
                                           WindowRow{"LongPeriod", 20.0 / 48000, 2400}),
                         [](const auto& info) { return info.param.name; });

TEST(PeriodFigures, CleanToneMeasuresItsNoise) {
  const SineModel m = ToneOf(997.0 / 48000);
  const PeriodFigures f = Measure(m, Tone(m, std::nullopt, 60.0));
  // The worst of a thousand windows lies a little under the noise's SNR.
  EXPECT_LT(f.SnrDb, 60.0);
  EXPECT_GT(f.SnrDb, 55.0);
  EXPECT_GT(f.ThdnDb, -60.0);
  EXPECT_LT(f.ThdnDb, -55.0);
  EXPECT_EQ(f.Windows, kSamples / 48);
}

TEST(PeriodFigures, HarmonicCountsInThdnOnly) {
  const SineModel m = ToneOf(997.0 / 48000);
  const PeriodFigures f = Measure(m, Tone(m, -30.0, 60.0));
  EXPECT_GT(f.SnrDb, 55.0);
  EXPECT_NEAR(f.ThdnDb, -30.0, 0.5);
}

struct ClickRow {
  const char* name;
  std::int64_t at;  // index of the click
};

class ClickStated : public ::testing::TestWithParam<ClickRow> {};

// The click each bound is said to fail, on a tone with no noise to help:
// a period's figure crosses the bound wherever in its window it lands.
TEST_P(ClickStated, FailsTheBoundWhereverItFalls) {
  const SineModel m = ToneOf(997.0 / 48000);
  const PeriodFit fit(m);
  for (const bool snr : {true, false}) {
    const double bound = snr ? 40.0 : -35.0;
    std::vector<double> x = Tone(m);
    x[static_cast<std::size_t>(GetParam().at)] +=
        snr ? fit.ClickBelowSnr(bound, kAmplitude) : fit.ClickAboveThdn(bound, kAmplitude);
    const PeriodFigures f = Measure(m, x);
    const std::int64_t window = GetParam().at / 48 * 48;
    if (snr) {
      EXPECT_LE(f.SnrDb, bound + 0.1);
      EXPECT_EQ(f.SnrAt, window);
    } else {
      EXPECT_GE(f.ThdnDb, bound - 0.1);
      EXPECT_EQ(f.ThdnAt, window);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ClickStated,
                         ::testing::Values(ClickRow{"WindowStart", 24000},
                                           ClickRow{"WindowMiddle", 24024},
                                           ClickRow{"WindowEnd", 24047},
                                           ClickRow{"QuarterWay", 24012}),
                         [](const auto& info) { return info.param.name; });

// A click of a fifth of the tone stands out of a telephone codec's
// noise: 30 dB down, where the window's SNR drops below 30 dB.
TEST(PeriodFigures, FifthOfTheToneClickLowersItsPeriod) {
  const SineModel m = ToneOf(997.0 / 48000);
  std::vector<double> x = Tone(m, std::nullopt, 45.0);
  x[30000] += kAmplitude / 5;
  const PeriodFigures f = Measure(m, x);
  EXPECT_LT(f.SnrDb, 30.0);
  EXPECT_EQ(f.SnrAt, 30000 / 48 * 48);
}

struct DropoutRow {
  const char* name;
  std::int64_t length;
};

class Dropout : public ::testing::TestWithParam<DropoutRow> {};

TEST_P(Dropout, LeavesAPeriodWithoutItsTone) {
  const SineModel m = ToneOf(997.0 / 48000);
  std::vector<double> x = Tone(m, std::nullopt, 60.0);
  for (std::int64_t k = 0; k < GetParam().length; ++k) x[static_cast<std::size_t>(20000 + k)] = 0;
  const PeriodFigures f = Measure(m, x);
  EXPECT_LT(f.SnrDb, 20.0);
  EXPECT_GT(f.ThdnDb, -20.0);
}

INSTANTIATE_TEST_SUITE_P(Table, Dropout,
                         ::testing::Values(DropoutRow{"FiveSamples", 5},
                                           DropoutRow{"OnePeriod", 48},
                                           DropoutRow{"FivePeriods", 240}),
                         [](const auto& info) { return info.param.name; });

// Spans that start elsewhere, and samples that come in odd blocks, measure
// the windows they share alike: the advice's span and its command's.
TEST(PeriodFigures, TheGridMakesSpansAgree) {
  const SineModel m = ToneOf(997.0 / 48000);
  std::vector<double> x = Tone(m, std::nullopt, 50.0);
  x[30010] += 3000;
  const PeriodFigures whole = Measure(m, x);
  const PeriodFigures later = Measure(m, x, 1001);
  PeriodFit blocks(m);
  for (std::size_t first = 0; first < x.size(); first += 37) {
    blocks.Add(
        std::span<const double>(x).subspan(first, std::min<std::size_t>(37, x.size() - first)),
        static_cast<std::int64_t>(first));
  }
  for (const PeriodFigures& f : {later, *blocks.Result()}) {
    EXPECT_DOUBLE_EQ(f.SnrDb, whole.SnrDb);
    EXPECT_EQ(f.SnrAt, whole.SnrAt);
    EXPECT_DOUBLE_EQ(f.ThdnDb, whole.ThdnDb);
  }
  EXPECT_EQ(later.Windows, whole.Windows - 1001 / 48 - 1);
}

TEST(PeriodFigures, NothingBeforeAWholeWindow) {
  const SineModel m = ToneOf(997.0 / 48000);
  PeriodFit fit(m);
  const std::vector<double> x = Tone(m);
  // 47 samples, then a gap: the window starts afresh on the grid.
  fit.Add(std::span<const double>(x).first(47), 0);
  fit.Add(std::span<const double>(x).subspan(60, 40), 60);
  EXPECT_FALSE(fit.Result().has_value());
}

}  // namespace
}  // namespace tonalign

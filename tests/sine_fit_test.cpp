// The fitted tone, in a table of tones: whole and fractional periods, a
// phase, DC, noise, drift, and faults that must not bend the fit.
#include "tone/sine_fit.h"

#include <bit>
#include <limits>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tone/fit_rows.h"

namespace tonalign {
namespace {

struct FitRow {
  const char* name;
  double period, phase, amplitude, dc;
  double noise;  // RMS, in sample units
  // What becomes of sample n: a dropout, a slip, a burst.
  enum class Fault { None, Dropout, Slip, Burst } fault = Fault::None;
  std::int64_t length = 144000;  // samples
};

// Deterministic noise of about unit RMS: the sum of four uniform values.
double Noise(std::uint64_t& state) {
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    sum += static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
  }
  return sum * std::sqrt(3.0);
}

std::vector<double> Samples(const FitRow& row, std::int64_t count) {
  std::vector<double> x;
  std::uint64_t state = 1;
  for (std::int64_t n = 0; n < count; ++n) {
    // A slip at 60 %: 37 samples lost from there on.
    const auto source =
        static_cast<double>(row.fault == FitRow::Fault::Slip && n > count * 6 / 10 ? n + 37 : n);
    double v = row.amplitude * std::cos(2 * std::numbers::pi * source / row.period + row.phase) +
               row.dc + row.noise * Noise(state);
    if (row.fault == FitRow::Fault::Dropout && n >= 70000 && n < 70480) v = 0.0;
    if (row.fault == FitRow::Fault::Burst && n >= 30000 && n < 34800) v += 3000.0 * Noise(state);
    x.push_back(std::nearbyint(v));
  }
  return x;
}

class SineFitTable : public ::testing::TestWithParam<FitRow> {};

TEST_P(SineFitTable, FitsTheTone) {
  const FitRow& row = GetParam();
  const std::vector<double> x = Samples(row, row.length);
  SineFit fit(row.period * 1.0001);  // as rough as a period from crossings
  // In runs of uneven length, as the walk hands them over.
  for (std::size_t i = 0; i < x.size();) {
    const std::size_t count = std::min<std::size_t>(x.size() - i, 1 + (i * 7919) % 3000);
    fit.Add(x.data() + i, count, static_cast<std::int64_t>(i));
    i += count;
  }
  const auto m = fit.Result();
  ASSERT_TRUE(m.has_value());
  EXPECT_NEAR(m->Period(), row.period, row.period * 2e-7);
  EXPECT_NEAR(std::remainder(m->Phase - row.phase, 2 * std::numbers::pi), 0.0, 2e-4);
  EXPECT_NEAR(m->Amplitude, row.amplitude, row.amplitude * 1e-4 + 0.05);
  EXPECT_NEAR(m->Dc, row.dc, 0.05);
  // Rounding adds 1/12 to the noise's power.
  const double noise = std::sqrt(row.noise * row.noise + 1.0 / 12.0);
  EXPECT_NEAR(m->NoiseRms, noise, 0.1 * noise);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SineFitTable,
    ::testing::Values(
        FitRow{"whole period", 48.0, 0.3, 16000.0, 0.0, 0.0},
        FitRow{"997 Hz at 48 kHz", 48000.0 / 997.0, -2.0, 12000.0, 0.0, 3.0},
        FitRow{"1 kHz at 44.1 kHz with DC", 44.1, 1.0, 20000.0, 12.5, 1.0},
        FitRow{"a low tone", 480.0, 2.5, 8000.0, -3.0, 0.0},
        FitRow{"a dropout", 48.144, 0.7, 16000.0, 0.0, 1.0, FitRow::Fault::Dropout},
        FitRow{"a slip after most of it", 48.144, 0.7, 16000.0, 0.0, 1.0, FitRow::Fault::Slip},
        FitRow{"a burst", 48.144, 0.7, 16000.0, 0.0, 1.0, FitRow::Fault::Burst},
        // Fewer blocks than refine the frequency on the way.
        FitRow{"a short stream", 44.1, 0.5, 12000.0, 0.0, 2.5, FitRow::Fault::None, 20000}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// A tone of its own frequency fitted to a stretch: the phase and level
// there, whatever came before.
TEST(FitSpan, FitsAStretch) {
  std::vector<double> x(4000);
  for (std::size_t n = 0; n < x.size(); ++n) {
    x[n] = n < 2000 ? 0.0 : std::nearbyint(9000.0 * std::cos(0.13 * static_cast<double>(n) + 1.1));
  }
  SineModel like;
  like.CyclesPerSample = 0.13 / (2 * std::numbers::pi);
  const auto fitted = FitSpan(x, 2500, 400, like);
  ASSERT_TRUE(fitted.has_value());
  EXPECT_NEAR(fitted->Amplitude, 9000.0, 1.0);
  EXPECT_NEAR(std::remainder(fitted->Phase - 1.1, 2 * std::numbers::pi), 0.0, 1e-3);
  EXPECT_FALSE(FitSpan(x, 4000, 400, like).has_value());
}

}  // namespace
}  // namespace tonalign

namespace tonalign {
namespace {

// The vector sums of a block against its basis are the portable loop's to
// the bit, for every length around the vector's and for extreme samples:
// a fused multiply-add or a reordered sum would show in the last bits.
struct RowsCase {
  const char* name;
  double scale;   // of the samples
  bool extremes;  // full scale, 0, a subnormal and a huge value among them
};

class FitRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(FitRows, SumAsThePortableLoopToTheBit) {
  const RowsCase& c = GetParam();
  std::uint64_t state = 3;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
  };
  for (const std::size_t count : {0, 1, 3, 4, 5, 17, 1031}) {
    std::vector<double> x(count), rows(kFitRowWidth * count);
    for (std::size_t i = 0; i < count; ++i) {
      x[i] = c.scale * uniform();
      if (c.extremes) {
        const double special[] = {-32768.0, 32767.0, 0.0, std::numeric_limits<double>::denorm_min(),
                                  1e300,    -0.0};
        if (i % 3 == 0) x[i] = special[i / 3 % 6];
      }
      for (std::size_t k = 0; k < kFitRowWidth; ++k) rows[kFitRowWidth * i + k] = 2.0 * uniform();
    }
    double fast[kFitRowWidth], portable[kFitRowWidth];
    AccumulateRows(x.data(), count, rows.data(), fast);
    AccumulateRowsPortable(x.data(), count, rows.data(), portable);
    for (std::size_t k = 0; k < kFitRowWidth; ++k) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(fast[k]), std::bit_cast<std::uint64_t>(portable[k]))
          << "count " << count << " sum " << k;
    }
  }
}

// A block's samples wait as floats only where each is one exactly: 16- and
// 24-bit samples and floats are, a 32-bit sample or a NaN is not, wherever
// it falls against the vector's lanes.
TEST(NarrowExactly, KeepsOnlyExactFloats) {
  for (const std::size_t count : {1, 3, 4, 5, 9, 64}) {
    std::vector<double> x(count);
    for (std::size_t i = 0; i < count; ++i) x[i] = (i % 2 ? -32768.0 : 32767.0) + i / 256.0;
    std::vector<float> into(count);
    ASSERT_TRUE(NarrowExactly(x.data(), count, into.data()));
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(static_cast<double>(into[i]), x[i]);
    for (std::size_t at = 0; at < count; ++at) {
      for (const double odd : {12345.0 + 1.0 / 65536.0, std::numeric_limits<double>::quiet_NaN()}) {
        std::vector<double> y = x;
        y[at] = odd;
        EXPECT_FALSE(NarrowExactly(y.data(), count, into.data())) << count << " at " << at;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FitRows,
                         ::testing::Values(RowsCase{"SampleUnits", 65536.0, false},
                                           RowsCase{"Small", 1e-3, false},
                                           RowsCase{"Extremes", 65536.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tonalign

// tonegen's tone synthesis, every sample of long tones at each depth: the
// same to the bit as libm's sine taken sample by sample, which is how
// tonegen wrote every file before its block synthesis, and within rounding
// of the exact tone computed in long double.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "tone/tone.h"

namespace tonegen {
namespace {

struct Case {
  std::string name;
  double period;
  double amplitudeDbfs;
  double gainDb;
  double phaseDegrees;
  double driftPpm;
  std::int64_t lead;
  Depth depth;
  std::int64_t samples;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

Options OptionsOf(const Case& c) {
  Options o;
  o.period = c.period;
  o.amplitudeDbfs = c.amplitudeDbfs;
  o.gainDb = c.gainDb;
  o.phaseDegrees = c.phaseDegrees;
  o.driftPpm = c.driftPpm;
  o.lead = c.lead;
  o.depth = c.depth;
  o.samples = c.samples;
  o.length = c.lead + c.samples;
  return o;
}

double Amplitude(const Case& c) {
  return 32768.0 * std::pow(10.0, (c.amplitudeDbfs + c.gainDb) / 20.0);
}

// Sample n before rounding, libm's sine of the angle in doubles.
double LibmValue(const Case& c, std::int64_t n) {
  if (n < c.lead) return 0.0;
  const double phase = c.phaseDegrees * std::numbers::pi / 180.0;
  const double cycles = static_cast<double>(n - c.lead) * (1.0 + c.driftPpm * 1e-6) / c.period;
  return Amplitude(c) * std::sin(2.0 * std::numbers::pi * cycles + phase);
}

// The exact tone at sample n, in long double.
long double Exact(const Case& c, std::int64_t n) {
  if (n < c.lead) return 0.0L;
  constexpr long double pi = std::numbers::pi_v<long double>;
  const long double turns =
      static_cast<long double>(n - c.lead) * (1.0L + c.driftPpm * 1e-6L) / c.period;
  return Amplitude(c) * std::sin(2.0L * pi * turns + c.phaseDegrees * pi / 180.0L);
}

// A sample in 16-bit units, the depth's full scale and half its step there.
template <typename D>
long double Units(typename D::Type sample) {
  if constexpr (std::is_same_v<D, Float32>) {
    return sample * 32768.0L;
  } else {
    return sample * (std::is_same_v<D, Pcm16> ? 1.0L : 1.0L / 65536.0L);
  }
}
template <typename D>
long double FullScale() {
  return std::is_same_v<D, Float32> ? 32768.0L : Units<D>(D::kHigh);
}
template <typename D>
long double HalfStep(long double value) {
  if constexpr (std::is_same_v<D, Float32>) return std::fabs(value) * 0x1p-24L + 0x1p-140L;
  return std::is_same_v<D, Pcm16> ? 0.5L : std::is_same_v<D, Pcm24> ? 0.5L / 256 : 0.5L / 65536;
}

template <typename D>
void CheckEverySample(const Case& c) {
  const Options o = OptionsOf(c);
  std::vector<typename D::Type> samples(static_cast<std::size_t>(o.length));
  Tone tone(o);
  FillFrames<D>(o, tone, samples.data(), o.length);

  // The angle libm gets is off the exact one by a few roundings relative to
  // its terms (under 2^-50 of their sum): a fraction of a step here.
  const double last = 2.0 * std::numbers::pi * static_cast<double>(c.samples) / c.period +
                      std::fabs(c.phaseDegrees * std::numbers::pi / 180.0);
  const long double angleError = Amplitude(c) * last * 0x1p-48;
  std::int64_t changed = 0, far = 0;
  for (std::int64_t n = 0; n < o.length; ++n) {
    const auto sample = samples[static_cast<std::size_t>(n)];
    const auto libm = D::From(LibmValue(c, n));
    if (sample != libm && ++changed <= 3) {
      ADD_FAILURE() << "sample " << n << " is " << +sample << ", libm's " << +libm;
    }
    const long double exact = std::clamp(Exact(c, n), -32768.0L, FullScale<D>());
    if (std::fabs(Units<D>(sample) - exact) > HalfStep<D>(exact) + angleError && ++far <= 3) {
      ADD_FAILURE() << "sample " << n << " is " << +sample << ", the exact tone "
                    << static_cast<double>(exact) << " (16-bit units)";
    }
  }
  EXPECT_EQ(changed, 0) << "samples unlike libm's";
  EXPECT_EQ(far, 0) << "samples off the exact tone";
}

// Each depth's sample of a value as nearbyint and clipping make it.
double RoundThenClip(double value, double low, double high) {
  const double rounded = std::nearbyint(value);
  if (!(rounded >= low)) return low;
  return rounded > high ? high : rounded;
}

TEST(Depths, RoundToNearestEvenAndClipAsNearbyintDoes) {
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                -0.5,
                                1.5,
                                -1.5,
                                2.5,
                                -2.5,
                                0.49999999999999994,
                                32766.5,
                                32767.5,
                                -32768.5,
                                -32769.5,
                                32767.499999999996,
                                127.998046875,
                                8388607.5 / 256,
                                -8388608.5 / 256,
                                32767.99999,
                                0x1p51,
                                -0x1p51,
                                0x1p51 + 1,
                                0x1.8p52,
                                -0x1.8p52,
                                0x1p53,
                                -0x1p62,
                                1e300,
                                -1e300,
                                HUGE_VAL,
                                -HUGE_VAL,
                                NAN};
  std::mt19937_64 random(11);
  for (int i = 0; i < 200000; ++i) {
    // Every size from far below a step to far past full scale.
    const double size = std::ldexp(1.0, static_cast<int>(random() % 80) - 30);
    values.push_back(size * (std::uniform_real_distribution<double>(-1.0, 1.0)(random)));
  }
  for (const double v : values) {
    ASSERT_EQ(Pcm16::From(v), RoundThenClip(v, -32768, 32767)) << v;
    ASSERT_EQ(Pcm24::From(v), RoundThenClip(v * 256, -8388608, 8388607) * 256) << v;
    ASSERT_EQ(Pcm32::From(v), RoundThenClip(v * 65536, INT32_MIN, INT32_MAX)) << v;
    const double scaled = v / 32768;
    const float asFloat = !(scaled >= -1.0) ? -1.0f
                          : scaled > 1.0    ? 1.0f
                                            : static_cast<float>(scaled);
    ASSERT_EQ(Float32::From(v), asFloat) << v;
  }
}

class Synthesis : public testing::TestWithParam<Case> {};

TEST_P(Synthesis, EverySampleIsLibmsAndTheExactTonesRounded) {
  const Case& c = GetParam();
  switch (c.depth) {
    case Depth::Pcm16:
      return CheckEverySample<Pcm16>(c);
    case Depth::Pcm24:
      return CheckEverySample<Pcm24>(c);
    case Depth::Pcm32:
      return CheckEverySample<Pcm32>(c);
    case Depth::Float:
      return CheckEverySample<Float32>(c);
  }
}

// Periods whole and not, near the Nyquist limit and long; full scale and
// beyond it (clipped); a lead, a drift and phases; millions of samples, and
// for the short period millions of turns, where the angle's roundings are
// largest. 32 bits and float leave the synthesis the least room.
INSTANTIATE_TEST_SUITE_P(
    LongTones, Synthesis,
    testing::Values(Case{"bench_reference", 48.3, -3, 0, 0, 0, 0, Depth::Pcm16, 4000000},
                    Case{"bench_recording", 48.3, -3, -6, 0, 0, 1000, Depth::Pcm16, 2000000},
                    Case{"full_scale", 48.144, 0, 0, 0, 0, 0, Depth::Pcm16, 4000000},
                    Case{"whole_period_phase", 48, -3, 0, 3.75, 0, 0, Depth::Pcm16, 2000000},
                    Case{"near_nyquist", 2.1, -1, 0, 0, 0, 0, Depth::Pcm16, 4000000},
                    Case{"clipped_drift_24", 100.7, -1, 6, 0, 20, 0, Depth::Pcm24, 2000000},
                    Case{"large_phase_32", 37.1, -6, 0, 1e6, -35, 480, Depth::Pcm32, 2000000},
                    Case{"float_997_hz", 44100.0 / 997, -0.5, 0, 90, 0, 0, Depth::Float, 2000000}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace tonegen

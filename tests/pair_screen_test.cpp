// The screen against the exact test on every one of the 2^32 (reference,
// input) pairs, for a handful of gains and thresholds: a pair the screen
// passes must pass the exact test. A few seconds a setting.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "compare/pair_screen.h"

namespace tonalign {
namespace {

struct Setting {
  const char* name;
  double gain;       // dB
  double tolerance;  // dB
};

// exact[x + 32768]: whether the pair (ref, x) passes fabs(ref * g - x) > t.
__attribute__((target_clones("avx2", "default"))) void ExactPasses(std::int16_t ref, double g,
                                                                   double t, unsigned char* exact) {
  for (int x = -32768; x <= 32767; ++x) {
    exact[x + 32768] = !(std::fabs(ref * g - static_cast<double>(x)) > t);
  }
}

class ExhaustiveScreen : public ::testing::TestWithParam<Setting> {};

TEST_P(ExhaustiveScreen, PassesOnlyPairsTheExactTestPasses) {
  const double g = std::pow(10.0, GetParam().gain * 0.05);
  const double t = (std::pow(10.0, GetParam().tolerance * 0.05) * g) * 32768.0;
  const PairScreen screen = MakePairScreen(g, t);
  ASSERT_TRUE(screen.Usable);
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the screen runs only with AVX2";
#else
  GTEST_SKIP() << "the screen runs only on x86-64 with AVX2";
#endif
  std::vector<unsigned char> exact(65536);
  std::vector<std::int16_t> inputs(65536), refs(16);
  for (int x = -32768; x <= 32767; ++x) inputs[x + 32768] = static_cast<std::int16_t>(x);
  std::int64_t exactPasses = 0, screenPasses = 0;
  for (int r = -32768; r <= 32767; ++r) {
    const auto ref = static_cast<std::int16_t>(r);
    ExactPasses(ref, g, t, exact.data());
    for (int x = 0; x < 65536; ++x) exactPasses += exact[x];
#if defined(__x86_64__)
    {
      std::fill(refs.begin(), refs.end(), ref);
      for (int x = 0; x < 65536; x += 16) {
        const std::uint32_t rejects = ScreenRejectsOfSixteen(screen, refs.data(), &inputs[x]);
        if (rejects == 0xFFFFFFFFu) continue;
        for (int lane = 0; lane < 16; ++lane) {
          const bool passed = ((rejects >> (2 * lane)) & 1) == 0;
          screenPasses += passed;
          if (passed && !exact[x + lane]) {
            FAIL() << "vector screen passes ref " << r << ", in " << x + lane - 32768;
          }
        }
      }
    }
#endif
  }
  // The screen must also be worth having: it passes most passing pairs (all
  // but those near its edges, and those where a loud gain saturates it).
  EXPECT_GT(static_cast<double>(screenPasses), 0.9 * static_cast<double>(exactPasses));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ExhaustiveScreen,
    ::testing::Values(Setting{"Gain0Tol40", 0, -40}, Setting{"GainMinus6Tol40", -6, -40},
                      Setting{"Gain6Tol40", 6, -40}, Setting{"GainMinus20Tol30", -20, -30},
                      Setting{"Gain12Tol20", 12, -20}),
    [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

TEST(PairScreen, StandsAsideWhereItCannotProveAnything) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [gain, threshold] :
       {std::pair{1.0, 0.5}, std::pair{inf, 327.0}, std::pair{1.0, inf}, std::pair{1.0, nan},
        std::pair{nan, 1.0}, std::pair{1e6, 1e9}}) {
    EXPECT_FALSE(MakePairScreen(gain, threshold).Usable) << gain << " " << threshold;
  }
}

}  // namespace
}  // namespace tonalign

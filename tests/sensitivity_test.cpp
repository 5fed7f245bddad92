// What advised criteria still see, one row a tone and threshold, checked
// against a brute-force search over where in the cycle a fault falls.
#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "analysis/sensitivity.h"

namespace tonalign::report {
namespace {

struct SensitivityRow {
  const char* name;
  double threshold, amplitude, period;
  std::int64_t errorLimit;
  bool clickSeen;
  std::optional<std::int64_t> dropout;
};

class Sensitivities : public ::testing::TestWithParam<SensitivityRow> {};

TEST_P(Sensitivities, AreTheSmallestFaultsThatFail) {
  const SensitivityRow& row = GetParam();
  const Sensitivity s = SensitivityOf(row.threshold, row.errorLimit, row.amplitude, row.period);
  EXPECT_EQ(s.SmallestClickDbfs.has_value(), row.clickSeen);
  if (s.SmallestClickDbfs) {
    EXPECT_NEAR(*s.SmallestClickDbfs, 20 * std::log10(row.threshold / 32768.0), 1e-9);
  }
  EXPECT_EQ(s.ShortestDropout, row.dropout);
}

INSTANTIATE_TEST_SUITE_P(Table, Sensitivities,
                         ::testing::Values(
                             // -40 dB on a -6 dBFS tone: a sample held at zero is beyond the
                             // threshold unless it sits right at a crossing, so two always fail.
                             SensitivityRow{"TightTolerance", 327.68, 16384, 48.144, 1, true, 2},
                             // Half the amplitude: a dropout must reach 30 degrees past a
                             // crossing on both sides, 8 samples of a 48-sample period at worst.
                             SensitivityRow{"HalfTheAmplitude", 8192, 16384, 48, 1, true, 9},
                             // Three pairs needed: no single click fails, and the dropout grows.
                             SensitivityRow{"ErrorLimitThree", 327.68, 16384, 48.144, 3, false, 4},
                             // A threshold above the tone: no dropout can fail it.
                             SensitivityRow{"LooserThanTheTone", 20000, 16384, 48, 1, true,
                                            std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tonalign::report

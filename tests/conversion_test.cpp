/*
 * Tests how run parameters are read and derived: integers whose base comes from their prefix and
 * that saturate at 32 bits, decimals with an e or d exponent, and the linear gain, tolerance and
 * threshold built from them. ConvertCriteria turns an array of texts into criteria, and
 * MakeParameters turns those criteria, or the same criteria given as a typed Criteria, into a
 * RunParameters record. Tables drive the two converters one text at a time, and a few direct tests
 * check the derived fields and how many arguments are accepted.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "run/run_parameters.h"
#include "test_files.h"

namespace tonalign {
namespace {

struct IntegerCase {
  const char* text;
  std::int32_t expected;
};

class IntegerConversion : public ::testing::TestWithParam<IntegerCase> {};

// The prefix picks the base: 0x or 0X means hexadecimal, and a leading 0 means octal, so "09"
// stops after the 0 and reads 0. Values out of range clamp to INT32_MIN or INT32_MAX instead of
// wrapping.
TEST_P(IntegerConversion, ReadsBaseFromThePrefixSaturated) {
  EXPECT_EQ(ConvertInteger(GetParam().text), GetParam().expected)
      << "text '" << GetParam().text << "'";
}

// 017777777777 is octal for 2^31-1, and 0x100000000 is 2^32, which saturates. A sign must touch
// its digits, so "- 5" and "+-5" read 0, while leading whitespace is skipped and trailing text is
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerConversion,
    ::testing::Values(
        IntegerCase{"0", 0}, IntegerCase{"42", 42}, IntegerCase{"-7", -7}, IntegerCase{"+7", 7},
        IntegerCase{"0x10", 16}, IntegerCase{"0X1f", 31}, IntegerCase{"010", 8},
        IntegerCase{"09", 0}, IntegerCase{"  12abc", 12}, IntegerCase{"\t\n-3", -3},
        IntegerCase{"abc", 0}, IntegerCase{"", 0}, IntegerCase{"0x", 0}, IntegerCase{"-0x", 0},
        IntegerCase{"0xg", 0}, IntegerCase{"0b101", 0}, IntegerCase{"0B1", 0},
        IntegerCase{"-0x7fffffff", -2147483647}, IntegerCase{"017777777777", 2147483647},
        IntegerCase{"0x100000000", 2147483647}, IntegerCase{"- 5", 0}, IntegerCase{"+-5", 0},
        IntegerCase{"2147483647", 2147483647}, IntegerCase{"2147483648", 2147483647},
        IntegerCase{"-2147483648", INT32_MIN}, IntegerCase{"-2147483649", INT32_MIN},
        IntegerCase{"99999999999", 2147483647}, IntegerCase{"-99999999999", INT32_MIN},
        IntegerCase{"99999999999999999999999", 2147483647}));

struct FloatCase {
  const char* text;
  double expected;
};

class FloatConversion : public ::testing::TestWithParam<FloatCase> {};

// e or d, in either case, marks the exponent. An exponent with no digits is dropped, so "1e+" and
// "1d-x" both read 1.
TEST_P(FloatConversion, ReadsDecimalTextWithEOrDExponent) {
  double value = ConvertFloat(GetParam().text);
  double expected = GetParam().expected;
  // Bit-exact, so that -0 and +0 differ and infinities compare.
  EXPECT_EQ(std::signbit(value), std::signbit(expected)) << "text '" << GetParam().text << "'";
  EXPECT_EQ(value, expected) << "text '" << GetParam().text << "'";
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Overflow gives a signed infinity, but underflow, subnormals such as 1e-310, and -0 all read as
// +0, which the signbit check enforces. The texts inf, nan and 0x10 are not read as numbers and
// give 0.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatConversion,
    ::testing::Values(FloatCase{"0", 0.0}, FloatCase{"-40", -40.0}, FloatCase{"+6", 6.0},
                      FloatCase{"  -6.5dB", -6.5}, FloatCase{".5", 0.5}, FloatCase{"-.5", -0.5},
                      FloatCase{"5.", 5.0}, FloatCase{".", 0.0}, FloatCase{"-", 0.0},
                      FloatCase{"1d1", 10.0}, FloatCase{"1D+2", 100.0}, FloatCase{"2E-1", 0.2},
                      FloatCase{"2e-1", 0.2}, FloatCase{"1e", 1.0}, FloatCase{"1e+", 1.0},
                      FloatCase{"1d-x", 1.0}, FloatCase{"1.5.5", 1.5}, FloatCase{"0.1", 0.1},
                      FloatCase{"1e400", kInf}, FloatCase{"-1e400", -kInf},
                      FloatCase{"1e-400", 0.0}, FloatCase{"-1e-400", 0.0}, FloatCase{"1e-310", 0.0},
                      FloatCase{"-0", 0.0},
                      FloatCase{"2.2250738585072014e-308", 2.2250738585072014e-308},
                      FloatCase{"1.7976931348623157e308", 1.7976931348623157e308},
                      FloatCase{"abc", 0.0}, FloatCase{"inf", 0.0}, FloatCase{"nan", 0.0},
                      FloatCase{"0x10", 0.0}, FloatCase{"", 0.0},
                      // A halfway case that only a correctly rounded conversion gets right.
                      FloatCase{"9007199254740993", 9007199254740992.0}),
    [](const ::testing::TestParamInfo<FloatCase>& info) {
      // Row texts such as "-" or "  -6.5dB" are not valid test names, so each name is built by
      // RowName from the row's index and text.
      return testing::RowName(info.index, info.param.text);
    });

// The threshold is tolerance × gain × 32768. -40 dB is 0.01, giving 327.68 at 0 dB gain; -6 dB is
// 0.501187, giving 164.23; +6 dB with a 0 dB tolerance gives 1.995262 × 32768 ≈ 65380.76.
TEST(MakeParameters, DerivesLinearGainToleranceAndThreshold) {
  struct Row {
    const char* gain;
    const char* tolerance;
    double gainLinear;
    double threshold;
  };
  for (const Row& row : {Row{"0", "-40", 1.0, 327.68}, Row{"-6", "-40", 0.501187, 164.23},
                         Row{"6", "0", 1.995262, 65380.76}, Row{"0", "0", 1.0, 32768.0}}) {
    // The texts are, in order, ErrorLimit, gain in dB, tolerance in dB and SkipSamples. With no
    // fifth text, the verbose level stays 0.
    const char* texts[] = {"1", row.gain, row.tolerance, "0"};
    RunParameters p = MakeParameters("r", "i", ConvertCriteria(texts));
    EXPECT_NEAR(p.GainLinear, row.gainLinear, 1e-6) << row.gain;
    EXPECT_NEAR(p.Threshold, row.threshold, 0.01) << row.gain << " " << row.tolerance;
    // Exact equality pins the order of the product, tolerance times gain first and then full
    // scale, to the last bit.
    EXPECT_EQ(p.Threshold, (p.ToleranceLinear * p.GainLinear) * 32768.0);
    EXPECT_EQ(p.VerboseLevel, 0);
  }
}

TEST(ConvertCriteria, ReadsTheOptionalVerboseLevel) {
  // The fifth text sets VerboseLevel. ErrorLimit follows the same prefix rules, so 0x10 is 16, and
  // a negative SkipSamples is kept as given.
  const char* texts[] = {"0x10", "0", "-40", "-5", "2"};
  RunParameters p = MakeParameters("r", "i", ConvertCriteria(texts));
  EXPECT_EQ(p.ErrorLimit, 16);
  EXPECT_EQ(p.SkipSamples, -5);
  EXPECT_EQ(p.VerboseLevel, 2);
}

// Typed criteria reach the same record as their texts: a value too small
// for a normal double is 0 either way.
TEST(MakeParameters, TreatsSubnormalDecibelsAsTheirTextsDo) {
  // 1e-310 is below the smallest normal double (2.2250738585072014e-308), so both decibel texts
  // read as 0, and the typed path must flush them the same way.
  const char* texts[] = {"1", "1e-310", "-1e-310", "0"};
  const RunParameters fromText = MakeParameters("r", "i", ConvertCriteria(texts));
  const RunParameters typed = MakeParameters("r", "i", Criteria{1, 1e-310, -1e-310, 0, 0});
  EXPECT_EQ(typed.Gain, 0.0);
  EXPECT_EQ(typed.Tolerance, fromText.Tolerance);
  EXPECT_EQ(typed.Threshold, fromText.Threshold);
}

// The count includes the program name, so 7 or 8 argv entries are six or seven arguments.
TEST(CheckArgumentCount, AcceptsSixOrSevenArguments) {
  for (int count = 0; count <= 10; ++count) {
    EXPECT_EQ(CheckArgumentCount(count), count == 7 || count == 8) << count;
  }
}

}  // namespace
}  // namespace tonalign

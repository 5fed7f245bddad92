#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/wide_sums.h"
#include "compare/pair_arithmetic.h"
#include "compare/wide_comparison.h"
#include "test_files.h"

namespace tonalign {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A sample in 16-bit units packed as a kind holds it (a float's raw value
// is its own: values beyond full scale, NaN and infinity pass as they are).
void Pack(WideKind kind, double units, std::vector<unsigned char>& into) {
  switch (kind) {
    case WideKind::Int16: {
      const auto v =
          static_cast<std::int16_t>(std::clamp(std::nearbyint(units), -32768.0, 32767.0));
      const auto bits = static_cast<std::uint16_t>(v);
      into.push_back(static_cast<unsigned char>(bits & 0xFF));
      into.push_back(static_cast<unsigned char>(bits >> 8));
      return;
    }
    case WideKind::Int24: {
      const auto v = static_cast<std::int32_t>(
          std::clamp(std::nearbyint(units * 256.0), -8388608.0, 8388607.0));
      const auto bits = static_cast<std::uint32_t>(v);
      for (int k = 0; k < 3; ++k) into.push_back(static_cast<unsigned char>(bits >> (8 * k)));
      return;
    }
    case WideKind::Float: {
      const auto v = static_cast<float>(units / 32768.0);
      unsigned char bytes[4];
      std::memcpy(bytes, &v, sizeof v);
      into.insert(into.end(), bytes, bytes + 4);
      return;
    }
    case WideKind::Double:
      break;
  }
}

struct ScreenCase {
  std::string name;
  WideKind ref, in;
  double gainLinear;
  double threshold;  // in 16-bit units
  // Pairs (reference, input) in 16-bit units placed among the tone's,
  // every few pairs, so that each lands in a chunk's vector steps and in
  // the tails.
  std::vector<std::pair<double, double>> extremes;
};

// A tone and its scaled copy with a little noise, the extremes spread
// through it; the runs are exactly as long as their samples, with no
// spare bytes after them, for the sanitizer build.
struct Block {
  std::vector<unsigned char> ref, in;
  std::size_t count = 0;
  PackedRun Ref(WideKind kind) const { return {ref.data(), kind}; }
  PackedRun In(WideKind kind) const { return {in.data(), kind}; }
};

Block MakeBlock(const ScreenCase& c, std::size_t count) {
  Block b;
  b.count = count;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-0.6, 0.6);
  for (std::size_t i = 0; i < count; ++i) {
    double r = 30000.0 * std::sin(0.13 * static_cast<double>(i));
    double x = r * c.gainLinear + noise(random);
    if (!c.extremes.empty() && i % 29 == 3) {
      const auto& e = c.extremes[(i / 29) % c.extremes.size()];
      r = e.first;
      x = e.second;
    }
    Pack(c.ref, r, b.ref);
    Pack(c.in, x, b.in);
  }
  return b;
}

double ExactDifference(const Block& b, const ScreenCase& c, std::size_t i) {
  return PairDifference(b.Ref(c.ref).At(i) * c.gainLinear, b.In(c.in).At(i));
}

bool ExactlyDiffers(const Block& b, const ScreenCase& c, std::size_t i, double threshold) {
  const double r = b.Ref(c.ref).At(i), x = b.In(c.in).At(i);
  return WideDifferenceExceeds(PairDifference(r * c.gainLinear, x), threshold, r, x);
}

std::size_t ExactCount(const Block& b, const ScreenCase& c, double threshold) {
  std::size_t n = 0;
  while (n < b.count && !ExactlyDiffers(b, c, n, threshold)) ++n;
  return n;
}

bool SameBound(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || BitsOfBound(a) == BitsOfBound(b);
}

class WideScreening : public ::testing::TestWithParam<ScreenCase> {};

// The vector path's bounds are the scalar path's to the bit, in every chunk
// and with every count of pairs after the last, and each bounds the exact
// difference of every pair of its chunk.
TEST_P(WideScreening, BoundsAsThePortablePathsAndAboveEveryPair) {
  const ScreenCase& c = GetParam();
  const WideScreen screen = MakeWideScreen(c.gainLinear, c.threshold, c.ref, c.in);
  ASSERT_TRUE(screen.Usable);
  for (std::size_t count = 6 * kWideChunkPairs; count < 6 * kWideChunkPairs + 4; ++count) {
    const Block b = MakeBlock(c, count);
    const std::size_t chunks = count / kWideChunkPairs;
    std::vector<float> fast(chunks, kInf), portable(chunks, kInf);
    // The limit made as high as a float goes, so that every chunk is bounded.
    WideScreen open = screen;
    open.Limit = kNaN;
    const std::size_t passed =
        ScreenedWideChunks(b.Ref(c.ref), b.In(c.in), count, open, fast.data());
    EXPECT_EQ(passed,
              ScreenedWideChunksPortable(b.Ref(c.ref), b.In(c.in), chunks, open, portable.data()));
    for (std::size_t k = 0; k < chunks; ++k) {
      EXPECT_TRUE(SameBound(fast[k], portable[k])) << "chunk " << k << " of " << count;
      for (std::size_t i = k * kWideChunkPairs; i < (k + 1) * kWideChunkPairs; ++i) {
        // A NaN bound rules nothing out: its chunk is looked at pair by pair.
        const double exact = ExactDifference(b, c, i);
        if (std::isnan(exact)) {
          EXPECT_TRUE(std::isnan(fast[k]) || std::isinf(fast[k])) << "pair " << i;
        } else if (!std::isnan(fast[k])) {
          EXPECT_LE(exact, UpperDifference(screen, fast[k])) << "pair " << i;
        }
      }
    }
  }
}

// The count of matching pairs is the exact test's at thresholds right at
// pairs' own differences (where the margin must not pass one too many) and
// a step below them.
TEST_P(WideScreening, CountsAsTheExactTestAtTheThresholdsEdge) {
  const ScreenCase& c = GetParam();
  const Block b = MakeBlock(c, 9 * kWideChunkPairs + 5);
  std::vector<double> thresholds{c.threshold};
  for (std::size_t i = 0; i < b.count; i += 41) {
    const double d = ExactDifference(b, c, i);
    if (!std::isfinite(d) || d <= 0.0) continue;
    thresholds.push_back(d);
    thresholds.push_back(std::nextafter(d, 0.0));
  }
  for (const double threshold : thresholds) {
    const WideScreen screen = MakeWideScreen(c.gainLinear, threshold, c.ref, c.in);
    std::vector<float> bounds(b.count / kWideChunkPairs, kInf);
    EXPECT_EQ(CountMatchingWidePairs(b.Ref(c.ref), b.In(c.in), b.count, screen, c.gainLinear,
                                     threshold, bounds.data()),
              ExactCount(b, c, threshold))
        << "threshold " << threshold;
  }
}

// The largest difference of each segment of the matching run, from the
// walk's bounds, is the exact one: whatever the floor, and wherever the
// segment starts in its chunk.
TEST_P(WideScreening, LargestDifferenceFromTheBoundsIsTheExactOne) {
  const ScreenCase& c = GetParam();
  const Block b = MakeBlock(c, 9 * kWideChunkPairs + 5);
  const WideScreen screen = MakeWideScreen(c.gainLinear, c.threshold, c.ref, c.in);
  std::vector<float> chunks(b.count / kWideChunkPairs, kInf);
  const std::size_t matching = CountMatchingWidePairs(b.Ref(c.ref), b.In(c.in), b.count, screen,
                                                      c.gainLinear, c.threshold, chunks.data());
  if (!WideScreenRuns(screen)) GTEST_SKIP() << "no vector screen on this processor";
  const WideChunkBounds bounds{chunks.data(), chunks.size(), &screen};
  for (std::size_t from = 0; from < matching; from += 23) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{70}, std::size_t{300}}) {
      const std::size_t n = std::min(length, matching - from);
      double exact = 0.0;
      for (std::size_t i = from; i < from + n; ++i)
        exact = std::max(exact, ExactDifference(b, c, i));
      for (const double floor : {0.0, exact / 2, exact, exact * 2}) {
        EXPECT_EQ(
            LargestDifferenceAbove(WideRun{b.Ref(c.ref).From(from)}, WideRun{b.In(c.in).From(from)},
                                   n, c.gainLinear, floor, &bounds, from),
            std::max(floor, exact))
            << n << " pairs from " << from << ", floor " << floor;
      }
    }
  }
}

// A float's extremes, in 16-bit units (a float's raw value times 32768).
constexpr double kFloatMax = static_cast<double>(std::numeric_limits<float>::max()) * 32768.0;
constexpr double kSubnormal = 1e-40 * 32768.0;

INSTANTIATE_TEST_SUITE_P(
    Table, WideScreening,
    ::testing::Values(
        ScreenCase{
            "int24 at -6 dB",
            WideKind::Int24,
            WideKind::Int24,
            0.5011872336272722,
            164.2,
            {{-32768.0, -16422.0}, {32767.99609375, 16423.0}, {0.0, 0.0}, {-32768.0, 32767.0}}},
        ScreenCase{"int24 inverted",
                   WideKind::Int24,
                   WideKind::Int24,
                   -1.0,
                   0.5,
                   {{-32768.0, 32767.99609375}, {0.00390625, -0.00390625}}},
        ScreenCase{"float at -6 dB",
                   WideKind::Float,
                   WideKind::Float,
                   0.5011872336272722,
                   164.2,
                   {{kSubnormal, kSubnormal},
                    {-0.0, 0.0},
                    {32768.0, 16422.0},
                    {kFloatMax, 0.0},
                    {0.0, kFloatMax},
                    {kNaN, 0.0},
                    {0.0, kInf},
                    {-kInf, -kInf}}},
        ScreenCase{"float against int24",
                   WideKind::Float,
                   WideKind::Int24,
                   1.0,
                   0.01,
                   {{32768.0, 32767.99609375}, {kNaN, 1.0}, {-32768.0, -32768.0}}},
        ScreenCase{"int16 against float at +6 dB",
                   WideKind::Int16,
                   WideKind::Float,
                   1.9952623149688795,
                   30.0,
                   {{-32768.0, -65381.0}, {32767.0, kInf}, {1.0, kSubnormal}}},
        ScreenCase{"int24 at gain 0",
                   WideKind::Int24,
                   WideKind::Int24,
                   0.0,
                   2.0,
                   {{-32768.0, 0.0}, {0.0, -32768.0}}}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) {
      return testing::RowName(info.index, info.param.name);
    });

}  // namespace
}  // namespace tonalign

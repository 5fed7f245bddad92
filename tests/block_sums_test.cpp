// The block paths against the comparison's own expression, pair by pair:
// every length around the vector widths, gains that round, extreme samples.
#include "analysis/block_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "compare/pair_arithmetic.h"

namespace tonalign {
namespace {

// The files' byte order (little-endian) whatever the host's: the library
// decodes bytes, never the host's integers.
void PutSample(std::vector<unsigned char>& bytes, std::size_t i, std::int16_t v) {
  bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
  bytes[2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

TEST(LargestDifference, IsThePairsLargestToTheBit) {
  std::uint64_t state = 7;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int16_t>(state >> 48);
  };
  for (const double gain : {1.0, LinearFromDb(-6.0), LinearFromDb(0.37), 0.0}) {
    for (std::size_t count = 0; count <= 40; ++count) {
      std::vector<unsigned char> ref(2 * count), in(2 * count);
      double expected = 0.0;
      for (std::size_t i = 0; i < count; ++i) {
        // Full scale at the ends of the run, where a vector's lanes end.
        const std::int16_t r = i == 0 ? -32768 : i + 1 == count ? 32767 : next();
        const std::int16_t x = next();
        PutSample(ref, i, r);
        PutSample(in, i, x);
        expected = std::max(expected, PairDifference(ScaledReference(r, gain), x));
      }
      EXPECT_EQ(LargestDifference(ref.data(), in.data(), count, gain), expected) << count;
      EXPECT_EQ(SumBlock(ref.data(), in.data(), count, gain).LargestDiff, expected) << count;
    }
  }
}

// Recordings of the reference at its gain, off by less than a sample unit:
// the differences crowd together, and the largest has near-ties that a
// cheap bound must not misorder. Every floor around the largest gives
// max(floor, largest), to the bit.
TEST(LargestDifferenceAbove, IsTheFloorOrThePairsLargestToTheBit) {
  std::uint64_t state = 11;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int16_t>(state >> 48);
  };
  for (const double gain : {1.0, LinearFromDb(-6.0), LinearFromDb(0.37), LinearFromDb(-60.0), 0.0,
                            -0.7, 1e-30, 127.9, 200.0}) {
    for (const std::size_t count : {0, 1, 15, 16, 17, 33, 64, 79, 1000, 4099}) {
      std::vector<unsigned char> ref(2 * count), in(2 * count);
      double largest = 0.0;
      for (std::size_t i = 0; i < count; ++i) {
        const std::int16_t r = i % 97 == 0 ? -32768 : i % 89 == 0 ? 32767 : next();
        const double ideal = std::clamp(std::nearbyint(r * gain), -32768.0, 32767.0);
        const auto x = static_cast<std::int16_t>(ideal + (next() % 3 == 0 ? next() % 2 : 0));
        PutSample(ref, i, r);
        PutSample(in, i, x);
        largest = std::max(largest, PairDifference(ScaledReference(r, gain), x));
      }
      for (const double floor : {0.0, largest, std::nextafter(largest, 0.0), largest * 0.999999,
                                 largest + 1e-12, largest + 1.0}) {
        EXPECT_EQ(LargestDifferenceAbove(ref.data(), in.data(), count, gain, floor),
                  std::max(floor, largest))
            << "gain " << gain << ", " << count << " pairs, floor " << floor;
      }
    }
  }
}

// The pair holding the largest comes back in a periodic tone, as itself or
// mirrored (both samples negated): such ties are passed over, and nothing
// else may be. Full scale's mirror does not fit in 16 bits: a pair that
// would wrap to it is no tie.
TEST(LargestDifferenceAbove, PassesOverTiesOnly) {
  const double gain = LinearFromDb(-6.0);
  auto largestOf = [&](const std::vector<std::int16_t>& r, const std::vector<std::int16_t>& x) {
    std::vector<unsigned char> ref(2 * r.size()), in(2 * x.size());
    double expected = 0.0;
    for (std::size_t i = 0; i < r.size(); ++i) {
      PutSample(ref, i, r[i]);
      PutSample(in, i, x[i]);
      expected = std::max(expected, PairDifference(ScaledReference(r[i], gain), x[i]));
    }
    EXPECT_EQ(LargestDifferenceAbove(ref.data(), in.data(), r.size(), gain, 0.0), expected);
  };
  // A tone of 483 samples a cycle of ten periods, some samples one off.
  std::vector<std::int16_t> r, x;
  for (int i = 0; i < 5000; ++i) {
    const double v = 20000.0 * std::sin(2.0 * 3.141592653589793 * i / 48.3);
    r.push_back(static_cast<std::int16_t>(std::lround(v)));
    x.push_back(static_cast<std::int16_t>(std::lround(gain * v) + (i % 7 == 3 ? 1 : 0)));
  }
  largestOf(r, x);
  // A larger difference late in the tone, at each edge of a step's lanes.
  for (const std::size_t at : {4320, 4327, 4328, 4335}) {
    std::vector<std::int16_t> bumped = x;
    bumped[at] = static_cast<std::int16_t>(bumped[at] + 2);
    largestOf(r, bumped);
  }
  // Full scale: (-32768, -x) holds the largest until (-32768, x), which a
  // wrapped mirror would take for a tie.
  std::vector<std::int16_t> fullRef(64, 0), fullIn(64, 0);
  fullRef[3] = fullRef[40] = INT16_MIN;
  fullIn[3] = static_cast<std::int16_t>(std::lround(gain * INT16_MIN) - 1000);
  fullIn[40] = static_cast<std::int16_t>(-fullIn[3]);
  largestOf(fullRef, fullIn);
  std::swap(fullIn[3], fullIn[40]);
  largestOf(fullRef, fullIn);
}

}  // namespace
}  // namespace tonalign

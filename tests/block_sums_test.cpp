// The block paths against the comparison's own expression, pair by pair:
// every length around the vector widths, gains that round, extreme samples.
#include "compare/block_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "compare/pair_arithmetic.h"

namespace tonalign {
namespace {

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
        ref[2 * i] = static_cast<unsigned char>(r & 0xFF);
        ref[2 * i + 1] = static_cast<unsigned char>((r >> 8) & 0xFF);
        in[2 * i] = static_cast<unsigned char>(x & 0xFF);
        in[2 * i + 1] = static_cast<unsigned char>((x >> 8) & 0xFF);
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
  auto put = [](std::vector<unsigned char>& bytes, std::size_t i, std::int16_t v) {
    bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  };
  for (const double gain : {1.0, LinearFromDb(-6.0), LinearFromDb(0.37), LinearFromDb(-60.0), 0.0,
                            -0.7, 1e-30, 127.9, 200.0}) {
    for (const std::size_t count : {0, 1, 15, 16, 17, 33, 1000, 4099}) {
      std::vector<unsigned char> ref(2 * count), in(2 * count);
      double largest = 0.0;
      for (std::size_t i = 0; i < count; ++i) {
        const std::int16_t r = i % 97 == 0 ? -32768 : i % 89 == 0 ? 32767 : next();
        const double ideal = std::clamp(std::nearbyint(r * gain), -32768.0, 32767.0);
        const auto x = static_cast<std::int16_t>(ideal + (next() % 3 == 0 ? next() % 2 : 0));
        put(ref, i, r);
        put(in, i, x);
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

}  // namespace
}  // namespace tonalign

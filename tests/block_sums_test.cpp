// The block paths against the comparison's own expression, pair by pair:
// every length around the vector widths, gains that round, extreme samples.
#include "compare/block_sums.h"

#include <algorithm>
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

}  // namespace
}  // namespace tonalign

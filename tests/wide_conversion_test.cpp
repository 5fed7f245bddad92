#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pcm/wide_conversion.h"
#include "test_files.h"

namespace tonalign {
namespace {

enum class Packing { Int24, Int32, Float };

struct PackedSample {
  std::vector<unsigned char> bytes;
  double expected;      // in 16-bit units; NaN for a NaN
  bool beyond = false;  // beyond full scale (floats only)
};

struct WidenCase {
  std::string name;
  Packing packing;
  std::vector<PackedSample> samples;
};

std::vector<unsigned char> FloatBytes(float value) {
  std::vector<unsigned char> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

std::vector<unsigned char> Int32Bytes(std::int32_t value) {
  std::vector<unsigned char> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

bool Widen(Packing packing, const unsigned char* packed, double* into, std::size_t count) {
  switch (packing) {
    case Packing::Int24:
      WidenInt24(packed, into, count);
      return false;
    case Packing::Int32:
      WidenInt32(packed, into, count);
      return false;
    case Packing::Float:
      return WidenFloat(packed, into, count);
  }
  return false;
}

class Widening : public ::testing::TestWithParam<WidenCase> {};

// Every sample of the row at every position of blocks of every length up to
// a few vector steps, so that each lands in the vector loop and in each
// length of its tail; each block is exactly as long as its samples, for the
// sanitizer build to catch a read past it.
TEST_P(Widening, EverySampleExactAtEveryPlaceOfTheBlock) {
  const WidenCase& c = GetParam();
  const std::size_t width = c.samples.front().bytes.size();
  const std::size_t kinds = c.samples.size();
  for (std::size_t count = 0; count <= 72; ++count) {
    for (std::size_t shift = 0; shift < kinds; ++shift) {
      std::vector<unsigned char> packed;
      bool anyBeyond = false;
      for (std::size_t i = 0; i < count; ++i) {
        const PackedSample& s = c.samples[(i + shift) % kinds];
        packed.insert(packed.end(), s.bytes.begin(), s.bytes.end());
        anyBeyond |= s.beyond;
      }
      ASSERT_EQ(packed.size(), width * count);
      std::vector<double> widened(count);
      const bool beyond = Widen(c.packing, packed.data(), widened.data(), count);
      EXPECT_EQ(beyond, anyBeyond) << count << " samples from " << shift;
      // Packed as a wide stream keeps them: decoded in a block and one by
      // one, each as widened, and beyond full scale as the widening tells.
      if (c.packing != Packing::Int32) {
        const PackedRun run{packed.data(),
                            c.packing == Packing::Int24 ? WideKind::Int24 : WideKind::Float};
        std::vector<double> decoded(count);
        DecodePacked(run, count, decoded.data());
        for (std::size_t i = 0; i < count; ++i) {
          EXPECT_EQ(std::isnan(decoded[i]), std::isnan(widened[i])) << "sample " << i;
          if (!std::isnan(widened[i])) {
            EXPECT_EQ(decoded[i], widened[i]) << "sample " << i;
            EXPECT_EQ(run.At(i), widened[i]) << "sample " << i;
          }
        }
        if (c.packing == Packing::Float) {
          EXPECT_EQ(AnyBeyondFullScale(packed.data(), count), anyBeyond)
              << count << " samples from " << shift;
        }
      }
      for (std::size_t i = 0; i < count; ++i) {
        const double expected = c.samples[(i + shift) % kinds].expected;
        if (std::isnan(expected)) {
          EXPECT_TRUE(std::isnan(widened[i])) << "sample " << i << " of " << count;
        } else {
          EXPECT_EQ(widened[i], expected) << "sample " << i << " of " << count;
        }
      }
    }
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, Widening,
    ::testing::Values(
        // Little-endian, three bytes: a step is 1/256 of a 16-bit step.
        WidenCase{"int24",
                  Packing::Int24,
                  {{{0x00, 0x00, 0x80}, -32768.0},
                   {{0xFF, 0xFF, 0x7F}, 32767.99609375},
                   {{0xFF, 0xFF, 0xFF}, -0.00390625},
                   {{0x01, 0x00, 0x00}, 0.00390625},
                   {{0x00, 0x01, 0x00}, 1.0},
                   {{0x56, 0x34, 0x12}, 4660.3359375},
                   {{0x00, 0x00, 0x00}, 0.0}}},
        // As libsndfile hands out integers: a step is 1/65536.
        WidenCase{"int32",
                  Packing::Int32,
                  {{Int32Bytes(-2147483647 - 1), -32768.0},
                   {Int32Bytes(2147483647), 32767.9999847412109375},
                   {Int32Bytes(-1), -1.0 / 65536},
                   {Int32Bytes(65536), 1.0},
                   {Int32Bytes(0x12345678), 4660.3377685546875}}},
        // Full scale 1.0 is 32768; beyond it, and NaN, is noted.
        WidenCase{"float",
                  Packing::Float,
                  {{FloatBytes(1.0f), 32768.0},
                   {FloatBytes(-1.0f), -32768.0},
                   {FloatBytes(0.5f), 16384.0},
                   {FloatBytes(-0.0f), 0.0},
                   {FloatBytes(1e-40f), static_cast<double>(1e-40f) * 32768.0},
                   {FloatBytes(std::nextafter(1.0f, 2.0f)), 32768.00390625, true},
                   {FloatBytes(-2.0f), -65536.0, true},
                   {FloatBytes(-kInfinity), -static_cast<double>(kInfinity), true},
                   {FloatBytes(std::numeric_limits<float>::quiet_NaN()), kNaN, true}}}),
    [](const ::testing::TestParamInfo<WidenCase>& info) {
      return testing::RowName(info.index, info.param.name);
    });

}  // namespace
}  // namespace tonalign

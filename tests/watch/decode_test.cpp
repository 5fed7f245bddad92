// A stream's bytes into floats: the fast paths (the word read whole, the
// stride known, vector code) against the byte-at-a-time one, bit for bit,
// for every format and channel count they take, the extremes of each
// format included; and the block table of the tone against sin and cos.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "watch/sample_format.h"
#include "watch/turn_table.h"

namespace tonalign::watch {
namespace {

struct Layout {
  SampleFormat format;
  int channels;
};

std::string Name(const testing::TestParamInfo<Layout>& info) {
  return std::string(SampleFormatName(info.param.format)) + "x" +
         std::to_string(info.param.channels);
}

// Little-endian bytes of value, width bytes of it.
void Put(std::vector<unsigned char>& bytes, std::uint32_t value, int width) {
  for (int b = 0; b < width; ++b) bytes.push_back(static_cast<unsigned char>(value >> (8 * b)));
}

std::uint32_t FloatBits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Words that reach every edge of the format: the two ends, zero, one
// step either side of it and, for floats, what is not finite, beyond 8,
// negative zero and the smallest subnormal; then random words.
std::vector<std::uint32_t> Words(SampleFormat format, std::size_t count) {
  std::vector<std::uint32_t> words;
  switch (format) {
    case SampleFormat::S16:
      words = {0x8000, 0x7fff, 0, 1, 0xffff};
      break;
    case SampleFormat::S24:
      words = {0x800000, 0x7fffff, 0, 1, 0xffffff};
      break;
    case SampleFormat::S32:
      words = {0x80000000u, 0x7fffffffu, 0, 1, 0xffffffffu, 0x7fffffc0u, 0x00ffffffu};
      break;
    case SampleFormat::F32:
      words = {FloatBits(std::numeric_limits<float>::quiet_NaN()),
               FloatBits(std::numeric_limits<float>::infinity()),
               FloatBits(-std::numeric_limits<float>::infinity()),
               FloatBits(8.0f),
               FloatBits(std::nextafter(8.0f, 9.0f)),
               FloatBits(-1e30f),
               FloatBits(-0.0f),
               FloatBits(std::numeric_limits<float>::denorm_min()),
               FloatBits(-1.0f),
               0x7f800001u,
               0xffc00000u};
      break;
  }
  std::mt19937 random(7);
  const int bits = 8 * BytesPerSample(format);
  while (words.size() < count) {
    std::uint32_t w = random();
    // Floats mostly in range, as a stream holds them, and some garbage.
    if (format == SampleFormat::F32 && words.size() % 4 != 0) {
      w = FloatBits(std::uniform_real_distribution<float>(-1.5f, 1.5f)(random));
    }
    words.push_back(bits == 32 ? w : w & ((1u << bits) - 1));
  }
  return words;
}

class Decode : public testing::TestWithParam<Layout> {};

TEST_P(Decode, EveryChannelAloneAndAllAtOnceMatchTheBytewisePathBitForBit) {
  const Layout l = GetParam();
  const int width = BytesPerSample(l.format);
  // Frame counts around the vector widths, so that every tail is taken.
  for (const std::size_t frames : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{17},
                                   std::size_t{33}, std::size_t{1003}}) {
    const auto words = Words(l.format, frames * static_cast<std::size_t>(l.channels));
    std::vector<unsigned char> bytes;
    for (const std::uint32_t w : words) Put(bytes, w, width);
    // Every channel at once, as a multichannel stream is decoded.
    std::vector<std::vector<float>> all(static_cast<std::size_t>(l.channels),
                                        std::vector<float>(frames, -77.0f));
    std::vector<float*> outs;
    for (auto& channel : all) outs.push_back(channel.data());
    DecodeFrames(bytes.data(), frames, l.channels, l.format, outs.data());
    for (int c = 0; c < l.channels; ++c) {
      std::vector<float> fast(frames, -99.0f), slow(frames, 99.0f);
      DecodeChannel(bytes.data(), frames, l.channels, c, l.format, fast.data());
      DecodeChannelBytewise(bytes.data(), frames, l.channels, c, l.format, slow.data());
      for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(FloatBits(fast[i]), FloatBits(slow[i]))
            << "frame " << i << " of " << frames << ", channel " << c << ": " << fast[i]
            << " against " << slow[i];
        ASSERT_EQ(FloatBits(all[static_cast<std::size_t>(c)][i]), FloatBits(slow[i]))
            << "all at once: frame " << i << " of " << frames << ", channel " << c;
      }
    }
  }
}

TEST_P(Decode, TheExtremesReadAsFullScale) {
  const Layout l = GetParam();
  const auto words = Words(l.format, 16);
  std::vector<unsigned char> bytes;
  // The first word in every channel: each channel's extremes are its own.
  for (const std::uint32_t w : words) {
    for (int c = 0; c < l.channels; ++c) Put(bytes, w, BytesPerSample(l.format));
  }
  std::vector<float> out(words.size());
  DecodeChannel(bytes.data(), words.size(), l.channels, l.channels - 1, l.format, out.data());
  if (l.format == SampleFormat::F32) {
    EXPECT_EQ(out[0], 0.0f);  // NaN
    EXPECT_EQ(out[1], 0.0f);  // infinity
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 8.0f);
    EXPECT_EQ(out[4], 8.0f);
    EXPECT_EQ(out[5], -8.0f);
    EXPECT_TRUE(std::signbit(out[6]) && out[6] == 0.0f);
    EXPECT_EQ(out[7], std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(out[9], 0.0f);  // a signalling NaN
  } else {
    EXPECT_EQ(out[0], -1.0f);
    // The largest word rounds to 1 in a float's 24 bits at 32 bits.
    EXPECT_LE(out[1], 1.0f);
    EXPECT_GT(out[1], 0.9999f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_GT(out[3], 0.0f);
    EXPECT_LT(out[4], 0.0f);
    EXPECT_EQ(out[3], -out[4]);
  }
}

std::vector<Layout> Layouts() {
  std::vector<Layout> all;
  for (const auto f :
       {SampleFormat::S16, SampleFormat::S24, SampleFormat::S32, SampleFormat::F32}) {
    // Up to 8 the fast paths; 11 the general one.
    for (const int c : {1, 2, 3, 4, 5, 6, 7, 8, 11}) all.push_back({f, c});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Formats, Decode, testing::ValuesIn(Layouts()), Name);

// --- the block table ---

struct Table {
  double cyclesPerSample;
  std::size_t count;
};

class TurnedTable : public testing::TestWithParam<Table> {};

TEST_P(TurnedTable, MatchesTheOneAtATimeTurnsBitForBit) {
  const Table t = GetParam();
  const double omega = 2 * std::numbers::pi * t.cyclesPerSample;
  std::vector<float> c(t.count), s(t.count), c1(t.count), s1(t.count);
  TurnTable(omega, t.count, c.data(), s.data());
  TurnTableExactly(omega, t.count, c1.data(), s1.data());
  for (std::size_t k = 0; k < t.count; ++k) {
    ASSERT_EQ(FloatBits(c[k]), FloatBits(c1[k])) << k;
    ASSERT_EQ(FloatBits(s[k]), FloatBits(s1[k])) << k;
  }
}

TEST_P(TurnedTable, StaysWithinAFloatsRoundingOfSinAndCos) {
  const Table t = GetParam();
  const double omega = 2 * std::numbers::pi * t.cyclesPerSample;
  std::vector<float> c(t.count), s(t.count);
  TurnTable(omega, t.count, c.data(), s.data());
  // A float's rounding near 1 is 2^-25; the turns between anchors add
  // far less. The last turn before each anchor is the furthest from one.
  const double bound = std::ldexp(1.0, -25) + 1e-12;
  for (std::size_t k = 0; k < t.count; ++k) {
    const double angle = static_cast<double>(k) * omega;
    ASSERT_LE(std::fabs(c[k] - std::cos(angle)), bound) << k;
    ASSERT_LE(std::fabs(s[k] - std::sin(angle)), bound) << k;
  }
}

// Blocks as the watcher makes them (50 ms at 8 to 192 kHz, two periods
// of a low tone), a partial last stretch and a lone anchor; tones from
// nearly still to near half the rate.
INSTANTIATE_TEST_SUITE_P(Tones, TurnedTable,
                         testing::Values(Table{997.0 / 48000, 2400}, Table{997.0 / 192000, 9600},
                                         Table{1.0 / 48.0, 2401}, Table{0.4999, 400},
                                         Table{1e-4, 20000}, Table{0.123456789, 65}, Table{0.3, 1},
                                         Table{20.0 / 8000, 800}));

}  // namespace
}  // namespace tonalign::watch

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/block_sums.h"
#include "compare/peak_alignment.h"
#include "compare/sample_comparison.h"
#include "compare/wide_comparison.h"
#include "pcm/cpu_features.h"
#include "pcm/wide_stream.h"
#include "test_files.h"

namespace tonalign {
namespace {

using testing::EncodeSamples;

// The plain per-pair definition the block search must agree with.
std::size_t CountMatchingPairsOneByOne(const std::vector<std::int16_t>& ref,
                                       const std::vector<std::int16_t>& in, double gainLinear,
                                       double threshold) {
  std::size_t i = 0;
  while (i < ref.size() && !(std::fabs(ref[i] * gainLinear - in[i]) > threshold)) ++i;
  return i;
}

TEST(CountMatchingPairs, AgreesWithThePerPairDefinition) {
  std::mt19937_64 random(7);
  const double inf = std::numeric_limits<double>::infinity();
  struct Setting {
    double gainLinear;
    double threshold;
  };
  const Setting settings[] = {{1.0, 327.68}, {0.5011872336272722, 164.2},
                              {1.0, 0.0},    {1.9952623149688795, 0.5},
                              {inf, 327.68}, {1.0, inf}};
  for (const Setting& s : settings) {
    for (int round = 0; round < 300; ++round) {
      std::size_t count = random() % 400;
      std::vector<std::int16_t> ref(count), in(count);
      for (std::size_t i = 0; i < count; ++i) {
        ref[i] = static_cast<std::int16_t>(random() % 2001) - 1000;
        in[i] = static_cast<std::int16_t>(
            std::nearbyint(ref[i] * s.gainLinear > 32767 ? 0 : ref[i] * s.gainLinear));
        // A zero reference under infinite gain makes NaN, which counts as matching.
        if (s.gainLinear == inf && random() % 2 == 0) ref[i] = 0;
      }
      if (count > 0 && random() % 3 != 0) {
        std::size_t at = random() % count;
        in[at] = static_cast<std::int16_t>(in[at] + static_cast<int>(random() % 700) - 350);
      }
      std::vector<unsigned char> r = EncodeSamples(ref), x = EncodeSamples(in);
      const PairScreen screen = MakePairScreen(s.gainLinear, s.threshold);
      ASSERT_EQ(CountMatchingPairs(r.data(), x.data(), count, screen, s.gainLinear, s.threshold),
                CountMatchingPairsOneByOne(ref, in, s.gainLinear, s.threshold))
          << "gain " << s.gainLinear << " threshold " << s.threshold << " round " << round;
    }
  }
}

// The fine screen counts the same pairs, and bounds every span it writes:
// no pair's difference is more than a unit (2^-15) above its span's bound.
// The largest difference taken with those bounds is the one without them.
TEST(CountMatchingPairs, FineScreenCountsAndBoundsAsTheDefinition) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "the fine screen runs where AVX2 does";
  std::mt19937_64 random(11);
  for (const double gain : {0.5011872336272722, 0.9999, -0.3, 1e-3}) {
    for (const double threshold : {164.2, 0.6, 3.0}) {
      const FineScreen screen = MakeFineScreen(gain, threshold);
      ASSERT_TRUE(screen.Usable);
      for (int round = 0; round < 60; ++round) {
        const std::size_t count = random() % 700;
        std::vector<std::int16_t> ref(count), in(count);
        for (std::size_t i = 0; i < count; ++i) {
          ref[i] = static_cast<std::int16_t>(static_cast<int>(random() % 65536) - 32768);
          in[i] = static_cast<std::int16_t>(std::nearbyint(ref[i] * gain) +
                                            (random() % 5 == 0 ? random() % 3 : 0));
        }
        if (count > 0 && random() % 3 == 0) {
          std::size_t at = random() % count;
          in[at] = static_cast<std::int16_t>(in[at] / 2);
        }
        std::vector<unsigned char> r = EncodeSamples(ref), x = EncodeSamples(in);
        // Stale bounds from an earlier block, too low for any pair here:
        // each one the listener reads must be written.
        std::vector<std::int32_t> bounds(count / kFineBoundPairs, -1);
        const std::size_t matching =
            CountMatchingPairs(r.data(), x.data(), count, screen, gain, threshold, bounds.data());
        ASSERT_EQ(matching, CountMatchingPairsOneByOne(ref, in, gain, threshold));
        double largest = 0.0;
        for (std::size_t i = 0; i < matching; ++i) {
          const double diff = PairDifference(ScaledReference(ref[i], gain), in[i]);
          largest = std::max(largest, diff);
          const std::size_t span = i / kFineBoundPairs;
          if (span < bounds.size() && bounds[span] != INT32_MAX) {
            ASSERT_LE(diff * 32768.0, bounds[span] + 1.0) << "pair " << i;
          }
        }
        for (const std::size_t offset :
             {std::size_t{0}, std::size_t{5}, std::size_t{16}, std::size_t{64}}) {
          if (offset > matching) continue;
          double part = 0.0;
          for (std::size_t i = offset; i < matching; ++i) {
            part = std::max(part, PairDifference(ScaledReference(ref[i], gain), in[i]));
          }
          for (const double floor : {0.0, part, std::nextafter(part, 0.0), largest + 1.0}) {
            ASSERT_EQ(LargestDifferenceAbove(r.data() + 2 * offset, x.data() + 2 * offset,
                                             matching - offset, gain, floor, bounds.data(), offset),
                      std::max(floor, part))
                << "offset " << offset << " floor " << floor;
          }
        }
      }
    }
  }
}

// A tone and its scaled copy, both rounded: the largest difference comes
// back every few periods, and many pairs fall within a few units of it, the
// spans a bound cannot tell apart. Long enough that the spans are listed
// in several batches.
TEST(CountMatchingPairs, BoundedLargestOfATonesNearTiesIsTheDefinitions) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "the fine screen runs where AVX2 does";
  struct Case {
    double gain, period;
  };
  for (const Case c : {Case{0.5011872336272722, 48.3}, Case{0.7079457843841379, 44.1},
                       Case{0.9999, 100.0}, Case{-0.25, 13.7}}) {
    const std::size_t count = 9000;
    std::vector<std::int16_t> ref(count), in(count);
    for (std::size_t i = 0; i < count; ++i) {
      const double v =
          23000.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / c.period);
      ref[i] = static_cast<std::int16_t>(std::nearbyint(v));
      in[i] = static_cast<std::int16_t>(std::nearbyint(v * c.gain));
    }
    const std::vector<unsigned char> r = EncodeSamples(ref), x = EncodeSamples(in);
    const FineScreen screen = MakeFineScreen(c.gain, 3.0);
    std::vector<std::int32_t> bounds(count / kFineBoundPairs, -1);
    ASSERT_EQ(CountMatchingPairs(r.data(), x.data(), count, screen, c.gain, 3.0, bounds.data()),
              count);
    for (const std::size_t offset : {std::size_t{0}, std::size_t{7}, std::size_t{4096}}) {
      double part = 0.0;
      for (std::size_t i = offset; i < count; ++i) {
        part = std::max(part, PairDifference(ScaledReference(ref[i], c.gain), in[i]));
      }
      for (const double floor : {0.0, 0.5 * part, std::nextafter(part, 0.0)}) {
        ASSERT_EQ(LargestDifferenceAbove(r.data() + 2 * offset, x.data() + 2 * offset,
                                         count - offset, c.gain, floor, bounds.data(), offset),
                  std::max(floor, part))
            << "gain " << c.gain << " offset " << offset << " floor " << floor;
      }
    }
  }
}

// Wide samples from memory, in reads of at most `step` samples, so that the
// two streams hold runs cut at different places.
class MemoryWideSource final : public WideSource {
 public:
  MemoryWideSource(std::vector<double> samples, std::size_t step)
      : samples_(std::move(samples)), step_(step) {}
  long Read(double* into, std::size_t count) override {
    count = std::min({count, step_, samples_.size() - next_});
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(next_), count, into);
    next_ += count;
    return static_cast<long>(count);
  }

 private:
  std::vector<double> samples_;
  std::size_t step_;
  std::size_t next_ = 0;
};

// The wide walk's block path against the per-pair definition: fractions of
// a 16-bit step, pairs exactly at the threshold and just above it, and NaN
// (a zero reference under infinite gain), which matches.
TEST(WideComparison, FindsTheDifferingPairsOfThePerPairDefinition) {
  std::mt19937_64 random(11);
  const double inf = std::numeric_limits<double>::infinity();
  struct Setting {
    double gainLinear;
    double threshold;
  };
  const Setting settings[] = {{1.0, 0.5}, {0.5011872336272722, 164.2}, {1.0, 0.0}, {inf, 327.68}};
  for (const Setting& s : settings) {
    for (int round = 0; round < 200; ++round) {
      const std::size_t count = 1 + random() % 400;
      std::vector<double> ref(count + 1), in(count);
      for (std::size_t i = 0; i < count; ++i) {
        ref[i] = static_cast<double>(static_cast<int>(random() % 2000001) - 1000000) / 256;
        if (s.gainLinear == inf && random() % 2 == 0) ref[i] = 0;
        in[i] = std::isfinite(ref[i] * s.gainLinear) ? ref[i] * s.gainLinear : 0;
      }
      for (int k = static_cast<int>(random() % 4); k > 0; --k) {
        const double offsets[] = {s.threshold, -s.threshold, s.threshold + 1.0 / 256, -400.0};
        in[random() % count] += offsets[random() % 4];
      }
      std::vector<std::int64_t> expected;
      for (std::size_t i = 0; i < count; ++i) {
        if (std::fabs(ref[i] * s.gainLinear - in[i]) > s.threshold) {
          expected.push_back(static_cast<std::int64_t>(i) + 1);
        }
      }
      // The first pair is the two start samples; the streams hold the rest.
      const BasicPeakResult<double> refStart{true, ref[0], ref[0], 1};
      const BasicPeakResult<double> inStart{true, in[0], in[0], 1};
      WideStream reference, input;
      reference.Open(std::make_unique<MemoryWideSource>(
          std::vector<double>(ref.begin() + 1, ref.end()), 1 + random() % 400));
      input.Open(std::make_unique<MemoryWideSource>(std::vector<double>(in.begin() + 1, in.end()),
                                                    1 + random() % 400));
      WideComparison walk(reference, input, s.gainLinear, s.threshold, refStart, inStart, 1);
      std::vector<std::int64_t> found;
      ComparedPair pair;
      while (walk.NextPair(PairsWanted::Differing, pair)) found.push_back(pair.SampleNo);
      ASSERT_EQ(found, expected) << "gain " << s.gainLinear << " threshold " << s.threshold
                                 << " round " << round;
      EXPECT_EQ(walk.End(), WalkEnd::InputEnded);
      EXPECT_EQ(walk.SampleCount(), static_cast<std::int64_t>(count));
    }
  }
}

// A sample that is not a finite number never matches, wherever it falls in
// the buffered runs the fast paths screen; an infinite gain's NaN passes.
struct NonFiniteCase {
  const char* name;
  double gainLinear, threshold;
  double refValue, inValue;  // at positions 100 and 101 (0-based), the rest equal
  std::vector<std::int64_t> expected;
};

class NonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFinite, NeverMatches) {
  const NonFiniteCase& c = GetParam();
  std::vector<double> ref(300, 0.0), in(300, 0.0);
  for (std::size_t i = 0; i < ref.size(); ++i) {
    ref[i] = std::sin(static_cast<double>(i) / 7) * 1000;
    in[i] = std::isfinite(ref[i] * c.gainLinear) ? ref[i] * c.gainLinear : 0;
  }
  ref[100] = ref[101] = c.refValue;
  in[100] = in[101] = c.inValue;
  const BasicPeakResult<double> refStart{true, ref[0], ref[0], 1};
  const BasicPeakResult<double> inStart{true, in[0], in[0], 1};
  WideStream reference, input;
  reference.Open(
      std::make_unique<MemoryWideSource>(std::vector<double>(ref.begin() + 1, ref.end()), 64));
  input.Open(std::make_unique<MemoryWideSource>(std::vector<double>(in.begin() + 1, in.end()), 64));
  WideComparison walk(reference, input, c.gainLinear, c.threshold, refStart, inStart, 1);
  std::vector<std::int64_t> found;
  ComparedPair pair;
  while (walk.NextPair(PairsWanted::Differing, pair)) found.push_back(pair.SampleNo);
  EXPECT_EQ(found, c.expected);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    WideComparison, NonFinite,
    ::testing::Values(NonFiniteCase{"NaNInput", 1.0, 0.5, 0.0, kNaN, {101, 102}},
                      NonFiniteCase{"NaNReference", 1.0, 0.5, kNaN, 0.0, {101, 102}},
                      NonFiniteCase{"BothNaN", 1.0, 0.5, kNaN, kNaN, {101, 102}},
                      NonFiniteCase{"InfInput", 1.0, 0.5, 0.0, kInf, {101, 102}},
                      NonFiniteCase{"MinusInfInput", 1.0, 0.5, 0.0, -kInf, {101, 102}},
                      NonFiniteCase{"BothInf", 1.0, 0.5, kInf, kInf, {101, 102}},
                      NonFiniteCase{"InfiniteGainTimesZero", kInf, kInf, 0.0, 0.0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct WalkResult {
  std::vector<ComparedPair> pairs;
  WalkEnd end = WalkEnd::Running;
  std::int64_t sampleCount = 0;
  std::int64_t differing = 0;
};

// Aligns both streams and walks them to the end, as tonalign does.
WalkResult Walk(SampleStream& reference, SampleStream& input, double gainLinear, double threshold,
                PairsWanted wanted) {
  const PeakResult referencePeak = FindFirstPeak(reference);
  const PeakResult inputPeak = FindFirstPeak(input);
  EXPECT_TRUE(referencePeak.Found && inputPeak.Found);
  SampleComparison walk(reference, input, gainLinear, threshold, referencePeak, inputPeak,
                        inputPeak.SamplesRead);
  WalkResult result;
  ComparedPair pair;
  while (walk.NextPair(wanted, pair)) result.pairs.push_back(pair);
  EXPECT_FALSE(walk.NextPair(wanted, pair)) << "an ended walk stays ended";
  result.end = walk.End();
  result.sampleCount = walk.SampleCount();
  result.differing = walk.DifferingCount();
  return result;
}

WalkResult WalkFiles(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& in,
                     double gainLinear, double threshold, PairsWanted wanted) {
  testing::TempFile refFile(EncodeSamples(ref)), inFile(EncodeSamples(in));
  auto reference = testing::OpenStream(refFile);
  auto input = testing::OpenStream(inFile);
  return Walk(*reference, *input, gainLinear, threshold, wanted);
}

TEST(SampleComparison, EndsWhereTheInputOrTheReferenceRunsOut) {
  const std::vector<std::int16_t> six = {-1, 1, 2, 1, 0, -1};
  const std::vector<std::int16_t> five(six.begin(), six.end() - 1);
  // The worked run: pairs at 4 and 5, then the input ends.
  WalkResult worked = WalkFiles(six, five, 1.0, 327.68, PairsWanted::Every);
  EXPECT_EQ(worked.end, WalkEnd::InputEnded);
  EXPECT_EQ(worked.sampleCount, 5);
  ASSERT_EQ(worked.pairs.size(), 2u);
  EXPECT_EQ(worked.pairs[0].SampleNo, 4);
  EXPECT_EQ(worked.pairs[1].SampleNo, 5);
  // Identical files: the reference read fails first, after the pair at 6.
  WalkResult identical = WalkFiles(six, six, 1.0, 327.68, PairsWanted::Every);
  EXPECT_EQ(identical.end, WalkEnd::ReferenceReadFailed);
  EXPECT_EQ(identical.sampleCount, 6);
  EXPECT_EQ(identical.pairs.size(), 3u);
  EXPECT_EQ(identical.differing, 0);
}

TEST(SampleComparison, ScalesTheReferenceAndCountsOnlyPairsAboveTheThreshold) {
  // Gain 6 dB: 100 is compared as 199.53; the threshold 0.47 is passed by 200
  // (0.4737) only when it is above that, and a pair exactly at it passes.
  const double gain = 1.9952623149688795;
  const std::vector<std::int16_t> ref = {-1, 1, 2, 1, 100, -1, 0};
  const std::vector<std::int16_t> in = {-2, 2, 4, 2, 200, 5};
  WalkResult loose = WalkFiles(ref, in, gain, 0.48, PairsWanted::Differing);
  ASSERT_EQ(loose.pairs.size(), 1u);
  EXPECT_EQ(loose.pairs[0].SampleNo, 6);
  EXPECT_EQ(loose.pairs[0].In, 5.0);
  EXPECT_EQ(loose.pairs[0].ScaledRef, -1 * gain);
  WalkResult tight = WalkFiles(ref, in, gain, 0.47, PairsWanted::Differing);
  ASSERT_EQ(tight.pairs.size(), 2u);
  EXPECT_EQ(tight.pairs[0].SampleNo, 5);
  EXPECT_NEAR(tight.pairs[0].Diff, 0.4737, 1e-4);
  const double exact = std::fabs(100 * gain - 200);
  EXPECT_EQ(WalkFiles(ref, in, gain, exact, PairsWanted::Differing).differing, 1);
  EXPECT_EQ(tight.end, WalkEnd::InputEnded);
  EXPECT_EQ(tight.sampleCount, 6);
}

// The fast path over buffered blocks must report exactly the pairs that the
// pair-by-pair walk finds, also where a differing pair sits at a buffer's edge.
TEST(SampleComparison, BlockPathFindsTheSamePairsAsThePairByPairWalk) {
  const std::size_t length = 3 * kStreamBufferBytes / 2 + 1000;
  std::vector<std::int16_t> ref(length), in(length);
  for (std::size_t n = 0; n < length; ++n) {
    ref[n] = static_cast<std::int16_t>(std::lround(20000 * std::sin(0.13 * (double(n) + 5))));
    in[n] = static_cast<std::int16_t>(std::lround(ref[n] * 0.5011872336272722));
  }
  in.resize(length - 10);
  for (std::size_t at : {std::size_t{100}, kStreamBufferBytes / 2 - 3, kStreamBufferBytes / 2 - 2,
                         kStreamBufferBytes / 2 - 1, kStreamBufferBytes / 2, length - 12}) {
    in[at] = static_cast<std::int16_t>(in[at] + 400);
  }
  WalkResult fast = WalkFiles(ref, in, 0.5011872336272722, 164.23, PairsWanted::Differing);
  WalkResult every = WalkFiles(ref, in, 0.5011872336272722, 164.23, PairsWanted::Every);
  std::vector<std::int64_t> fastPositions, everyPositions;
  for (const ComparedPair& pair : fast.pairs) fastPositions.push_back(pair.SampleNo);
  for (const ComparedPair& pair : every.pairs) {
    if (pair.Differs) everyPositions.push_back(pair.SampleNo);
  }
  EXPECT_EQ(fastPositions.size(), 6u);
  EXPECT_EQ(fastPositions, everyPositions);
  EXPECT_EQ(fast.sampleCount, every.sampleCount);
  EXPECT_EQ(fast.end, WalkEnd::InputEnded);
}

// An input read that fails with a read error, not the end of the file, ends
// the walk apart from the normal ending. A stream over a directory, with a
// few samples preloaded, reads exactly so.
TEST(SampleComparison, InputReadErrorIsNotTheEndOfTheInput) {
  testing::TempFile refFile(EncodeSamples({1, 0, -1, -2, -3, -4, -5, -6}));
  for (PairsWanted wanted : {PairsWanted::Differing, PairsWanted::Every}) {
    auto reference = testing::OpenStream(refFile);
    SampleStream input;
    ASSERT_TRUE(input.Open("/tmp"));
    const std::vector<unsigned char> held = EncodeSamples({0, -1, -2});
    input.PreloadForTesting(held.data(), held.size());
    PeakResult start{true, 2, 2, 1};
    SampleComparison walk(*reference, input, 1.0, 327.68, start, start, 20);
    std::vector<std::int64_t> positions;
    ComparedPair pair;
    while (walk.NextPair(wanted, pair)) positions.push_back(pair.SampleNo);
    EXPECT_EQ(walk.End(), WalkEnd::InputReadFailed);
    EXPECT_EQ(walk.SampleCount(), 23);
    const std::vector<std::int64_t> expected = wanted == PairsWanted::Every
                                                   ? std::vector<std::int64_t>{20, 21, 22, 23}
                                                   : std::vector<std::int64_t>{};
    EXPECT_EQ(positions, expected);
  }
}

}  // namespace
}  // namespace tonalign

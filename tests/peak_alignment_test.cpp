/*
 * Tests FindFirstPeak on files of 16-bit samples, checking whether a peak is found, its value, the
 * sample that ended the climb and how many samples were read. Each found row gets a sentinel
 * appended, so reading it next proves the search stopped exactly at the sample that ended the
 * climb. A last test preloads samples into a stream opened on a directory and expects a read
 * failure, not end of file.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare/peak_alignment.h"
#include "test_files.h"

namespace tonalign {
namespace {

using testing::EncodeSamples;
using testing::OpenStream;
using testing::TempFile;

// startSample is the value of the sample that stopped the climb; peak and startSample are checked
// only when found is true.
struct PeakCase {
  const char* name;
  std::vector<std::int16_t> samples;
  bool found;
  std::int16_t peak;
  std::int16_t startSample;
  int samplesRead;  // how many samples the search consumes
};

class PeakSearch : public ::testing::TestWithParam<PeakCase> {};

TEST_P(PeakSearch, EndsAtTheFirstSampleNotAboveThePeak) {
  const PeakCase& c = GetParam();
  std::vector<std::int16_t> samples = c.samples;
  // Only found rows get the sentinel, because a search without a peak must read to the end of the
  // file.
  if (c.found) samples.push_back(1234);  // a sentinel the search must not reach
  TempFile file(EncodeSamples(samples));
  auto stream = OpenStream(file);
  std::vector<std::int16_t> seen;
  const PeakResult result =
      FindFirstPeak(*stream, [&seen](std::int16_t sample) { seen.push_back(sample); });
  EXPECT_EQ(result.Found, c.found);
  EXPECT_EQ(result.SamplesRead, c.samplesRead);
  // The callback sees each consumed sample, including the one that ended the climb.
  EXPECT_EQ(seen, std::vector<std::int16_t>(samples.begin(), samples.begin() + c.samplesRead))
      << "every sample read is seen once, in order, the last one included";
  if (!c.found) {
    EXPECT_TRUE(stream->AtEnd()) << "only the end of the file stops a search without a peak";
    return;
  }
  EXPECT_EQ(result.Peak, c.peak);
  EXPECT_EQ(result.StartSample, c.startSample);
  std::int16_t next = 0;
  ASSERT_TRUE(stream->ReadSample(next));
  EXPECT_EQ(next, 1234);
}

// Example: {-2, 3, -1} arms at 3, and -1 is not above the starting top of 0, so Peak is 0,
// StartSample is -1 and three samples are read.
INSTANTIATE_TEST_SUITE_P(
    Table, PeakSearch,
    ::testing::Values(
        PeakCase{"FlatTopEndsAtItsSecondSample", {5, -3, 0, 4, 9, 12, 12}, true, 12, 12, 7},
        PeakCase{"ArmingSampleIsNoCandidate", {-1, 100, 50, 60, 60}, true, 60, 60, 5},
        PeakCase{"ArmingSampleIsNoCandidateFallingAfter", {-1, 100, 50, 40}, true, 50, 40, 4},
        PeakCase{"DropRightAfterArmingGivesPeakZero", {-2, 3, -1}, true, 0, -1, 3},
        PeakCase{"FirstSampleNeverArms", {7, 8, 0, 1, 2, 1}, true, 2, 1, 6},
        PeakCase{"ZeroBeforeRiseArms", {0, 1, 2, 2}, true, 2, 2, 4},
        PeakCase{"ClimbToFullScale", {-32768, 1, 32767, 32767}, true, 32767, 32767, 4},
        PeakCase{"InputAfterSkip", {-1, 5, 9, 7}, true, 9, 7, 4},
        PeakCase{"OnlyZerosHaveNoPeak", {0, 0, 0}, false, 0, 0, 3},
        PeakCase{"OnlyPositiveHasNoCrossing", {5, 6, 7}, false, 0, 0, 3},
        PeakCase{"ClimbThatNeverStops", {-1, 2, 3, 4}, false, 0, 0, 4},
        PeakCase{"EmptyFile", {}, false, 0, 0, 0}),
    [](const ::testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

TEST(PeakSearch, ReadErrorStopsTheSearchWithoutEndOfFile) {
  SampleStream stream;
  ASSERT_TRUE(stream.Open("/tmp"));
  const std::vector<unsigned char> held = EncodeSamples({-1, 5});
  // The held -1 and 5 arm the search and begin a climb, so two samples are read before the failing
  // read.
  stream.PreloadForTesting(held.data(), held.size());
  const PeakResult result = FindFirstPeak(stream);
  EXPECT_FALSE(result.Found);
  EXPECT_EQ(result.SamplesRead, 2);
  EXPECT_FALSE(stream.AtEnd());
  EXPECT_TRUE(stream.Failed());
}

}  // namespace
}  // namespace tonalign

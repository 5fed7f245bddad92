/*
 * GoogleTest cases that use the library only through its public header. Two files on disk are
 * compared under one set of criteria (ErrorLimit 1, Gain -6 dB, Tolerance -40 dB, 480 samples
 * skipped): the recording must pass, and the glitched one must fail with its first error line at
 * sample 2001. A parameterised suite writes a clean tone and a faulty copy in memory and expects
 * each fault to fail the comparison. The file paths are relative, so the tests must run from the
 * folder that holds examples/.
 */
#include <gtest/gtest.h>
#include <tonalign/tonalign.h>

const tonalign::Criteria criteria{
    .ErrorLimit = 1, .GainDb = -6, .ToleranceDb = -40, .SkipSamples = 480};

TEST(Tone, RecordingMatchesItsReference) {
  auto r = tonalign::CompareFiles("examples/reference.pcm", "examples/recording.pcm", criteria);
  EXPECT_TRUE(r.Passed()) << r.Reason;
}

TEST(Tone, AGlitchIsCaught) {
  auto r = tonalign::CompareFiles("examples/reference.pcm", "examples/glitch.pcm", criteria);
  EXPECT_EQ(r.Outcome, tonalign::Verdict::Fail);
  EXPECT_EQ(r.Channels.at(0).ErrorPositions.at(0), 2001);
}

// Tones made in memory, a fault each: every one fails, as a dropout.
class Faults : public testing::TestWithParam<tonalign::Fault> {};

TEST_P(Faults, AreCaught) {
  const tonalign::ToneSpec clean{.Samples = 4800, .FrequencyHz = 1000};
  tonalign::ToneSpec faulty = clean;
  // The faulty spec is a copy of the clean one, with the same length, frequency, seed and no
  // noise, so the fault is the only difference between the two tones.
  faulty.Faults = {GetParam()};
  // Gain and SkipSamples stay at 0 because Tone16 writes both tones at the same level and from the
  // same first sample.
  auto r = tonalign::CompareSamples(tonalign::Tone16(clean), tonalign::Tone16(faulty),
                                    {.ErrorLimit = 1, .ToleranceDb = -40});
  EXPECT_EQ(r.Outcome, tonalign::Verdict::Fail) << r.Reason;
}

using Kind = tonalign::Fault::Kind;
// A Glitch gets the default Length 1 and no Value, which gives the negated full scale.
INSTANTIATE_TEST_SUITE_P(Tone, Faults,
                         testing::Values(tonalign::Fault{Kind::Dropout, 2000, 48},
                                         tonalign::Fault{Kind::Glitch, 3000},
                                         tonalign::Fault{Kind::Invert, 1000, 24}));

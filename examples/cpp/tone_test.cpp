#include <gtest/gtest.h>

#include "analysis/analysis.h"

using tonalign::Criteria;
using namespace tonalign::report;

// ErrorLimit 1, GainDb -6, ToleranceDb -40, SkipSamples 480.
const Criteria criteria{1, -6, -40, 480};

TEST(Tone, RecordingMatchesItsReference) {
  Comparison c = AnalyseFiles("examples/reference.pcm", "examples/recording.pcm", criteria, {});
  EXPECT_EQ(Status(c.Channels.at(0)), 0);
}

TEST(Tone, AGlitchIsCaught) {
  Comparison c = AnalyseFiles("examples/reference.pcm", "examples/glitch.pcm", criteria, {});
  EXPECT_EQ(Status(c.Channels.at(0)), 1);
  EXPECT_EQ(c.Channels.at(0).FirstErrors.at(0), 2001);
}

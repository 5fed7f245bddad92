// The public interface, as a harness uses it: <tonalign/tonalign.h> alone,
// linked against libtonalign.
#include <gtest/gtest.h>
#include <tonalign/tonalign.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using tonalign::Verdict;

// The reference must outlast the recording (tonalign fails identical files).
std::vector<std::int16_t> Reference() {
  return tonalign::Tone16({.Samples = 4800, .FrequencyHz = 1000});
}

std::vector<std::int16_t> Clean() {
  // A fault-free recording of the same tone, 100 samples shorter than Reference(). Every table
  // expects it to pass.
  return tonalign::Tone16({.Samples = 4700, .FrequencyHz = 1000});
}

std::vector<std::int16_t> WithFault(tonalign::Fault fault) {
  // The same 4700-sample tone with one fault injected, its kind and position given as the tables
  // below write them, e.g. {Kind::Dropout, 2000, 48}.
  return tonalign::Tone16({.Samples = 4700, .FrequencyHz = 1000, .Faults = {fault}});
}

// -40 dB is a linear factor of 0.01, so the allowed difference is a hundredth of whatever scale
// the gain gives.
const tonalign::Criteria kCriteria{.ErrorLimit = 1, .ToleranceDb = -40};

// One table row. Its name becomes the test's suffix through the generator lambda in
// INSTANTIATE_TEST_SUITE_P, so it must hold only letters, digits and underscores.
struct SampleCase {
  std::string name;
  std::vector<std::int16_t> recording;
  Verdict expected;
};

class CompareSamplesTable : public testing::TestWithParam<SampleCase> {};

// Each depth of the same samples gives the same verdict, and a fault is
// caught in all of them.
TEST_P(CompareSamplesTable, EveryDepthGivesTheVerdict) {
  const auto& c = GetParam();
  const auto reference = Reference();
  // Shifts each 16-bit sample into the top half of a 32-bit word: -32768 becomes INT32_MIN and
  // 32767 becomes 2147418112. The 32-bit path therefore sees the same waveform at the same
  // relative level.
  auto wide32 = [](const std::vector<std::int16_t>& s) {
    std::vector<std::int32_t> out;
    for (auto v : s) out.push_back(static_cast<std::int32_t>(v) * 65536);
    return out;
  };
  // Dividing by 32768 maps full scale onto [-1, 1): -32768 gives -1.0 and 16384 gives 0.5.
  auto floats = [](const std::vector<std::int16_t>& s) {
    std::vector<float> out;
    for (auto v : s) out.push_back(static_cast<float>(v) / 32768.0f);
    return out;
  };
  // The 16-bit call takes the vectors directly, while the other two wrap theirs in explicit spans
  // so that each sample type selects its own overload.
  const auto r16 = tonalign::CompareSamples(reference, c.recording, kCriteria);
  EXPECT_EQ(r16.Outcome, c.expected) << r16.Reason;
  const auto ref32 = wide32(reference), rec32 = wide32(c.recording);
  const auto r32 = tonalign::CompareSamples(std::span<const std::int32_t>(ref32),
                                            std::span<const std::int32_t>(rec32), kCriteria);
  EXPECT_EQ(r32.Outcome, c.expected) << r32.Reason;
  const auto refF = floats(reference), recF = floats(c.recording);
  const auto rF = tonalign::CompareSamples(std::span<const float>(refF),
                                           std::span<const float>(recF), kCriteria);
  EXPECT_EQ(rF.Outcome, c.expected) << rF.Reason;
  // This is an ASSERT because the next line indexes Channels[0] of both results; a mono input must
  // yield exactly one channel.
  ASSERT_EQ(r16.Channels.size(), 1u);
  // The 16-bit and float runs must agree on where the errors are, not only on the verdict.
  EXPECT_EQ(r16.Channels[0].ErrorPositions, rF.Channels[0].ErrorPositions);
  // The exit status must equal the verdict's own numeric value, whichever verdict the row expects.
  EXPECT_EQ(tonalign::ExitStatus(r16.Outcome), static_cast<int>(c.expected));
  // A failing row must also explain itself, with at least one event and a summary that contains
  // FAIL.
  if (c.expected == Verdict::Fail) {
    EXPECT_FALSE(r16.Channels[0].Events.empty());
    EXPECT_NE(r16.Channels[0].Summary.find("FAIL"), std::string::npos) << r16.Channels[0].Summary;
  }
}

using Kind = tonalign::Fault::Kind;
// Every fault position, from 1000 to 3000, lies well inside the 4700-sample recording, and each of
// the three faults must turn a clean pass into a Fail.
INSTANTIATE_TEST_SUITE_P(
    Api, CompareSamplesTable,
    testing::Values(SampleCase{"clean", Clean(), Verdict::Pass},
                    SampleCase{"dropout", WithFault({Kind::Dropout, 2000, 48}), Verdict::Fail},
                    SampleCase{"glitch", WithFault({Kind::Glitch, 3000}), Verdict::Fail},
                    SampleCase{"inversion", WithFault({Kind::Invert, 1000, 24}), Verdict::Fail}),
    [](const auto& info) { return info.param.name; });

// The first event must carry both the cause and the place of the injected dropout, not just a
// failing verdict.
TEST(Api, AFaultIsNamedAndPlaced) {
  const auto r =
      tonalign::CompareSamples(Reference(), WithFault({Kind::Dropout, 2000, 48}), kCriteria);
  ASSERT_EQ(r.Outcome, Verdict::Fail);
  const auto& c = r.Channels.at(0);
  ASSERT_FALSE(c.Events.empty());
  EXPECT_EQ(c.Events[0].Cause, "dropout");
  // 1-based sample numbers, as tonalign prints them; the fault at index 2000.
  EXPECT_NEAR(static_cast<double>(c.Events[0].First), 2001, 2);
  // RecordingSine is checked for presence before it is dereferenced on the next line.
  ASSERT_TRUE(c.RecordingSine);
  // Cycles per sample times 48000 gives hertz. 1000 Hz is 1000/48000 ≈ 0.020833 cycles per sample,
  // and 0.1 Hz of slack allows for the estimate.
  EXPECT_NEAR(c.RecordingSine->CyclesPerSample * 48000, 1000, 0.1);
}

// A missing file is an error, not a failure: a harness tells them apart.
TEST(Api, AMissingFileIsAnError) {
  const auto r =
      tonalign::CompareFiles("no-such-reference.pcm", "no-such-recording.pcm", kCriteria);
  EXPECT_EQ(r.Outcome, Verdict::Error);
  EXPECT_EQ(tonalign::ExitStatus(r.Outcome), 2);
  // The reason must name the missing reference path so that a user can see which file was the
  // problem.
  EXPECT_NE(r.Reason.find("no-such-reference.pcm"), std::string::npos) << r.Reason;
}

// Per-channel criteria for a channel that a mono recording lacks give an Error verdict in the
// result. The bad criteria below throw InvalidArgument instead.
TEST(Api, CriteriaForAChannelTheRecordingLacksAreAnError) {
  tonalign::CompareOptions options;
  options.PerChannel = {{.Channel = 2, .Given = kCriteria}};
  const auto r = tonalign::CompareSamples(Reference(), Clean(), kCriteria, options);
  EXPECT_EQ(r.Outcome, Verdict::Error);
  EXPECT_NE(r.Reason.find("channel 2"), std::string::npos) << r.Reason;
}

// words is a substring that the InvalidArgument message must contain; perChannel is copied into
// CompareOptions.
struct BadCase {
  std::string name;
  tonalign::Criteria criteria;
  std::vector<tonalign::ChannelCriteria> perChannel;
  std::string words;  // in the message
};

class BadCriteria : public testing::TestWithParam<BadCase> {};

TEST_P(BadCriteria, AreRefusedBeforeAnyComparison) {
  const auto& c = GetParam();
  tonalign::CompareOptions options;
  options.PerChannel = c.perChannel;
  const auto clean = Clean();
  // FAIL() runs only if CompareSamples returns, so a row passes only through the catch. An
  // exception of any other type escapes and fails the test.
  try {
    tonalign::CompareSamples(clean, clean, c.criteria, options);
    FAIL() << "accepted";
  } catch (const tonalign::InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
  }
  // The paths a and b are never read: a missing file would give an Error verdict, so the throw
  // proves the criteria are checked before any file is opened.
  EXPECT_THROW(tonalign::CompareFiles("a", "b", c.criteria, options), tonalign::InvalidArgument);
}

// 10^(7000/20) = 10^350 is beyond double range. In the threshold row, gain and tolerance are each
// finite on their own, but 10^150 × 10^155 × 32768 ≈ 3.3e309 overflows.
INSTANTIATE_TEST_SUITE_P(
    Api, BadCriteria,
    testing::Values(
        BadCase{"gain_overflows", {.GainDb = 7000}, {}, "GainDb is too large"},
        BadCase{"gain_not_finite", {.GainDb = NAN}, {}, "GainDb must be a finite"},
        BadCase{"threshold_overflows", {.GainDb = 3000, .ToleranceDb = 3100}, {}, "ToleranceDb"},
        BadCase{"negative_error_limit", {.ErrorLimit = -1}, {}, "ErrorLimit must not be negative"},
        BadCase{"negative_skip", {.SkipSamples = -1}, {}, "SkipSamples must not be negative"},
        BadCase{
            "channel_twice", {}, {{.Channel = 1}, {.Channel = 1}}, "channel 1 has criteria twice"},
        BadCase{
            "channel_gain", {}, {{.Channel = 1, .Given = {.GainDb = 7000}}}, "channel 1's GainDb"},
        BadCase{"channel_zero", {}, {{.Channel = 0}}, "channel 0 must be from 1"}),
    [](const auto& info) { return info.param.name; });

TEST(Api, BoundsThatAreNoNumbersAreRefused) {
  // An infinite bound would pass every tone, a NaN fail every one.
  const double inf = INFINITY;
  // Each pair sets one bound and leaves the other empty: a NaN minimum SNR, a -infinity minimum
  // SNR, and a +infinity maximum THD+N.
  for (const auto& [snr, thdn] :
       {std::pair<std::optional<double>, std::optional<double>>{NAN, {}}, {-inf, {}}, {{}, inf}}) {
    tonalign::CompareOptions options;
    options.MinSnrDb = snr;
    options.MaxThdnDb = thdn;
    EXPECT_THROW(tonalign::CompareSamples(Clean(), Clean(), kCriteria, options),
                 tonalign::InvalidArgument);
  }
}

TEST(Api, AnInputThatNeverEndsIsStoppedNotSpooledForEver) {
  tonalign::CompareOptions options;
  // /dev/zero supplies zeros without end, so only this cap can stop the read, and the reason must
  // quote the cap.
  options.MostStreamSamples = 100000;
  const auto r =
      tonalign::CompareFiles(TONALIGN_EXAMPLES "/reference.pcm", "/dev/zero", kCriteria, options);
  EXPECT_EQ(r.Outcome, Verdict::Error);
  EXPECT_NE(r.Reason.find("stopped after 100000 samples"), std::string::npos) << r.Reason;
}

TEST(Api, ABadToneIsAToneError) {
  // A negative length and a 30000 Hz frequency are each refused on their own.
  EXPECT_THROW(tonalign::Tone16({.Samples = -5}), tonalign::ToneError);
  EXPECT_THROW(tonalign::Tone16({.FrequencyHz = 30000}), tonalign::ToneError);
}

TEST(Api, TheWatcherReportsADropout) {
  // Three seconds at 48000 Hz. The 480 zeroed samples from index 96000 are 10 ms of silence
  // starting two seconds in.
  auto samples = tonalign::ToneFloat({.Samples = 48000 * 3, .FrequencyHz = 1000});
  for (std::size_t i = 96000; i < 96000 + 480; ++i) samples[i] = 0;
  tonalign::Watcher watcher({.RateHz = 48000, .FrequencyHz = 1000, .LevelDbfs = -6});
  // Events can come from both Feed and Finish, so the two lists are joined before checking.
  auto events = watcher.Feed(samples);
  for (auto& e : watcher.Finish()) events.push_back(e);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].Cause, "dropout");
  // 96001 is index 96000 counted from 1.
  EXPECT_NEAR(static_cast<double>(events[0].First), 96001, 2);
  EXPECT_EQ(watcher.Stats().Frames, 48000 * 3);
  // Samples after the end would be another stream's.
  EXPECT_THROW(watcher.Feed(samples), tonalign::InvalidArgument);
  EXPECT_THROW(watcher.Finish(), tonalign::InvalidArgument);
  // The 30000 Hz tone is refused when the Watcher is constructed, before any samples are fed.
  EXPECT_THROW(tonalign::Watcher({.RateHz = 48000, .FrequencyHz = 30000}),
               tonalign::InvalidArgument);
}

TEST(Api, AWatcherSaysWhenItNeverSettled) {
  // The tone's phase jumps every 50 ms from its first sample: no stretch
  // holds long enough to tell a fault from the tone, so no event comes,
  // and the stats must not read as a clean watch.
  const auto tone = tonalign::ToneFloat({.Samples = 48000 * 10, .FrequencyHz = 997});
  // Interleaves 50 ms pieces (2400 samples at 48000 Hz) by offset. First come the pieces at 0,
  // 9600, 19200 and so on, then those starting at 2400, and so on. That takes 200 pieces in four
  // passes of 50, so neighbouring pieces never continue each other.
  std::vector<float> shuffled;
  constexpr std::size_t kPiece = 2400;
  for (std::size_t start = 0; start < 4 * kPiece; start += kPiece) {
    for (std::size_t at = start; at + kPiece <= tone.size(); at += 4 * kPiece) {
      shuffled.insert(shuffled.end(), tone.begin() + static_cast<std::ptrdiff_t>(at),
                      tone.begin() + static_cast<std::ptrdiff_t>(at + kPiece));
    }
  }
  tonalign::Watcher watcher({.RateHz = 48000, .FrequencyHz = 997, .LevelDbfs = -6});
  watcher.Feed(shuffled);
  watcher.Finish();
  EXPECT_FALSE(watcher.Stats().SettledAt.has_value());

  // The unshuffled tone is the control: it must settle within its first second and have no samples
  // without the tone.
  tonalign::Watcher clean({.RateHz = 48000, .FrequencyHz = 997, .LevelDbfs = -6});
  clean.Feed(tone);
  clean.Finish();
  ASSERT_TRUE(clean.Stats().SettledAt.has_value());
  EXPECT_LT(*clean.Stats().SettledAt, 48000);
  EXPECT_EQ(clean.Stats().SamplesWithoutTone, 0);
}

}  // namespace

// The run every front end drives: its endings, what it reports to a
// listener, and that looking ahead or walking past the verdict (as the
// report does) never changes the verdict.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pcm/wide_stream.h"
#include "run/run.h"
#include "test_files.h"

namespace tonalign {
namespace {

using testing::EncodeSamples;
using testing::TempFile;

// Remembers what the run reported, in order.
class Recorder final : public RunListener {
 public:
  void Started(const RunParameters&, const StreamHead& reference,
               const StreamHead& input) override {
    log += "started;";
    referenceHead.assign(reference.Encoded.begin(), reference.Encoded.end());
    inputHead.assign(input.Encoded.begin(), input.Encoded.end());
  }
  void ReferencePeak(double peak) override { log += "ref " + std::to_string(int(peak)) + ";"; }
  void InputPeak(double peak) override { log += "in " + std::to_string(int(peak)) + ";"; }
  void Pair(const ComparedPair& p) override {
    if (p.Differs) differing.push_back(p.SampleNo);
  }
  void VerdictReached(const RunOutcome&) override { log += "verdict;"; }

  std::string log;
  std::vector<std::int64_t> differing;
  std::vector<unsigned char> referenceHead, inputHead;
};

RunResult RunOn(const std::string& ref, const std::string& in, const std::string& errorLimit,
                const std::string& skip, Recorder& recorder, const RunOptions& options = {}) {
  const char* texts[] = {errorLimit.c_str(), "0", "-40", skip.c_str()};
  return Run(MakeParameters(ref, in, ConvertCriteria(texts)), recorder, options);
}

const std::vector<std::int16_t> kReference = {-1, 1, 2, 1, 0, -1, -2, -1, 0, 1, 2};

struct EndingRow {
  const char* name;
  std::vector<std::int16_t> input;
  const char* errorLimit;
  const char* skip;
  RunEnding ending;
  std::int64_t sampleNo;
  std::int64_t errorCount;
};

class Endings : public ::testing::TestWithParam<EndingRow> {};

TEST_P(Endings, AsTonalignEndsEachRun) {
  const EndingRow& row = GetParam();
  TempFile ref(EncodeSamples(kReference));
  TempFile in(EncodeSamples(row.input));
  Recorder recorder;
  const RunOutcome outcome =
      RunOn(ref.path(), in.path(), row.errorLimit, row.skip, recorder).Verdict;
  EXPECT_EQ(outcome.Ending, row.ending);
  EXPECT_EQ(outcome.SampleNo, row.sampleNo);
  EXPECT_EQ(outcome.ErrorCount, row.errorCount);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Endings,
    ::testing::Values(
        EndingRow{"Passed", {-1, 1, 2, 1, 0, -1}, "1", "0", RunEnding::Passed, 6, 0},
        EndingRow{
            "ErrorLimit", {-1, 1, 2, 1, 900, 900, 900}, "2", "0", RunEnding::ErrorLimit, 6, 2},
        EndingRow{"PassedBelowLimit", {-1, 1, 2, 1, 900, -1}, "2", "0", RunEnding::Passed, 6, 1},
        EndingRow{"ReferenceRanOut", kReference, "1", "0", RunEnding::ReferenceRanOut, 11, 0},
        EndingRow{"SkipPassedTheEnd", {-1, 1, 2}, "1", "4", RunEnding::SkipPassedTheEnd, 4, 0},
        EndingRow{"InputWithoutPeak", {0, 0, 0}, "1", "0", RunEnding::InputWithoutPeak, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunCore, OpenFailures) {
  TempFile ref(EncodeSamples(kReference));
  Recorder recorder;
  EXPECT_EQ(RunOn("/nonexistent/r.pcm", ref.path(), "1", "0", recorder).Verdict.Ending,
            RunEnding::ReferenceOpenFailed);
  EXPECT_EQ(RunOn(ref.path(), "/nonexistent/i.pcm", "1", "0", recorder).Verdict.Ending,
            RunEnding::InputOpenFailed);
  EXPECT_EQ(recorder.log, "");  // nothing started
}

// Hands out samples a few hundred at a time, so that a walk meets many blocks.
class ChunkedBytes final : public ByteSource {
 public:
  explicit ChunkedBytes(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  long Read(unsigned char* into, std::size_t size) override {
    const std::size_t n = std::min({size, bytes_.size() - next_, std::size_t{700}});
    std::memcpy(into, bytes_.data() + next_, n);
    next_ += n;
    return static_cast<long>(n);
  }

 private:
  std::vector<unsigned char> bytes_;
  std::size_t next_ = 0;
};

class ChunkedWide final : public WideSource {
 public:
  explicit ChunkedWide(const std::vector<std::int16_t>& samples)
      : samples_(samples.begin(), samples.end()) {}
  long Read(double* into, std::size_t count) override {
    const std::size_t n = std::min({count, samples_.size() - next_, std::size_t{350}});
    std::copy_n(samples_.data() + next_, n, into);
    next_ += n;
    return static_cast<long>(n);
  }

 private:
  std::vector<double> samples_;
  std::size_t next_ = 0;
};

// Watches the walk or not, and stops it at its stopAt-th ask (0: never).
// Checks that the walk's hooks see each compared pair once, in order.
class Stopper final : public RunListener {
 public:
  Stopper(bool watches, int stopAt) : watches_(watches), stopAt_(stopAt) {}
  bool WatchesWalk() const override { return watches_; }
  void MatchingBlock(const unsigned char*, const unsigned char*, std::size_t count,
                     std::int64_t first) override {
    Seen(first, count);
    ++blocks;
  }
  void MatchingWideBlock(PackedRun, PackedRun, std::size_t count, std::int64_t first,
                         const WideChunkBounds*) override {
    Seen(first, count);
    ++blocks;
  }
  void SinglePair(const ComparedPair& pair) override { Seen(pair.SampleNo, 1); }
  bool KeepGoing() override { return ++asks != stopAt_; }

  int asks = 0;
  std::int64_t firstSeen = 0, nextSeen = 0, blocks = 0;

 private:
  void Seen(std::int64_t first, std::size_t count) {
    if (nextSeen == 0) firstSeen = first;
    EXPECT_TRUE(nextSeen == 0 || first == nextSeen) << first << " after " << nextSeen;
    nextSeen = first + static_cast<std::int64_t>(count);
  }
  bool watches_;
  int stopAt_;
};

struct StopRow {
  const char* name;
  bool wide;
  bool watches;
  int stopAt;
  RunEnding ending;
};

class RunStops : public ::testing::TestWithParam<StopRow> {};

// Only a listener that watches the walk is asked to go on, between blocks;
// a stop ends the run at once, with the pairs compared so far, and nothing
// counted past them. One that does not watch (tonalign's printer) is never
// asked, and its run is whole.
TEST_P(RunStops, OnlyAWatchingListenerIsAskedAndItsStopEndsTheRun) {
  const StopRow& row = GetParam();
  std::vector<std::int16_t> tone;
  for (int i = 0; i < 30000; ++i) tone.push_back(static_cast<std::int16_t>((i % 48) * 100 - 2400));
  std::vector<std::int16_t> input(tone.begin() + 10, tone.end() - 10);
  input[5000] += 900;  // two pairs that differ, between blocks
  input[5001] += 900;
  const char* texts[] = {"100", "0", "-40", "0"};
  const RunParameters parameters = MakeParameters("ref", "in", ConvertCriteria(texts));
  RunOptions options;
  options.PastVerdict = true;
  Stopper stopper(row.watches, row.stopAt);
  RunResult result;
  if (row.wide) {
    WideStream reference, recording;
    reference.Open(std::make_unique<ChunkedWide>(tone));
    recording.Open(std::make_unique<ChunkedWide>(input));
    result = RunOpened(reference, recording, parameters, stopper, options);
  } else {
    SampleStream reference, recording;
    reference.Open(std::make_unique<ChunkedBytes>(EncodeSamples(tone)));
    recording.Open(std::make_unique<ChunkedBytes>(EncodeSamples(input)));
    result = RunOpened(reference, recording, parameters, stopper, options);
  }
  EXPECT_EQ(result.Verdict.Ending, row.ending);
  if (!row.watches) {
    EXPECT_EQ(stopper.asks, 0);
    EXPECT_EQ(stopper.nextSeen, 0);
  } else {
    // Every pair compared reached the hooks, once, up to where the walk ended.
    EXPECT_GT(stopper.firstSeen, 0);
    EXPECT_EQ(stopper.nextSeen - 1, result.WalkedTo);
    // Asked before each block: never two blocks without an ask between.
    EXPECT_LE(stopper.blocks, stopper.asks);
    EXPECT_EQ(stopper.blocks > 0, row.stopAt != 1);
  }
  if (row.ending == RunEnding::Stopped) {
    EXPECT_EQ(stopper.asks, row.stopAt);
    EXPECT_EQ(result.Walked, WalkEnd::Stopped);
    EXPECT_EQ(result.Verdict.SampleNo, result.WalkedTo);
    EXPECT_LT(result.WalkedTo, static_cast<std::int64_t>(input.size()));
    EXPECT_FALSE(result.InputSamples.has_value());
  } else {
    EXPECT_EQ(result.Verdict.SampleNo, static_cast<std::int64_t>(input.size()));
    EXPECT_EQ(result.Verdict.ErrorCount, 2);
    EXPECT_EQ(result.InputSamples, static_cast<std::int64_t>(input.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walks, RunStops,
    ::testing::Values(StopRow{"NotWatching", false, false, 1, RunEnding::Passed},
                      StopRow{"NotWatchingWide", true, false, 1, RunEnding::Passed},
                      StopRow{"NeverStopped", false, true, 0, RunEnding::Passed},
                      StopRow{"NeverStoppedWide", true, true, 0, RunEnding::Passed},
                      StopRow{"StoppedAtOnce", false, true, 1, RunEnding::Stopped},
                      StopRow{"StoppedAfterBlocks", false, true, 6, RunEnding::Stopped},
                      StopRow{"StoppedAfterBlocksWide", true, true, 6, RunEnding::Stopped}),
    [](const auto& info) { return std::string(info.param.name); });

// A silent input's search for its first peak is asked too, every 65536
// samples, and stops at once; unwatched, it reads on to the end.
TEST(RunCore, APeakSearchStopsBetweenItsBlocks) {
  const std::vector<std::int16_t> tone = {-1, 1, 2, 1, 0, -1, -2, -1, 0, 1, 2};
  const std::vector<std::int16_t> silence(200000, 0);
  const char* texts[] = {"1", "0", "-40", "0"};
  const RunParameters parameters = MakeParameters("ref", "in", ConvertCriteria(texts));
  for (const bool watches : {false, true}) {
    SampleStream reference, recording;
    reference.Open(std::make_unique<ChunkedBytes>(EncodeSamples(tone)));
    recording.Open(std::make_unique<ChunkedBytes>(EncodeSamples(silence)));
    Stopper stopper(watches, 2);
    const RunResult result = RunOpened(reference, recording, parameters, stopper);
    if (watches) {
      EXPECT_EQ(result.Verdict.Ending, RunEnding::Stopped);
      EXPECT_EQ(result.Verdict.SampleNo, 2 * 65536);
      EXPECT_EQ(stopper.asks, 2);
    } else {
      EXPECT_EQ(result.Verdict.Ending, RunEnding::InputWithoutPeak);
      EXPECT_EQ(result.Verdict.SampleNo, 200000);
      EXPECT_EQ(stopper.asks, 0);
    }
  }
}

// The report's way of running: looking at both heads first and walking on
// to the end. The verdict and tonalign's differing pairs stay the same.
TEST(RunCore, PastTheVerdictTheVerdictStandsAndTheInputIsCounted) {
  TempFile ref(EncodeSamples(kReference));
  TempFile in(EncodeSamples({-1, 1, 2, 1, 900, 900, -1, 0, 700}));
  Recorder plain, past;
  const RunResult a = RunOn(ref.path(), in.path(), "2", "0", plain);
  RunOptions options;
  options.PastVerdict = true;
  options.LookaheadBytes = 6;
  const RunResult b = RunOn(ref.path(), in.path(), "2", "0", past, options);
  EXPECT_EQ(a.Verdict.Ending, RunEnding::ErrorLimit);
  EXPECT_EQ(b.Verdict.Ending, a.Verdict.Ending);
  EXPECT_EQ(b.Verdict.SampleNo, a.Verdict.SampleNo);
  EXPECT_EQ(past.differing, plain.differing);  // pairs past the verdict go to the observer only
  EXPECT_EQ(past.log, "started;ref 2;in 2;verdict;");
  EXPECT_EQ(past.referenceHead, EncodeSamples({-1, 1, 2}));
  EXPECT_EQ(past.inputHead, EncodeSamples({-1, 1, 2}));
  EXPECT_EQ(b.Walked, WalkEnd::InputEnded);
  EXPECT_EQ(b.InputSamples, 9);
  EXPECT_FALSE(a.InputSamples.has_value());
}

// A pipe gives the verdict the file gives, with the report's look ahead.
TEST(RunCore, APipeGivesTheFilesVerdict) {
  std::vector<std::int16_t> tone;
  for (int i = 0; i < 100000; ++i) tone.push_back(static_cast<std::int16_t>((i % 48) * 100 - 2400));
  const std::vector<unsigned char> bytes = EncodeSamples(tone);
  TempFile in(EncodeSamples(std::vector<std::int16_t>(tone.begin() + 10, tone.end() - 10)));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  Recorder recorder;
  RunOptions options;
  options.PastVerdict = true;
  options.LookaheadBytes = 65536;
  const RunResult piped =
      RunOn("/dev/fd/" + std::to_string(fds[0]), in.path(), "1", "0", recorder, options);
  writer.join();
  close(fds[0]);
  TempFile ref(bytes);
  Recorder fileRecorder;
  const RunResult file = RunOn(ref.path(), in.path(), "1", "0", fileRecorder);
  EXPECT_EQ(piped.Verdict.Ending, RunEnding::Passed);
  EXPECT_EQ(piped.Verdict.Ending, file.Verdict.Ending);
  EXPECT_EQ(piped.Verdict.SampleNo, file.Verdict.SampleNo);
  EXPECT_EQ(recorder.referenceHead.size(), 65536u);
}

}  // namespace
}  // namespace tonalign

// The run every front end drives: its endings, what it reports to a
// listener, and that looking ahead or walking past the verdict (as the
// report does) never changes the verdict.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

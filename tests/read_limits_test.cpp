// A recording's read limits: the bytes of a pipe or a device count against
// them and a regular file's never do; a limit reached fails the read and
// says which limit it was; a FIFO nobody writes ends at the time limit
// instead of blocking in open().
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/recording.h"
#include "pcm/sample_stream.h"

namespace {

using tonalign::OpenResult;
using tonalign::ReadLimits;
using Stop = ReadLimits::Stop;

enum class Source { RegularFile, Pipe, DevZero, FifoWithoutWriter };

struct LimitCase {
  std::string Name;
  Source From;
  std::int64_t Samples = 0;      // that the file or the pipe holds
  std::int64_t MostSamples = 0;  // the limit; 0: none
  int Milliseconds = 0;          // the time limit; 0: none
  OpenResult Opened = OpenResult::Opened;
  std::optional<std::int64_t> SamplesRead;  // when all must be read
  Stop Stopped = Stop::None;
};

class ReadLimitsTest : public testing::TestWithParam<LimitCase> {
 protected:
  void TearDown() override {
    if (readEnd_ >= 0) close(readEnd_);
    if (!folder_.empty()) {
      std::remove((folder_ + "/file").c_str());
      rmdir(folder_.c_str());
    }
  }

  // The path of a source holding `samples` samples of 0x0101.
  std::string PathOf(Source from, std::int64_t samples) {
    const std::vector<char> bytes(static_cast<std::size_t>(2 * samples), 1);
    if (from == Source::DevZero) return "/dev/zero";
    if (from == Source::Pipe) {
      int ends[2];
      EXPECT_EQ(pipe(ends), 0);
      readEnd_ = ends[0];
      // The whole of it fits in the pipe's buffer: written and closed first.
      EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      close(ends[1]);
      return "/proc/self/fd/" + std::to_string(readEnd_);
    }
    char name[] = "/tmp/read-limits-XXXXXX";
    folder_ = mkdtemp(name);
    const std::string path = folder_ + "/file";
    if (from == Source::FifoWithoutWriter) {
      EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }

 private:
  int readEnd_ = -1;
  std::string folder_;
};

TEST_P(ReadLimitsTest, StopsOnlyWhereALimitIsReached) {
  const LimitCase& c = GetParam();
  std::optional<ReadLimits::Clock::time_point> until;
  if (c.Milliseconds > 0) {
    until = ReadLimits::Clock::now() + std::chrono::milliseconds(c.Milliseconds);
  }
  auto limits = std::make_shared<ReadLimits>(until, 2 * c.MostSamples);
  tonalign::Recording recording;
  recording.LimitReads(limits);
  std::string error;
  ASSERT_EQ(recording.Open(PathOf(c.From, c.Samples), error), c.Opened) << error;
  if (c.Opened == OpenResult::Opened) {
    tonalign::SampleStream stream;
    recording.OpenChannel(0, stream);
    std::int64_t read = 0;
    for (std::int16_t sample = 0; stream.ReadSample(sample);) ++read;
    if (c.SamplesRead) {
      EXPECT_EQ(read, *c.SamplesRead);
    }
    if (c.MostSamples > 0 && c.From != Source::RegularFile) {
      EXPECT_LE(read, c.MostSamples);
    }
    EXPECT_EQ(stream.Failed(), c.Stopped != Stop::None);
  }
  EXPECT_EQ(limits->Stopped(), c.Stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ReadLimitsTest,
    testing::Values(LimitCase{"RegularFileNotCounted", Source::RegularFile, 5000, 100, 0,
                              OpenResult::Opened, 5000, Stop::None},
                    LimitCase{"PipeWithinTheLimit", Source::Pipe, 1000, 1000, 0, OpenResult::Opened,
                              1000, Stop::None},
                    LimitCase{"PipeBeyondTheLimit", Source::Pipe, 1000, 999, 0, OpenResult::Opened,
                              std::nullopt, Stop::Size},
                    LimitCase{"PipeWithTimeToSpare", Source::Pipe, 1000, 0, 60000,
                              OpenResult::Opened, 1000, Stop::None},
                    LimitCase{"DevZeroEndsAtTheLimit", Source::DevZero, 0, 100000, 0,
                              OpenResult::Opened, std::nullopt, Stop::Size},
                    LimitCase{"FifoWithoutWriterEndsAtTheTime", Source::FifoWithoutWriter, 0, 0, 50,
                              OpenResult::BadFile, std::nullopt, Stop::Time}),
    [](const testing::TestParamInfo<LimitCase>& info) { return info.param.Name; });

}  // namespace

// tonegen: writes a sine tone, or a list of literal samples, as headerless
// 16-bit signed little-endian PCM or as an audio file, for fixtures,
// examples and benchmarks.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio_file.h"
#include "common/atomic_file.h"
#include "common/exit_status.h"
#include "fit.h"
#include "options.h"
#include "tone.h"

namespace {

using tonegen::Options;

// Samples gathered into blocks, so that a large file takes one write call a
// block rather than a stdio call a byte.
class BlockWriter {
 public:
  explicit BlockWriter(std::FILE* file) : file_(file) {}
  // Samples in little-endian byte order; count at most half a block.
  bool Put(const std::int16_t* samples, std::size_t count) {
    if (used_ + 2 * count > block_.size() && !Flush()) return false;
    unsigned char* bytes = block_.data() + used_;
    for (std::size_t i = 0; i < count; ++i) {
      const auto bits = static_cast<std::uint16_t>(samples[i]);
      bytes[2 * i] = static_cast<unsigned char>(bits & 0xFF);
      bytes[2 * i + 1] = static_cast<unsigned char>(bits >> 8);
    }
    used_ += 2 * count;
    return true;
  }
  bool PutByte(unsigned char byte) {
    if (used_ == block_.size() && !Flush()) return false;
    block_[used_++] = byte;
    return true;
  }
  bool Flush() {
    const std::size_t count = used_;
    used_ = 0;
    return std::fwrite(block_.data(), 1, count, file_) == count;
  }

 private:
  std::FILE* file_;
  std::array<unsigned char, 64 * 1024> block_{};  // an even size: a sample never straddles two
  std::size_t used_ = 0;
};

// Every sample of the file, then the odd byte; false as soon as a write
// fails, with errno set.
bool WriteSamples(const Options& o, std::FILE* file) {
  BlockWriter out(file);
  tonegen::Tone tone(o);
  std::array<std::int16_t, 4096> samples;
  for (std::int64_t done = 0; done < o.length;) {
    const std::int64_t count = std::min<std::int64_t>(samples.size(), o.length - done);
    tonegen::FillFrames<tonegen::Pcm16>(o, tone, samples.data(), count);
    if (!out.Put(samples.data(), static_cast<std::size_t>(count))) return false;
    done += count;
  }
  if (o.oddByte && !out.PutByte(0)) return false;
  return out.Flush();
}

}  // namespace

int main(int argc, char** argv) {
  Options o = tonegen::ParseOptions(argc, argv);
  if (!o.fitFrom.empty()) tonegen::FitToRecording(o);
  const bool toStandardOutput = o.output == "-";
  if (toStandardOutput && isatty(STDOUT_FILENO)) {
    tonegen::Fail(
        "refusing to write binary samples to a terminal: give -o FILE or redirect the output");
  }
  if (o.container != tonegen::Container::Raw) {
    const std::string problem = tonegen::AudioFormatProblem(o);
    if (!problem.empty()) tonegen::Fail(problem);
  }
  // Until Commit, the samples go to a temporary file beside the old one,
  // which a failure or a signal leaves as it was.
  tonalign::tools::AtomicFile file;
  std::string error;
  if (!file.Open(o.output, error)) tonegen::Fail(error);
  if (o.container != tonegen::Container::Raw) {
    if (!tonegen::WriteAudio(o, file.Stream(), error)) {
      file.Abandon();
      tonegen::Fail("cannot write '" + o.output + "': " + error);
    }
  } else if (!WriteSamples(o, file.Stream())) {
    const int saved = errno;
    file.Abandon();
    error = "cannot write " + (toStandardOutput ? "to standard output" : "'" + o.output + "'") +
            ": " + std::strerror(saved != 0 ? saved : EIO);
    tonegen::Fail(error);
  }
  if (!file.Commit(error)) tonegen::Fail(error);
  return tonalign::tools::kExitPassed;
}

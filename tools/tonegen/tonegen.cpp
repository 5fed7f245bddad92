// tonegen: writes a sine tone, or a list of literal samples, as headerless
// 16-bit signed little-endian PCM or as an audio file, for fixtures,
// examples and benchmarks.
#include <unistd.h>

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
  bool Put(std::int16_t sample) {
    const auto bits = static_cast<std::uint16_t>(sample);
    block_[used_++] = static_cast<unsigned char>(bits & 0xFF);
    block_[used_++] = static_cast<unsigned char>(bits >> 8);
    return used_ < block_.size() || Flush();
  }
  bool PutByte(unsigned char byte) {
    block_[used_++] = byte;
    return used_ < block_.size() || Flush();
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
  for (std::int64_t n = 0; n < o.length; ++n) {
    if (!out.Put(tonegen::Faulted<tonegen::Pcm16>(tone.Next()))) return false;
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

// tonegen: writes a sine tone, or a list of literal samples, as headerless
// 16-bit signed little-endian PCM, for fixtures, examples and benchmarks.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

#include "common/atomic_file.h"
#include "common/exit_status.h"
#include "options.h"

namespace {

using tonegen::Glitch;
using tonegen::Options;
using tonegen::Span;
using tonegen::SpanKind;

double Level(double dbfs) {
  return 32768.0 * std::pow(10.0, dbfs / 20.0);
}

std::int16_t Clip(double value) {
  double rounded = std::nearbyint(value);
  if (!(rounded >= -32768.0)) return -32768;  // also catches NaN
  if (rounded > 32767.0) return 32767;
  return static_cast<std::int16_t>(rounded);
}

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

// The clean recording at source position n; drift scales the frequency.
double ToneSample(const Options& o, std::int64_t n, double amplitude) {
  if (n < o.lead) return 0.0;
  const double phase = o.phaseDegrees * std::numbers::pi / 180.0;
  const double cycles = static_cast<double>(n - o.lead) * (1.0 + o.driftPpm * 1e-6) / o.period;
  return amplitude * std::sin(2.0 * std::numbers::pi * cycles + phase);
}

// The source position written at file position n, after drops and repeats.
std::int64_t SourcePosition(const Options& o, std::int64_t n) {
  std::int64_t source = n;
  for (const Span& span : o.spans) {
    if (span.position > n) break;
    if (span.kind == SpanKind::Drop) source += span.length;
    if (span.kind == SpanKind::Repeat && n >= span.position + span.length) source -= span.length;
  }
  return source;
}

const Span* FindSpan(const Options& o, std::int64_t n) {
  for (const Span& span : o.spans) {
    if (n >= span.position && n < span.position + span.length) return &span;
  }
  return nullptr;
}

const Glitch* FindGlitch(const Options& o, std::int64_t n) {
  for (const Glitch& g : o.glitches) {
    if (g.position == n) return &g;
  }
  return nullptr;
}

// Every sample of the file, then the odd byte; false as soon as a write
// fails, with errno set.
bool WriteSamples(const Options& o, std::FILE* file) {
  BlockWriter out(file);
  const double amplitude = Level(o.amplitudeDbfs + o.gainDb);
  const double noiseRms = Level(o.noiseDbfs);
  const double stepGain = std::pow(10.0, o.gainStepDb / 20.0);
  const double dc = Level(o.dcDbfs);
  std::mt19937_64 random(o.seed);
  std::mt19937_64 burstRandom(o.seed + 1);  // apart, so a burst leaves --noise unchanged
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (std::int64_t n = 0; n < o.length; ++n) {
    double value = o.literal ? static_cast<double>(o.values[static_cast<std::size_t>(n)])
                             : ToneSample(o, SourcePosition(o, n), amplitude);
    if (o.gainStep && n >= o.gainStepPosition) value *= stepGain;
    if (o.noise && !o.literal) value += noiseRms * gauss(random);
    if (o.dc) value += dc;
    if (const Span* span = FindSpan(o, n)) {
      if (span->kind == SpanKind::Dropout) value = 0.0;
      if (span->kind == SpanKind::Invert) value = -value;
      if (span->kind == SpanKind::Burst) value += Level(span->level) * gauss(burstRandom);
    }
    std::int16_t sample = Clip(value);
    if (const Glitch* g = FindGlitch(o, n)) {
      sample = g->hasValue ? Clip(static_cast<double>(g->value)) : (sample > 0 ? -32768 : 32767);
    }
    if (!out.Put(sample)) return false;
  }
  if (o.oddByte && !out.PutByte(0)) return false;
  return out.Flush();
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = tonegen::ParseOptions(argc, argv);
  const bool toStandardOutput = o.output == "-";
  if (toStandardOutput && isatty(STDOUT_FILENO)) {
    tonegen::Fail(
        "refusing to write binary samples to a terminal: give -o FILE or redirect the output");
  }
  // Until Commit, the samples go to a temporary file beside the old one,
  // which a failure or a signal leaves as it was.
  tonalign::tools::AtomicFile file;
  std::string error;
  if (!file.Open(o.output, error)) tonegen::Fail(error);
  if (!WriteSamples(o, file.Stream())) {
    const int saved = errno;
    file.Abandon();
    error = "cannot write " + (toStandardOutput ? "to standard output" : "'" + o.output + "'") +
            ": " + std::strerror(saved != 0 ? saved : EIO);
    tonegen::Fail(error);
  }
  if (!file.Commit(error)) tonegen::Fail(error);
  return tonalign::tools::kExitPassed;
}

/*
 * Builds and checks the tone a watcher expects: a rate, cycles per sample and a linear amplitude
 * as a fraction of 16-bit full scale. ToneProblem checks the ranges and returns a message or
 * nothing. ToneOfLevel builds a tone from a rate, a frequency and a dBFS level, throwing
 * invalid_argument. ToneOfReference estimates a period from the head of one channel of a
 * recording, fits a sine over the whole channel, and builds the tone from the fit, reporting any
 * failure through error.
 */
#include "watch/expected_tone.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "audio/recording.h"
#include "pcm/wide_stream.h"
#include "tone/sine_fit.h"

namespace tonalign::watch {
namespace {

constexpr std::size_t kHeadSamples = 32768;  // for the tone's rough period
// The fit's amplitude is in 16-bit units, so 16384 becomes 0.5, about -6 dBFS.
constexpr double kSixteenBitFullScale = 32768.0;

}  // namespace

std::optional<std::string> ToneProblem(const ExpectedTone& tone) {
  char text[200];
  const auto say = [&](const char* format, double value) {
    std::snprintf(text, sizeof text, format, value);
    return std::optional<std::string>(text);
  };
  // Negated comparisons: a NaN fails each of them.
  if (!(tone.Rate >= kLowestRate && tone.Rate <= kHighestRate)) {
    return say("the sample rate must be 1000 to 1000000 Hz, not %g", tone.Rate);
  }
  // Computed before the check, only for the message.
  const double hz = tone.CyclesPerSample * tone.Rate;
  if (!(tone.CyclesPerSample > 0 && tone.CyclesPerSample < 0.5)) {
    return say("the frequency must be above 0 and below half the sample rate, not %g Hz", hz);
  }
  // The message gives the lowest frequency allowed, rate / kLongestPeriod.
  if (!(1.0 / tone.CyclesPerSample <= kLongestPeriod)) {
    return say("the frequency is too low for the sample rate: at least %g Hz",
               tone.Rate / kLongestPeriod);
  }
  if (!(tone.Amplitude >= kSmallestAmplitude && tone.Amplitude <= kLargestAmplitude)) {
    return say("the level must be -200 to +24 dBFS, not %g dBFS", 20 * std::log10(tone.Amplitude));
  }
  return std::nullopt;
}

ExpectedTone ToneOfLevel(double rate, double hz, double dbfs) {
  // Said as the level given: far out, its amplitude is 0 or infinite.
  if (!(dbfs >= kLowestLevelDbfs && dbfs <= kHighestLevelDbfs)) {
    char text[100];
    std::snprintf(text, sizeof text, "the level must be -200 to +24 dBFS, not %g dBFS", dbfs);
    throw std::invalid_argument(text);
  }
  // For example, 48000 Hz, 1000 Hz and -6 dBFS give about 0.0208 cycles per sample and an
  // amplitude of about 0.501.
  const ExpectedTone tone{rate, hz / rate, std::pow(10.0, dbfs / 20.0)};
  if (const auto problem = ToneProblem(tone)) throw std::invalid_argument(*problem);
  return tone;
}

std::optional<ExpectedTone> ToneOfReference(const std::string& path, int channel, double rate,
                                            std::string& error) {
  Recording recording;
  switch (recording.Open(path, error)) {
    case OpenResult::CannotOpen:
      error = "cannot open '" + path + "': " + std::strerror(errno != 0 ? errno : EIO);
      return std::nullopt;
    case OpenResult::BadFile:
      error = "'" + path + "': " + error;
      return std::nullopt;
    // Stopped is treated as a successful open.
    case OpenResult::Stopped:  // never without a stop check
    case OpenResult::Opened:
      break;
  }
  // channel is 0-based, so the message adds 1 to it.
  if (channel >= recording.Format().Channels) {
    error = "'" + path + "' has no channel " + std::to_string(channel + 1);
    return std::nullopt;
  }
  WideStream stream;
  recording.OpenChannel(channel, stream);
  const auto seen = stream.Lookahead(kHeadSamples);
  const std::vector<double> head(seen.begin(), seen.end());
  const auto period = EstimatePeriod(head);
  if (!period) {
    error = "'" + path + "' holds no tone";
    return std::nullopt;
  }
  SineFit fit(*period);
  std::int64_t n = 0;
  double sample = 0.0;
  // Buffered samples go to the fit in bulk, with the index of the first one. An empty buffer takes
  // one single-sample read, which either refills it or ends the loop.
  for (;;) {
    const std::size_t count = stream.BufferedSamples();
    if (count == 0) {
      // An empty buffer: one sample read refills it, or tells the end.
      if (!stream.ReadSample(sample)) break;
      fit.Add(n++, sample);
      continue;
    }
    fit.Add(stream.DecodeBuffered().data(), count, n);
    n += static_cast<std::int64_t>(count);
    stream.ConsumeSamples(count);
  }
  if (stream.Failed()) {
    error = "cannot read '" + path + "'";
    return std::nullopt;
  }
  const auto model = fit.Result();
  // A tone no louder than what is left around it is no tone to watch for.
  if (!model || !(model->Amplitude > 0.0) || !(model->ResidualRms < model->Amplitude / 2)) {
    error = "'" + path + "' holds no steady tone";
    return std::nullopt;
  }
  // Uses the rate from the file's header when it has one, and the given rate otherwise.
  const double fileRate = recording.Format().Rate ? *recording.Format().Rate : rate;
  const ExpectedTone tone{fileRate, model->CyclesPerSample,
                          model->Amplitude / kSixteenBitFullScale};
  if (const auto problem = ToneProblem(tone)) {
    error = "'" + path + "': " + *problem;
    return std::nullopt;
  }
  return tone;
}

}  // namespace tonalign::watch

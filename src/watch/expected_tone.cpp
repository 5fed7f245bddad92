#include "watch/expected_tone.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/recording.h"
#include "pcm/wide_stream.h"
#include "tone/sine_fit.h"

namespace tonalign::watch {
namespace {

constexpr std::size_t kHeadSamples = 32768;  // for the tone's rough period
constexpr double kSixteenBitFullScale = 32768.0;

}  // namespace

ExpectedTone ToneOfLevel(double rate, double hz, double dbfs) {
  return ExpectedTone{rate, hz / rate, std::pow(10.0, dbfs / 20.0)};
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
    case OpenResult::Stopped:  // never without a stop check
    case OpenResult::Opened:
      break;
  }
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
  for (;;) {
    const std::size_t count = stream.BufferedSamples();
    if (count == 0) {
      // An empty buffer: one sample read refills it, or tells the end.
      if (!stream.ReadSample(sample)) break;
      fit.Add(n++, sample);
      continue;
    }
    fit.Add(stream.BufferedData(), count, n);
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
  const double fileRate = recording.Format().Rate ? *recording.Format().Rate : rate;
  return ExpectedTone{fileRate, model->CyclesPerSample, model->Amplitude / kSixteenBitFullScale};
}

}  // namespace tonalign::watch

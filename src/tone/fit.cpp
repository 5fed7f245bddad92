/*
 * Measures the ideal sine of one recording channel and writes it into the tone options.
 * FitToRecording opens the file and passes one channel's stream to FitToStream. FitToStream skips
 * the requested samples and takes a rough period from the head. It then feeds each remaining
 * sample to a SineFit in index order and turns the fitted model into period, level, phase and
 * length, starting half a period before the head's first upward crossing.
 */
#include "tone/fit.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "audio/recording.h"
#include "pcm/wide_stream.h"
#include "tone/sine_fit.h"

namespace tonegen {
namespace {

constexpr std::size_t kHeadSamples = 32768;  // for the tone's rough period

// A sample that is not a finite number would leave the fit and the period
// search quietly meaningless: it is named instead.
void RefuseNonFinite(const double* samples, std::size_t count, std::int64_t first,
                     const std::string& path) {
  for (std::size_t i = 0; i < count; ++i) {
    if (std::isfinite(samples[i])) continue;
    const std::string what =
        std::isnan(samples[i]) ? "a sample that is not a number" : "an infinite sample";
    // The reported number is 1-based: first 100 and i 0 give "sample 101".
    throw ToneError("'" + path + "' holds " + what + " at sample " +
                    std::to_string(first + static_cast<std::int64_t>(i) + 1));
  }
}

}  // namespace

void FitToRecording(Options& o) {
  const std::string& path = o.fitFrom;
  tonalign::Recording recording;
  std::string error;
  switch (recording.Open(path, error)) {
    case tonalign::OpenResult::CannotOpen:
      // With errno left at 0, EIO's message is used instead.
      throw ToneError("cannot open '" + path + "': " + std::strerror(errno != 0 ? errno : EIO));
    case tonalign::OpenResult::BadFile:
      throw ToneError("'" + path + "': " + error);
    case tonalign::OpenResult::Opened:
    case tonalign::OpenResult::Stopped:  // never without a keepGoing
      break;
  }
  const int channels = recording.Format().Channels;
  // fitChannel counts from 1, as the OpenChannel call below shows by subtracting one.
  if (o.fitChannel > channels) {
    throw ToneError("--channel " + std::to_string(o.fitChannel) + ": '" + path + "' has " +
                    std::to_string(channels) + " channel" + (channels == 1 ? "" : "s"));
  }
  tonalign::WideStream stream;
  recording.OpenChannel(o.fitChannel - 1, stream);
  FitToStream(stream, path, o);
}

void FitToStream(tonalign::WideStream& stream, const std::string& path, Options& o) {
  stream.SkipSamples(o.fitSkip);
  const std::int64_t first = stream.SamplesConsumed();
  const auto seen = stream.Lookahead(kHeadSamples);
  const std::vector<double> head(seen.begin(), seen.end());
  RefuseNonFinite(head.data(), head.size(), first, path);
  // A head without three armed crossings, silence included, yields no period and so no fit.
  const auto period = tonalign::EstimatePeriod(head);
  if (!period)
    throw ToneError("'" + path + "' holds no tone after sample " + std::to_string(o.fitSkip));
  tonalign::SineFit fit(*period);
  // Samples are numbered from the stream's position after the skip, as the head is, so the
  // crossing and the fit share one axis.
  std::int64_t n = first;
  for (;;) {
    const std::size_t count = stream.BufferedSamples();
    if (count == 0) {
      // An empty buffer: one sample read refills it, or tells the end.
      double sample;
      // False ends the loop both at the end and on a failure; Failed below tells them apart.
      if (!stream.ReadSample(sample)) break;
      RefuseNonFinite(&sample, 1, n, path);
      fit.Add(n++, sample);
      continue;
    }
    const std::span<const double> block = stream.DecodeBuffered();
    RefuseNonFinite(block.data(), count, n, path);
    fit.Add(block.data(), count, n);
    n += static_cast<std::int64_t>(count);
    stream.ConsumeSamples(count);
  }
  if (stream.Failed()) throw ToneError("cannot read '" + path + "': " + std::strerror(EIO));
  const auto model = fit.Result();
  // A tone no louder than what is left around it is no tone to fit.
  if (!model || !(model->Amplitude > 0.0) || !(model->ResidualRms < model->Amplitude / 2)) {
    throw ToneError("'" + path + "' holds no steady tone to fit after sample " +
                    std::to_string(o.fitSkip));
  }
  // The head index is relative to first; a head without a crossing starts at first itself.
  const std::int64_t crossing = first + FirstUpwardCrossing(head, 0).value_or(0);
  // Crossing 1024 and period 48.5 give floor(24.25) = 24, so start 1000.
  const std::int64_t start = FittedToneStart(crossing, model->Period());
  // A cos(θ) equals A sin(θ + π/2), so this is the phase of a sine with the fitted cosine's
  // values.
  const double phase = model->PhaseAt(static_cast<double>(start)) + std::numbers::pi / 2;
  o.period = model->Period();
  // Amplitude 16384 gives about -6.02 dBFS.
  o.amplitudeDbfs = 20.0 * std::log10(model->Amplitude / 32768.0);
  o.gainDb = 0.0;
  o.phaseDegrees = std::remainder(phase, 2 * std::numbers::pi) * 180.0 / std::numbers::pi;
  o.lead = 0;
  // From start past the last sample read, plus a whole period and two: start 1000, n 48000, period
  // 48.5 give 47000 + 49 + 2 = 47051.
  o.samples = (n - start) + static_cast<std::int64_t>(std::ceil(o.period)) + 2;
  o.length = o.samples;
}

std::optional<std::int64_t> FirstUpwardCrossing(std::span<const double> head, std::size_t from) {
  double previous = 1.0;  // as the peak search: the first sample never arms
  for (std::size_t i = from; i < head.size(); ++i) {
    if (previous <= 0.0 && head[i] > 0.0) return static_cast<std::int64_t>(i);
    previous = head[i];
  }
  return std::nullopt;
}

std::int64_t FittedToneStart(std::int64_t crossing, double period) {
  return crossing - static_cast<std::int64_t>(std::floor(period / 2.0));
}

}  // namespace tonegen

/*
 * Turns a recording into tonegen's settings for its own ideal sine. It opens the file, picks the
 * channel, skips o.fitSkip samples and estimates a rough period from a 32768-sample lookahead. It
 * then feeds every remaining sample, with its absolute index, to a sine fit. The fitted period,
 * amplitude and phase then overwrite o's tone fields.
 */
#include "fit.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "compare/sine_fit.h"
#include "pcm/recording.h"
#include "pcm/wide_stream.h"

namespace tonegen {
namespace {

constexpr std::size_t kHeadSamples = 32768;  // for the tone's rough period

}  // namespace

void FitToRecording(Options& o) {
  const std::string& path = o.fitFrom;
  tonalign::Recording recording;
  std::string error;
  switch (recording.Open(path, error)) {
    case tonalign::OpenResult::CannotOpen:
      // Fail never returns, so no case falls through; an errno of 0 is reported as EIO.
      Fail("cannot open '" + path + "': " + std::strerror(errno != 0 ? errno : EIO));
    case tonalign::OpenResult::BadFile:
      Fail("'" + path + "': " + error);
    case tonalign::OpenResult::Opened:
      break;
  }
  const int channels = recording.Format().Channels;
  // o.fitChannel is 1-based, as OpenChannel gets o.fitChannel - 1: --channel 3 on a stereo file
  // fails here.
  if (o.fitChannel > channels) {
    Fail("--channel " + std::to_string(o.fitChannel) + ": '" + path + "' has " +
         std::to_string(channels) + " channel" + (channels == 1 ? "" : "s"));
  }
  tonalign::WideStream stream;
  recording.OpenChannel(o.fitChannel - 1, stream);
  stream.SkipSamples(o.fitSkip);
  // Samples are numbered from this index, the first one after the skip, so the fitted phase is
  // taken where the written file starts.
  const std::int64_t first = stream.SamplesConsumed();
  const auto head = stream.Lookahead(kHeadSamples);
  const auto period = tonalign::EstimatePeriod(head);
  if (!period) Fail("'" + path + "' holds no tone after sample " + std::to_string(o.fitSkip));
  tonalign::SineFit fit(*period);
  std::int64_t n = first;
  for (;;) {
    const std::size_t count = stream.BufferedSamples();
    if (count == 0) {
      // An empty buffer: one sample read refills it, or tells the end.
      double sample;
      if (!stream.ReadSample(sample)) break;
      fit.Add(n++, sample);
      continue;
    }
    // The buffered block goes to the fit at once, its first sample numbered n, and is consumed
    // only afterwards.
    fit.Add(stream.BufferedData(), count, n);
    n += static_cast<std::int64_t>(count);
    stream.ConsumeSamples(count);
  }
  // A failed read also ends the loop, so an error must be told apart from the end of the file
  // here.
  if (stream.Failed()) Fail("cannot read '" + path + "': " + std::strerror(EIO));
  const auto model = fit.Result();
  // The negated comparison also rejects a NaN amplitude.
  if (!model || !(model->Amplitude > 0.0)) {
    Fail("'" + path + "' holds no steady tone to fit after sample " + std::to_string(o.fitSkip));
  }
  // Written from sample fitSkip on: the phase there, as tonegen's sine.
  const double phase = model->PhaseAt(static_cast<double>(first)) + std::numbers::pi / 2;
  o.period = model->Period();
  // The amplitude is in 16-bit units: 16384 gives 20·log10(0.5), about -6.02 dBFS.
  o.amplitudeDbfs = 20.0 * std::log10(model->Amplitude / 32768.0);
  o.gainDb = 0.0;
  // std::remainder maps the phase into [-π, π], so the result lies within ±180 degrees.
  o.phaseDegrees = std::remainder(phase, 2 * std::numbers::pi) * 180.0 / std::numbers::pi;
  o.lead = 0;
  // The remaining sample count plus a period and two: 1000 samples at a period of 48.3 give 1000 +
  // 49 + 2 = 1051.
  o.samples = (n - first) + static_cast<std::int64_t>(std::ceil(o.period)) + 2;
  o.length = o.samples;
}

}  // namespace tonegen

/*
 * Synthesizes each frame at file position n in 16-bit units. The frame is the literal value or the
 * sine at the source position that drops and repeats map n to. Then come the gain step, the noise,
 * the DC offset and any span fault, in that order. The clean copy uses n itself without drift, and
 * it shares only the same noise draw.
 */
#include "tone.h"

#include <numbers>

namespace tonegen {
namespace {

// 0 dBFS gives 32768; -6 dBFS gives about 16345.
double Level(double dbfs) {
  return 32768.0 * std::pow(10.0, dbfs / 20.0);
}

// The clean recording at source position n; drift scales the frequency.
double ToneSample(const Options& o, std::int64_t n, double amplitude, double driftPpm) {
  // The tone starts at o.lead: with a lead of 100, positions 0 to 99 are silent.
  if (n < o.lead) return 0.0;
  const double phase = o.phaseDegrees * std::numbers::pi / 180.0;
  // A drift of 100 ppm multiplies the cycle count by 1.0001, raising the frequency by 0.01%.
  const double cycles = static_cast<double>(n - o.lead) * (1.0 + driftPpm * 1e-6) / o.period;
  return amplitude * std::sin(2.0 * std::numbers::pi * cycles + phase);
}

// The source position written at file position n, after drops and repeats.
std::int64_t SourcePosition(const Options& o, std::int64_t n) {
  // A Drop at 100 of length 10 makes positions from 100 on read source n + 10. After a Repeat at
  // 200 of length 5, position 205 reads 200 again. The break needs the spans sorted.
  std::int64_t source = n;
  for (const Span& span : o.spans) {
    if (span.position > n) break;
    if (span.kind == SpanKind::Drop) source += span.length;
    if (span.kind == SpanKind::Repeat && n >= span.position + span.length) source -= span.length;
  }
  return source;
}

// A linear scan that returns the first span holding n; spans lying apart leave at most one.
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

}  // namespace

Tone::Tone(const Options& o)
    : o_(o),
      amplitude_(Level(o.amplitudeDbfs + o.gainDb)),
      noiseRms_(Level(o.noiseDbfs)),
      stepGain_(std::pow(10.0, o.gainStepDb / 20.0)),
      dc_(Level(o.dcDbfs)),
      withClean_(o.faultChannel != 0 && o.channels > 1),
      random_(o.seed),
      burstRandom_(o.seed + 1) {}

Frame Tone::Next() {
  const Options& o = o_;
  // Each call advances n_, so frames come only in order from 0.
  const std::int64_t n = n_++;
  const double literal =
      o.literal ? static_cast<double>(o.values[static_cast<std::size_t>(n)]) : 0.0;
  double value = o.literal ? literal : ToneSample(o, SourcePosition(o, n), amplitude_, o.driftPpm);
  // The step scales the tone before the noise and DC are added, so those stay unscaled.
  if (o.gainStep && n >= o.gainStepPosition) value *= stepGain_;
  // One draw a frame, shared by every channel.
  const double noise = o.noise && !o.literal ? noiseRms_ * gauss_(random_) : 0.0;
  if (o.noise && !o.literal) value += noise;
  if (o.dc) value += dc_;
  if (const Span* span = FindSpan(o, n)) {
    // Spans act last: a dropout also silences the noise and DC.
    if (span->kind == SpanKind::Dropout) value = 0.0;
    if (span->kind == SpanKind::Invert) value = -value;
    if (span->kind == SpanKind::Burst) value += Level(span->level) * burstGauss_(burstRandom_);
  }
  double clean = value;
  if (withClean_) {
    clean = o.literal ? literal : ToneSample(o, n, amplitude_, 0.0);
    if (o.noise && !o.literal) clean += noise;
  }
  // The glitch pointer refers into o.glitches and lives only as long as o.
  return {value, FindGlitch(o, n), clean};
}

}  // namespace tonegen

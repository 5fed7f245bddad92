#include "watch/open_event.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tonalign::watch {
namespace {

// Two silent samples in a row where the tone was due are a dropout: one is
// an impulse that happens to land on 0.
constexpr std::int64_t kDropoutMinSamples = 2;
// A dropout's silence covers at least this share of its event; the rest is
// the tone fading in and out around it.
constexpr double kDropoutShare = 0.5;
// A clipped top: at least this many bad samples, nearly all of them under
// the prediction at one level (what is left is the noise around the tops).
constexpr std::int64_t kMinClipSamples = 3;
constexpr double kClipShare = 0.9;
// The samples against the prediction go this far negative only when the
// tone's sign is flipped; a burst of noise stays near 0.
constexpr double kInvertedCorrelation = -0.5;
// Full scale: within 0.01 dB of 1, where a 16-bit converter's largest
// value (32767/32768) and a clamped float both lie. A burst is clipping
// when at least a fifth of its bad samples sit there: a tone driven past
// full scale spends most of each period clamped, noise or a click rarely.
constexpr double kFullScale = 0.9988;
constexpr double kFullScaleShare = 0.2;
// A click: a few samples off, as from a bit error or a switch; more is a burst.
constexpr std::int64_t kImpulseMaxSamples = 8;

}  // namespace

std::int64_t DropoutMinSamples(const Prediction& p, double omega) {
  // The tone's slope at a crossing is its peak times omega a sample.
  const double slope = p.Amplitude * omega;
  const double crossing = slope > 0 ? 2 * p.ZeroLevel / slope : 0.0;
  return std::max<std::int64_t>(kDropoutMinSamples,
                                static_cast<std::int64_t>(std::floor(crossing)) + 2);
}

void OpenEvent::Start(std::int64_t index, std::int64_t silentBefore) {
  *this = OpenEvent();
  open_ = true;
  first_ = lastBad_ = index;
  zeroRun_ = silentBefore;
  zeroFirst_ = index - silentBefore;
}

void OpenEvent::Add(std::int64_t index, double x, const Prediction& p, bool bad) {
  const double signal = x - p.Dc, tone = p.Tone - p.Dc;
  if (bad) {
    lastBad_ = index;
    goodRun_ = 0;
    ++bad_;
    largest_ = std::max(largest_, std::fabs(x - p.Tone));
    if (signal * tone > 0 && std::fabs(signal) < std::fabs(tone)) {
      const double size = std::fabs(signal);
      underMin_ = under_ == 0 ? size : std::min(underMin_, size);
      underMax_ = under_ == 0 ? size : std::max(underMax_, size);
      ++under_;
    }
    if (std::fabs(x) >= kFullScale && std::fabs(signal) > std::fabs(tone)) ++atFullScale_;
  } else {
    ++goodRun_;
  }
  if (std::fabs(signal) <= p.ZeroLevel) {
    if (zeroRun_ == 0) zeroFirst_ = index;
    ++zeroRun_;
    // The tone crosses 0 too: a run counts as silence once a sample of it
    // was due to be far from 0.
    // It ends at its last sample where the tone was due: the tone's own
    // crossing after it is no part of it.
    if (bad && zeroRun_ > bestZero_) {
      bestZero_ = zeroRun_;
      bestZeroFirst_ = zeroFirst_;
    }
  } else {
    zeroRun_ = 0;
  }
  // Over the bad samples alone: the good ones around an inverted stretch
  // would pull it towards 0.
  if (bad) {
    sxp_ += signal * tone;
    spp_ += tone * tone;
  }
}

bool OpenEvent::LooksClipped(const Prediction& p) const {
  return bad_ >= kMinClipSamples && static_cast<double>(under_) >= kClipShare * bad_ &&
         underMax_ - underMin_ <= p.FlatTolerance;
}

bool OpenEvent::HitFullScale() const {
  return atFullScale_ >= kMinClipSamples &&
         static_cast<double>(atFullScale_) >= kFullScaleShare * static_cast<double>(bad_);
}

double OpenEvent::ClipDb(double amplitude) const {
  return 20.0 * std::log10(std::max(underMax_, 1e-12) / amplitude);
}

Event OpenEvent::Classify(const Prediction& p, double period) const {
  Event e;
  e.First = first_;
  e.Last = lastBad_;
  e.LargestDifference = largest_;
  e.Period = period;
  const std::int64_t span = lastBad_ - first_ + 1;
  if (HitFullScale()) {
    // The tops at full scale, against the tone's peak.
    e.Class = EventClass::Clipping;
    e.Db = 20.0 * std::log10(1.0 / p.Amplitude);
  } else if (bestZero_ >= DropoutMinSamples(p, 2 * std::numbers::pi / period) &&
             bestZero_ >= kDropoutShare * span) {
    e.Class = EventClass::Dropout;
    e.First = std::min(first_, bestZeroFirst_);
    e.Last = std::max(lastBad_, bestZeroFirst_ + bestZero_ - 1);
    e.SamplesLost = bestZero_;
  } else if (LooksClipped(p)) {
    e.Class = EventClass::Clipping;
    e.Db = ClipDb(p.Amplitude);
  } else if (spp_ > 0 && sxp_ / spp_ < kInvertedCorrelation && span >= period / 2) {
    e.Class = EventClass::Inversion;
  } else if (span <= kImpulseMaxSamples) {
    e.Class = EventClass::Impulse;
  } else {
    e.Class = EventClass::Noise;
  }
  return e;
}

}  // namespace tonalign::watch

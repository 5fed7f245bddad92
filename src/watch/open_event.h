// An event while it lasts: what its samples looked like against the
// predicted tone, in constant memory, and the class they add up to once
// the tone is back as predicted.
#pragma once

#include <cstdint>
#include <optional>

#include "watch/watch_event.h"

namespace tonalign::watch {

// What the watcher knows of the tone when a sample comes.
struct Prediction {
  double Tone;  // the predicted sample, DC included
  double Dc;
  double Amplitude;      // the tone's peak
  double ZeroLevel;      // below this, a sample is silence
  double FlatTolerance;  // the spread of a clipped top's samples
};

// The shortest silence that is a dropout: two samples, and more than a
// zero crossing of the tone spends within the silence's band (a tone cut at
// a crossing, or a noisy codec's, lingers near 0 for a sample or two).
std::int64_t DropoutMinSamples(const Prediction& p, double omega);

class OpenEvent {
 public:
  // silentBefore: the silent samples just before index, where the tone
  // was crossing 0 as the silence began.
  void Start(std::int64_t index, std::int64_t silentBefore);
  bool IsOpen() const { return open_; }
  void Close() { open_ = false; }

  void Add(std::int64_t index, double x, const Prediction& p, bool bad);

  std::int64_t First() const { return first_; }
  std::int64_t LastBad() const { return lastBad_; }
  std::int64_t GoodRun() const { return goodRun_; }
  double LargestDifference() const { return largest_; }
  // The longest run of silence the tone was expected through, and its start.
  std::int64_t SilentRun() const { return bestZero_; }
  std::int64_t SilentFirst() const { return bestZeroFirst_; }
  bool LooksClipped(const Prediction& p) const;
  // A burst that hit the converter's full scale: many of its bad samples
  // sit there, beyond the tone (a level or gain burst clamped).
  bool HitFullScale() const;
  // 20 log10 of the clipped tops' level against the tone's peak.
  double ClipDb(double amplitude) const;

  // The class of an event that ended with the tone as predicted again:
  // dropout, clipping, inversion, impulse or noise. Indices 0-based.
  Event Classify(const Prediction& p, double period) const;

 private:
  bool open_ = false;
  std::int64_t first_ = 0, lastBad_ = 0, goodRun_ = 0, bad_ = 0;
  double largest_ = 0.0;
  std::int64_t zeroRun_ = 0, zeroFirst_ = 0, bestZero_ = 0, bestZeroFirst_ = 0;
  // Bad samples below the prediction and of its sign, as on a clipped top,
  // and the range of their magnitudes.
  std::int64_t under_ = 0;
  double underMin_ = 0.0, underMax_ = 0.0;
  // Bad samples at full scale, beyond the predicted tone.
  std::int64_t atFullScale_ = 0;
  // The bad samples against the prediction: their ratio is -1 for an
  // inversion.
  double sxp_ = 0.0, spp_ = 0.0;
};

}  // namespace tonalign::watch

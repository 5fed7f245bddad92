// The samples tonegen writes, frame by frame, and their conversion to each
// depth: one synthesis in 16-bit units, rounded only at the end, so that a
// 24-bit file holds the same tone as a 16-bit one at finer resolution.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "options.h"

namespace tonegen {

// One frame of the file, in 16-bit units before rounding: the sample with
// the faults, and the same sample without them, for the channels that
// --fault-channel keeps clean.
struct Frame {
  double faulted;
  const Glitch* glitch;  // replaces the faulted sample once rounded; or null
  double clean;
};

class Tone {
 public:
  explicit Tone(const Options& o);
  // Frames 0, 1, ... in order; clean only where some channel stays clean.
  Frame Next();

 private:
  const Options& o_;
  const double amplitude_;
  const double noiseRms_;
  const double stepGain_;
  const double dc_;
  const bool withClean_;
  std::mt19937_64 random_;
  std::mt19937_64 burstRandom_;
  // Apart, with engines apart, so that a burst leaves --noise unchanged: a
  // distribution keeps the second value of each pair it draws.
  std::normal_distribution<double> gauss_{0.0, 1.0};
  std::normal_distribution<double> burstGauss_{0.0, 1.0};
  std::int64_t n_ = 0;
};

// A value in 16-bit units at each depth, rounded to nearest and clipped to
// that depth's full scale (NaN to its most negative value), as the
// libsndfile call for that depth takes it.
inline double RoundClipped(double value, double low, double high) {
  const double rounded = std::nearbyint(value);
  if (!(rounded >= low)) return low;  // also catches NaN
  return rounded > high ? high : rounded;
}

struct Pcm16 {
  using Type = std::int16_t;
  static constexpr Type kLow = -32768, kHigh = 32767;
  static Type From(double value) { return static_cast<Type>(RoundClipped(value, kLow, kHigh)); }
};

// Left-justified in 32 bits, as libsndfile's int calls take 24-bit samples.
struct Pcm24 {
  using Type = std::int32_t;
  static constexpr Type kLow = -8388608 * 256, kHigh = 8388607 * 256;
  static Type From(double value) {
    return static_cast<Type>(RoundClipped(value * 256.0, -8388608.0, 8388607.0)) * 256;
  }
};

struct Pcm32 {
  using Type = std::int32_t;
  static constexpr Type kLow = INT32_MIN, kHigh = INT32_MAX;
  static Type From(double value) {
    return static_cast<Type>(RoundClipped(value * 65536.0, kLow, kHigh));
  }
};

struct Float32 {
  using Type = float;
  static constexpr Type kLow = -1.0f, kHigh = 1.0f;
  static Type From(double value) {
    const double scaled = value / 32768.0;
    if (!(scaled >= -1.0)) return kLow;
    return scaled > 1.0 ? kHigh : static_cast<Type>(scaled);
  }
};

// The faulted sample at depth D: a glitch without a value goes to full scale
// of the sign opposite to the 16-bit sample's, the same at every depth.
template <typename D>
typename D::Type Faulted(const Frame& frame) {
  if (frame.glitch == nullptr) return D::From(frame.faulted);
  if (frame.glitch->hasValue) return D::From(static_cast<double>(frame.glitch->value));
  return Pcm16::From(frame.faulted) > 0 ? D::kLow : D::kHigh;
}

// Frames at depth D, channels interleaved, each channel faulted or clean as
// --fault-channel says: what a file holds, block by block.
template <typename D>
void FillFrames(const Options& o, Tone& tone, typename D::Type* out, std::int64_t frames) {
  const bool someClean = o.faultChannel != 0 && o.channels > 1;
  for (std::int64_t i = 0; i < frames; ++i) {
    const Frame frame = tone.Next();
    const typename D::Type faulted = Faulted<D>(frame);
    const typename D::Type clean = someClean ? D::From(frame.clean) : faulted;
    for (std::int64_t c = 1; c <= o.channels; ++c) {
      *out++ = o.faultChannel == 0 || c == o.faultChannel ? faulted : clean;
    }
  }
}

}  // namespace tonegen

// The samples tonegen writes, frame by frame, and their conversion to each
// depth: one synthesis in 16-bit units, rounded only at the end, so that a
// 24-bit file holds the same tone as a 16-bit one at finer resolution.
#pragma once

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>

#include "tone/tone_description.h"

namespace tonegen {

// One frame of the file, in 16-bit units before rounding: the sample with
// the faults, and the same sample without them, for the channels that
// --fault-channel keeps clean. A tone sample may come from a faster sine
// than libm's, but only where it rounds as libm's would at the file's depth
// (Options::depth): that depth's From gives the samples a sample-by-sample
// synthesis with libm's sine gives, to the bit.
struct Frame {
  double faulted;
  const Glitch* glitch;  // replaces the faulted sample once rounded; or null
  double clean;
};

class Tone {
 public:
  explicit Tone(const Options& o);
  // Frames 0, 1, ... in order; clean only where some channel stays clean.
  // Made a block at a time, so that the sines are computed side by side.
  Frame Next() {
    if (next_ == size_) Refill();
    const int i = next_++;
    return {faulted_[i], glitch_[i], withClean_ ? clean_[i] : faulted_[i]};
  }

  // The next frames' faulted samples at depth D, Faulted<D>(Next()) of each,
  // a block at a time; for the four depths below.
  template <typename D>
  void FillFaulted(typename D::Type* out, std::int64_t frames);

  // Frames a block, small enough for the first-level cache, and sines
  // computed side by side, a multiple of any vector's width.
  static constexpr int kBlockFrames = 1024;
  static constexpr int kLanes = 16;

 private:
  void Refill();
  // Frame n as a lone sample, with libm's sine: every fault, and any tone
  // sample the block synthesis cannot vouch for.
  Frame Single(std::int64_t n);
  void Store(int i, const Frame& frame);
  // Frames n, n + 1, ... of a tone without faults, all past the lead, from
  // slot i of the block on.
  void Plain(std::int64_t n, int i, int count);
  // How far libm's sine of a sample at most m past the lead may be from the
  // block synthesis'.
  double SineBound(std::int64_t m) const;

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
  // A tone without faults that change a sample's value: the block synthesis,
  // with the tone's phase in turns as 64-bit fixed point.
  const bool plain_;
  const double phase_;                   // radians, as the libm synthesis has it
  const double perSample_;               // turns a sample
  std::uint64_t start_ = 0;              // turns at the end of the lead
  std::uint64_t step_ = 0;               // turns a sample
  bool stepExact_ = true;                // step_ is perSample_'s fraction exactly
  double rotate1_[2]{}, rotate16_[2]{};  // cos and sin of a step, of 16 steps
  // The block, frame by frame in three arrays, so that the block synthesis
  // writes only the samples; glitch_ is null but where a frame has one.
  std::int64_t n_ = 0;  // the first frame after the block
  int next_ = 0;
  int size_ = 0;
  bool glitches_ = false;                              // some glitch_ is set
  std::array<double, kBlockFrames + kLanes> faulted_;  // written kLanes at a time
  std::array<double, kBlockFrames> clean_;
  std::array<const Glitch*, kBlockFrames> glitch_{};
};

// A value in 16-bit units at each depth, rounded to nearest and clipped to
// that depth's full scale (NaN to its most negative value), as the
// libsndfile call for that depth takes it. The rounding is nearbyint's
// (the current mode) without its library call, so that a loop of them runs
// several at once: below 2^51 in size, the sum lies where doubles are whole
// numbers and the difference is exact; beyond, the result keeps its sign
// and a size far past any full scale, which the clipping then sets.
inline double RoundClipped(double value, double low, double high) {
  constexpr double kWhole = 0x1.8p52;
  double rounded = (value + kWhole) - kWhole;
  if constexpr (FLT_EVAL_METHOD != 0) rounded = std::nearbyint(value);  // sums kept wider
  const double atLeastLow = rounded >= low ? rounded : low;             // NaN: low
  return atLeastLow <= high ? atLeastLow : high;
}

// Each depth's sample of a value, From: its Rounded value, a whole number
// of the depth's steps (a float for Float32) as a double, converted exactly
// by FromRounded. Two values give the same sample where their Rounded agree.
struct Pcm16 {
  using Type = std::int16_t;
  static constexpr Type kLow = -32768, kHigh = 32767;
  static double Rounded(double value) { return RoundClipped(value, kLow, kHigh); }
  static Type FromRounded(double rounded) { return static_cast<Type>(rounded); }
  static Type From(double value) { return FromRounded(Rounded(value)); }
};

// Left-justified in 32 bits, as libsndfile's int calls take 24-bit samples.
struct Pcm24 {
  using Type = std::int32_t;
  static constexpr Type kLow = -8388608 * 256, kHigh = 8388607 * 256;
  static double Rounded(double value) { return RoundClipped(value * 256.0, -8388608.0, 8388607.0); }
  static Type FromRounded(double rounded) { return static_cast<Type>(rounded) * 256; }
  static Type From(double value) { return FromRounded(Rounded(value)); }
};

struct Pcm32 {
  using Type = std::int32_t;
  static constexpr Type kLow = INT32_MIN, kHigh = INT32_MAX;
  static double Rounded(double value) { return RoundClipped(value * 65536.0, kLow, kHigh); }
  static Type FromRounded(double rounded) { return static_cast<Type>(rounded); }
  static Type From(double value) { return FromRounded(Rounded(value)); }
};

struct Float32 {
  using Type = float;
  static constexpr Type kLow = -1.0f, kHigh = 1.0f;
  static double Rounded(double value) {
    const double scaled = value / 32768.0;
    const double atLeastLow = scaled >= -1.0 ? scaled : -1.0;  // NaN: -1
    return static_cast<Type>(atLeastLow > 1.0 ? 1.0 : atLeastLow);
  }
  static Type FromRounded(double rounded) { return static_cast<Type>(rounded); }
  static Type From(double value) { return FromRounded(Rounded(value)); }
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
  if (o.channels == 1) return tone.FillFaulted<D>(out, frames);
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

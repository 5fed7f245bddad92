#include "tone/tone.h"

#include <algorithm>
#include <limits>
#include <numbers>

namespace tonegen {
namespace {

double Level(double dbfs) {
  return 32768.0 * std::pow(10.0, dbfs / 20.0);
}

// The clean recording at source position n; drift scales the frequency.
double ToneSample(const Options& o, std::int64_t n, double amplitude, double driftPpm) {
  if (n < o.lead) return 0.0;
  const double phase = o.phaseDegrees * std::numbers::pi / 180.0;
  const double cycles = static_cast<double>(n - o.lead) * (1.0 + driftPpm * 1e-6) / o.period;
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

// The block synthesis: the tone's phase kept as a 64-bit fixed-point
// fraction of a turn, one sine and cosine from libm a block, and the other
// samples by rotation, on 16 lanes each turned by 16 samples a step. Each
// sample is checked against a bound on its distance from libm's sine, and
// left to libm where that leaves its rounding in doubt.
constexpr int kLanes = Tone::kLanes;
constexpr int kBlockFrames = Tone::kBlockFrames;

// What the block synthesis may differ from libm's sin(x) by, besides the
// part that grows with the phase (Tone::SineBound): an angle from fixed
// point within 2^-50, libm's sine and cosine of it within an ulp, and at
// most 15 + 64 rotations, each within 2^-49: under 2^-42 in all, allowed
// 2^-38.
constexpr double kFixedError = 0x1p-38;
// Beyond this bound a block is not worth trying.
constexpr double kUsefulBound = 0x1p-20;
// A sample left to libm: never a product of finite numbers.
constexpr double kUnsure = std::numeric_limits<double>::quiet_NaN();

// A fraction of a turn in fixed point: [0, 1) to [0, 2^64).
std::uint64_t FixedTurns(double turns) {
  const double fraction = turns - std::floor(turns);
  return fraction < 1.0 ? static_cast<std::uint64_t>(std::ldexp(fraction, 64)) : 0;
}

// A fixed-point phase in radians, in [-pi, pi).
double Radians(std::uint64_t turns) {
  constexpr double kRadiansPerUnit = 2.0 * std::numbers::pi / 0x1p64;
  return static_cast<double>(static_cast<std::int64_t>(turns)) * kRadiansPerUnit;
}

// amplitude * sin for count samples from the lanes' cosines and sines, and
// which lanes left some to libm (kUnsure) where they might not give its
// sample at depth D. A sample is vouched for where every value from
// amplitude * (s - bound) to amplitude * (s + bound) gives the same one:
// libm's sine lies in that range, and products and roundings are monotonic.
// Plain arithmetic in simple loops, so that the compiler computes several
// samples at once, the same to the bit in each clone (nothing is fused).
template <typename D>
#if defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("default", "avx2", "avx512f")))
#endif
void Samples(const double* cosines, const double* sines, const double* rotate16, double amplitude,
             double bound, double* out, bool* unsure, int count) {
  double c[kLanes], s[kLanes];
  std::copy_n(cosines, kLanes, c);
  std::copy_n(sines, kLanes, s);
  const double rc = rotate16[0], rs = rotate16[1];
  double sine[kBlockFrames];
  double* step = sine;
  for (int k = 0; k < count; k += kLanes, step += kLanes) {
    for (int j = 0; j < kLanes; ++j) {
      step[j] = s[j];
      const double nextC = c[j] * rc - s[j] * rs;
      const double nextS = s[j] * rc + c[j] * rs;
      c[j] = nextC;
      s[j] = nextS;
    }
  }
  // Each lane's sum of its samples: NaN where one is unsure.
  double sums[kLanes] = {};
  step = sine;
  for (int k = 0; k < count; k += kLanes, step += kLanes, out += kLanes) {
    for (int j = 0; j < kLanes; ++j) {
      const bool sure =
          D::Rounded(amplitude * (step[j] - bound)) == D::Rounded(amplitude * (step[j] + bound));
      out[j] = sure ? amplitude * step[j] : kUnsure;
      sums[j] += out[j];
    }
  }
  for (int j = 0; j < kLanes; ++j) unsure[j] = sums[j] != sums[j];
}

// Samples at depth D of at most a block of values: D::From of each, in two
// loops that the compiler runs several samples at once.
template <typename D>
#if defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("default", "avx2", "avx512f")))
#endif
void Convert(const double* values, typename D::Type* out, int count) {
  double rounded[kBlockFrames];
  for (int i = 0; i < count; ++i) rounded[i] = D::Rounded(values[i]);
  for (int i = 0; i < count; ++i) out[i] = D::FromRounded(rounded[i]);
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
      burstRandom_(o.seed + 1),
      // A clean channel is the faulted one unless a drift sets them apart.
      plain_(!o.literal && !o.gainStep && !o.noise && !o.dc && o.spans.empty() &&
             (!withClean_ || o.driftPpm == 0.0) && amplitude_ > 0.0),
      phase_(o.phaseDegrees * std::numbers::pi / 180.0),
      perSample_((1.0 + o.driftPpm * 1e-6) / o.period) {
  if (!plain_) return;
  start_ = FixedTurns(phase_ / (2.0 * std::numbers::pi));
  step_ = FixedTurns(perSample_);
  stepExact_ = static_cast<double>(step_) == std::ldexp(perSample_ - std::floor(perSample_), 64);
  rotate1_[0] = std::cos(Radians(step_));
  rotate1_[1] = std::sin(Radians(step_));
  rotate16_[0] = std::cos(Radians(step_ * kLanes));
  rotate16_[1] = std::sin(Radians(step_ * kLanes));
}

// libm's sample at m past the lead is the sine of x, computed in doubles as
// 2 pi (m f / period) + phase, f the drift's factor: the first term T is off
// by four roundings (m f, / period, 2 pi itself and the product) and the sum
// by one more, within 2^-51 T + 2^-53 (T + |phase|) of the exact angle. The
// fixed-point phase rounds the step, f / period, and phase / 2 pi, within
// 2^-53 T + 2^-52 |phase|, plus a 2^-64 turn a sample where the step had to
// be cut. Together under 0.75 (T + |phase|) 2^-50; the bound allows more
// than twice that.
double Tone::SineBound(std::int64_t m) const {
  const double turns = static_cast<double>(m) * perSample_;
  const double y = 2.0 * std::numbers::pi * turns + std::fabs(phase_);
  return kFixedError + y * 0x1p-49 + (stepExact_ ? 0.0 : static_cast<double>(m) * 0x1p-61);
}

void Tone::Refill() {
  if (glitches_) glitch_.fill(nullptr);
  glitches_ = false;
  const std::int64_t first = n_;
  size_ = static_cast<int>(std::clamp<std::int64_t>(o_.length - first, 1, kBlockFrames));
  next_ = 0;
  n_ += size_;
  int i = 0;
  if (plain_) {
    for (; i < size_ && first + i < o_.lead; ++i) {
      Store(i, {0.0, FindGlitch(o_, first + i), 0.0});
    }
    // Positions up to 2^53, exact as doubles, as the libm synthesis has them.
    if (i < size_ && n_ - o_.lead <= (std::int64_t{1} << 53) &&
        SineBound(n_ - o_.lead) < kUsefulBound) {
      Plain(first + i, i, size_ - i);
      return;
    }
  }
  for (; i < size_; ++i) Store(i, Single(first + i));
}

void Tone::Plain(std::int64_t n, int i, int count) {
  const std::int64_t m = n - o_.lead;
  // The first lane from libm, the others a step apart each.
  const double angle = Radians(start_ + static_cast<std::uint64_t>(m) * step_);
  double cosines[kLanes], sines[kLanes];
  cosines[0] = std::cos(angle);
  sines[0] = std::sin(angle);
  for (int j = 1; j < kLanes; ++j) {
    cosines[j] = cosines[j - 1] * rotate1_[0] - sines[j - 1] * rotate1_[1];
    sines[j] = sines[j - 1] * rotate1_[0] + cosines[j - 1] * rotate1_[1];
  }
  auto samples = Samples<Pcm16>;
  if (o_.depth == Depth::Pcm24) samples = Samples<Pcm24>;
  if (o_.depth == Depth::Pcm32) samples = Samples<Pcm32>;
  if (o_.depth == Depth::Float) samples = Samples<Float32>;
  double* out = faulted_.data() + i;
  bool unsure[kLanes];
  samples(cosines, sines, rotate16_, amplitude_, SineBound(m + count - 1), out, unsure, count);
  if (withClean_) std::copy_n(out, count, clean_.data() + i);
  for (int j = 0; j < kLanes; ++j) {
    if (!unsure[j]) continue;
    for (int k = j; k < count; k += kLanes) {
      if (out[k] != out[k]) Store(i + k, Single(n + k));
    }
  }
  // A glitch without a value looks at the 16-bit sample, whatever the depth.
  for (const Glitch& g : o_.glitches) {
    if (g.position >= n && g.position < n + count) {
      Store(i + static_cast<int>(g.position - n), Single(g.position));
    }
  }
}

template <typename D>
void Tone::FillFaulted(typename D::Type* out, std::int64_t frames) {
  while (frames > 0) {
    if (next_ == size_) Refill();
    const int count = static_cast<int>(std::min<std::int64_t>(frames, size_ - next_));
    const double* faulted = faulted_.data() + next_;
    if (glitches_) {
      const Glitch* const* glitch = glitch_.data() + next_;
      for (int i = 0; i < count; ++i) out[i] = Faulted<D>({faulted[i], glitch[i], faulted[i]});
    } else {
      Convert<D>(faulted, out, count);
    }
    next_ += count;
    out += count;
    frames -= count;
  }
}

template void Tone::FillFaulted<Pcm16>(Pcm16::Type*, std::int64_t);
template void Tone::FillFaulted<Pcm24>(Pcm24::Type*, std::int64_t);
template void Tone::FillFaulted<Pcm32>(Pcm32::Type*, std::int64_t);
template void Tone::FillFaulted<Float32>(Float32::Type*, std::int64_t);

void Tone::Store(int i, const Frame& frame) {
  faulted_[i] = frame.faulted;
  glitch_[i] = frame.glitch;
  clean_[i] = frame.clean;
  glitches_ = glitches_ || frame.glitch != nullptr;
}

Frame Tone::Single(std::int64_t n) {
  const Options& o = o_;
  const double literal =
      o.literal ? static_cast<double>(o.values[static_cast<std::size_t>(n)]) : 0.0;
  double value = o.literal ? literal : ToneSample(o, SourcePosition(o, n), amplitude_, o.driftPpm);
  if (o.gainStep && n >= o.gainStepPosition) value *= stepGain_;
  // One draw a frame, shared by every channel.
  const double noise = o.noise && !o.literal ? noiseRms_ * gauss_(random_) : 0.0;
  if (o.noise && !o.literal) value += noise;
  if (o.dc) value += dc_;
  if (const Span* span = FindSpan(o, n)) {
    if (span->kind == SpanKind::Dropout) value = 0.0;
    if (span->kind == SpanKind::Invert) value = -value;
    if (span->kind == SpanKind::Burst) value += Level(span->level) * burstGauss_(burstRandom_);
  }
  double clean = value;
  if (withClean_) {
    clean = o.literal ? literal : ToneSample(o, n, amplitude_, 0.0);
    if (o.noise && !o.literal) clean += noise;
  }
  return {value, FindGlitch(o, n), clean};
}

}  // namespace tonegen

#include "watch/watcher.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "pcm/cpu_features.h"
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include "watch/turn_table.h"

namespace tonalign::watch {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// A sample is off the tone when it misses the prediction by more than the
// larger of: 8 times the noise's RMS (Gaussian noise goes that far about
// once in 10^15 samples, less than once a year at 48 kHz), and 2% of the
// tone's peak (room for a converter's distortion and the tracking's own
// error; a fault that small is below what a listener or a codec test cares
// about).
constexpr double kBadSigmas = 8.0;
constexpr double kBadShareOfPeak = 0.02;
// Silence: within 2% of the peak, or 4 noise RMS, of the DC.
constexpr double kZeroShareOfPeak = 0.02;
constexpr double kZeroSigmas = 4.0;
// The tops of a clipped tone lie within this of one level: 1% of the peak
// for a converter's ripple, and the noise on top of them.
constexpr double kFlatShareOfPeak = 0.01;
constexpr double kFlatSigmas = 6.0;

// The tracking loop runs a block at a time: 50 ms, and two periods at
// least, so that a block's fit sees the tone turn. A clock drifts by ppm
// over hours: a block's phase error is far below the noise, and the
// block's own bookkeeping (a fit, a few sines) costs nothing per sample.
constexpr double kBlockSeconds = 0.05;
constexpr double kBlockMinPeriods = 2.0;
// The loop's gains a block: the phase error corrected by a quarter, the
// frequency by a fiftieth of the error over the block (damped: no
// overshoot), level, DC and noise followed over some 20 blocks (a
// second), far faster than a clock drifts and far slower than a glitch.
constexpr double kPhaseGain = 0.25;
constexpr double kFrequencyGain = 0.02;
constexpr double kLevelGain = 0.05;

// Acquisition: two windows of 20 ms in a row (and 8 periods at least) that
// each hold a clean tone of the expected frequency, agree on its level,
// and turn at most 0.2% off the expected rate from one to the next. A
// clock is off by hundreds of ppm at worst; 0.2% is another tone.
constexpr double kAcquireSeconds = 0.02;
constexpr double kAcquireMinPeriods = 8.0;
constexpr double kAcquireMaxOffset = 0.002;
constexpr double kAcquireLevelRatio = 1.1;
// A window holds a clean tone when what the fit leaves is below 5% of its
// peak (the tone 23 dB above the rest): a slip, a burst or silence inside
// the window leaves far more, a square wave 34%.
constexpr double kCleanResidualShare = 0.05;

// Relock: a fit over 4 periods (32 samples at least) of what follows the
// event's first bad sample, tried every 2 periods until the tone is clean
// again. The event closes without one after a full period of good samples:
// a clipped or noisy tone errs at least once every half period.
constexpr double kRelockPeriods = 4.0;
constexpr std::size_t kRelockMinSamples = 32;
constexpr double kCloseAfterPeriods = 1.0;
constexpr std::int64_t kCloseAfterMinSamples = 8;
// The tone moved when its phase is off by more than 0.02 rad (a sample's
// fiftieth at 1 kHz and 48 kHz, far above the loop's own error), or by less
// where the relock's fit is sharp enough to tell (down to the quiet steps'
// least below), or its level by 0.1 dB.
constexpr double kSlipMinRadians = 0.02;
constexpr double kGainStepMinDb = 0.1;
// On a pure tone an inversion and a slip of half a period are the same
// samples: within 0.1 rad of a half turn, and at the same level, it is
// called an inversion.
constexpr double kInversionRadians = 0.1;
constexpr double kInversionMaxDb = 1.0;
// A codec's gain change moves the tone's phase a little through its
// filters: a level step of 0.1 dB or more with a jump under 0.1 rad (under
// a sample at 1 kHz and 48 kHz, where any slip of whole samples is larger)
// is a gain step, not a slip.
constexpr double kGainStepMaxRadians = 0.1;
// A step of the phase that no sample shows (phase_steps.h) is looked for
// when a block's fitted phase is off the prediction by the largest of:
// 0.005 rad (a twenty-sixth of a sample at 1 kHz and 48 kHz: samples lost
// or doubled are seen unless they come within that of a whole number of
// periods), 8 standard deviations of a block's phase in the noise, and 5
// times the RMS of the loop's own errors over its last 8 blocks, the
// largest left out (0.4 s: a tone with wow or jitter wanders more; a lock
// still settling errs more, and soon less).
constexpr double kQuietStepMinRadians = 0.005;
constexpr double kQuietStepSigmas = 8.0;
constexpr double kQuietStepSpread = 5.0;
// Samples that miss by under twice the threshold, at the peaks of a
// moved tone's error, are barely bad: what a step of under 0.04 rad
// leaves.
constexpr double kBarelyBadShare = 2.0;
// The table of a block's cos and sin is made again once the tracked
// frequency has moved it by 1e-5 radian at the block's end: a prediction
// error 100 dB below the tone, under a 16-bit tone's own noise.
constexpr double kTableRadians = 1e-5;
// Slips the same way within a quarter of a second of each other are a
// tone whose frequency stepped (a clock switched, a resampler retuned): a
// step beyond what the loop follows (some 50 ppm) turns the phase past a
// slip's 0.02 rad every few blocks, while a chain's own slips (a buffer
// lost or doubled) come seconds apart at least.
constexpr double kSlipRunSeconds = 0.25;
// Without the tone for a second, it is lost: longer than any dropout a
// glitch or a buffer makes.
constexpr double kToneLostSeconds = 1.0;
// After a lock the tone must stay as predicted for 0.3 s before the watch
// judges it: a codec's first frames (opus settles within about 0.35 s of
// its first sample, the lock itself taking 40 ms) and a tracking loop's
// first blocks are the chain starting, not a fault. A bad sample before
// then starts the acquisition again.
constexpr double kSettleSeconds = 0.3;

// The standard deviation of the phase a fit finds over samples of a tone
// of amplitude in noise of RMS rms: sqrt(2 / samples) rms / amplitude.
double PhaseNoise(double rms, double amplitude, std::size_t samples) {
  return std::sqrt(2.0 / static_cast<double>(samples)) * rms / amplitude;
}

std::size_t RoundUpToPowerOfTwo(std::size_t n) {
  return std::bit_ceil(std::max<std::size_t>(n, 2));
}

// A clean run's sums in lanes of eight, each lane a float sum of every
// eighth sample, then added up in doubles; done: the samples summed (a
// whole number of eights). The same lanes and the same order whatever the
// vector width, so that the AVX2 path and the portable one agree bit for
// bit.
struct RunSums {
  double xc = 0, xs = 0, x1 = 0, ee = 0, worstE2 = 0;
  std::size_t done = 0;
};

constexpr std::size_t kLanes = 8;
// Eight lanes as one AVX2 register, or as two of four where vectors are
// 16 bytes wide (SSE2, NEON): the same lanes either way.
using Lanes8 = float __attribute__((vector_size(32)));
using Lanes4 = float __attribute__((vector_size(16)));
// Samples from k on, as many as the lanes hold: floats as they are, or
// mono 16- or 32-bit words decoded in the lanes, with DecodeChannel's
// roundings (a word converted to float and scaled by a power of two), so
// that a stream's samples are summed as they are read, never stored.
struct FloatLanes {
  static constexpr float kUnit = 1.0f;
  const float* x;
  template <class L, int Parts>
  [[gnu::always_inline]] void operator()(std::size_t k, L (&v)[Parts]) const {
    // A vector at a time: one copy of the whole array is a trip through
    // memory for the compiler.
    for (int j = 0; j < Parts; ++j) {
      std::memcpy(&v[j], x + k + static_cast<std::size_t>(j) * (kLanes / Parts), sizeof v[j]);
    }
  }
};

#if defined(__x86_64__)
// Eight mono 16-bit words as floats, in units of the word.
// Called from the AVX2 sums only, where it is inlined: it cannot be
// always_inline, for the template it is written in is built for any
// processor; the vector is written through a reference, whose passing
// does not change with the ABI.
__attribute__((target("avx2"))) inline void WordsAsSamplesAvx2(const unsigned char* words,
                                                               Lanes8& into) {
  into = (Lanes8)_mm256_cvtepi32_ps(
      _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words))));
}
#endif

struct S16Lanes {
  static constexpr float kUnit = 1.0f / 32768.0f;
  const unsigned char* bytes;
  template <class L, int Parts>
  [[gnu::always_inline]] void operator()(std::size_t k, L (&v)[Parts]) const {
    using Words = std::int16_t __attribute__((vector_size(16)));
    Words w;
    std::memcpy(&w, bytes + 2 * k, sizeof w);
    if constexpr (Parts == 2) {
      // Each word into the top half of a 32-bit lane, then shifted down
      // with its sign: what 16-byte vectors without a widening conversion
      // do best.
      using Wide = std::int32_t __attribute__((vector_size(16)));
      const auto low = (Wide)__builtin_shufflevector(w, w, 0, 0, 1, 1, 2, 2, 3, 3);
      const auto high = (Wide)__builtin_shufflevector(w, w, 4, 4, 5, 5, 6, 6, 7, 7);
      v[0] = __builtin_convertvector(low >> 16, L);
      v[1] = __builtin_convertvector(high >> 16, L);
    } else {
#if defined(__x86_64__)
      // One widening load and one conversion of all eight, where the
      // compiler's own conversion takes each half apart.
      WordsAsSamplesAvx2(bytes + 2 * k, v[0]);
#else
      v[0] = __builtin_convertvector(w, L);
#endif
    }
  }
};

struct S32Lanes {
  static constexpr float kUnit = 1.0f / 2147483648.0f;
  const unsigned char* bytes;
  template <class L, int Parts>
  [[gnu::always_inline]] void operator()(std::size_t k, L (&v)[Parts]) const {
    if constexpr (Parts == 2) {
      using Words = std::int32_t __attribute__((vector_size(16)));
      Words w[2];
      std::memcpy(&w, bytes + 4 * k, sizeof w);
      v[0] = __builtin_convertvector(w[0], L);
      v[1] = __builtin_convertvector(w[1], L);
    } else {
      using Words = std::int32_t __attribute__((vector_size(32)));
      Words w;
      std::memcpy(&w, bytes + 4 * k, sizeof w);
      v[0] = __builtin_convertvector(w, L);
    }
  }
};

// Parts: the eight lanes as that many vectors of L.
template <class L, int Parts, class Load>
[[gnu::always_inline]] inline RunSums SumEights(const Load& load, const float* c, const float* s,
                                                std::size_t count, float a, float b, float dc) {
  constexpr auto kWidth = kLanes / Parts;
  // Words are summed in their own units and the sums scaled at the end:
  // a power of two, so every rounding is the same as in samples' units,
  // and a multiply a vector the less.
  constexpr float kPerUnit = 1.0f / Load::kUnit;
  a *= kPerUnit;
  b *= kPerUnit;
  dc *= kPerUnit;
  L xc[Parts] = {}, xs[Parts] = {}, x1[Parts] = {}, ee[Parts] = {}, worst[Parts] = {};
  std::size_t k = 0;
  for (; k + kLanes <= count; k += kLanes) {
    L x[Parts];
    load(k, x);
    for (int j = 0; j < Parts; ++j) {
      const std::size_t at = k + kWidth * static_cast<std::size_t>(j);
      const L v = x[j];
      L ck, sk;
      std::memcpy(&ck, c + at, sizeof ck);
      std::memcpy(&sk, s + at, sizeof sk);
      // The tone cos(phase + k omega) = cos(phase) C[k] - sin(phase) S[k].
      const L e = v - (a * ck - b * sk + dc);
      const L e2 = e * e;
      worst[j] = e2 > worst[j] ? e2 : worst[j];
      xc[j] += v * ck;
      xs[j] += v * sk;
      x1[j] += v;
      ee[j] += e2;
    }
  }
  // Lane j of the eight.
  const auto lane = [](const L(&v)[Parts], std::size_t j) {
    return static_cast<double>(v[j / kWidth][j % kWidth]);
  };
  RunSums r;
  for (std::size_t j = 0; j < kLanes / 2; ++j) {
    r.xc += lane(xc, j) + lane(xc, j + 4);
    r.xs += lane(xs, j) + lane(xs, j + 4);
    r.x1 += lane(x1, j) + lane(x1, j + 4);
    r.ee += lane(ee, j) + lane(ee, j + 4);
    r.worstE2 = std::max({r.worstE2, lane(worst, j), lane(worst, j + 4)});
  }
  constexpr double kUnit = Load::kUnit, kUnit2 = kUnit * kUnit;
  r.xc *= kUnit;
  r.xs *= kUnit;
  r.x1 *= kUnit;
  r.ee *= kUnit2;
  r.worstE2 *= kUnit2;
  r.done = k;
  return r;
}

template <class Load>
RunSums SumEightsPortable(const Load& load, const float* c, const float* s, std::size_t count,
                          float a, float b, float dc) {
  return SumEights<Lanes4, 2>(load, c, s, count, a, b, dc);
}

#if defined(__x86_64__)
template <class Load>
__attribute__((target("avx2"))) RunSums SumEightsAvx2(const Load& load, const float* c,
                                                      const float* s, std::size_t count, float a,
                                                      float b, float dc) {
  return SumEights<Lanes8, 1>(load, c, s, count, a, b, dc);
}
#endif

template <class Load>
RunSums SumRun(const Load& load, const float* c, const float* s, std::size_t count, float a,
               float b, float dc) {
#if defined(__x86_64__)
  if (CpuHasAvx2()) return SumEightsAvx2(load, c, s, count, a, b, dc);
#endif
  return SumEightsPortable(load, c, s, count, a, b, dc);
}

// What the watcher is fed: samples already floats, or a channel of a
// stream's bytes decoded as it goes. Get gives n samples from at (into
// scratch if they must be decoded), Copy puts them into out, Sum sums a
// clean run's eights.
struct FloatSamples {
  const float* x;
  const float* Get(std::size_t at, std::size_t, float*) const { return x + at; }
  void Copy(std::size_t at, std::size_t n, float* out) const { std::copy(x + at, x + at + n, out); }
  RunSums Sum(std::size_t at, std::size_t n, const float* c, const float* s, float a, float b,
              float dc, float*) const {
    return SumRun(FloatLanes{x + at}, c, s, n, a, b, dc);
  }
};

// Whether a tone's coefficient, taken into a word's units, leaves every
// rounding of the sums as it is: no product or square then falls below a
// float's normal range or beyond it. Any tone that locks is far inside.
bool InWordsUnchanged(float coefficient) {
  constexpr float kSmallest = 0x1p-40f, kLargest = 0x1p20f;
  const float m = std::fabs(coefficient);
  return m == 0.0f || (m >= kSmallest && m <= kLargest);
}

struct PackedSamples {
  ChannelBytes in;
  std::size_t frameBytes;
  const float* Get(std::size_t at, std::size_t n, float* scratch) const {
    Copy(at, n, scratch);
    return scratch;
  }
  void Copy(std::size_t at, std::size_t n, float* out) const {
    DecodeChannel(in.frames + at * frameBytes, n, in.channels, in.channel, in.format, out);
  }
  RunSums Sum(std::size_t at, std::size_t n, const float* c, const float* s, float a, float b,
              float dc, float* scratch) const {
    // Mono 16- and 32-bit words, the commonest streams, are decoded in
    // the sums' own loop; the others a block at a time before it.
    const unsigned char* p = in.frames + at * frameBytes;
    if (std::endian::native == std::endian::little && in.channels == 1 && InWordsUnchanged(a) &&
        InWordsUnchanged(b) && InWordsUnchanged(dc)) {
      if (in.format == SampleFormat::S16) return SumRun(S16Lanes{p}, c, s, n, a, b, dc);
      if (in.format == SampleFormat::S32) return SumRun(S32Lanes{p}, c, s, n, a, b, dc);
    }
    Copy(at, n, scratch);
    return SumRun(FloatLanes{scratch}, c, s, n, a, b, dc);
  }
};

}  // namespace

namespace {
const ExpectedTone& Checked(const ExpectedTone& tone) {
  if (const auto problem = ToneProblem(tone)) throw std::invalid_argument(*problem);
  return tone;
}
}  // namespace

Watcher::Watcher(const ExpectedTone& tone)
    : tone_(Checked(tone)),
      omega0_(kTwoPi * tone.CyclesPerSample),
      period_(1.0 / tone.CyclesPerSample) {
  acquireWindow_ = static_cast<std::size_t>(
      std::ceil(std::max(kAcquireSeconds * tone.Rate, kAcquireMinPeriods * period_)));
  relockWindow_ =
      std::max(kRelockMinSamples, static_cast<std::size_t>(std::ceil(kRelockPeriods * period_)));
  relockHop_ = relockWindow_ / 2;
  blockLength_ = static_cast<std::size_t>(
      std::ceil(std::max(kBlockSeconds * tone.Rate, kBlockMinPeriods * period_)));
  closeAfterGood_ = std::max(kCloseAfterMinSamples,
                             static_cast<std::int64_t>(std::ceil(kCloseAfterPeriods * period_)));
  toneLostSamples_ = static_cast<std::int64_t>(std::ceil(kToneLostSeconds * tone.Rate));
  slipRunSamples_ = static_cast<std::int64_t>(std::ceil(kSlipRunSeconds * tone.Rate));
  settleSamples_ = static_cast<std::int64_t>(std::ceil(kSettleSeconds * tone.Rate));
  const std::size_t ring = RoundUpToPowerOfTwo(std::max(acquireWindow_, relockWindow_));
  ring_.assign(ring, 0.0f);
  scratch_.assign(ring, 0.0f);
  decoded_.assign(std::max(blockLength_, acquireWindow_), 0.0f);
  ringMask_ = ring - 1;
  cosTable_.assign(blockLength_, 1.0);
  sinTable_.assign(blockLength_, 0.0);
}

double Watcher::PhaseAt(std::int64_t index) const {
  return blockPhase_ + static_cast<double>(index - blockFirst_) * tableOmega_;
}

std::optional<ToneFit> Watcher::FitRecent(std::size_t count, double phaseAtFirst, double omega) {
  // The last count samples, oldest first, out of the ring.
  const std::int64_t first = next_ - static_cast<std::int64_t>(count);
  for (std::size_t k = 0; k < count; ++k) {
    scratch_[k] = ring_[static_cast<std::size_t>(first + static_cast<std::int64_t>(k)) & ringMask_];
  }
  return FitWindow(scratch_.data(), count, phaseAtFirst, omega);
}

void Watcher::Feed(const float* samples, std::size_t count, std::vector<Event>& events) {
  FeedFrom(FloatSamples{samples}, count, events);
}

void Watcher::Feed(const ChannelBytes& frames, std::size_t count, std::vector<Event>& events) {
  const auto frameBytes = static_cast<std::size_t>(BytesPerSample(frames.format)) *
                          static_cast<std::size_t>(frames.channels);
  FeedFrom(PackedSamples{frames, frameBytes}, count, events);
}

template <class Source>
void Watcher::FillRing(const Source& in, std::int64_t first) {
  const auto size = static_cast<std::int64_t>(ring_.size());
  for (std::int64_t k = std::max(ringFrom_, next_ - size); k < next_;) {
    const std::size_t at = static_cast<std::size_t>(k) & ringMask_;
    const auto n = std::min(static_cast<std::size_t>(next_ - k), ring_.size() - at);
    in.Copy(static_cast<std::size_t>(k - first), n, ring_.data() + at);
    k += static_cast<std::int64_t>(n);
  }
  ringFrom_ = next_;
}

template <class Source>
void Watcher::FeedFrom(const Source& in, std::size_t count, std::vector<Event>& events) {
  const std::int64_t first = next_;
  std::size_t i = 0;
  while (i < count) {
    if (mode_ == Mode::Searching) {
      // Up to the end of the acquisition's window, where it may lock.
      FillRing(in, first);
      const auto window = static_cast<std::int64_t>(acquireWindow_);
      const auto due = static_cast<std::size_t>(window - (next_ - searchFrom_) % window);
      const std::size_t n = std::min(count - i, due);
      const float* x = in.Get(i, n, decoded_.data());
      for (std::size_t k = 0; k < n; ++k) SearchSample(x[k], events);
      i += n;
      ringFrom_ = next_;
      continue;
    }
    const std::size_t end = i + std::min(count - i, blockLength_ - inBlock_);
    std::size_t k = 0;
    if (!event_.IsOpen()) {
      // The rest of the block at once while every sample is as predicted;
      // else sample by sample up to the first bad one, which opens an event.
      if (CleanRun(in, i, end - i)) {
        i = end;
        if (inBlock_ == blockLength_) CloseBlock(events);
        continue;
      }
      const float* x = in.Get(i, end - i, decoded_.data());
      FillRing(in, first);
      while (i + k < end && mode_ == Mode::Locked && !event_.IsOpen()) {
        LockedSample(x[k++], events);
      }
    } else {
      const float* x = in.Get(i, end - i, decoded_.data());
      FillRing(in, first);
      while (i + k < end && mode_ == Mode::Locked && event_.IsOpen()) {
        LockedSample(x[k++], events);
      }
    }
    i += k;
    ringFrom_ = next_;
  }
  // What is fed is gone after this call: the ring keeps its last samples.
  FillRing(in, first);
  stats_.Frames = next_;
}

// --- searching ---

void Watcher::SearchSample(float x, std::vector<Event>& events) {
  ring_[static_cast<std::size_t>(next_) & ringMask_] = x;
  ++next_;
  if ((next_ - searchFrom_) % static_cast<std::int64_t>(acquireWindow_) == 0) TryAcquire(events);
}

void Watcher::TryAcquire(std::vector<Event>& events) {
  const std::int64_t first = next_ - static_cast<std::int64_t>(acquireWindow_);
  const double phase = std::remainder(omega0_ * static_cast<double>(first), kTwoPi);
  const auto fit = FitRecent(acquireWindow_, phase, omega0_);
  const bool tone = fit && fit->Amplitude >= kQuietestShare * tone_.Amplitude &&
                    fit->ResidualRms <= kCleanResidualShare * fit->Amplitude;
  if (!tone) {
    previousWindow_.reset();
    return;
  }
  if (previousWindow_) {
    const double ratio = fit->Amplitude / previousWindow_->Amplitude;
    const double turn = std::remainder(fit->Offset - previousWindow_->Offset, kTwoPi);
    const double omega = omega0_ + turn / static_cast<double>(acquireWindow_);
    if (ratio <= kAcquireLevelRatio && ratio >= 1.0 / kAcquireLevelRatio &&
        std::fabs(omega / omega0_ - 1.0) <= kAcquireMaxOffset) {
      Lock(*fit, first, omega, events);
      return;
    }
  }
  previousWindow_ = fit;
}

void Watcher::Lock(const ToneFit& fit, std::int64_t windowFirst, double omega,
                   std::vector<Event>& events) {
  // The fit's phase holds at the window's middle; from there at the
  // measured frequency on to the next sample.
  const double middle = static_cast<double>(windowFirst) + (acquireWindow_ - 1) / 2.0;
  const double phase =
      omega0_ * middle + fit.Offset + omega * (static_cast<double>(next_) - middle);
  if (lostSince_) {
    // The tone was back by the first of the two windows it was found in.
    const std::int64_t back =
        std::max(*lostSince_, windowFirst - static_cast<std::int64_t>(acquireWindow_));
    EndOutage(back, true, SlipSinceLoss(phase, omega), events);
  }
  lockedAt_ = next_;
  mode_ = Mode::Locked;
  omega_ = omega;
  lastSlip_.reset();
  amplitude_ = fit.Amplitude;
  dc_ = fit.Dc;
  noisePower_ = fit.ResidualRms * fit.ResidualRms;
  BuildTable();
  StartBlock(next_, std::remainder(phase, kTwoPi));
  SetThresholds();
  event_.Close();
  cleanSince_ = next_;
  stats_.EverLocked = true;
  phaseSteps_.Reset();
  recentCount_ = 0;
}

void Watcher::StartSearch() {
  mode_ = Mode::Searching;
  previousWindow_.reset();
  searchFrom_ = next_;
  event_.Close();
  settled_ = false;
  phaseSteps_.Reset();
}

void Watcher::LoseTone() {
  LoseTone(event_.First(), event_.LargestDifference());
}

void Watcher::LoseTone(std::int64_t since, double largest) {
  lostSince_ = since;
  afterLoss_ = true;
  lostLargest_ = largest;
  StartSearch();
}

bool Watcher::Watchable(double amplitude, double residualRms) const {
  return amplitude >= kQuietestShare * tone_.Amplitude && kBadSigmas * residualRms < amplitude;
}

std::optional<double> Watcher::SlipSinceLoss(double phaseAtNext, double omega) const {
  if (!afterLoss_) return std::nullopt;
  const double expected =
      eventWave_.Phase + static_cast<double>(next_ - eventWaveIndex_) * eventWave_.Omega;
  const double jump = std::remainder(phaseAtNext - expected, kTwoPi);
  if (std::fabs(jump) < kSlipMinRadians) return std::nullopt;
  return jump / omega;
}

void Watcher::EndOutage(std::int64_t end, bool back, std::optional<double> slip,
                        std::vector<Event>& events) {
  const std::int64_t first = *lostSince_;
  const bool counted = end - first >= toneLostSamples_;
  lostSince_.reset();
  afterLoss_ = false;
  if (!counted) return;
  Event e;
  e.Class = EventClass::ToneLost;
  e.First = first;
  e.Last = end - 1;
  e.SamplesLost = end - first;
  e.LargestDifference = lostLargest_;
  e.Period = period_;
  e.Back = back;
  e.SlipSamples = slip;
  stats_.SamplesWithoutTone += e.SamplesLost;
  Emit(e, events);
}

// --- locked ---

void Watcher::BuildTable() {
  tableOmega_ = omega_;
  TurnTable(tableOmega_, blockLength_, cosTable_.data(), sinTable_.data());
  tableTurns_ = TurnsOf(tableOmega_, blockLength_);
}

void Watcher::StartBlock(std::int64_t first, double phase) {
  if (std::fabs(omega_ - tableOmega_) * static_cast<double>(blockLength_) > kTableRadians) {
    BuildTable();
  }
  blockFirst_ = first;
  blockPhase_ = phase;
  blockCos_ = std::cos(phase);
  blockSin_ = std::sin(phase);
  inBlock_ = 0;
  blockClean_ = true;
  sumXC_ = sumXS_ = sumX_ = sumEe_ = worstE2_ = 0.0;
}

void Watcher::SetThresholds() {
  const double noise = std::sqrt(noisePower_);
  badLevel_ = std::max(kBadSigmas * noise, kBadShareOfPeak * amplitude_);
  zeroLevel_ = std::max(kZeroSigmas * noise, kZeroShareOfPeak * amplitude_);
  flatTolerance_ = kFlatShareOfPeak * amplitude_ + kFlatSigmas * noise;
}

Prediction Watcher::Predict(double tone) const {
  return Prediction{tone, dc_, amplitude_, zeroLevel_, flatTolerance_};
}

template <class Source>
bool Watcher::CleanRun(const Source& in, std::size_t at, std::size_t count) {
  const float* c = cosTable_.data() + inBlock_;
  const float* s = sinTable_.data() + inBlock_;
  const auto a = static_cast<float>(amplitude_ * blockCos_);
  const auto b = static_cast<float>(amplitude_ * blockSin_);
  const auto dc = static_cast<float>(dc_);
  // Floats hold a block's sums to a millionth, far below the noise.
  const RunSums lanes = in.Sum(at, count, c, s, a, b, dc, decoded_.data());
  // The last few samples, short of an eight, one at a time.
  float rest[kLanes];
  in.Copy(at + lanes.done, count - lanes.done, rest);
  double sumXc = lanes.xc, sumXs = lanes.xs, sumX = lanes.x1, sumEe = lanes.ee;
  double worstE2 = lanes.worstE2;
  for (std::size_t k = lanes.done; k < count; ++k) {
    const double v = rest[k - lanes.done];
    const double e = v - (a * c[k] - b * s[k] + dc);
    worstE2 = std::max(worstE2, e * e);
    sumXc += v * c[k];
    sumXs += v * s[k];
    sumX += v;
    sumEe += e * e;
  }
  // A sample that is not a number is no clean one: it shows in the sums.
  if (!(worstE2 <= badLevel_ * badLevel_) || !std::isfinite(sumEe)) return false;
  sumXC_ += sumXc;
  sumXS_ += sumXs;
  sumX_ += sumX;
  sumEe_ += sumEe;
  worstE2_ = std::max(worstE2_, worstE2);
  inBlock_ += count;
  next_ += static_cast<std::int64_t>(count);
  return true;
}

void Watcher::LockedSample(float x, std::vector<Event>& events) {
  const double c = cosTable_[inBlock_], s = sinTable_[inBlock_];  // as CleanRun's
  const double predicted = amplitude_ * (blockCos_ * c - blockSin_ * s) + dc_;
  const double e = x - predicted;
  const bool bad = !(std::fabs(e) <= badLevel_);  // not a number: bad
  sumXC_ += x * c;
  sumXS_ += x * s;
  sumX_ += x;
  sumEe_ += e * e;
  worstE2_ = std::max(worstE2_, e * e);
  ring_[static_cast<std::size_t>(next_) & ringMask_] = x;
  const std::int64_t index = next_++;
  ++inBlock_;
  if ((bad || event_.IsOpen()) && !EventSample(index, x, predicted, bad, events)) return;
  if (inBlock_ == blockLength_) CloseBlock(events);
}

void Watcher::CloseBlock(std::vector<Event>& events) {
  if (!settled_ && !event_.IsOpen() && next_ - lockedAt_ >= settleSamples_) Settle();
  double next = blockPhase_ + static_cast<double>(blockLength_) * tableOmega_;
  if (blockClean_ && !event_.IsOpen()) {
    ToneSums sums;
    AddBasisSums(sums, blockPhase_, tableTurns_, blockLength_);
    // The samples against the table, turned to the block's phase.
    sums.xc = blockCos_ * sumXC_ - blockSin_ * sumXS_;
    sums.xs = blockSin_ * sumXC_ + blockCos_ * sumXS_;
    sums.x1 = sumX_;
    if (const auto fit = SolveSums(sums)) {
      // The fit's phase error holds at the block's middle, half a block
      // ago; a small frequency error adds little over half a block.
      const double error = fit->Offset;
      std::optional<PhaseStep> step;
      if (settled_) {
        const double middle = static_cast<double>(blockLength_ - 1) / 2;
        const BlockPhase block{
            blockFirst_, blockLength_, blockPhase_ + middle * tableOmega_ + error,
            tableOmega_, error,        worstE2_};
        // The threshold and the wander only where they can change a
        // decision: no look starts below the least threshold.
        const bool looking = phaseSteps_.Looking();
        const double threshold = looking || std::fabs(error) >= kQuietStepMinRadians
                                     ? QuietStepThreshold()
                                     : kQuietStepMinRadians;
        step = phaseSteps_.Add(block, threshold, looking ? BlockPhaseNoise() : 0.0,
                               looking ? RecentWander() : 0.0);
      }
      if (step) {
        // On the new line at once, at the frequency the tone kept.
        QuietSlip(*step, events);
        next += error;
        omega_ = step->Omega;
      } else {
        next += kPhaseGain * error;
        omega_ += kFrequencyGain * error / static_cast<double>(blockLength_);
      }
      amplitude_ += kLevelGain * (fit->Amplitude - amplitude_);
      dc_ += kLevelGain * (fit->Dc - dc_);
      // A block held for a look, or the step's own, measures the step, not
      // the noise or the loop.
      if (!step && !phaseSteps_.Looking()) {
        recentErrors_[recentCount_++ % recentErrors_.size()] = error * error;
        noisePower_ += kLevelGain * (sumEe_ / static_cast<double>(blockLength_) - noisePower_);
      }
      SetThresholds();
      if (!Watchable(amplitude_, std::sqrt(noisePower_))) {
        // Faded into the noise a block at a time, with no sample bad
        // enough to open an event: lost from this block on.
        stats_.LongestClean = std::max(stats_.LongestClean, blockFirst_ - cleanSince_);
        LoseTone(blockFirst_, std::sqrt(worstE2_));
        return;
      }
    }
  } else {
    phaseSteps_.Reset();
  }
  StartBlock(next_, std::remainder(next, kTwoPi));
}

double Watcher::BlockPhaseNoise() const {
  return PhaseNoise(std::sqrt(noisePower_), amplitude_, blockLength_);
}

double Watcher::RecentWander() const {
  // The RMS of the last errors but the largest: a step's first block,
  // that did not reach the threshold, does not raise it for the next.
  const std::size_t n = std::min(recentCount_, recentErrors_.size());
  double power = 0.0, largest = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    power += recentErrors_[k];
    largest = std::max(largest, recentErrors_[k]);
  }
  if (n > 1) power = (power - largest) / static_cast<double>(n - 1);
  return std::sqrt(power);
}

double Watcher::QuietStepThreshold() const {
  return std::max({kQuietStepMinRadians, kQuietStepSigmas * BlockPhaseNoise(),
                   kQuietStepSpread * RecentWander()});
}

void Watcher::QuietSlip(const PhaseStep& step, std::vector<Event>& events) {
  stats_.LongestClean = std::max(stats_.LongestClean, step.At - cleanSince_);
  eventWave_ = ExpectedWave{step.PhaseAtAt, step.Omega, amplitude_, dc_};
  eventWaveIndex_ = step.At;
  Event e;
  e.Class = EventClass::Slip;
  e.First = e.Last = step.At;
  e.LargestDifference = step.Largest;
  e.Period = kTwoPi / step.Omega;
  e.SlipSamples = step.Jump / step.Omega;
  Emit(e, events);
  FollowTurningPhase(step.Jump);
  cleanSince_ = step.At + 1;
}

bool Watcher::EventSample(std::int64_t index, float x, double predicted, bool bad,
                          std::vector<Event>& events) {
  if (bad) blockClean_ = false;
  if (!settled_ && bad) {
    // Still locking on: the tone is sought again from here, and the time
    // until it is found counts as without it only if it reaches a second.
    lostSince_ = index;
    StartSearch();
    return false;
  }
  if (!event_.IsOpen()) {
    stats_.LongestClean = std::max(stats_.LongestClean, index - cleanSince_);
    event_.Start(index, SilentBefore(index));
    eventWave_ = ExpectedWave{PhaseAt(index), tableOmega_, amplitude_, dc_};
    eventWaveIndex_ = index;
    nextCheck_ = index + static_cast<std::int64_t>(relockWindow_);
  }
  event_.Add(index, x, Predict(predicted), bad);
  // An event whose samples were barely bad may be a tone that moved by a
  // little (a step whose error grazes the threshold at its peaks): it
  // waits for the relock's fit before it closes.
  const bool barely = event_.LargestDifference() < kBarelyBadShare * badLevel_ &&
                      index + 1 <= event_.First() + static_cast<std::int64_t>(relockWindow_);
  if (event_.GoodRun() >= closeAfterGood_ && !barely) {
    Emit(event_.Classify(Predict(predicted), kTwoPi / omega_), events);
    event_.Close();
    cleanSince_ = event_.LastBad() + 1;
    return true;
  }
  if (index + 1 < nextCheck_) return true;
  nextCheck_ += static_cast<std::int64_t>(relockHop_);
  return CheckEvent(events);
}

std::int64_t Watcher::SilentBefore(std::int64_t index) const {
  // Up to half a period back: the tone is near 0 for less than that.
  const auto most = std::min<std::int64_t>(static_cast<std::int64_t>(period_ / 2),
                                           static_cast<std::int64_t>(ring_.size()) - 1);
  std::int64_t count = 0;
  while (count < most && index - count - 1 >= 0) {
    const float x = ring_[static_cast<std::size_t>(index - count - 1) & ringMask_];
    if (std::fabs(x - dc_) > zeroLevel_) break;
    ++count;
  }
  return count;
}

bool Watcher::CheckEvent(std::vector<Event>& events) {
  const std::int64_t index = next_ - 1;
  const Prediction p = Predict(0.0);
  const double period = kTwoPi / omega_;
  // Clipped tops: the tone itself is still as predicted. Clipping that
  // goes on is given out a second at a time, so that a watch is not silent
  // about it for as long as it lasts.
  if (event_.LooksClipped(p) || event_.HitFullScale()) {
    if (index + 1 - event_.First() >= toneLostSamples_) {
      Event e = event_.Classify(p, period);
      e.Last = index;
      Emit(e, events);
      event_.Close();
      cleanSince_ = next_;
    }
    return true;
  }
  const auto window = static_cast<std::int64_t>(relockWindow_);
  const auto fit = FitRecent(relockWindow_, PhaseAt(next_ - window), omega_);
  const bool present = fit && fit->Amplitude >= kQuietestShare * amplitude_;
  const bool clean = present && fit->ResidualRms <= kCleanResidualShare * fit->Amplitude;
  if (clean) {
    const double db = 20.0 * std::log10(fit->Amplitude / amplitude_);
    const double jump = fit->Offset;
    const bool moved = std::fabs(jump) >= SlipThreshold(*fit, relockWindow_);
    if (moved || std::fabs(db) >= kGainStepMinDb) {
      Event e = MovedEvent(jump, moved, db, period);
      if (e.Class == EventClass::Slip) e.First = e.Last = SlipStart(jump);
      Emit(e, events);
      if (e.Class == EventClass::Slip) FollowTurningPhase(jump);
      Relock(*fit);
      return false;
    }
  }
  if (index + 1 - event_.First() < toneLostSamples_) return true;
  if (!present || !Watchable(fit->Amplitude, fit->ResidualRms)) {
    // Given out as one event once the tone is back, or at the end. Noise
    // that rose past the tone (another tone, hiss, a stream of garbage)
    // is no new floor: under it no dropout could be seen.
    LoseTone();
    return false;
  }
  // The tone is there but stays off the prediction for a second: noise that
  // rose and stayed. The event ends; the noise is the new floor.
  Emit(event_.Classify(p, period), events);
  event_.Close();
  if (fit) noisePower_ = std::max(noisePower_, fit->ResidualRms * fit->ResidualRms);
  SetThresholds();
  cleanSince_ = next_;
  return true;
}

double Watcher::SlipThreshold(const ToneFit& fit, std::size_t samples) {
  // The fit's phase in its own residual, as a block's in the noise.
  const double noise = PhaseNoise(fit.ResidualRms, fit.Amplitude, samples);
  return std::min(kSlipMinRadians, std::max(kQuietStepMinRadians, kQuietStepSigmas * noise));
}

std::int64_t Watcher::SlipStart(double jump) const {
  const std::int64_t firstBad = event_.First();
  // As far back as the ring holds: before the first bad sample, through
  // the good ones that already ran on the moved tone.
  const auto back = static_cast<std::int64_t>(ring_.size()) - (next_ - firstBad);
  // Back from the first bad sample: how much better the samples from k on
  // fit the moved tone than the one that was; the slip began where that
  // is most.
  const ExpectedWave& w = eventWave_;
  double gain = 0.0, best = 0.0;
  std::int64_t start = firstBad;
  // Not back past the last event or lock, where the tone was another.
  const std::int64_t from = std::max({std::int64_t{0}, cleanSince_, firstBad - back});
  for (std::int64_t k = firstBad - 1; k >= from; --k) {
    const double x = ring_[static_cast<std::size_t>(k) & ringMask_];
    const double phase = w.Phase + static_cast<double>(k - eventWaveIndex_) * w.Omega;
    const double was = x - (w.Amplitude * std::cos(phase) + w.Dc);
    const double moved = x - (w.Amplitude * std::cos(phase + jump) + w.Dc);
    gain += was * was - moved * moved;
    if (gain > best) {
      best = gain;
      start = k;
    }
  }
  return start;
}

Event Watcher::MovedEvent(double jump, bool moved, double db, double period) const {
  Event e;
  e.First = e.Last = event_.First();
  e.LargestDifference = event_.LargestDifference();
  e.Period = period;
  const bool stepped = std::fabs(db) >= kGainStepMinDb && std::fabs(jump) < kGainStepMaxRadians;
  if (event_.SilentRun() >= DropoutMinSamples()) {
    // Silence, after which the tone came back early or late.
    e.Class = EventClass::Dropout;
    e.First = std::min(event_.First(), event_.SilentFirst());
    e.Last = event_.SilentFirst() + event_.SilentRun() - 1;
    e.SamplesLost = event_.SilentRun();
    if (moved) e.SlipSamples = jump / omega_;
  } else if (std::fabs(jump) > std::numbers::pi - kInversionRadians &&
             std::fabs(db) < kInversionMaxDb) {
    e.Class = EventClass::Inversion;
  } else if (moved && !stepped) {
    e.Class = EventClass::Slip;
    e.SlipSamples = jump / omega_;
  } else {
    e.Class = EventClass::GainStep;
    e.Db = db;
  }
  return e;
}

void Watcher::Settle() {
  settled_ = true;
  if (!stats_.SettledAt) stats_.SettledAt = next_;
}

std::int64_t Watcher::DropoutMinSamples() const {
  return tonalign::watch::DropoutMinSamples(Predict(0.0), omega_);
}

// The phase turned by jump since the last slip's relock set it: from the
// third slip of a run on, that is the frequency's error, taken at once (two
// slips the same way can be two lost buffers; three in a quarter of a
// second are a tone turning away). The loop then follows the rest as a
// drift, and the drift reported and --max-offset-ppm see the tone's new
// frequency: a step costs a few slips, not one every few blocks for as
// long as it lasts.
void Watcher::FollowTurningPhase(double jump) {
  constexpr int kSlipsOfARun = 3;
  int inARow = 1;
  if (lastSlip_ && next_ - lastSlip_->At <= slipRunSamples_ &&
      (jump > 0.0) == (lastSlip_->Jump > 0.0)) {
    inARow = lastSlip_->InARow + 1;
    if (inARow >= kSlipsOfARun) omega_ += jump / static_cast<double>(next_ - lastSlip_->At);
  }
  lastSlip_ = SlipMark{next_, jump, inARow};
}

void Watcher::Relock(const ToneFit& fit) {
  // The fitted phase, on to the next sample.
  const double phase = PhaseAt(next_) + fit.Offset;
  amplitude_ = fit.Amplitude;
  dc_ = fit.Dc;
  event_.Close();
  cleanSince_ = next_;
  SetThresholds();
  StartBlock(next_, std::remainder(phase, kTwoPi));
  phaseSteps_.Reset();
}

void Watcher::Emit(Event e, std::vector<Event>& events) {
  e.Expected = eventWave_;
  e.Expected.Phase = std::remainder(
      eventWave_.Phase + static_cast<double>(e.First - eventWaveIndex_) * eventWave_.Omega, kTwoPi);
  // Indices are 0-based inside, 1-based outside.
  ++e.First;
  ++e.Last;
  stats_.LastEventSample = std::max(stats_.LastEventSample, e.Last);
  ++stats_.EventsByClass[static_cast<int>(e.Class)];
  ++stats_.Events;
  events.push_back(e);
}

void Watcher::Finish(std::vector<Event>& events) {
  if (mode_ == Mode::Locked && event_.IsOpen()) {
    Emit(event_.Classify(Predict(0.0), kTwoPi / omega_), events);
    event_.Close();
    cleanSince_ = next_;
  }
  // A tone never found is no outage but no tone: the caller says so.
  if (mode_ == Mode::Searching && lostSince_ && stats_.EverLocked) {
    EndOutage(next_, false, std::nullopt, events);
  }
  stats_.Frames = next_;
}

std::optional<double> Watcher::PhaseOfNext() const {
  if (mode_ != Mode::Locked || !settled_ || event_.IsOpen() || phaseSteps_.Looking()) {
    return std::nullopt;
  }
  return std::remainder(PhaseAt(next_), kTwoPi);
}

Stats Watcher::CurrentStats() const {
  Stats s = stats_;
  s.Frames = next_;
  s.Locked = mode_ == Mode::Locked;
  if (mode_ == Mode::Searching && lostSince_ && next_ - *lostSince_ >= toneLostSamples_) {
    s.SamplesWithoutTone += next_ - *lostSince_;
    if (stats_.EverLocked) s.LostSince = *lostSince_ + 1;
  }
  if (s.Locked) {
    if (!event_.IsOpen()) s.LongestClean = std::max(s.LongestClean, next_ - cleanSince_);
    s.LevelDbfs = 20.0 * std::log10(std::max(amplitude_, 1e-12));
    if (noisePower_ > 0) s.SnrDb = 10.0 * std::log10(amplitude_ * amplitude_ / 2 / noisePower_);
    s.DriftPpm = (omega_ / omega0_ - 1.0) * 1e6;
  }
  return s;
}

}  // namespace tonalign::watch

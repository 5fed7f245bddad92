#include "tone/sine_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tone/fit_rows.h"
#include "tone/phasor.h"

namespace tonalign {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The median absolute deviation of Gaussian noise times this is its
// standard deviation: a spread that a few outlying blocks cannot move.
constexpr double kMadToSigma = 1.4826;
// Deviations beyond this many standard deviations are not noise.
constexpr double kOutlierSigmas = 5.0;
constexpr std::int64_t kMinBlock = 1024;  // samples per block, at least
constexpr std::size_t kMostBlocks = 64;   // kept; then every other one goes
constexpr std::size_t kEarlyBlocks = 32;  // consecutive, for a first slope
// Samples a caller may add past the early blocks before the refinement runs.
constexpr std::size_t kReplaySlack = 4096;
// Blocks up to this long wait for their fit: kMostBlocks of them hold
// 1 MiB of samples at most (256 KiB at the usual 1,024 a block).
constexpr std::int64_t kMostWaitingLength = 1024 * 1024 / sizeof(float) / kMostBlocks;
// A block that comes in more pieces than this is summed as it comes: where
// every pair is an event's, pieces of one sample each would take more room
// than the samples, and waiting would save nothing beside the pairs' own
// work. A block read in runs comes in one to three.
constexpr std::size_t kMostWaitingPieces = 16;

double Wrap(double phase) {
  return phase - kTwoPi * std::nearbyint(phase / kTwoPi);
}

double Determinant(const double a[3][3]) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
         a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The least-squares normal equations of cos, sin and 1, by Cramer's rule;
// false when they are singular (no tone in the span).
bool SolveThree(const double m[3][3], const double rhs[3], double solution[3]) {
  const double det = Determinant(m);
  if (!(std::fabs(det) > 0.0)) return false;
  for (int k = 0; k < 3; ++k) {
    double mk[3][3];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) mk[r][c] = c == k ? rhs[r] : m[r][c];
    }
    solution[k] = Determinant(mk) / det;
  }
  return true;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

double SineModel::Omega() const {
  return kTwoPi * CyclesPerSample;
}

double SineModel::Value(double n) const {
  return Amplitude * std::cos(Omega() * n + Phase) + Dc;
}

double SineModel::PhaseAt(double n) const {
  return Wrap(Omega() * n + Phase);
}

std::optional<double> EstimatePeriod(std::span<const double> samples) {
  constexpr int kCrossings = 65;
  double largest = 0.0;
  for (double v : samples) largest = std::max(largest, std::fabs(v));
  if (!(largest > 0.0)) return std::nullopt;
  // A crossing counts once the signal has been below -largest/4 since the
  // last one: noise around zero cannot add crossings.
  bool armed = false;
  int crossings = 0;
  double first = 0.0, last = 0.0;
  for (std::size_t i = 1; i < samples.size() && crossings < kCrossings; ++i) {
    const double previous = samples[i - 1], now = samples[i];
    if (now < -largest / 4) armed = true;
    if (armed && previous <= 0.0 && now > 0.0) {
      const double t = static_cast<double>(i - 1) + (-previous) / (now - previous);
      if (crossings == 0) first = t;
      last = t;
      ++crossings;
      armed = false;
    }
  }
  if (crossings < 3) return std::nullopt;
  return (last - first) / (crossings - 1);
}

std::optional<SineModel> FitSpan(std::span<const double> samples, std::size_t from,
                                 std::size_t count, const SineModel& like) {
  if (from >= samples.size()) return std::nullopt;
  count = std::min(count, samples.size() - from);
  const double omega = like.Omega();
  double m[3][3] = {}, rhs[3] = {};
  Phasor phasor(omega);
  for (std::size_t i = from; i < from + count; ++i) {
    // 256 turns add up to rounding errors far below a 16-bit step.
    if ((i - from) % 256 == 0) phasor.Set(omega * static_cast<double>(i));
    const double basis[3] = {phasor.Cos(), phasor.Sin(), 1.0};
    for (int r = 0; r < 3; ++r) {
      rhs[r] += basis[r] * samples[i];
      for (int k = 0; k < 3; ++k) m[r][k] += basis[r] * basis[k];
    }
    phasor.Turn();
  }
  double solution[3];
  if (!SolveThree(m, rhs, solution)) return std::nullopt;
  SineModel fitted = like;
  fitted.Amplitude = std::hypot(solution[0], solution[1]);
  if (!(fitted.Amplitude > 0.0)) return std::nullopt;
  fitted.Phase = -std::atan2(solution[1], solution[0]);
  fitted.Dc = solution[2];
  return fitted;
}

SineFit::SineFit(double period) : omega_(kTwoPi / period) {
  // A whole number of periods, so that the tone's image at twice its
  // frequency and its harmonics nearly cancel within a block.
  const double periods = std::ceil(static_cast<double>(kMinBlock) / period);
  blockLength_ = std::max<std::int64_t>(16, std::llround(periods * period));
  BuildBasis();
}

void SineFit::BuildBasis() {
  const auto length = static_cast<std::size_t>(blockLength_);
  basis_.rows.assign(kRowWidth * length, 0.0);
  for (std::size_t i = 0; i < length; ++i) {
    const double t = omega_ * static_cast<double>(i);
    const double c = std::cos(t), sn = std::sin(t);
    double* row = basis_.rows.data() + kRowWidth * i;
    row[0] = 1.0;
    row[2] = c;
    row[3] = sn;
    // Each harmonic from the one below by the angle sum: a few roundings,
    // far below the noise of any recording.
    double hc = c, hs = sn;
    for (int k = 0; k < kHarmonicBasis / 2; ++k) {
      const double next = hc * c - hs * sn;
      hs = hs * c + hc * sn;
      hc = next;
      row[4 + 2 * k] = hc;
      row[4 + 2 * k + 1] = hs;
    }
  }
  fullBasis_ = BasisSums(blockLength_);
}

void SineFit::Add(const double* samples, std::size_t count, std::int64_t firstIndex) {
  if (count == 0) return;
  if (origin_ < 0) {
    origin_ = next_ = replayFirst_ = firstIndex;
    // Room for the samples kept until the refinement, at once: grown step
    // by step, each step would copy them into fresh memory.
    replay_.reserve(kEarlyBlocks * static_cast<std::size_t>(blockLength_) + kReplaySlack);
  }
  if (!refined_) {
    // A gap before the frequency is refined: the rough one stays.
    if (firstIndex != replayFirst_ + static_cast<std::int64_t>(replay_.size())) {
      refined_ = true;
      replay_ = {};
    } else {
      replay_.insert(replay_.end(), samples, samples + count);
    }
  }
  if (firstIndex != next_) {
    // A gap: what was summed so far ends its block, the grid starts anew.
    CloseBlock();
    origin_ = firstIndex;
  }
  std::size_t i = 0;
  while (i < count) {
    const std::int64_t index = firstIndex + static_cast<std::int64_t>(i);
    const std::int64_t block = (index - origin_) / blockLength_;
    const std::int64_t blockEnd = origin_ + (block + 1) * blockLength_;
    const auto length = static_cast<std::size_t>(
        std::min<std::int64_t>(blockEnd - index, static_cast<std::int64_t>(count - i)));
    if (block != current_) {
      CloseBlock();
      if (Wanted(block)) {
        current_ = block;
        inCurrent_ = 0;
        sums_ = {};
        if (Defers(block)) {
          deferred_ = std::make_shared<Deferred>();
          deferred_->Samples =
              std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(blockLength_));
        }
      }
    }
    if (block == current_) Accumulate(samples + i, length, index);
    i += length;
  }
  next_ = firstIndex + static_cast<std::int64_t>(count);
  if (refinePending_) Refine();
}

// The first blocks' phases give the frequency: the fit starts again at it,
// over the samples kept.
void SineFit::Refine() {
  refinePending_ = false;
  refined_ = true;
  // Only blocks that hold the tone: a silent lead-in's phases are noise,
  // and with few blocks they could be half the slopes.
  std::vector<double> amplitudes;
  for (const Block& b : early_) amplitudes.push_back(b.Amplitude);
  const double typical = Median(amplitudes);
  auto holdsTone = [&](const Block& b) { return b.Amplitude >= 0.5 * typical; };
  std::vector<double> slopes;
  for (std::size_t k = 1; k < early_.size(); ++k) {
    if (!holdsTone(early_[k - 1]) || !holdsTone(early_[k])) continue;
    slopes.push_back(Wrap(early_[k].Phase - early_[k - 1].Phase) /
                     (early_[k].Middle - early_[k - 1].Middle));
  }
  omega_ += Median(slopes);
  BuildBasis();
  const std::vector<double> samples = std::move(replay_);
  replay_ = {};
  blocks_.clear();
  early_.clear();
  origin_ = next_ = -1;
  current_ = -1;
  deferred_.reset();
  stride_ = 1;
  Add(samples.data(), samples.size(), replayFirst_);
}

SineFit::Sums SineFit::BasisSums(std::int64_t length) const {
  Sums s;
  for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i) {
    const double* row = basis_.rows.data() + kRowWidth * i;
    const double c = row[2], sn = row[3];
    s.c += c;
    s.s += sn;
    s.cc += c * c;
    s.ss += sn * sn;
    s.cs += c * sn;
    for (int k = 0; k < kHarmonicBasis; ++k) {
      s.hc[k] += c * row[4 + k];
      s.hs[k] += sn * row[4 + k];
      s.h1[k] += row[4 + k];
    }
  }
  return s;
}

// A block the first slope needs is fitted at once; so is any where
// blocks are long.
bool SineFit::Defers(std::int64_t block) const {
  return blockLength_ <= kMostWaitingLength &&
         !(block < static_cast<std::int64_t>(kEarlyBlocks) && stride_ == 1);
}

void SineFit::Accumulate(const double* x, std::size_t count, std::int64_t) {
  if (deferred_) {
    // Kept while every sample is a float exactly (16- and 24-bit samples,
    // floats) and the pieces are few; else summed now, from what was kept.
    Deferred& d = *deferred_;
    if (d.Pieces.size() < kMostWaitingPieces &&
        NarrowExactly(x, count, d.Samples.get() + d.Filled)) {
      d.Filled += count;
      d.Pieces.push_back(static_cast<std::uint32_t>(count));
      inCurrent_ += static_cast<std::int64_t>(count);
      return;
    }
    Undefer();
  }
  AddPiece(sums_, x, count, inCurrent_);
  inCurrent_ += static_cast<std::int64_t>(count);
}

// The sums of a piece of a block from its sample `from` on, added to sums:
// only those that depend on the samples; the basis's own come from the
// tables when the block closes.
void SineFit::AddPiece(Sums& sums, const double* x, std::size_t count, std::int64_t from) const {
  static_assert(kRowWidth == kFitRowWidth);
  const double* rows = basis_.rows.data() + kRowWidth * static_cast<std::size_t>(from);
  double piece[kRowWidth];
  AccumulateRows(x, count, rows, piece);
  sums.x += piece[0];
  sums.xx += piece[1];
  sums.xc += piece[2];
  sums.xs += piece[3];
  for (int k = 0; k < kHarmonicBasis; ++k) sums.h[k] += piece[4 + k];
}

// A waiting block's pieces added to sums, in the order and the pieces they
// came in: the sums they would have been given at once.
void SineFit::AddPieces(Sums& sums, const Deferred& d) const {
  std::vector<double> piece;
  std::int64_t from = 0;
  for (const std::uint32_t count : d.Pieces) {
    const float* kept = d.Samples.get() + from;
    piece.assign(kept, kept + count);
    AddPiece(sums, piece.data(), count, from);
    from += count;
  }
}

// The current block's kept pieces summed now, as they would have been.
void SineFit::Undefer() {
  const std::shared_ptr<Deferred> d = std::move(deferred_);
  AddPieces(sums_, *d);
}

// Whether the normal equations of a block this long can be solved: they
// hold only the basis's sums, whatever the samples.
bool SineFit::Solvable(std::int64_t length) const {
  const Sums basis = length == blockLength_ ? fullBasis_ : BasisSums(length);
  const auto n = static_cast<double>(length);
  const double m[3][3] = {
      {basis.cc, basis.cs, basis.c}, {basis.cs, basis.ss, basis.s}, {basis.c, basis.s, n}};
  const double none[3] = {0.0, 0.0, 0.0};
  double solution[3];
  return SolveThree(m, none, solution);
}

std::optional<SineFit::Block> SineFit::FitBlock(const Sums& samples, std::int64_t length,
                                                double first) const {
  Sums s = samples;
  const Sums basis = length == blockLength_ ? fullBasis_ : BasisSums(length);
  s.c = basis.c;
  s.s = basis.s;
  s.cc = basis.cc;
  s.ss = basis.ss;
  s.cs = basis.cs;
  for (int k = 0; k < kHarmonicBasis; ++k) {
    s.hc[k] = basis.hc[k];
    s.hs[k] = basis.hs[k];
    s.h1[k] = basis.h1[k];
  }
  const auto n = static_cast<double>(length);
  // Least squares of x against cos, sin and 1: the 3x3 normal equations.
  const double m[3][3] = {{s.cc, s.cs, s.c}, {s.cs, s.ss, s.s}, {s.c, s.s, n}};
  const double rhs[3] = {s.xc, s.xs, s.x};
  double solution[3];
  if (!SolveThree(m, rhs, solution)) return std::nullopt;
  const double a = solution[0], b = solution[1], dc = solution[2];
  const double residual = std::max(0.0, s.xx - (a * s.xc + b * s.xs + dc * s.x));
  double harmonics = 0.0;
  for (int k = 0; k < kHarmonicBasis; ++k) {
    const double z = s.h[k] - a * s.hc[k] - b * s.hs[k] - dc * s.h1[k];
    harmonics += 2.0 * z * z / n;
  }
  Block fitted;
  fitted.Middle = first + (n - 1.0) / 2.0;
  // a cos t + b sin t = A cos(t - atan2(b, a)), with t = omega (i - first).
  fitted.Phase = Wrap(-std::atan2(b, a) - std::fmod(omega_ * first, kTwoPi));
  fitted.Amplitude = std::hypot(a, b);
  fitted.Dc = dc;
  fitted.ResidualPower = residual / n;
  fitted.NoisePower = std::max(0.0, residual - harmonics) / n;
  return fitted;
}

// The blocks kept to the end that still wait, fitted from their pieces.
void SineFit::FitWaiting() {
  for (Block& b : blocks_) {
    if (!b.Waiting) continue;
    Sums sums;
    AddPieces(sums, *b.Waiting);
    // Solvable when it waited: the same equations.
    b = *FitBlock(sums, b.Length, b.First);
  }
}

void SineFit::CloseBlock() {
  if (current_ < 0) return;
  const std::int64_t block = current_;
  current_ = -1;
  const std::shared_ptr<Deferred> deferred = std::move(deferred_);
  // A block cut short by the end or a gap counts if it holds half a block.
  if (inCurrent_ < blockLength_ / 2) return;
  const double first = static_cast<double>(origin_ + block * blockLength_);
  std::optional<Block> fitted;
  if (deferred) {
    if (!Solvable(inCurrent_)) return;
    Block waiting{};
    waiting.Middle = first + (static_cast<double>(inCurrent_) - 1.0) / 2.0;
    waiting.Waiting = deferred;
    waiting.First = first;
    waiting.Length = inCurrent_;
    fitted = waiting;
  } else {
    fitted = FitBlock(sums_, inCurrent_, first);
    if (!fitted) return;
  }
  if (block < static_cast<std::int64_t>(kEarlyBlocks) && stride_ == 1) {
    early_.push_back(*fitted);
    if (!refined_ && early_.size() == kEarlyBlocks) refinePending_ = true;
  }
  blocks_.push_back(std::move(*fitted));
  if (blocks_.size() >= kMostBlocks) Thin();
}

// Keeps every other block and fits only every other one from now on.
void SineFit::Thin() {
  std::vector<Block> kept;
  const std::int64_t newStride = stride_ * 2;
  for (const Block& b : blocks_) {
    const auto index = static_cast<std::int64_t>(std::llround(
        (b.Middle - static_cast<double>(origin_)) / static_cast<double>(blockLength_) - 0.5));
    if (index % newStride == 0) kept.push_back(b);
  }
  blocks_ = std::move(kept);
  stride_ = newStride;
}

// Which blocks look like the tone: its amplitude, and no more left over
// than most blocks.
std::optional<SineFit::BlockFilter> SineFit::FilterOf(const std::vector<Block>& all) {
  std::vector<double> amplitudes, residuals;
  for (const Block& b : all) {
    amplitudes.push_back(b.Amplitude);
    residuals.push_back(b.ResidualPower);
  }
  BlockFilter f;
  f.TypicalAmplitude = Median(amplitudes);
  f.TypicalResidual = Median(residuals);
  if (!(f.TypicalAmplitude > 0.0)) return std::nullopt;
  // The amplitude's spread from block to block, robustly: a gain step
  // splits the blocks in two, and only the side of the median counts.
  std::vector<double> deviations;
  for (double a : amplitudes) deviations.push_back(std::fabs(a - f.TypicalAmplitude));
  f.AmplitudeBand =
      std::min(0.1 * f.TypicalAmplitude, std::max(kOutlierSigmas * kMadToSigma * Median(deviations),
                                                  0.002 * f.TypicalAmplitude + 1.0));
  return f;
}

bool SineFit::BlockFilter::LooksRight(const Block& b) const {
  return std::fabs(b.Amplitude - TypicalAmplitude) <= AmplitudeBand &&
         b.ResidualPower <= 4.0 * TypicalResidual + 1.0;
}

// The phase's slope along the blocks: a first one from consecutive early
// blocks, close enough together that their phases cannot wrap; then, three
// times, the blocks' phases unwrapped by it and the median slope of
// neighbours, so that a slip's phase step moves one difference, not the
// median. The unwrapped phases are left in unwrapped.
double SineFit::SlopeAlong(const std::vector<Block>& early, const std::vector<Block>& good,
                           const BlockFilter& filter, std::vector<double>& unwrapped) {
  std::vector<double> slopes;
  for (std::size_t k = 1; k < early.size(); ++k) {
    const Block &p = early[k - 1], &q = early[k];
    if (filter.LooksRight(p) && filter.LooksRight(q)) {
      slopes.push_back(Wrap(q.Phase - p.Phase) / (q.Middle - p.Middle));
    }
  }
  double slope = Median(slopes);
  unwrapped.assign(good.size(), 0.0);
  for (int pass = 0; pass < 3; ++pass) {
    unwrapped[0] = good[0].Phase;
    for (std::size_t k = 1; k < good.size(); ++k) {
      const double predicted = unwrapped[k - 1] + slope * (good[k].Middle - good[k - 1].Middle);
      unwrapped[k] = predicted + Wrap(good[k].Phase - predicted);
    }
    slopes.clear();
    for (std::size_t k = 1; k < good.size(); ++k) {
      slopes.push_back((unwrapped[k] - unwrapped[k - 1]) / (good[k].Middle - good[k - 1].Middle));
    }
    if (!slopes.empty()) slope = Median(slopes);
  }
  return slope;
}

std::optional<SineModel> SineFit::Result() const {
  SineFit self = *this;
  self.CloseBlock();
  // A stream too short for the frequency to be refined on the way: refined
  // now from the blocks there are. At the rough frequency the tone's phase
  // sweeps across each block, and what that leaves behind, taken out again
  // below, can be far larger than the noise it would hide.
  if (!self.refined_ && self.early_.size() >= 2) {
    self.Refine();
    self.CloseBlock();
  }
  self.FitWaiting();
  const std::vector<Block>& all = self.blocks_;
  if (all.empty()) return std::nullopt;
  const std::optional<BlockFilter> filter = FilterOf(all);
  if (!filter) return std::nullopt;
  std::vector<Block> good;
  for (const Block& b : all) {
    if (filter->LooksRight(b)) good.push_back(b);
  }
  if (good.empty()) return std::nullopt;
  std::vector<double> unwrapped;
  double slope = SlopeAlong(self.early_, good, *filter, unwrapped);
  // The phase at index 0 each block implies; the majority decides which
  // side of a slip is the tone.
  std::vector<double> intercepts;
  for (std::size_t k = 0; k < good.size(); ++k) {
    intercepts.push_back(unwrapped[k] - slope * good[k].Middle);
  }
  const double intercept = Median(intercepts);
  std::vector<double> spread;
  for (double v : intercepts) spread.push_back(std::fabs(v - intercept));
  const double tolerance = std::max(0.01, kOutlierSigmas * kMadToSigma * Median(spread));
  // Least squares of phase against index over the blocks that agree.
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  double amplitude = 0, dc = 0, residual = 0, noise = 0;
  for (std::size_t k = 0; k < good.size(); ++k) {
    if (std::fabs(intercepts[k] - intercept) > tolerance) continue;
    const double x = good[k].Middle, y = unwrapped[k];
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    amplitude += good[k].Amplitude;
    dc += good[k].Dc;
    residual += good[k].ResidualPower;
    noise += good[k].NoisePower;
  }
  const double spreadX = sxx - sx * sx / n;
  double phase = intercept;
  if (n >= 2 && spreadX > 0.0) {
    slope = (sxy - sx * sy / n) / spreadX;
    phase = (sy - slope * sx) / n;
  } else {
    phase = sy / n - slope * sx / n;
  }
  // Within a block the basis runs at the nominal frequency: the tone's phase
  // drifts across it, which leaves A^2 (slope B)^2 / 24 behind per sample.
  const double meanAmplitude = amplitude / n;
  const double blockSweep = slope * static_cast<double>(self.blockLength_);
  const double sweepPower = meanAmplitude * meanAmplitude * blockSweep * blockSweep / 24.0;
  // Never below a rounding step's noise (1/12): the estimate of the sweep
  // is not exact, and rounded samples always carry that much.
  residual = std::max(n / 12.0, residual - n * sweepPower);
  noise = std::max(n / 12.0, noise - n * sweepPower);
  SineModel model;
  model.CyclesPerSample = (self.omega_ + slope) / kTwoPi;
  model.Phase = Wrap(phase);
  model.Amplitude = amplitude / n;
  model.Dc = dc / n;
  model.ResidualRms = std::sqrt(residual / n);
  model.NoiseRms = std::sqrt(noise / n);
  model.BlocksUsed = static_cast<std::int64_t>(n);
  model.BlocksFitted = static_cast<std::int64_t>(all.size());
  return model;
}

}  // namespace tonalign

#include "watch/phase_steps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tonalign::watch {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// Two blocks agree on a line when their phases against the old one differ
// by under a tenth of the step (a tone that turns away differs by a third
// or more from one block to the next: it is measured from a line drawn
// through blocks before the first error), give or take four standard
// deviations of their difference.
constexpr double kAgreeingShare = 0.1;
constexpr double kAgreeingSigmas = 4.0;
// The first block looked at is on the new line already, and the step lies
// in the block before it, when it is within 0.5% of the step of the next
// (a block's phase takes the share of a step that follows it, and 0.5% of
// a 50 ms block is 12 samples); else the step lies in that first block.
constexpr double kWholeShare = 0.005;
// A step is a step when it is 6 standard deviations of its own estimate
// from the old line: the line drawn through blocks that wander (a codec's
// phase does) misses where it is carried on to, and two blocks after it
// miss it alike.
constexpr double kJumpSigmas = 6.0;
// The line is drawn through four blocks; the block after them is where a
// step may begin; at most three are looked at: a step in the first of them
// is confirmed by the next two.
constexpr std::size_t kLineBlocks = 4;
constexpr std::size_t kBeforeLook = kLineBlocks + 1;
constexpr std::size_t kMostLookedAt = 3;
static_assert(kBeforeLook + kMostLookedAt <= 8, "the ring holds them all");

double Middle(const BlockPhase& b) {
  return static_cast<double>(b.First) + static_cast<double>(b.Length - 1) / 2;
}

}  // namespace

const BlockPhase& PhaseSteps::Block(std::size_t i) const {
  return ring_[(oldest_ + i) % ring_.size()];
}

void PhaseSteps::DropOldest(std::size_t n) {
  oldest_ = (oldest_ + n) % ring_.size();
  count_ -= n;
}

void PhaseSteps::DrawLine() {
  // Least squares through the line blocks' middles, each phase unwrapped
  // from the one before at the frequency it was predicted at: the tone's
  // own frequency, not the one the loop had reached.
  const BlockPhase& first = Block(0);
  double x[kLineBlocks], y[kLineBlocks];
  x[0] = y[0] = 0.0;
  for (std::size_t i = 1; i < kLineBlocks; ++i) {
    const BlockPhase &a = Block(i - 1), &b = Block(i);
    const double apart = Middle(b) - Middle(a);
    x[i] = Middle(b) - Middle(first);
    y[i] = y[i - 1] + a.Omega * apart + std::remainder(b.Phase - a.Phase - a.Omega * apart, kTwoPi);
  }
  double mx = 0.0, my = 0.0;
  for (std::size_t i = 0; i < kLineBlocks; ++i) {
    mx += x[i] / kLineBlocks;
    my += y[i] / kLineBlocks;
  }
  double sxy = 0.0, sxx = 0.0;
  for (std::size_t i = 0; i < kLineBlocks; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  line_.Omega = sxy / sxx;
  line_.Middle = Middle(first) + mx;
  line_.Phase = first.Phase + my;
  line_.Spread = sxx;
}

double PhaseSteps::Line(double at) const {
  return line_.Phase + line_.Omega * (at - line_.Middle);
}

double PhaseSteps::Off(const BlockPhase& b) const {
  return std::remainder(b.Phase - Line(Middle(b)), kTwoPi);
}

double PhaseSteps::JumpSigma(double noise) const {
  // Two blocks' mean, against the line carried on to their middle.
  const BlockPhase &a = Block(count_ - 2), &b = Block(count_ - 1);
  const double at = (Middle(a) + Middle(b)) / 2 - line_.Middle;
  return noise * std::sqrt(0.5 + 1.0 / kLineBlocks + at * at / line_.Spread);
}

void PhaseSteps::Reset() {
  oldest_ = count_ = 0;
  looking_ = false;
}

std::optional<PhaseStep> PhaseSteps::Add(const BlockPhase& block, double threshold, double noise,
                                         double wander) {
  ring_[(oldest_ + count_++) % ring_.size()] = block;
  if (!looking_) {
    if (count_ <= kBeforeLook) return std::nullopt;
    if (std::fabs(block.Error) >= threshold) {
      looking_ = true;
      DrawLine();
    } else {
      DropOldest(1);
    }
    return std::nullopt;
  }
  const std::size_t looked = count_ - kBeforeLook;
  const double later = Off(Block(count_ - 1)), earlier = Off(Block(count_ - 2));
  const double jump = (earlier + later) / 2;
  const double sigmas = kAgreeingSigmas * std::numbers::sqrt2 * noise;
  const bool agree =
      std::fabs(later - earlier) <=
          kAgreeingShare * std::max(std::fabs(earlier), std::fabs(later)) + sigmas &&
      std::fabs(jump) >= std::max(threshold, kJumpSigmas * JumpSigma(std::max(noise, wander)));
  // Two blocks on one parallel line: the step lies in the block before the
  // first of them that is wholly on it.
  if (agree && looked == 2 &&
      std::fabs(later - earlier) <= kWholeShare * std::fabs(jump) + sigmas) {
    const auto step = StepIn(kLineBlocks, jump);
    Reset();
    return step;
  }
  if (agree && looked == 3) {
    const auto step = StepIn(kLineBlocks + 1, jump);
    Reset();
    return step;
  }
  if (looked >= kMostLookedAt) {
    // Not a step: the line goes on from the last blocks.
    looking_ = false;
    DropOldest(count_ - kLineBlocks);
  }
  return std::nullopt;
}

std::optional<PhaseStep> PhaseSteps::StepIn(std::size_t stepBlock, double jump) const {
  const BlockPhase& b = Block(stepBlock);
  // A block fitted across a step takes the share of it that follows the
  // step: its fraction of the block.
  const double before = std::clamp(1.0 - Off(b) / jump, 0.0, 1.0);
  PhaseStep s;
  s.At = b.First + static_cast<std::int64_t>(std::lround(before * static_cast<double>(b.Length)));
  s.Jump = jump;
  s.PhaseAtAt = std::remainder(Line(static_cast<double>(s.At)), kTwoPi);
  s.Omega = line_.Omega;
  double worst = 0.0;
  for (std::size_t k = stepBlock; k < count_; ++k) {
    worst = std::max(worst, Block(k).WorstE2);
  }
  s.Largest = std::sqrt(worst);
  return s;
}

}  // namespace tonalign::watch

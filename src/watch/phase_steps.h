// A step of the tone's phase too small for any one sample to show: a
// millisecond of samples lost or doubled at 997 Hz and 48 kHz (48 of a
// period of 48.14) turns the tone by 0.019 rad, so that no sample misses
// its prediction by as much as 2% of the peak. The blocks' fitted phases
// show it: the tone runs on the line it was on, then on a parallel one.
// A tone whose frequency moved (a clock stepping, wow) turns away from the
// line instead, and is left to the tracking loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tonalign::watch {

// One block of the locked tone, as its fit found it.
struct BlockPhase {
  std::int64_t First = 0;  // its first sample
  std::size_t Length = 0;
  // The fitted tone's phase at the block's middle, radians: there it does
  // not hang on the frequency the block was predicted at.
  double Phase = 0.0;
  double Omega = 0.0;    // that frequency, radians a sample
  double Error = 0.0;    // the fitted phase against the prediction
  double WorstE2 = 0.0;  // the largest squared difference from the prediction
};

struct PhaseStep {
  std::int64_t At = 0;     // the first sample on the new line
  double Jump = 0.0;       // radians, in (-pi, pi]
  double PhaseAtAt = 0.0;  // the old line's phase at At
  double Omega = 0.0;      // the old line's frequency
  double Largest = 0.0;    // the largest difference from the prediction since
};

class PhaseSteps {
 public:
  // A settled, clean block: a step once the blocks after it confirm one.
  // threshold: the least phase error (radians) worth a look; noise: the
  // standard deviation of a block's fitted phase in the noise; wander: how
  // far the tone's own phase strays from block to block (a codec's does),
  // which the line drawn through blocks carries on. The two are read only
  // while Looking().
  std::optional<PhaseStep> Add(const BlockPhase& block, double threshold, double noise,
                               double wander);
  // The line is broken (a lock, an event, a relock): start afresh.
  void Reset();
  // Blocks are being held for a look: their errors are no measure of the
  // loop's own.
  bool Looking() const { return looking_; }

 private:
  // The old line, drawn once a look begins; its phase at a sample, a
  // block's phase against it, and the standard deviation of a jump
  // measured by the last two blocks.
  void DrawLine();
  double Line(double at) const;
  double Off(const BlockPhase& b) const;
  double JumpSigma(double noise) const;
  std::optional<PhaseStep> StepIn(std::size_t stepBlock, double jump) const;

  // The line's blocks, the one after them (where a step may begin), then
  // the blocks looked at: oldest first, in a ring, so that a block comes
  // and the oldest goes without moving the rest.
  const BlockPhase& Block(std::size_t i) const;
  void DropOldest(std::size_t n);
  std::array<BlockPhase, 8> ring_{};
  std::size_t oldest_ = 0, count_ = 0;
  bool looking_ = false;
  struct {
    double Middle = 0.0, Phase = 0.0, Omega = 0.0;
    double Spread = 1.0;  // the sum of the squared distances of its blocks' middles
  } line_;
};

}  // namespace tonalign::watch

// The ideal sine of a stream of samples: frequency, phase, amplitude and DC,
// fitted block by block and then across the blocks, so that a dropout, a
// slip or a burst, each confined to a few blocks, cannot bend it. Memory is
// bounded: blocks are fitted densely at first and ever more sparsely as the
// stream grows, so the cost per sample falls with the length too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tonalign {

struct SineModel {
  // x[n] ~ Amplitude * cos(2 pi CyclesPerSample n + Phase) + Dc, n counted
  // from 0 at the stream's first sample.
  double CyclesPerSample = 0.0;
  double Phase = 0.0;
  double Amplitude = 0.0;
  double Dc = 0.0;
  double NoiseRms = 0.0;     // what is left after the tone, its harmonics and DC
  double ResidualRms = 0.0;  // what is left after the tone and DC: THD+N
  std::int64_t BlocksUsed = 0, BlocksFitted = 0;

  double Period() const { return 1.0 / CyclesPerSample; }
  double Omega() const;
  double Value(double n) const;
  // The phase at sample n, in (-pi, pi].
  double PhaseAt(double n) const;
};

// The tone's period in samples, roughly, from the upward zero crossings of
// a stretch of it: counted only where the signal swings through at least
// half its largest value, so that a quiet lead-in's noise does not count.
std::optional<double> EstimatePeriod(std::span<const double> samples);

// The tone of like's frequency fitted to samples[from, from + count) alone
// (least squares of cos, sin and DC), indices counted as in like: its
// phase, amplitude and DC there. Nothing when the span holds no tone.
std::optional<SineModel> FitSpan(std::span<const double> samples, std::size_t from,
                                 std::size_t count, const SineModel& like);

class SineFit {
 public:
  // period: the tone's period in samples, roughly (from its zero crossings).
  explicit SineFit(double period);

  // Samples in order of their index; a gap starts a new block.
  void Add(const double* samples, std::size_t count, std::int64_t firstIndex);
  void Add(std::int64_t index, double sample) { Add(&sample, 1, index); }
  // The samples of a run (EncodedRun or WideRun: its Decode gives them).
  template <typename Run>
  void AddRun(Run run, std::size_t count, std::int64_t firstIndex);

  std::optional<SineModel> Result() const;

 private:
  // cos and sin of the 2nd to 5th harmonics: distortion, told apart from
  // noise.
  static constexpr int kHarmonicBasis = 8;
  struct Sums {
    double x = 0, xx = 0, xc = 0, xs = 0, c = 0, s = 0, cc = 0, ss = 0, cs = 0;
    // The harmonics' correlations, and the basis sums that take the fitted
    // tone and DC out of them: a block is not quite a whole number of
    // periods, and the tone would leak into them.
    double h[kHarmonicBasis] = {}, hc[kHarmonicBasis] = {}, hs[kHarmonicBasis] = {},
           h1[kHarmonicBasis] = {};
  };
  // A block's samples, kept until the block is known to stay: most blocks
  // fitted early go again when the blocks are thinned, and a block that
  // goes needs no fit. Its sums are taken later in the pieces they came
  // in, so that they are the same to the bit.
  struct Deferred {
    std::unique_ptr<float[]> Samples;  // each exactly the double it stands for
    std::size_t Filled = 0;
    std::vector<std::uint32_t> Pieces;
  };
  struct Block {
    double Middle;  // its middle sample's index
    double Phase;   // of the tone at index 0, as seen in this block
    double Amplitude, Dc;
    double ResidualPower, NoisePower;
    // Where it waits: its samples, its first index and its length.
    std::shared_ptr<const Deferred> Waiting;
    double First = 0;
    std::int64_t Length = 0;
  };
  // What a block that looks like the tone has.
  struct BlockFilter {
    double TypicalAmplitude, TypicalResidual, AmplitudeBand;
    bool LooksRight(const Block& b) const;
  };
  static std::optional<BlockFilter> FilterOf(const std::vector<Block>& all);
  static double SlopeAlong(const std::vector<Block>& early, const std::vector<Block>& good,
                           const BlockFilter& filter, std::vector<double>& unwrapped);
  bool Wanted(std::int64_t block) const { return block % stride_ == 0; }
  Sums BasisSums(std::int64_t length) const;
  bool Defers(std::int64_t block) const;
  void Accumulate(const double* x, std::size_t count, std::int64_t firstIndex);
  void AddPiece(Sums& sums, const double* x, std::size_t count, std::int64_t from) const;
  void AddPieces(Sums& sums, const Deferred& d) const;
  void Undefer();
  bool Solvable(std::int64_t length) const;
  std::optional<Block> FitBlock(const Sums& samples, std::int64_t length, double first) const;
  void FitWaiting();
  void CloseBlock();
  void Thin();
  void Refine();
  void BuildBasis();

  double omega_;
  std::int64_t blockLength_;
  std::int64_t origin_ = -1, next_ = -1;  // the first index seen; the next expected
  std::int64_t stride_ = 1;
  std::int64_t current_ = -1;   // block being summed, or -1
  std::int64_t inCurrent_ = 0;  // samples summed in it
  // The basis over one block, from phase 0 at its first sample: the same
  // for every block, so computed once, and its own sums with it. A row per
  // sample, laid out as the sums are (see Accumulate): 1, a slot for the
  // sample itself, cos, sin, then the harmonics.
  static constexpr std::size_t kRowWidth = 4 + kHarmonicBasis;
  struct Basis {
    std::vector<double> rows;
  };
  Basis basis_;
  Sums fullBasis_;  // the basis's sums over a whole block
  Sums sums_;
  std::shared_ptr<Deferred> deferred_;  // the current block's, where it waits
  std::vector<Block> blocks_;           // fitted blocks, the first dense ones kept apart
  std::vector<Block> early_;
  // The first samples, kept until the first blocks give the frequency more
  // closely than the rough period: then they are fitted again at it, so
  // that the basis does not slide against the tone within a block.
  std::vector<double> replay_;
  std::int64_t replayFirst_ = 0;
  bool refined_ = false, refinePending_ = false;
};

template <typename Run>
void SineFit::AddRun(Run run, std::size_t count, std::int64_t firstIndex) {
  double buffer[512];
  std::size_t i = 0;
  while (i < count) {
    const std::size_t n = count - i < 512 ? count - i : 512;
    // Only the samples of wanted blocks are decoded.
    const std::int64_t index = firstIndex + static_cast<std::int64_t>(i);
    const std::int64_t block = origin_ < 0 ? 0 : (index - origin_) / blockLength_;
    if (origin_ >= 0 && index == next_ && !Wanted(block)) {
      const std::int64_t blockEnd = origin_ + (block + 1) * blockLength_;
      const auto skip = static_cast<std::size_t>(
          blockEnd - index < static_cast<std::int64_t>(count - i) ? blockEnd - index : count - i);
      next_ += static_cast<std::int64_t>(skip);
      i += skip;
      continue;
    }
    run.Decode(i, n, buffer);
    Add(buffer, n, index);
    i += n;
  }
}

}  // namespace tonalign

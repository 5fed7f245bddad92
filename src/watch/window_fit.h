// The tone in a stretch of samples, fitted at a known frequency: a least
// squares fit of cos, sin and DC from a given phase at the first sample.
#pragma once

#include <complex>
#include <cstddef>
#include <optional>

namespace tonalign::watch {

struct ToneFit {
  // x[k] ~ Amplitude * cos(phase + k omega + Offset) + Dc
  double Amplitude = 0.0;
  double Offset = 0.0;  // radians, in (-pi, pi]
  double Dc = 0.0;
  double ResidualRms = 0.0;  // filled by FitWindow only
};

// The sums of the normal equations over a stretch: the basis cos, sin and
// 1 against itself and against the samples x.
struct ToneSums {
  double cc = 0, ss = 0, cs = 0, c1 = 0, s1 = 0, n = 0;
  double xc = 0, xs = 0, x1 = 0;
};

// The basis's own sums over count samples from phase on, in closed form: a
// block's fit then costs the samples' three sums alone.
void AddBasisSums(ToneSums& sums, double phase, double omega, std::size_t count);

// Their parts that hang on the frequency and the count alone: the sums of
// e^(i k omega) and e^(2 i k omega). Blocks of one length at one frequency
// share them, and each block then adds its phase alone.
struct BasisTurns {
  std::complex<double> once, twice;
};
BasisTurns TurnsOf(double omega, std::size_t count);
void AddBasisSums(ToneSums& sums, double phase, const BasisTurns& turns, std::size_t count);

// Nothing when the stretch is too short to tell cos, sin and DC apart.
std::optional<ToneFit> SolveSums(const ToneSums& sums);

std::optional<ToneFit> FitWindow(const float* x, std::size_t count, double phase, double omega);

}  // namespace tonalign::watch

#include "watch/window_fit.h"

#include <cmath>
#include <complex>

#include "tone/phasor.h"

namespace tonalign::watch {
namespace {

using Complex = std::complex<double>;

double Det3(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The sum of e^(i k theta) for k in [0, count).
Complex GeometricSum(double theta, std::size_t count) {
  const Complex z = std::polar(1.0, theta);
  // Near a whole turn the closed form divides 0 by 0.
  if (std::abs(1.0 - z) < 1e-9) return Complex(static_cast<double>(count), 0.0);
  return (1.0 - std::polar(1.0, theta * static_cast<double>(count))) / (1.0 - z);
}

}  // namespace

BasisTurns TurnsOf(double omega, std::size_t count) {
  return BasisTurns{GeometricSum(omega, count), GeometricSum(2 * omega, count)};
}

void AddBasisSums(ToneSums& sums, double phase, const BasisTurns& turns, std::size_t count) {
  const Complex g1 = std::polar(1.0, phase) * turns.once;
  const Complex g2 = std::polar(1.0, 2 * phase) * turns.twice;
  const double n = static_cast<double>(count);
  // cos^2 = (1 + cos 2t) / 2, sin^2 = (1 - cos 2t) / 2, cos sin = sin 2t / 2.
  sums.cc += n / 2 + g2.real() / 2;
  sums.ss += n / 2 - g2.real() / 2;
  sums.cs += g2.imag() / 2;
  sums.c1 += g1.real();
  sums.s1 += g1.imag();
  sums.n += n;
}

void AddBasisSums(ToneSums& sums, double phase, double omega, std::size_t count) {
  AddBasisSums(sums, phase, TurnsOf(omega, count), count);
}

std::optional<ToneFit> SolveSums(const ToneSums& s) {
  const double m[3][3] = {{s.cc, s.cs, s.c1}, {s.cs, s.ss, s.s1}, {s.c1, s.s1, s.n}};
  const double r[3] = {s.xc, s.xs, s.x1};
  const double d = Det3(m);
  // Relative to the scale of the sums: below it, cos, sin and DC are not
  // told apart over the stretch.
  if (!(std::fabs(d) > 1e-9 * s.n * s.n * s.n)) return std::nullopt;
  double v[3];
  for (int k = 0; k < 3; ++k) {
    double a[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) a[i][j] = j == k ? r[i] : m[i][j];
    }
    v[k] = Det3(a) / d;
  }
  // a cos + b sin = A cos(. + offset) with a = A cos(offset), b = -A sin(offset).
  ToneFit fit;
  fit.Amplitude = std::hypot(v[0], v[1]);
  fit.Offset = std::atan2(-v[1], v[0]);
  fit.Dc = v[2];
  return fit;
}

std::optional<ToneFit> FitWindow(const float* x, std::size_t count, double phase, double omega) {
  ToneSums sums;
  AddBasisSums(sums, phase, omega, count);
  Phasor phasor(omega);
  phasor.Set(phase);
  for (std::size_t k = 0; k < count; ++k) {
    const double v = x[k];
    sums.xc += v * phasor.Cos();
    sums.xs += v * phasor.Sin();
    sums.x1 += v;
    phasor.Turn();
  }
  auto fit = SolveSums(sums);
  if (!fit) return std::nullopt;
  phasor.Set(phase + fit->Offset);
  double residual = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    const double e = x[k] - (fit->Amplitude * phasor.Cos() + fit->Dc);
    residual += e * e;
    phasor.Turn();
  }
  fit->ResidualRms = std::sqrt(residual / static_cast<double>(count));
  return fit;
}

}  // namespace tonalign::watch

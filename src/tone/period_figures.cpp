#include "tone/period_figures.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace tonalign {
namespace {

// A window is the fewest whole periods (to the nearest sample) that hold
// this many samples: four times the SNR's eleven terms, so that its fit
// takes up a quarter of a window's noise at most, and one period of a
// tone at 1 kHz and 48 kHz, where a click stands out of a period's noise.
constexpr double kLeastWindowSamples = 48.0;
// The harmonics the SNR leaves out, as the whole recording's fit does: the
// second to the fifth, those below this share of the sampling rate (one
// closer to the Nyquist frequency is barely told from its image in a
// window of a few periods).
constexpr int kHighestHarmonic = 5;
constexpr double kHighestCyclesPerSample = 0.45;
// Powers below this (sample units squared) are taken as this: a window of
// digital silence holds no tone (its SNR 0 dB, its THD+N 0 dB), and
// figures beyond 200 dB say nothing of a chain.
constexpr double kLeastPower = 1e-12;

double Db(double ratio) {
  return 10.0 * std::log10(ratio);
}

// The inverse of a small symmetric matrix (n x n, row by row), by Gauss and
// Jordan with partial pivoting; false where it is singular.
bool Invert(std::vector<double> a, int n, std::vector<double>& inverse) {
  const auto at = [n](int r, int c) { return static_cast<std::size_t>(r * n + c); };
  inverse.assign(static_cast<std::size_t>(n * n), 0.0);
  for (int k = 0; k < n; ++k) inverse[at(k, k)] = 1.0;
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r) {
      if (std::fabs(a[at(r, col)]) > std::fabs(a[at(pivot, col)])) pivot = r;
    }
    if (!(std::fabs(a[at(pivot, col)]) > 1e-12)) return false;
    for (int c = 0; c < n; ++c) {
      std::swap(a[at(col, c)], a[at(pivot, c)]);
      std::swap(inverse[at(col, c)], inverse[at(pivot, c)]);
    }
    const double scale = 1.0 / a[at(col, col)];
    for (int c = 0; c < n; ++c) {
      a[at(col, c)] *= scale;
      inverse[at(col, c)] *= scale;
    }
    for (int r = 0; r < n; ++r) {
      const double factor = a[at(r, col)];
      if (r == col || factor == 0.0) continue;
      for (int c = 0; c < n; ++c) {
        a[at(r, c)] -= factor * a[at(col, c)];
        inverse[at(r, c)] -= factor * inverse[at(col, c)];
      }
    }
  }
  return true;
}

}  // namespace

PeriodFit::PeriodFit(const SineModel& tone) {
  const double period = tone.Period();
  // Rounded as a window's length is: a period a hair under 48 samples is
  // one window of 48, not two.
  double periods = 1.0;
  while (static_cast<double>(std::llround(periods * period)) < kLeastWindowSamples) ++periods;
  length_ = std::llround(periods * period);
  int harmonics = 1;
  while (harmonics < kHighestHarmonic &&
         (harmonics + 1) * tone.CyclesPerSample < kHighestCyclesPerSample) {
    ++harmonics;
  }
  terms_ = 1 + 2 * harmonics;
  basis_.resize(static_cast<std::size_t>(terms_ * length_));
  const double omega = tone.Omega();
  for (std::int64_t t = 0; t < length_; ++t) {
    basis_[static_cast<std::size_t>(t)] = 1.0;
    for (int h = 1; h <= harmonics; ++h) {
      const double phase = h * omega * static_cast<double>(t);
      basis_[static_cast<std::size_t>((2 * h - 1) * length_ + t)] = std::cos(phase);
      basis_[static_cast<std::size_t>(2 * h * length_ + t)] = std::sin(phase);
    }
  }
  tone_ = MakeFit(3);
  all_ = MakeFit(terms_);
  window_.reserve(static_cast<std::size_t>(length_));
}

PeriodFit::Fit PeriodFit::MakeFit(int terms) const {
  std::vector<double> gram(static_cast<std::size_t>(terms * terms), 0.0);
  for (int j = 0; j < terms; ++j) {
    for (int k = 0; k < terms; ++k) {
      double sum = 0.0;
      for (std::int64_t t = 0; t < length_; ++t) sum += Column(j, t) * Column(k, t);
      gram[static_cast<std::size_t>(j * terms + k)] = sum;
    }
  }
  Fit fit;
  fit.Terms = terms;
  if (!Invert(std::move(gram), terms, fit.Inverse)) {
    // A tone too close to DC or the Nyquist frequency for its window: the
    // fit takes up every sample, and no click shows.
    fit.Inverse.assign(static_cast<std::size_t>(terms * terms), 0.0);
    fit.MostLeverage = 1.0;
    return fit;
  }
  for (std::int64_t t = 0; t < length_; ++t) {
    double leverage = 0.0;
    for (int j = 0; j < terms; ++j) {
      for (int k = 0; k < terms; ++k) {
        leverage +=
            Column(j, t) * fit.Inverse[static_cast<std::size_t>(j * terms + k)] * Column(k, t);
      }
    }
    fit.MostLeverage = std::max(fit.MostLeverage, leverage);
  }
  return fit;
}

void PeriodFit::Add(std::span<const double> samples, std::int64_t firstIndex) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::int64_t index = firstIndex + static_cast<std::int64_t>(i);
    if (index != next_) {
      window_.clear();
      // The next window of the grid.
      next_ = (index + length_ - 1) / length_ * length_;
    }
    if (index < next_) continue;
    window_.push_back(samples[i]);
    ++next_;
    if (std::ssize(window_) == length_) CloseWindow();
  }
}

std::pair<double, double> PeriodFit::Powers(const Fit& fit) const {
  const auto terms = static_cast<std::size_t>(fit.Terms);
  std::vector<double> correlation(terms, 0.0), coefficient(terms, 0.0);
  for (std::size_t j = 0; j < terms; ++j) {
    for (std::int64_t t = 0; t < length_; ++t) {
      correlation[j] += Column(static_cast<int>(j), t) * window_[static_cast<std::size_t>(t)];
    }
  }
  for (std::size_t j = 0; j < terms; ++j) {
    for (std::size_t k = 0; k < terms; ++k) {
      coefficient[j] += fit.Inverse[j * terms + k] * correlation[k];
    }
  }
  // The residual sample by sample: its sum of squares taken as a
  // difference of two large sums would lose a quiet recording's noise.
  double residual = 0.0;
  for (std::int64_t t = 0; t < length_; ++t) {
    double value = window_[static_cast<std::size_t>(t)];
    for (std::size_t j = 0; j < terms; ++j)
      value -= coefficient[j] * Column(static_cast<int>(j), t);
    residual += value * value;
  }
  const double tone = (coefficient[1] * coefficient[1] + coefficient[2] * coefficient[2]) / 2.0;
  return {tone, residual / static_cast<double>(length_ - fit.Terms)};
}

void PeriodFit::CloseWindow() {
  const std::int64_t first = next_ - length_;
  const auto [tone, noise] = Powers(all_);
  const auto [toneAlone, residual] = Powers(tone_);
  const double snr = Db(std::max(tone, kLeastPower) / std::max(noise, kLeastPower));
  const double thdn = Db(std::max(residual, kLeastPower) / std::max(toneAlone, kLeastPower));
  window_.clear();
  if (!worst_) {
    worst_ = PeriodFigures{snr, thdn, first, first, length_, 0};
  }
  PeriodFigures& w = *worst_;
  ++w.Windows;
  if (snr < w.SnrDb) {
    w.SnrDb = snr;
    w.SnrAt = first;
  }
  if (thdn > w.ThdnDb) {
    w.ThdnDb = thdn;
    w.ThdnAt = first;
  }
}

std::optional<PeriodFigures> PeriodFit::Result() const {
  return worst_;
}

double PeriodFit::Click(const Fit& fit, double noisePower) const {
  // A click of h leaves h^2 (1 - leverage) of itself in the window's
  // residual, spread over its degrees of freedom.
  const double kept = std::max(1.0 - fit.MostLeverage, kLeastPower);
  return std::sqrt(noisePower * static_cast<double>(length_ - fit.Terms) / kept);
}

double PeriodFit::ClickBelowSnr(double snrDb, double amplitude) const {
  return Click(all_, amplitude * amplitude / 2.0 * std::pow(10.0, -snrDb / 10.0));
}

double PeriodFit::ClickAboveThdn(double thdnDb, double amplitude) const {
  return Click(tone_, amplitude * amplitude / 2.0 * std::pow(10.0, thdnDb / 10.0));
}

}  // namespace tonalign

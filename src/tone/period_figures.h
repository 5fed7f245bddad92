// The tone's SNR and THD+N period by period: each window of a few whole
// periods of the recording is fitted on its own (the tone and its DC, and
// for the SNR its harmonics up to the fifth), so that a click or a burst
// confined to a period shows at its own size instead of spread over the
// whole recording, and a codec's slow wobble of level or phase, which each
// window's own fit follows, does not count. The worst window is kept. The
// windows lie on a grid from the recording's first sample, so that two
// spans of the same recording measure the windows they share alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tone/sine_fit.h"

namespace tonalign {

struct PeriodFigures {
  double SnrDb = 0.0;                  // the lowest of any window: tone against noise
  double ThdnDb = 0.0;                 // the highest of any window: harmonics and noise
  std::int64_t SnrAt = 0, ThdnAt = 0;  // the first index (0-based) of those windows
  std::int64_t WindowSamples = 0;
  std::int64_t Windows = 0;  // measured
};

class PeriodFit {
 public:
  // tone: the recording's fitted tone, whose frequency every window fits.
  explicit PeriodFit(const SineModel& tone);

  // Samples in order of their index (0-based): only whole windows count,
  // and a gap starts the next window of the grid afresh.
  void Add(std::span<const double> samples, std::int64_t firstIndex);

  // Nothing before a whole window.
  std::optional<PeriodFigures> Result() const;

  std::int64_t WindowSamples() const { return length_; }

  // The smallest one-sample click (sample units) that alone takes a
  // window's SNR below snrDb, or its THD+N above thdnDb, wherever in the
  // window it falls, on a tone of this amplitude: the window's own noise
  // only brings the figure closer.
  double ClickBelowSnr(double snrDb, double amplitude) const;
  double ClickAboveThdn(double thdnDb, double amplitude) const;

 private:
  // A least-squares fit over one window, on the first Terms of the basis.
  struct Fit {
    int Terms = 0;
    std::vector<double> Inverse;  // of the basis's Gram matrix, Terms x Terms
    double MostLeverage = 0.0;    // the largest share of a sample the fit takes up
  };
  Fit MakeFit(int terms) const;
  double Column(int term, std::int64_t t) const {
    return basis_[static_cast<std::size_t>(term * length_ + t)];
  }
  // The window's tone power, and its residual's power per degree of freedom.
  std::pair<double, double> Powers(const Fit& fit) const;
  double Click(const Fit& fit, double noisePower) const;
  void CloseWindow();

  std::int64_t length_ = 0;
  int terms_ = 0;              // DC, cos, sin and the harmonics below the Nyquist frequency
  std::vector<double> basis_;  // terms_ columns of length_ samples, phase 0 at a window's start
  Fit tone_, all_;             // the tone and DC alone (THD+N); with the harmonics (SNR)
  std::vector<double> window_;
  std::int64_t next_ = -1;  // the index the next sample must have to join the window
  std::optional<PeriodFigures> worst_;
};

}  // namespace tonalign

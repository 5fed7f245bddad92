// A tone's cosine and sine turned one sample at a time: a multiply-add per
// sample instead of a call to cos and sin. The caller sets the phase afresh
// now and then, so that the rounding of the turns cannot add up.
#pragma once

#include <cmath>

namespace tonalign {

class Phasor {
 public:
  explicit Phasor(double omega) : stepCos_(std::cos(omega)), stepSin_(std::sin(omega)) {}

  void Set(double phase) {
    cos_ = std::cos(phase);
    sin_ = std::sin(phase);
  }
  double Cos() const { return cos_; }
  double Sin() const { return sin_; }
  // On to the next sample's phase.
  void Turn() {
    const double turned = cos_ * stepCos_ - sin_ * stepSin_;
    sin_ = sin_ * stepCos_ + cos_ * stepSin_;
    cos_ = turned;
  }

 private:
  double stepCos_, stepSin_;
  double cos_ = 0.0, sin_ = 0.0;
};

}  // namespace tonalign

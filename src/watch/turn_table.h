// A watcher's block of the tone: cos and sin of k omega for k in
// [0, count), as floats. Exact (std::polar) every kTableAnchor samples and
// turned a sample at a time between, by a complex product with e^(i omega):
// the turns' rounding stays near 1e-14 of the tone, far inside a float's,
// where a fresh sin and cos a sample would cost ten times the block's other
// work. The anchors keep the error from growing with the block.
#pragma once

#include <cstddef>

namespace tonalign::watch {

inline constexpr std::size_t kTableAnchor = 64;

// The vector path where the processor has one (the stretches between
// anchors turned side by side, in lanes), with the roundings of the one
// below bit for bit.
void TurnTable(double omega, std::size_t count, float* cosOut, float* sinOut);

// A sample at a time, as std::complex multiplies: the reference.
void TurnTableExactly(double omega, std::size_t count, float* cosOut, float* sinOut);

}  // namespace tonalign::watch

// The block fast path of the walk on wide samples (24- and 32-bit integers,
// floats, in units of 16-bit full scale): runs of matching pairs found four
// at a time, decided as the pair by pair test decides them.
#pragma once

#include <cstddef>

namespace tonalign {

// The number of leading pairs of two blocks of count wide samples whose
// difference is within threshold, every pair decided to the bit as the
// walk's pair by pair test decides it.
std::size_t CountMatchingWidePairs(const double* ref, const double* in, std::size_t count,
                                   double gainLinear, double threshold);

}  // namespace tonalign

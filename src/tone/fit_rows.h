// The sums a sine fit takes of a block's samples against its basis: one
// chain of additions per sum, in the order of the samples, so that they are
// the same to the bit however they are computed.
#pragma once

#include <cstddef>

namespace tonalign {

// Per sample, a row of the basis: 1, a slot for the sample itself, cos,
// sin, then eight harmonics' cos and sin.
inline constexpr std::size_t kFitRowWidth = 12;

// sums[k] = the sum over the samples of x times the row's value k, the
// slot 1 taking x itself (x * x). rows holds kFitRowWidth doubles a sample.
void AccumulateRows(const double* x, std::size_t count, const double* rows, double* sums);

// The same without vector instructions; AccumulateRows uses it where the
// processor has no AVX2.
void AccumulateRowsPortable(const double* x, std::size_t count, const double* rows, double* sums);

// The samples as floats into `into`; false where one is not a float
// exactly (a NaN included), `into` then holding garbage.
bool NarrowExactly(const double* x, std::size_t count, float* into);

}  // namespace tonalign

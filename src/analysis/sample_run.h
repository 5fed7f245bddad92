// A run of consecutive samples as the block paths see them: encoded 16-bit
// samples straight from a stream's buffer, or wide samples as doubles. Both
// give each sample as a double, so one block code serves either.
#pragma once

#include <cstddef>

#include "pcm/sample_stream.h"

namespace tonalign {

struct EncodedRun {
  const unsigned char* data;
  double At(std::size_t i) const { return DecodeSample(data + 2 * i); }
  EncodedRun From(std::size_t i) const { return {data + 2 * i}; }
};

struct WideRun {
  const double* data;
  double At(std::size_t i) const { return data[i]; }
  WideRun From(std::size_t i) const { return {data + i}; }
};

}  // namespace tonalign

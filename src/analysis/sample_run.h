// A run of consecutive samples as the block paths see them: encoded 16-bit
// samples straight from a stream's buffer, or wide samples packed as their
// stream holds them. Both give each sample as a double, one at a time or a
// stretch at once, so one block code serves either.
#pragma once

#include <cstddef>

#include "pcm/packed_samples.h"
#include "pcm/sample_stream.h"
#include "pcm/wide_conversion.h"

namespace tonalign {

struct EncodedRun {
  const unsigned char* data;
  double At(std::size_t i) const { return DecodeSample(data + 2 * i); }
  EncodedRun From(std::size_t i) const { return {data + 2 * i}; }
  // Samples [from, from + count) into `into`, each as At gives it.
  void Decode(std::size_t from, std::size_t count, double* into) const {
    for (std::size_t i = 0; i < count; ++i) into[i] = At(from + i);
  }
};

struct WideRun {
  PackedRun packed;
  double At(std::size_t i) const { return packed.At(i); }
  WideRun From(std::size_t i) const { return {packed.From(i)}; }
  void Decode(std::size_t from, std::size_t count, double* into) const {
    DecodePacked(packed.From(from), count, into);
  }
};

}  // namespace tonalign

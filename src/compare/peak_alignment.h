// The middle floor, first half: brings a stream to the phase where the
// comparison starts, the first upward zero crossing followed up the rising
// half-wave to its top. Builds on the sample stream only; reports what it
// found and prints nothing, so every front end words it its own way.
#pragma once

#include <cstdint>

#include "compare/pair_arithmetic.h"
#include "pcm/sample_stream.h"

namespace tonalign {

struct PeakResult {
  bool Found = false;            // false: the stream ran out (or failed) first
  std::int16_t Peak = 0;         // top of the climb
  std::int16_t StartSample = 0;  // the sample that ended the climb, compared first
  std::int64_t SamplesRead = 0;  // samples read successfully, StartSample included
};

// Reads stream up to the end of its first climb. onSample(sample) sees every
// sample read, in order, the last one included, before the result is given.
template <typename OnSample>
PeakResult FindFirstPeak(SampleStream& stream, OnSample&& onSample) {
  PeakResult result;
  bool armed = false;
  // Starting above zero, the first sample can never arm the search.
  std::int16_t previous = 1;
  std::int16_t peak = 0;
  std::int16_t sample;
  while (stream.ReadSample(sample)) {
    onSample(sample);
    ++result.SamplesRead;
    if (armed) {
      // The climb ends at the first sample not above the peak.
      if (sample <= peak) {
        result.Found = true;
        result.Peak = peak;
        result.StartSample = sample;
        return result;
      }
      peak = sample;
    } else if (IsUpwardCrossing(previous, sample)) {
      // The sample that arms the search is never itself a peak candidate.
      armed = true;
    }
    previous = sample;
  }
  return result;
}

inline PeakResult FindFirstPeak(SampleStream& stream) {
  return FindFirstPeak(stream, [](std::int16_t) {});
}

}  // namespace tonalign

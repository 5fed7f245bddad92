// The middle floor, first half: brings a stream to the phase where the
// comparison starts, the first upward zero crossing followed up the rising
// half-wave to its top, on 16-bit or wide samples alike. Builds on the
// sample streams only; reports what it found and prints nothing, so every
// front end words it its own way.
#pragma once

#include <cstdint>
#include <type_traits>

#include "compare/pair_arithmetic.h"
#include "pcm/sample_stream.h"

namespace tonalign {

template <typename Sample>
struct BasicPeakResult {
  bool Found = false;            // false: the stream ran out (or failed) first
  Sample Peak = 0;               // top of the climb
  Sample StartSample = 0;        // the sample that ended the climb, compared first
  std::int64_t SamplesRead = 0;  // samples read successfully, StartSample included
  bool Stopped = false;          // onSample asked to stop, before a peak was found
};

// 16-bit samples, as tonalign reads them; wide ones are doubles.
using PeakResult = BasicPeakResult<std::int16_t>;

// Reads stream up to the end of its first climb. onSample(sample) sees every
// sample read, in order, the last one included, before the result is given.
// An onSample that gives a bool stops the search with false (Stopped set).
template <typename Stream, typename OnSample>
BasicPeakResult<typename Stream::Sample> FindFirstPeak(Stream& stream, OnSample&& onSample) {
  using Sample = typename Stream::Sample;
  BasicPeakResult<Sample> result;
  bool armed = false;
  // Starting above zero, the first sample can never arm the search.
  Sample previous = 1;
  Sample peak = 0;
  Sample sample;
  while (stream.ReadSample(sample)) {
    ++result.SamplesRead;
    if constexpr (std::is_same_v<decltype(onSample(sample)), bool>) {
      if (!onSample(sample)) {
        result.Stopped = true;
        return result;
      }
    } else {
      onSample(sample);
    }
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

template <typename Stream>
BasicPeakResult<typename Stream::Sample> FindFirstPeak(Stream& stream) {
  return FindFirstPeak(stream, [](typename Stream::Sample) {});
}

}  // namespace tonalign

// Packed wide samples as the wide stream holds them: doubles in units of
// 16-bit full scale, each conversion exact. A whole block at once, four
// samples to a vector where the processor has AVX2: the widening is a pass
// over every sample of both files, as long as the comparison's own.
#pragma once

#include <cstddef>

#include "pcm/packed_samples.h"

namespace tonalign {

// 24-bit little-endian integers, three bytes each: a step is 1/256.
void WidenInt24(const unsigned char* packed, double* into, std::size_t count);

// 32-bit integers in the machine's byte order, as libsndfile hands out every
// integer format left-justified: a step is 1/65536.
void WidenInt32(const unsigned char* packed, double* into, std::size_t count);

// 32-bit floats in the machine's byte order, full scale 1.0: times 32768.
// True when any lies beyond full scale (a magnitude above 1.0, or NaN).
bool WidenFloat(const unsigned char* packed, double* into, std::size_t count);

// Whether any of count floats lies beyond full scale, as WidenFloat tells.
bool AnyBeyondFullScale(const unsigned char* packed, std::size_t count);

// count samples of a packed run as doubles in 16-bit units, each as
// PackedRun::At gives it.
void DecodePacked(PackedRun run, std::size_t count, double* into);

}  // namespace tonalign

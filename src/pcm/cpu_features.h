// The one processor check behind every vector path, the widening of samples
// and the comparison's: each has an AVX2 version and a portable one, and
// this picks between them.
#pragma once

namespace tonalign {

bool CpuHasAvx2();
// Fused multiply-add, which some single-precision bounds rely on.
bool CpuHasFma();

}  // namespace tonalign

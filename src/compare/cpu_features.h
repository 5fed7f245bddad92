// The one processor check behind every vector path of the comparison: each
// has an AVX2 version and a portable one, and this picks between them.
#pragma once

namespace tonalign {

bool CpuHasAvx2();

}  // namespace tonalign

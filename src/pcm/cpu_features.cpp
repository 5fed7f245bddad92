#include "pcm/cpu_features.h"

namespace tonalign {

bool CpuHasAvx2() {
#if defined(__x86_64__)
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  return hasAvx2;
#else
  return false;
#endif
}

}  // namespace tonalign

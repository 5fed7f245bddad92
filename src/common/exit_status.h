// The exit statuses of the companions. 0 and 1 are tonalign's own verdict
// (passed, failed), so a companion run on a comparison exits as tonalign
// would; 2 is reserved for trouble of the companion's own: a usage error, an
// input it cannot read, an output it cannot write.
#pragma once

namespace tonalign::tools {

inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitError = 2;

}  // namespace tonalign::tools

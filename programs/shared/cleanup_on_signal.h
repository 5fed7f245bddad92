// The programs that write files through AtomicFile own their signals: on
// SIGINT, SIGTERM or SIGHUP the temporary files being written are removed
// and the program dies of the signal, so that its parent sees why.
#pragma once

namespace tonalign::tools {

void RemoveUnfinishedFilesOnSignal();

}  // namespace tonalign::tools

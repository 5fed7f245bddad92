// SIGINT, SIGTERM and SIGHUP end a watch with its summary, its verdict and
// its last records and page rather than kill it: they are blocked except
// while the watch waits for input or looks for them before each read, so a
// signal is seen at a point where the watch can stop cleanly, with no file
// half written.
#pragma once

#include <signal.h>

namespace watchtool {

void InstallStopSignals();
bool StopRequested();
// The mask to wait with: the stop signals let through.
const sigset_t& WaitingMask();

}  // namespace watchtool

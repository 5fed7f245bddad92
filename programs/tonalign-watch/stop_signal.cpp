#include "stop_signal.h"

namespace watchtool {
namespace {

volatile sig_atomic_t stopRequested = 0;
sigset_t waitingMask;

void OnStop(int) {
  stopRequested = 1;
}

}  // namespace

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the wait returns at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, &waitingMask);
  sigdelset(&waitingMask, SIGINT);
  sigdelset(&waitingMask, SIGTERM);
}

bool StopRequested() {
  return stopRequested != 0;
}

const sigset_t& WaitingMask() {
  return waitingMask;
}

}  // namespace watchtool

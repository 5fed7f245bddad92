#include "stop_signal.h"

#include <initializer_list>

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
  sigset_t stops;
  sigemptyset(&stops);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(s, &action, nullptr);
    sigaddset(&stops, s);
  }
  sigprocmask(SIG_BLOCK, &stops, &waitingMask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&waitingMask, s);
  // A reader of the lines or records that goes away makes a write fail,
  // which the watch reports, rather than a signal that kills it unheard.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool StopRequested() {
  return stopRequested != 0;
}

const sigset_t& WaitingMask() {
  return waitingMask;
}

}  // namespace watchtool

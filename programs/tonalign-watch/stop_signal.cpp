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
  // A stop that came while the watch was busy is still pending: a wait lets
  // it through only when it has to sleep, which input that is always ready
  // (a file, a writer faster than the watch) never makes it do. Let
  // through here, at each read, its handler runs at once.
  if (stopRequested == 0) {
    sigset_t pending;
    if (sigpending(&pending) == 0 &&
        (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1)) {
      sigset_t busy;
      sigprocmask(SIG_SETMASK, &waitingMask, &busy);
      sigprocmask(SIG_SETMASK, &busy, nullptr);
    }
  }
  return stopRequested != 0;
}

const sigset_t& WaitingMask() {
  return waitingMask;
}

}  // namespace watchtool

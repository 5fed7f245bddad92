/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP. The handler removes the files AtomicFile
 * left unfinished, restores the signal's default action and raises the signal again, so the
 * process ends by that signal.
 */
#include "cleanup_on_signal.h"

#include <signal.h>

#include <initializer_list>

#include "common/atomic_file.h"

namespace tonalign::tools {
namespace {

extern "C" void RemoveAndDie(int signal) {
  RemoveUnfinishedFiles();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  raise(signal);
}

}  // namespace

void RemoveUnfinishedFilesOnSignal() {
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = RemoveAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

}  // namespace tonalign::tools

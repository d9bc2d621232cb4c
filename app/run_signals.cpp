#include "app/run_signals.h"

#include <unistd.h>

#include <csignal>

#include "support/file_system.h"

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the run's working files, then ends the process by the same
// signal with its default action, so that the caller (a shell loop) sees
// the signal and not a status the program chose.
void end_run(int signo) {
  posix_file_system_remove_pending();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  raise(signo);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + signo);
}

sigset_t ending_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signo : kEndingSignals) sigaddset(&set, signo);
  return set;
}

}  // namespace

void run_signals_install() {
  struct sigaction action {};
  action.sa_handler = end_run;
  // One ending signal at a time: a second one waits for the first to end
  // the process.
  action.sa_mask = ending_set();
  for (const int signo : kEndingSignals) {
    // A signal the caller ignored (nohup, a background job of a script)
    // stays ignored.
    struct sigaction before {};
    if (sigaction(signo, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signo, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}


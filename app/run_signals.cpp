#include "app/run_signals.h"

#include <unistd.h>

#include <csignal>

#include "support/file_system.h"

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t g_held_before;

void end_run(int signo) {
  posix_file_system_remove_pending();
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
  for (const int signo : kEndingSignals) sigaction(signo, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void run_signals_hold() {
  const sigset_t set = ending_set();
  sigprocmask(SIG_BLOCK, &set, &g_held_before);
}

void run_signals_release() { sigprocmask(SIG_SETMASK, &g_held_before, nullptr); }

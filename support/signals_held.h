// Every signal waits from construction to destruction: a working file made
// in between is registered for removal before any handler can run.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <csignal>

struct signals_held {
  sigset_t before;
  signals_held() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
  }
  ~signals_held() {
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
  }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;
};

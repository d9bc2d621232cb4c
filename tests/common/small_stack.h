// Runs a piece of a test on a thread of a small stack, so that a read whose
// depth of calls grows with its input overflows the stack in the test
// itself, at a size of input a test can build, rather than on the much
// larger inputs that overflow a process's main stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace testutil {

// Stack of such a thread: the sanitizers' frames are several times larger
// than a plain build's.
constexpr size_t kSmallStackBytes = 256 * 1024;

// Runs `work` on a new thread whose stack holds `bytes`, and waits for it;
// false when the thread could not be made.
inline bool RunOnStackOf(size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool ran = pthread_attr_setstacksize(&attributes, bytes) == 0;
  pthread_t thread;
  ran = ran && pthread_create(
                   &thread, &attributes,
                   [](void* arg) -> void* {
                     (*static_cast<const std::function<void()>*>(arg))();
                     return nullptr;
                   },
                   const_cast<std::function<void()>*>(&work)) == 0;
  if (ran) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return ran;
}

}  // namespace testutil

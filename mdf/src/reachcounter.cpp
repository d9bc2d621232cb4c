#include "mdf/reachcounter.h"

#ifdef MDF_REACH_COUNTERS

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace mdf {

// Each mark is written out when first reached, not at exit: a process that
// ends by a crash or by _exit still tells how far it got.
void NoteReached(const char* mark) {
  static std::mutex lock;
  static auto* marks = new std::set<std::string>();  // never freed: used until the process ends
  const std::lock_guard<std::mutex> guard(lock);
  if (!marks->insert(mark).second) return;
  const char* path = std::getenv("BUSROW_REACH_FILE");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* out = std::fopen(path, "a"); out != nullptr) {
    std::fprintf(out, "%s\n", mark);
    std::fclose(out);
  }
}

}  // namespace mdf

#endif

// What this process holds and has read, from /proc/self, for tests that
// bound the memory or the reads a piece of work may cost. Every answer is -1
// (or false) where the system does not tell; such tests then skip.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/test_files.h"

namespace testutil {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline int64_t StatusKiB(const std::string& field) {
  const std::string status = ReadFileText("/proc/self/status");
  const size_t at = status.find(field + ":");
  return at == std::string::npos ? -1 : std::stoll(status.substr(at + field.size() + 1));
}

// Starts the peak of resident memory (VmHWM) afresh from what is resident
// now.
inline bool ResetPeakMemory() {
  FILE* f = fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = fputs("5", f) >= 0;
  return fclose(f) == 0 && ok && StatusKiB("VmHWM") > 0;
}

// Bytes this process has read through system calls so far.
inline int64_t BytesReadByThisProcess() {
  const std::string io = ReadFileText("/proc/self/io");
  const size_t at = io.find("rchar:");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 6));
}

}  // namespace testutil

#include "mdf/mdflogstream.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

namespace mdf {

namespace {

// Both callbacks start empty before main (this unit's static initialiser) and
// are destroyed at exit, so messages raised before the application installs
// a callback are dropped.
MdfLogCallback g_log_callback;
MdfLogCallback2 g_log_callback2;

}  // namespace

MdfLogStream::MdfLogStream(MdfLocation location, MdfLogSeverity severity)
    : location_(std::move(location)), severity_(severity) {}

MdfLogStream::~MdfLogStream() {
  try {
    LogMessage(location_, severity_, str());
  } catch (...) {
    // A callback that throws must not take the process down with it.
  }
}

void MdfLogStream::LogMessage(const MdfLocation& location, MdfLogSeverity severity,
                              const std::string& text) {
  if (g_log_callback) {
    try {
      g_log_callback(location, severity, text);
    } catch (...) {
      // Keep delivering to the secondary callback.
    }
  }
  if (g_log_callback2) {
    const std::string origin = location.file + ":" + location.function;
    g_log_callback2(severity, origin, text);
  }
}

void MdfLogStream::SetLogCallback(const MdfLogCallback& callback) { g_log_callback = callback; }

void MdfLogStream::SetLogCallback2(const MdfLogCallback2& callback) { g_log_callback2 = callback; }

int CompareNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()); }

int CompareNoCaseN(const std::string& a, const std::string& b, size_t n) {
  return strncasecmp(a.c_str(), b.c_str(), n);
}

int FileOpen(std::FILE** file, const char* path, const char* mode) {
  if (file == nullptr) return EINVAL;
  errno = 0;
  *file = std::fopen(path, mode);
  if (*file == nullptr) return errno != 0 ? errno : EIO;
  return 0;
}

int64_t FileTell(std::FILE* file) { return ftello(file); }

int FileSeek(std::FILE* file, int64_t offset, int origin) { return fseeko(file, offset, origin); }

namespace {
// glibc with _GNU_SOURCE declares the GNU strerror_r, which may answer a
// static text instead of filling the buffer; the XSI one fills the buffer.
// Overloads pick whichever the platform provides.
[[maybe_unused]] const char* StrErrorResult(int result, char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* StrErrorResult(const char* result, char*) { return result; }
}  // namespace

char* StrError(int error_number, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  const char* text = StrErrorResult(strerror_r(error_number, buffer, size), buffer);
  if (text == nullptr) {
    std::snprintf(buffer, size, "Unknown error %d", error_number);
  } else if (text != buffer) {
    std::snprintf(buffer, size, "%s", text);
  }
  return buffer;
}

}  // namespace mdf

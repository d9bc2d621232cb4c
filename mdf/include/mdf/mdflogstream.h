// Log messages of the MDF library. The library never prints: every message
// is collected in a temporary MdfLogStream and handed, when that stream is
// destroyed at the end of the raising statement, to up to two process-wide
// callbacks that the application installs.
//
//   MDF_ERROR() << "Failed to read the block. Error: " << err.what();
//
// The MDF_xxx() macros fill the location with this source file, line and the
// raising function's name (column 0).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

// Where a message was raised.
struct MdfLocation {
  int line = 0;
  int column = 0;
  std::string file;
  std::string function;
};

namespace mdf {

enum class MdfLogSeverity : uint8_t {
  Trace = 0,
  Debug = 1,
  Info = 2,
  Notice = 3,
  Warning = 4,
  Error = 5,
  Critical = 6,
  Alert = 7,
  Emergency = 8,
};

using MdfLogCallback =
    std::function<void(const MdfLocation& location, MdfLogSeverity severity, const std::string& text)>;
// Receives the origin as "file:function".
using MdfLogCallback2 =
    std::function<void(MdfLogSeverity severity, const std::string& origin, const std::string& text)>;

class MdfLogStream : public std::ostringstream {
 public:
  MdfLogStream(MdfLocation location, MdfLogSeverity severity);
  // Delivers the collected text. Never throws: a callback that throws is
  // contained here, because this runs at the end of the raising statement.
  ~MdfLogStream() override;

  MdfLogStream(const MdfLogStream&) = delete;
  MdfLogStream& operator=(const MdfLogStream&) = delete;

  // Calls the primary, then the secondary callback, each when set.
  virtual void LogMessage(const MdfLocation& location, MdfLogSeverity severity, const std::string& text);

  // An empty function object clears the callback.
  static void SetLogCallback(const MdfLogCallback& callback);
  static void SetLogCallback2(const MdfLogCallback2& callback);

 private:
  MdfLocation location_;
  MdfLogSeverity severity_;
};

// Thin wrappers around the system library.
int CompareNoCase(const std::string& a, const std::string& b);
int CompareNoCaseN(const std::string& a, const std::string& b, size_t n);
// 0 on success with *file set; else the error number and *file == nullptr.
int FileOpen(std::FILE** file, const char* path, const char* mode);
int64_t FileTell(std::FILE* file);
int FileSeek(std::FILE* file, int64_t offset, int origin);
// Copies the system text of the error number into buffer; answers buffer.
char* StrError(int error_number, char* buffer, size_t size);

}  // namespace mdf

#define MDF_LOG_AT(severity) \
  ::mdf::MdfLogStream(MdfLocation{__LINE__, 0, __FILE__, __func__}, (severity))
#define MDF_TRACE() MDF_LOG_AT(::mdf::MdfLogSeverity::Trace)
#define MDF_DEBUG() MDF_LOG_AT(::mdf::MdfLogSeverity::Debug)
#define MDF_INFO() MDF_LOG_AT(::mdf::MdfLogSeverity::Info)
#define MDF_NOTICE() MDF_LOG_AT(::mdf::MdfLogSeverity::Notice)
#define MDF_WARNING() MDF_LOG_AT(::mdf::MdfLogSeverity::Warning)
#define MDF_ERROR() MDF_LOG_AT(::mdf::MdfLogSeverity::Error)
#define MDF_CRITICAL() MDF_LOG_AT(::mdf::MdfLogSeverity::Critical)
#define MDF_ALERT() MDF_LOG_AT(::mdf::MdfLogSeverity::Alert)
#define MDF_EMERGENCY() MDF_LOG_AT(::mdf::MdfLogSeverity::Emergency)

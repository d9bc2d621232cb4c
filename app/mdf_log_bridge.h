// The MDF library's log callback: library severities become logger levels and
// each message is written with the library's source location.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/mdflogstream.h"

// Logger levels of the library severities 2 (info) to 8 (emergency); lower
// severities (trace, debug) are not logged.
extern const int32_t mdf_severity_levels[7];

// Installs mdf_log_bridge as the library's primary log callback, replacing
// the one installed before.
void install_mdf_log_bridge();
void mdf_log_bridge(const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text);

// A line the library logged while a hold was open.
struct mdf_held_line {
  MdfLocation location;
  mdf::MdfLogSeverity severity;
  std::string text;
};

// While it lives, what the library logs on this thread through the bridge
// is kept in `lines` instead of written: a reader that reads ahead of what
// it hands out says a failure only once its turn comes. Holds nest; the
// innermost keeps the lines.
class cMdfLogHold {
 public:
  explicit cMdfLogHold(std::vector<mdf_held_line>& lines);
  ~cMdfLogHold();
  cMdfLogHold(const cMdfLogHold&) = delete;
  cMdfLogHold& operator=(const cMdfLogHold&) = delete;

 private:
  std::vector<mdf_held_line>* outer_;
};

// Writes held lines as the bridge would have written them.
void mdf_log_release(const std::vector<mdf_held_line>& lines);

/*
 * Routes the MDF library's log lines to the program's logger, or holds them per thread. A
 * cMdfLogHold installs its vector as this thread's target and restores the outer one when
 * destroyed, so holds nest. mdf_log_release replays held lines through the bridge.
 */
#include "app/mdf_log_bridge.h"

#include "support/log.h"

const int32_t mdf_severity_levels[7] = {LOG_INFO, LOG_INFO, LOG_WARNING, LOG_ERROR,
                                        LOG_ERROR, LOG_ERROR, LOG_FATAL};

namespace {
thread_local std::vector<mdf_held_line>* held_lines = nullptr;
}  // namespace

cMdfLogHold::cMdfLogHold(std::vector<mdf_held_line>& lines) : outer_(held_lines) { held_lines = &lines; }

cMdfLogHold::~cMdfLogHold() { held_lines = outer_; }

void mdf_log_release(const std::vector<mdf_held_line>& lines) {
  for (const mdf_held_line& line : lines) mdf_log_bridge(line.location, line.severity, line.text);
}

void install_mdf_log_bridge() { mdf::MdfLogStream::SetLogCallback(mdf_log_bridge); }

void mdf_log_bridge(const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
  if (held_lines != nullptr) {
    held_lines->push_back({location, severity, text});
    return;
  }
  // Unsigned wrap drops severities below 2: severity 0 gives 254, and severity 4 gives index 2,
  // LOG_WARNING.
  const uint8_t index = static_cast<uint8_t>(static_cast<uint8_t>(severity) - 2);
  if (index > 6) return;
  const int32_t level = mdf_severity_levels[index];
  if (!log_enabled(level)) return;
  log_write_at(location.function.c_str(), location.file.c_str(), location.line, level, "", "%s",
               text.c_str());
}

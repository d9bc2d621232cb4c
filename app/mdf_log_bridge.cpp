#include "app/mdf_log_bridge.h"

#include "support/log.h"

const int32_t mdf_severity_levels[7] = {LOG_INFO, LOG_INFO, LOG_WARNING, LOG_ERROR,
                                        LOG_ERROR, LOG_ERROR, LOG_FATAL};

void install_mdf_log_bridge() { mdf::MdfLogStream::SetLogCallback(mdf_log_bridge); }

void mdf_log_bridge(const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
  const uint8_t index = static_cast<uint8_t>(static_cast<uint8_t>(severity) - 2);
  if (index > 6) return;
  const int32_t level = mdf_severity_levels[index];
  if (!log_enabled(level)) return;
  log_write_at(location.function.c_str(), location.file.c_str(), location.line, level, "", "%s",
               text.c_str());
}

// The MDF library's log callback: library severities become logger levels and
// each message is written with the library's source location.
#pragma once

#include <cstdint>
#include <string>

#include "mdf/mdflogstream.h"

// Logger levels of the library severities 2 (info) to 8 (emergency); lower
// severities (trace, debug) are not logged.
extern const int32_t mdf_severity_levels[7];

// Installs mdf_log_bridge as the library's primary log callback, replacing
// the one installed before.
void install_mdf_log_bridge();
void mdf_log_bridge(const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text);

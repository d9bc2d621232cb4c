// Collects the MDF library's log messages while a test runs.
#pragma once

#include <string>
#include <vector>

#include "mdf/mdflogstream.h"

namespace testutil {

class MdfLogCapture {
 public:
  MdfLogCapture() {
    mdf::MdfLogStream::SetLogCallback(
        [this](const MdfLocation&, mdf::MdfLogSeverity severity, const std::string& text) {
          severities.push_back(severity);
          messages.push_back(text);
        });
  }
  ~MdfLogCapture() { mdf::MdfLogStream::SetLogCallback({}); }
  MdfLogCapture(const MdfLogCapture&) = delete;
  MdfLogCapture& operator=(const MdfLogCapture&) = delete;

  // Number of messages that contain the text.
  size_t Count(const std::string& part) const {
    size_t count = 0;
    for (const auto& message : messages) {
      if (message.find(part) != std::string::npos) ++count;
    }
    return count;
  }

  std::vector<std::string> messages;
  std::vector<mdf::MdfLogSeverity> severities;
};

}  // namespace testutil

// Captures the logger's lines (message text only) for one test, at a chosen
// threshold; restores the default writer and threshold afterwards. Lines of
// every thread are captured; read them once the others ended.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/log.h"

namespace apptest {

class LogCapture {
 public:
  explicit LogCapture(int threshold = LOG_VERBOSE, uint32_t parts = LOG_PART_MESSAGE | LOG_PART_SOURCE) {
    log_set_writer(parts, this, &LogCapture::Output);
    log_set_level(threshold);
  }
  ~LogCapture() {
    log_set_writer(0xFFFF, nullptr, log_write_stderr);
    log_set_level(LOG_NONE);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines;
  std::vector<int> levels;

  bool Has(const std::string& text) const {
    for (const std::string& line : lines)
      if (line == text) return true;
    return false;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : lines) n += line == text;
    return n;
  }
  std::string All() const {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }

 private:
  static void Output(const log_message* message, void* argument) {
    auto* self = static_cast<LogCapture*>(argument);
    const std::lock_guard<std::mutex> held(self->mutex_);
    self->lines.emplace_back(message->start, message->position);
    self->levels.push_back(message->level);
  }

  std::mutex mutex_;
};

}  // namespace apptest

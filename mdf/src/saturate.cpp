#include "saturate.h"

#include <cerrno>
#include <cstdlib>

#include "textconv.h"

namespace mdf::detail {

namespace {

// True when the whole (trimmed) text was consumed up to `end`.
bool ConsumedAll(const std::string& text, const char* end) {
  return end != text.c_str() && static_cast<size_t>(end - text.c_str()) == text.size();
}

}  // namespace

double TextToDouble(const std::string& text) {
  std::string trimmed = text;
  Trim(trimmed);
  char* end = nullptr;
  const double value = std::strtod(trimmed.c_str(), &end);
  return end == trimmed.c_str() ? 0.0 : value;
}

int64_t TextToInt64(const std::string& text) {
  std::string trimmed = text;
  Trim(trimmed);
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(trimmed.c_str(), &end, 10);
  if (ConsumedAll(trimmed, end)) return value;  // ERANGE already saturated
  return SaturatingCast<int64_t>(TextToDouble(trimmed));
}

uint64_t TextToUint64(const std::string& text) {
  std::string trimmed = text;
  Trim(trimmed);
  if (!trimmed.empty() && trimmed[0] != '-') {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(trimmed.c_str(), &end, 10);
    if (ConsumedAll(trimmed, end)) return value;
  }
  return SaturatingCast<uint64_t>(TextToDouble(trimmed));
}

}  // namespace mdf::detail

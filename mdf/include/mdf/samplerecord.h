// A snapshot of the record a channel group is assembling on the write path.
#pragma once

#include <cstdint>
#include <vector>

namespace mdf {

struct SampleRecord {
  uint64_t timestamp = 0;  // nanoseconds since 1970-01-01 UTC
  uint64_t record_id = 0;
  std::vector<uint8_t> record_buffer;
  bool vlsd_data = false;
  std::vector<uint8_t> vlsd_buffer;
};

}  // namespace mdf

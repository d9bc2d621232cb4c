// Public interface of a channel group: one kind of record of a data group.
// Only the members that the channel model relies on stand here yet; the data
// group and observer work completes the interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IChannelGroup : public IBlock {
 public:
  virtual void RecordId(uint64_t record_id) = 0;
  [[nodiscard]] virtual uint64_t RecordId() const = 0;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual std::string Name() const = 0;

  virtual void Description(const std::string& description) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;

  // The record being assembled on the write path: data bytes followed by
  // invalidation bytes, without the record id. The channels' value setters
  // write into it.
  [[nodiscard]] std::vector<uint8_t>& SampleBuffer() { return sample_buffer_; }
  [[nodiscard]] const std::vector<uint8_t>& SampleBuffer() const { return sample_buffer_; }

 protected:
  std::vector<uint8_t> sample_buffer_;
};

}  // namespace mdf

// Public interface of a file-history entry: one tool that created or changed
// the file, when it did so, and (in the XML comment: "tool_id",
// "tool_vendor", "tool_version", "user_name") which tool it was.
#pragma once

#include <cstdint>

#include "mdf/iblock.h"
#include "mdf/imdftimestamp.h"
#include "mdf/itimestamp.h"

namespace mdf {

class IMetaData;

class IFileHistory : public IBlock {
 public:
  ~IFileHistory() override = default;

  // UTC nanoseconds since 1970; both offsets and the time flags cleared.
  virtual void Time(uint64_t ns_since_1970) = 0;
  virtual void Time(const ITimestamp& timestamp) = 0;
  [[nodiscard]] virtual uint64_t Time() const = 0;
  [[nodiscard]] virtual const IMdfTimestamp* TimeRecord() const = 0;

  [[nodiscard]] virtual IMetaData* CreateMetaData() = 0;
  [[nodiscard]] virtual const IMetaData* MetaData() const = 0;
};

}  // namespace mdf

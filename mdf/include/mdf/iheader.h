// Public interface of a file's header, MDF 4 or MDF 3: the start time, the
// descriptive properties kept in the header's XML comment, the start angle
// and distance, and the lists of data groups, file histories, channel
// hierarchies, attachments and events. Pointers and lists handed out do not
// own; they live as long as the file object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/imdftimestamp.h"
#include "mdf/itimestamp.h"

namespace mdf {

class IAttachment;
class IChannelHierarchy;
class IDataGroup;
class IEvent;
class IFileHistory;
class IMetaData;

class IHeader : public IBlock {
 public:
  ~IHeader() override = default;

  virtual void Author(const std::string& author) = 0;
  [[nodiscard]] virtual std::string Author() const = 0;
  virtual void Department(const std::string& department) = 0;
  [[nodiscard]] virtual std::string Department() const = 0;
  virtual void Project(const std::string& project) = 0;
  [[nodiscard]] virtual std::string Project() const = 0;
  virtual void Subject(const std::string& subject) = 0;
  [[nodiscard]] virtual std::string Subject() const = 0;
  // The getter answers the comment's display text, cut at 40 bytes.
  virtual void Description(const std::string& description) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;
  virtual void MeasurementUuid(const std::string& /*uuid*/) {}
  [[nodiscard]] virtual std::string MeasurementUuid() const { return {}; }
  virtual void RecorderUuid(const std::string& /*uuid*/) {}
  [[nodiscard]] virtual std::string RecorderUuid() const { return {}; }
  virtual void RecorderFileIndex(int64_t /*index*/) {}
  [[nodiscard]] virtual int64_t RecorderFileIndex() const { return 0; }

  // UTC nanoseconds since 1970.
  virtual void StartTime(uint64_t ns_since_1970) = 0;
  virtual void StartTime(const ITimestamp& timestamp) = 0;
  // The stored time in nanoseconds since 1970, as stored.
  [[nodiscard]] virtual uint64_t StartTime() const = 0;
  [[nodiscard]] virtual const IMdfTimestamp* StartTimestamp() const = 0;

  [[nodiscard]] virtual IMetaData* CreateMetaData() { return nullptr; }
  [[nodiscard]] virtual IMetaData* MetaData() const { return nullptr; }

  [[nodiscard]] virtual IAttachment* CreateAttachment() { return nullptr; }
  [[nodiscard]] virtual std::vector<IAttachment*> Attachments() const { return {}; }
  [[nodiscard]] virtual IFileHistory* CreateFileHistory() { return nullptr; }
  [[nodiscard]] virtual std::vector<IFileHistory*> FileHistories() const { return {}; }
  [[nodiscard]] virtual IEvent* CreateEvent() { return nullptr; }
  [[nodiscard]] virtual std::vector<IEvent*> Events() const { return {}; }
  [[nodiscard]] virtual IChannelHierarchy* CreateChannelHierarchy() { return nullptr; }
  [[nodiscard]] virtual std::vector<IChannelHierarchy*> ChannelHierarchies() const { return {}; }
  [[nodiscard]] virtual IDataGroup* CreateDataGroup() = 0;
  [[nodiscard]] virtual std::vector<IDataGroup*> DataGroups() const = 0;
  // Null when there is no data group.
  [[nodiscard]] virtual IDataGroup* LastDataGroup() const = 0;

  // Radians; empty while not set.
  virtual void StartAngle(double /*angle*/) {}
  [[nodiscard]] virtual std::optional<double> StartAngle() const { return std::nullopt; }
  // Metres; empty while not set.
  virtual void StartDistance(double /*distance*/) {}
  [[nodiscard]] virtual std::optional<double> StartDistance() const { return std::nullopt; }
};

}  // namespace mdf

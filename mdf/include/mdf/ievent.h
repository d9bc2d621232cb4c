// Public interface of an event: a point or a range of the measurement (a
// recording start or stop, an interruption, a trigger, a marker) with its
// position in the unit of its sync type, its cause and what it concerns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IAttachment;
class IMetaData;

namespace detail {
class MdfBlock;
}  // namespace detail

enum class EventType : uint8_t {
  RecordingPeriod = 0,
  RecordingInterrupt = 1,
  AcquisitionInterrupt = 2,
  StartRecordingTrigger = 3,
  StopRecordingTrigger = 4,
  Trigger = 5,
  Marker = 6,
};

enum class SyncType : uint8_t {
  SyncTime = 1,
  SyncAngle = 2,
  SyncDistance = 3,
  SyncIndex = 4,
};

enum class RangeType : uint8_t {
  RangePoint = 0,
  RangeStart = 1,
  RangeEnd = 2,
};

enum class EventCause : uint8_t {
  CauseOther = 0,
  CauseError = 1,
  CauseTool = 2,
  CauseScript = 3,
  CauseUser = 4,
};

namespace EventFlag {
constexpr uint8_t PostProcessing = 0x01;
constexpr uint8_t GroupName = 0x02;
}  // namespace EventFlag

class IEvent : public IBlock {
 public:
  ~IEvent() override = default;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual const std::string& Name() const = 0;
  virtual void GroupName(const std::string& group_name) = 0;
  [[nodiscard]] virtual const std::string& GroupName() const = 0;

  virtual void Type(EventType event_type) = 0;
  [[nodiscard]] virtual EventType Type() const = 0;
  virtual void SyncType(mdf::SyncType sync_type) = 0;
  [[nodiscard]] virtual mdf::SyncType SyncType() const = 0;
  virtual void RangeType(mdf::RangeType range_type) = 0;
  [[nodiscard]] virtual mdf::RangeType RangeType() const = 0;
  virtual void Cause(EventCause cause) = 0;
  [[nodiscard]] virtual EventCause Cause() const = 0;
  // Index into the header's file-history list.
  virtual void CreatorIndex(uint16_t index) = 0;
  [[nodiscard]] virtual uint16_t CreatorIndex() const = 0;
  // The position in units of the sync type, to be multiplied by the factor.
  virtual void SyncValue(int64_t value) = 0;
  [[nodiscard]] virtual int64_t SyncValue() const = 0;
  virtual void SyncFactor(double factor) = 0;
  [[nodiscard]] virtual double SyncFactor() const = 0;

  virtual void ParentEvent(const IEvent* parent) = 0;
  [[nodiscard]] virtual const IEvent* ParentEvent() const = 0;
  // The event that begins the range this event ends.
  virtual void RangeEvent(const IEvent* range_event) = 0;
  [[nodiscard]] virtual const IEvent* RangeEvent() const = 0;

  // Scopes are the channel-group or channel blocks the event concerns; a
  // null pointer is ignored.
  virtual void AddScope(const detail::MdfBlock* scope) = 0;
  [[nodiscard]] virtual const std::vector<const detail::MdfBlock*>& Scopes() const = 0;
  // A null pointer is ignored.
  virtual void AddAttachment(const IAttachment* attachment) = 0;
  [[nodiscard]] virtual const std::vector<const IAttachment*>& Attachments() const = 0;

  [[nodiscard]] virtual IMetaData* CreateMetaData() = 0;
  [[nodiscard]] virtual const IMetaData* MetaData() const = 0;
};

}  // namespace mdf

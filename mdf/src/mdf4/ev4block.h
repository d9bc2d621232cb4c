// ##EV: one event of the file. Its parent, range event, scopes and
// attachments are resolved once the whole file has been read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/ievent.h"
#include "mdfblock.h"

namespace mdf::detail {

// Serves as both the stored EV block and the public event interface. Its parent, range, scope and
// attachment pointers point into the same tree. They are set by ResolveReferences after reading,
// or by the setters when building, and Write turns them back into link values.
class Ev4Block : public MdfBlock, public IEvent {
 public:
  Ev4Block();

  // Both bases declare these members, and each override forwards to MdfBlock.
  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes the block once; a block already in the file answers its length.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] const IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] const std::string& Name() const override { return name_; }
  void GroupName(const std::string& group_name) override { group_name_ = group_name; }
  [[nodiscard]] const std::string& GroupName() const override { return group_name_; }
  // The enum values are stored as raw bytes, so a code read from a file that is outside the enum
  // comes back as that cast value.
  void Type(EventType event_type) override { type_ = static_cast<uint8_t>(event_type); }
  [[nodiscard]] EventType Type() const override { return static_cast<EventType>(type_); }
  void SyncType(mdf::SyncType sync_type) override { sync_type_ = static_cast<uint8_t>(sync_type); }
  [[nodiscard]] mdf::SyncType SyncType() const override { return static_cast<mdf::SyncType>(sync_type_); }
  void RangeType(mdf::RangeType range_type) override { range_type_ = static_cast<uint8_t>(range_type); }
  [[nodiscard]] mdf::RangeType RangeType() const override { return static_cast<mdf::RangeType>(range_type_); }
  void Cause(EventCause cause) override { cause_ = static_cast<uint8_t>(cause); }
  [[nodiscard]] EventCause Cause() const override { return static_cast<EventCause>(cause_); }
  void CreatorIndex(uint16_t index) override { creator_index_ = index; }
  [[nodiscard]] uint16_t CreatorIndex() const override { return creator_index_; }
  void SyncValue(int64_t value) override { sync_base_value_ = value; }
  [[nodiscard]] int64_t SyncValue() const override { return sync_base_value_; }
  void SyncFactor(double factor) override { sync_factor_ = factor; }
  [[nodiscard]] double SyncFactor() const override { return sync_factor_; }
  // Write stores the parent's Index(), or 0 when it is null.
  void ParentEvent(const IEvent* parent) override { parent_event_ = parent; }
  [[nodiscard]] const IEvent* ParentEvent() const override { return parent_event_; }
  void RangeEvent(const IEvent* range_event) override { range_event_ = range_event; }
  [[nodiscard]] const IEvent* RangeEvent() const override { return range_event_; }
  void AddScope(const MdfBlock* scope) override;
  // After ResolveReferences this may hold null entries for links that did not resolve or whose
  // block is not of a kept type.
  [[nodiscard]] const std::vector<const MdfBlock*>& Scopes() const override { return scope_list_; }
  void AddAttachment(const IAttachment* attachment) override;
  // This may hold null entries for links that did not resolve to an attachment.
  [[nodiscard]] const std::vector<const IAttachment*>& Attachments() const override { return attachment_list_; }

  // Looks the reference links up with `tree`'s Find (the header).
  void ResolveReferences(const MdfBlock& tree);

  // Flags and counts as read or last written; the counts may exceed the sizes of the resolved
  // lists.
  [[nodiscard]] uint8_t Flags() const { return flags_; }
  [[nodiscard]] uint32_t NofScopes() const { return nof_scopes_; }
  [[nodiscard]] uint16_t NofAttachments() const { return nof_attachments_; }

 private:
  // A new event defaults to a marker with time synchronisation and a sync factor of 1.0.
  uint8_t type_ = static_cast<uint8_t>(EventType::Marker);
  uint8_t sync_type_ = static_cast<uint8_t>(mdf::SyncType::SyncTime);
  uint8_t range_type_ = 0;
  uint8_t cause_ = 0;
  uint8_t flags_ = 0;
  // The field widths match the stored fields: 4 bytes for the scope count and 2 for the attachment
  // count.
  uint32_t nof_scopes_ = 0;
  uint16_t nof_attachments_ = 0;
  uint16_t creator_index_ = 0;
  int64_t sync_base_value_ = 0;
  double sync_factor_ = 1.0;
  // These pointers are never deleted by this class.
  const IEvent* parent_event_ = nullptr;
  const IEvent* range_event_ = nullptr;
  std::vector<const MdfBlock*> scope_list_;
  std::vector<const IAttachment*> attachment_list_;
  std::string name_;
  std::string group_name_;
};

// Display texts; "Unknown" outside the tables.
std::string EventTypeText(uint8_t type);
std::string EventSyncTypeText(uint8_t type);
std::string RangeTypeText(uint8_t type);
std::string EventCauseText(uint8_t cause);

}  // namespace mdf::detail

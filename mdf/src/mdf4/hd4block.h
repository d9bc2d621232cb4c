// ##HD: the root of an MDF 4 file's block tree. It holds the start time and
// the measurement's descriptive properties (in its XML comment) and owns the
// data groups, file histories, channel hierarchies, attachments and events.
//
// The file object reads it in three stages: Read (the block, the file
// histories and the comment), ReadMeasurementInfo (data groups with their
// channel groups, attachments) and ReadEverythingButData (channels, sample
// reductions, signal-data references, hierarchies and events with their
// references).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mdf/iheader.h"
#include "mdf4/mdf4timestamp.h"
#include "mdfblock.h"

namespace mdf {
class IChannel;
}  // namespace mdf

namespace mdf::detail {

class At4Block;
class Cg4Block;
class Ch4Block;
class Dg4Block;
class Ev4Block;
class Fh4Block;
class PositionIndex;

namespace HdFlag {
constexpr uint8_t StartAngleValid = 0x01;
constexpr uint8_t StartDistanceValid = 0x02;
}  // namespace HdFlag

class Hd4Block : public MdfBlock, public IHeader {
 public:
  // Builds the header's position index for a scope and drops it at the end,
  // also when the read fails. Within the scope of another it reuses the
  // index that scope built and leaves it in place.
  class PositionIndexScope {
   public:
    explicit PositionIndexScope(Hd4Block& header) : header_(header), owner_(!header.position_index_) {
      if (owner_) header_.RebuildPositionIndex();
    }
    ~PositionIndexScope() {
      if (owner_) header_.DropPositionIndex();
    }
    PositionIndexScope(const PositionIndexScope&) = delete;
    PositionIndexScope& operator=(const PositionIndexScope&) = delete;

   private:
    Hd4Block& header_;
    bool owner_;
  };

 public:
  using DataGroupList = std::vector<std::unique_ptr<Dg4Block>>;
  using FileHistoryList = std::vector<std::unique_ptr<Fh4Block>>;
  using HierarchyList = std::vector<std::unique_ptr<Ch4Block>>;
  using AttachmentList = std::vector<std::unique_ptr<At4Block>>;
  using EventList = std::vector<std::unique_ptr<Ev4Block>>;

  // Start time: now, as UTC.
  Hd4Block();
  ~Hd4Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  // The block read at that position anywhere in the header's tree; null for
  // a position of 0 or less.
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  // Answers from the position index while references are resolved (the
  // blocks read so far); Find otherwise.
  [[nodiscard]] MdfBlock* FindReference(int64_t index) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes (or rewrites in place) the block, then its lists.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override;

  // ---- IHeader ----
  void Author(const std::string& author) override { SetPropertyTag("author", author, "string"); }
  [[nodiscard]] std::string Author() const override { return GetPropertyTag("author"); }
  void Department(const std::string& department) override { SetPropertyTag("department", department, "string"); }
  [[nodiscard]] std::string Department() const override { return GetPropertyTag("department"); }
  void Project(const std::string& project) override { SetPropertyTag("project", project, "string"); }
  [[nodiscard]] std::string Project() const override { return GetPropertyTag("project"); }
  void Subject(const std::string& subject) override { SetPropertyTag("subject", subject, "string"); }
  [[nodiscard]] std::string Subject() const override { return GetPropertyTag("subject"); }
  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override { return Comment(); }
  void MeasurementUuid(const std::string& uuid) override { SetPropertyTag("Measurement.UUID", uuid, "string"); }
  [[nodiscard]] std::string MeasurementUuid() const override { return GetPropertyTag("Measurement.UUID"); }
  void RecorderUuid(const std::string& uuid) override { SetPropertyTag("Recorder.UUID", uuid, "string"); }
  [[nodiscard]] std::string RecorderUuid() const override { return GetPropertyTag("Recorder.UUID"); }
  void RecorderFileIndex(int64_t index) override;
  [[nodiscard]] int64_t RecorderFileIndex() const override;
  void StartTime(uint64_t ns_since_1970) override { timestamp_.SetTime(ns_since_1970); }
  void StartTime(const ITimestamp& timestamp) override { timestamp_.SetTime(timestamp); }
  [[nodiscard]] uint64_t StartTime() const override { return timestamp_.TimeNs(); }
  [[nodiscard]] const IMdfTimestamp* StartTimestamp() const override { return &timestamp_; }
  [[nodiscard]] IAttachment* CreateAttachment() override;
  [[nodiscard]] std::vector<IAttachment*> Attachments() const override;
  [[nodiscard]] IFileHistory* CreateFileHistory() override;
  [[nodiscard]] std::vector<IFileHistory*> FileHistories() const override;
  [[nodiscard]] std::vector<IDataGroup*> DataGroups() const override;
  [[nodiscard]] IDataGroup* LastDataGroup() const override;
  void StartAngle(double angle) override;
  [[nodiscard]] std::optional<double> StartAngle() const override;
  void StartDistance(double distance) override;
  [[nodiscard]] std::optional<double> StartDistance() const override;
  [[nodiscard]] IEvent* CreateEvent() override;
  [[nodiscard]] std::vector<IEvent*> Events() const override;
  [[nodiscard]] IChannelHierarchy* CreateChannelHierarchy() override;
  [[nodiscard]] std::vector<IChannelHierarchy*> ChannelHierarchies() const override;
  [[nodiscard]] IDataGroup* CreateDataGroup() override;

  // ---- file object ----
  void ReadMeasurementInfo(std::streambuf& buffer);
  void ReadEverythingButData(std::streambuf& buffer);
  // Take a block the caller made; a null block is ignored.
  void AddDataGroup(std::unique_ptr<Dg4Block> data_group);
  void AddAttachment(std::unique_ptr<At4Block> attachment);
  void AddFileHistory(std::unique_ptr<Fh4Block> file_history);
  // Forward to the last data group; true without data groups.
  bool FinalizeDtBlocks(std::streambuf& buffer);
  // The position index holds raw pointers: it lives only while a read
  // resolves references, since edits afterwards may replace blocks.
  void RebuildPositionIndex();
  void DropPositionIndex();
  // Blocks walked into the position index over the header's life: a tree
  // read walks its blocks about twice (group by group, then whole).
  [[nodiscard]] uint64_t IndexedBlocks() const { return indexed_blocks_; }
  bool FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_cg, bool update_vlsd);

  [[nodiscard]] const DataGroupList& Dg4List() const { return dg_list_; }
  [[nodiscard]] const FileHistoryList& Fh4List() const { return fh_list_; }
  [[nodiscard]] const HierarchyList& Ch4List() const { return ch_list_; }
  [[nodiscard]] const AttachmentList& At4List() const { return at_list_; }
  [[nodiscard]] const EventList& Ev4List() const { return ev_list_; }
  [[nodiscard]] uint8_t TimeClass() const { return time_class_; }
  [[nodiscard]] uint8_t Flags() const { return flags_; }

 private:
  // The trimmed text of the "common_properties" entry; "" when there is
  // none or the comment is plain text.
  [[nodiscard]] std::string GetPropertyTag(const std::string& key) const;
  void SetPropertyTag(const std::string& key, const std::string& value, const std::string& type);
  // Ties the VLSD channels of a group to their channel groups and its MLSD
  // channels to their length channels.
  void ResolveSignalDataLinks(const std::vector<IChannel*>& channels);
  // Ties each group flagged with a remote master to the group its link
  // names.
  void ResolveRemoteMasters();
  // Adds the block and everything it owns; a position already indexed keeps
  // its first block, as Find would answer.
  void IndexBlocks(const MdfBlock& root);

  Mdf4Timestamp timestamp_;
  uint8_t time_class_ = 0;
  uint8_t flags_ = 0;
  double start_angle_ = 0.0;
  double start_distance_ = 0.0;
  DataGroupList dg_list_;
  FileHistoryList fh_list_;
  HierarchyList ch_list_;
  AttachmentList at_list_;
  EventList ev_list_;
  // Null while no read resolves references.
  std::unique_ptr<PositionIndex> position_index_;
  uint64_t indexed_blocks_ = 0;
};

}  // namespace mdf::detail

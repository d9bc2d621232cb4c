// MDF 3 "HD": the root of a version-3 block tree. It holds the measurement's
// descriptive texts and start time, the program block and the chain of data
// groups, and answers the header interface; the operations only MDF 4 headers
// fill keep the interface's defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdf/iheader.h"
#include "mdf3/mdf3timestamp.h"
#include "mdf3/text3.h"
#include "mdfblock.h"

namespace mdf::detail {

class Dg3Block;
class Pr3Block;

class Hd3Block : public MdfBlock, public IHeader {
 public:
  using DataGroupList = std::vector<std::unique_ptr<Dg3Block>>;

  Hd3Block();
  ~Hd3Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  // The program block, the data groups, then the header and its comment.
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  // Reads the fields the block size reaches, the comment and the program
  // block; the data groups wait for ReadMeasurementInfo.
  uint64_t Read(std::streambuf& buffer) override;
  // The first call appends the header; later calls rewrite its fields in
  // place, append what is new and write the last data group again.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] std::string Comment() const override { return comment_; }
  [[nodiscard]] IMetaData* CreateMetaData() override { return nullptr; }
  [[nodiscard]] IMetaData* MetaData() const override { return nullptr; }

  // ---- IHeader ----
  void Author(const std::string& author) override { author_ = author; }
  [[nodiscard]] std::string Author() const override { return author_; }
  void Department(const std::string& department) override { organisation_ = department; }
  [[nodiscard]] std::string Department() const override { return organisation_; }
  void Project(const std::string& project) override { project_ = project; }
  [[nodiscard]] std::string Project() const override { return project_; }
  void Subject(const std::string& subject) override { subject_ = subject; }
  [[nodiscard]] std::string Subject() const override { return subject_; }
  void Description(const std::string& description) override { comment_ = description; }
  [[nodiscard]] std::string Description() const override { return comment_; }
  void StartTime(uint64_t ns) override { timestamp_.SetTime(ns); }
  void StartTime(const ITimestamp& timestamp) override { timestamp_.SetTime(timestamp); }
  [[nodiscard]] uint64_t StartTime() const override { return timestamp_.TimeNs(); }
  [[nodiscard]] const IMdfTimestamp* StartTimestamp() const override { return &timestamp_; }
  [[nodiscard]] IDataGroup* CreateDataGroup() override;
  [[nodiscard]] std::vector<IDataGroup*> DataGroups() const override;
  [[nodiscard]] IDataGroup* LastDataGroup() const override;

  // ---- block ----
  // Rebuilds the data-group list from the file.
  void ReadMeasurementInfo(std::streambuf& buffer);
  // Reads the channels and sample reductions of every channel group.
  void ReadEverythingButData(std::streambuf& buffer);
  void AddDataGroup(std::unique_ptr<Dg3Block> data_group);

  [[nodiscard]] const DataGroupList& DataGroupBlocks() const { return dg_list_; }
  [[nodiscard]] const Mdf3Timestamp& Timestamp() const { return timestamp_; }
  Mdf3Timestamp& Timestamp() { return timestamp_; }
  [[nodiscard]] const Pr3Block* ProgramBlock() const { return program_.get(); }
  void ProgramBlock(std::unique_ptr<Pr3Block> program);
  [[nodiscard]] uint16_t NofDataGroups() const { return nof_dg_; }
  // True the first time a text of this kind had characters replaced for the
  // file's code page: each kind is logged once per file.
  bool FirstReplacement(Text3Kind kind) {
    const auto bit = static_cast<uint8_t>(1u << static_cast<unsigned>(kind));
    const bool first = (replaced_kinds_ & bit) == 0;
    replaced_kinds_ |= bit;
    return first;
  }

 private:
  uint16_t nof_dg_ = 0;
  uint8_t replaced_kinds_ = 0;
  static_assert(kText3KindCount <= 8, "one bit per kind of text");
  Mdf3Timestamp timestamp_;
  std::string author_;
  std::string organisation_;
  std::string project_;
  std::string subject_;
  std::unique_ptr<Pr3Block> program_;
  DataGroupList dg_list_;
  std::string comment_;
};

}  // namespace mdf::detail

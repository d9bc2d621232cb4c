// The file object: owns the ID block and the header and through them the
// whole block tree of one MDF file. MdfReader creates the object that fits
// the file's version; MDF 4 and MDF 3 each have their own.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace mdf {

class IAttachment;
class IChannel;
class IDataGroup;
class IHeader;

class MdfFile {
 public:
  virtual ~MdfFile() = default;
  MdfFile(const MdfFile&) = delete;
  MdfFile& operator=(const MdfFile&) = delete;

  // Append in list order; a null entry stays null.
  virtual void Attachments(std::vector<IAttachment*>& dest) const = 0;
  virtual void DataGroups(std::vector<IDataGroup*>& dest) const = 0;

  // The format identifier of the ID block, such as "4.20".
  [[nodiscard]] virtual std::string Version() const = 0;
  virtual void MinorVersion(int minor) = 0;
  virtual void ProgramId(const std::string& program_id) = 0;
  [[nodiscard]] virtual std::string ProgramId() const = 0;

  // Null while there is no header.
  [[nodiscard]] virtual IHeader* Header() const = 0;
  [[nodiscard]] virtual IAttachment* CreateAttachment() { return nullptr; }
  [[nodiscard]] virtual IDataGroup* CreateDataGroup() = 0;
  [[nodiscard]] virtual bool IsMdf4() const = 0;

  // The ID and header blocks.
  virtual void ReadHeader(std::streambuf& buffer) = 0;
  // Also the data groups, channel groups and attachments.
  virtual void ReadMeasurementInfo(std::streambuf& buffer) = 0;
  // Every block but the sample data.
  virtual void ReadEverythingButData(std::streambuf& buffer) = 0;
  virtual bool Write(std::streambuf& buffer) = 0;

  virtual void SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                            uint16_t custom_flags) = 0;
  virtual bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const = 0;
  // True when an unfinalized file was repaired in memory while it was read.
  [[nodiscard]] virtual bool FinalizeDone() const { return false; }

  // The data group that holds the channel; null when none does.
  [[nodiscard]] virtual IDataGroup* FindParentDataGroup(const IChannel& channel) const = 0;

  // 4 of "4.20"; 0 (after a log line) when the version has no number there.
  [[nodiscard]] int MainVersion() const;
  // 20 of "4.20"; 0 (after a log line) when the version has no number there.
  [[nodiscard]] int MinorVersion() const;

  // The display name: the stem of the file name unless set before.
  [[nodiscard]] const std::string& Name() const { return name_; }
  void Name(const std::string& name) { name_ = name; }
  [[nodiscard]] const std::string& FileName() const { return filename_; }
  // Keeps the full path; the name becomes its stem when still empty.
  void FileName(const std::string& filename);

 protected:
  MdfFile() = default;

 private:
  std::string name_;
  std::string filename_;
};

}  // namespace mdf

// Public interface of a channel group: one kind of record of a data group.
// It tells the record id that marks the group's records, how many records
// there are, and which channels lie in them. Its base code keeps the record
// cursor of reads and writes (Sample / NextSample) and the record buffer that
// the write path assembles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mdf/iblock.h"
#include "mdf/samplerecord.h"

namespace mdf {

class IChannel;
class IDataGroup;
class IMetaData;
class ISourceInformation;

// Channel-group flags (the flags field of an MDF 4 channel-group block).
namespace CgFlag {
// Records of the group are a 32-bit length and that many value bytes.
constexpr uint16_t VlsdChannel = 0x0001;
constexpr uint16_t BusEvent = 0x0002;
constexpr uint16_t PlainBusEvent = 0x0004;
// The written block carries a seventh link; from version 4.20 on, that
// link names the group holding the master channel of this group's records.
constexpr uint16_t RemoteMaster = 0x0008;
}  // namespace CgFlag

class IChannelGroup;

// Where the master values of a group's records lie when the group has no
// master channel of its own: the group the file names for them (in the same
// data group or another) and that group's master channel. Record k of the
// group takes the master value of record k of the master group.
struct RemoteMaster {
  const IChannelGroup* group = nullptr;
  const IChannel* channel = nullptr;
};

class IChannelGroup : public IBlock {
 public:
  ~IChannelGroup() override = default;

  virtual void RecordId(uint64_t record_id) = 0;
  [[nodiscard]] virtual uint64_t RecordId() const = 0;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual std::string Name() const = 0;

  virtual void Description(const std::string& description) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;

  // The number of records (cycle count).
  [[nodiscard]] virtual uint64_t NofSamples() const = 0;
  virtual void NofSamples(uint64_t nof_samples) = 0;

  [[nodiscard]] virtual uint16_t Flags() const;
  virtual void Flags(uint16_t flags);

  [[nodiscard]] virtual char16_t PathSeparator() const;
  virtual void PathSeparator(char16_t separator);

  // The channels in record order, each followed at once by its composed
  // channels, depth first.
  [[nodiscard]] virtual std::vector<IChannel*> Channels() const = 0;
  [[nodiscard]] virtual IChannel* CreateChannel() = 0;
  // The first channel named `name` (compared up to the first NUL); a new
  // channel of that name when there is none.
  [[nodiscard]] virtual IChannel* GetChannel(std::string_view name);
  // The first channel whose name contains `text`; null when none does.
  [[nodiscard]] virtual IChannel* FindChannel(std::string_view text) const;
  // The channel that serves as x axis of `channel`; null when there is none.
  [[nodiscard]] virtual const IChannel* XAxisChannel(const IChannel& channel) const = 0;

  [[nodiscard]] virtual ISourceInformation* CreateSourceInformation();
  [[nodiscard]] virtual ISourceInformation* SourceInformation() const;

  // Resets the record cursor to the first record.
  virtual void ClearSampleIndex();

  [[nodiscard]] virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;

  // The data group that owns this group; null when there is none.
  [[nodiscard]] virtual IDataGroup* DataGroup() const = 0;

  // Whether the group's master values lie in another group: an MDF 4.20
  // (or later) group flagged RemoteMaster. Earlier versions reserve the flag.
  [[nodiscard]] virtual bool HasRemoteMaster() const { return false; }
  // The group that the remote-master link names; null without a remote
  // master or when the link leads to no channel group of the file.
  [[nodiscard]] virtual const IChannelGroup* RemoteMasterGroup() const { return nullptr; }

  // Record cursor: the number of the record being handled.
  [[nodiscard]] uint64_t Sample() const { return sample_; }
  void NextSample() { ++sample_; }

  // The record being assembled on the write path: data bytes followed by
  // invalidation bytes, without the record id. The channels' value setters
  // write into it.
  [[nodiscard]] std::vector<uint8_t>& SampleBuffer() { return sample_buffer_; }
  [[nodiscard]] const std::vector<uint8_t>& SampleBuffer() const { return sample_buffer_; }
  // The sample buffer as a record of this group, stamped with the current
  // time.
  [[nodiscard]] SampleRecord GetSampleRecord() const;

 protected:
  std::vector<uint8_t> sample_buffer_;
  uint64_t sample_ = 0;
};

// The remote master of `group`: empty when the group has its own master.
// Throws std::runtime_error saying why when the group has a remote master
// that cannot give its records' master values: a link that leads to no
// channel group, a linked group without master channel, or one that counts
// another number of records.
RemoteMaster FindRemoteMaster(const IChannelGroup& group);

// "the channel group at 0x..." by the block's file position, as the
// library's messages name a group.
std::string ChannelGroupText(const IChannelGroup& group);

}  // namespace mdf

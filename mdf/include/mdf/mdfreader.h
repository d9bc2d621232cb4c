// The public entry into the MDF library. A reader is given a stream buffer
// or a file name, checks that the data starts with an MDF ID block, creates
// the file object for the file's version and reads from it on request. Every
// reading operation opens the stream when needed, catches every failure,
// logs it and answers false.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/mdffile.h"
#include "mdf/mdflogstream.h"

namespace mdf {

namespace detail {
struct FileBudget;
}

class IAttachment;
class IChannel;
class IChannelGroup;
class IChannelObserver;
class IDataGroup;
class IHeader;
class ISampleReduction;

class MdfReader {
 public:
  using VlsdCallback = std::function<void(uint64_t offset, const std::vector<uint8_t>& value)>;

  // Shares the buffer; the stream stays open after a successful check.
  explicit MdfReader(const std::shared_ptr<std::streambuf>& buffer);
  // The same, with the name the stream's file goes by in the reader's
  // messages.
  MdfReader(const std::shared_ptr<std::streambuf>& buffer, std::string name);
  explicit MdfReader(const std::string& filename);
  virtual ~MdfReader();
  MdfReader(const MdfReader&) = delete;
  MdfReader& operator=(const MdfReader&) = delete;

  [[nodiscard]] bool IsOpen() const;
  bool Open();
  void Close();

  // Null when the ID check failed.
  [[nodiscard]] MdfFile* GetFile() const { return instance_.get(); }
  [[nodiscard]] IHeader* HeaderOf() const;
  [[nodiscard]] IDataGroup* GetDataGroup(size_t index) const;
  [[nodiscard]] bool IsFinalized() const;
  // The stem of the file name; "" when it cannot be formed.
  [[nodiscard]] std::string ShortName() const;

  bool ReadHeader();
  bool ReadMeasurementInfo();
  bool ReadEverythingButData();

  bool ExportAttachmentData(const IAttachment& attachment, const std::string& dest_file);
  bool ExportAttachmentData(const IAttachment& attachment, std::streambuf& dest_buffer);
  // All samples of the data group to its observers.
  bool ReadData(IDataGroup& data_group);
  // The samples first_sample to last_sample (the larger of the two).
  bool ReadPartialData(IDataGroup& data_group, uint64_t first_sample, uint64_t last_sample);
  bool ReadSrData(ISampleReduction& sample_reduction);
  // The channel's variable-length values at the offsets (all of them for no
  // offsets), each handed to the callback.
  bool ReadVlsdData(IDataGroup& data_group, IChannel& channel, const std::vector<uint64_t>& offsets,
                    const VlsdCallback& callback);

 private:
  void VerifyMdfFile();
  // The common frame of the reading operations: instance and open checks,
  // opening and closing around the operation, catching and logging.
  bool RunOperation(const MdfLocation& location, const char* not_open_text, const char* error_text,
                    const std::function<bool(std::streambuf&)>& operation);

  std::shared_ptr<std::streambuf> file_;
  std::string filename_;
  std::string stream_name_;  // of a reader on a stream: for its messages only
  std::unique_ptr<MdfFile> instance_;
  // What the file's reads may hold and do, and the blocks they share: one
  // budget for every operation on the file.
  std::shared_ptr<detail::FileBudget> budget_;
};

// True when the data starts with an MDF ID block ("MDF" or "UnFinMF").
bool IsMdfFile(const std::string& filename);
bool IsMdfFile(std::streambuf& buffer);

// The typed observer for the channel's data type and value size; null for a
// data type without one. The observer subscribes itself to the data group;
// the caller owns it and keeps it alive while the group is read.
std::unique_ptr<IChannelObserver> MakeChannelObserver(const IDataGroup& data_group, const IChannelGroup& group,
                                                      const IChannel& channel);
// The channel of that name (case ignored) in the group with the most
// samples; null when no channel matches.
std::unique_ptr<IChannelObserver> MakeChannelObserver(const IDataGroup& data_group, const std::string& channel_name);
void MakeChannelGroupObservers(const IDataGroup& data_group, const IChannelGroup& group,
                               std::vector<std::unique_ptr<IChannelObserver>>& dest);
// Groups without samples get no observers.
void MakeDataGroupObservers(const IDataGroup& data_group, std::vector<std::unique_ptr<IChannelObserver>>& dest);

}  // namespace mdf

// cMdfReader_t: one opened, accepted bus-logger MDF file. The constructor
// reads every block but the sample data and refuses files of other
// programs, versions or tools; the sample data is read by getMessages (or,
// all at once, by getIterator).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "app/bus_message.h"
#include "app/mdf_bus_reader.h"
#include "app/record_sink.h"

namespace mdf {
class IChannelGroup;
class MdfReader;
class ReadBudget;
}  // namespace mdf

class cMdfReader_t {
 public:
  // Throws std::runtime_error "Unable to read file" or "Unsupported file: " and the field that
  // sets the file apart from the supported logger family.
  // name: what the library's messages call the stream's file.
  explicit cMdfReader_t(const std::shared_ptr<std::streambuf>& stream, const std::string& name = {});
  ~cMdfReader_t();
  cMdfReader_t(const cMdfReader_t&) = delete;
  cMdfReader_t& operator=(const cMdfReader_t&) = delete;

  void getFileInfo(input_file_info* info) const;
  // Every message at once, from channel observers filled by the library's
  // ReadData: the reference the streamed messages are tested against.
  std::vector<cBusMsgHelper_t> getIterator();
  // The same messages streamed from the groups' data as they are asked for.
  // A first read streams every group and learns which groups' times go
  // back; when one does, its messages end asking for a restart, and the
  // next call reads those groups whole into the merge's sort.
  std::unique_ptr<bus_message_source> getMessages();
  mdf_file_metadata getMetadata() const;
  // What the readers of one read of the messages hold together beside the
  // block tree (0: the library's default).
  void holdAtMost(uint64_t bytes) { budget_bytes_ = bytes; }
  // The next reads of the messages hold within `budget` (null: their own,
  // as holdAtMost says), the merge's sort `sort_bytes` at most (0: its
  // default); for callers that count what a read holds.
  void holdWithin(std::shared_ptr<mdf::ReadBudget> budget, uint64_t sort_bytes) {
    shared_budget_ = std::move(budget);
    sort_bytes_ = sort_bytes;
  }

 private:
  std::shared_ptr<mdf::MdfReader> reader_;  // shared with the streamed iterators
  std::shared_ptr<std::streambuf> stream_;  // the reader's stream, which the cursors read too
  std::string name_;  // of the file, for the lines about its texts
  uint64_t reads_ = 0;  // of the messages
  uint64_t budget_bytes_ = 0;
  uint64_t sort_bytes_ = 0;
  std::shared_ptr<mdf::ReadBudget> shared_budget_;
  // The groups found with times going back; shared with the merge that
  // notes them, which may outlive this reader.
  std::shared_ptr<std::set<const mdf::IChannelGroup*>> unordered_ =
      std::make_shared<std::set<const mdf::IChannelGroup*>>();
};

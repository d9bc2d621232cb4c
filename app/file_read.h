// One read of a file's messages: the file, what all its readers may hold
// together beside the block tree (the library's read budget, with its spill
// file, its cache of signal data and the pages the stream below fills by),
// the bound of the merge's sort, and the first fault met. Feeds, cursors and
// the sort are made from it and find their limits through it, so that no
// holder is handed a budget of its own or falls back on one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "app/kept_pages_room.h"
#include "app/mdf_log_bridge.h"
#include "mdf/recordcursor.h"

class cIO_wrapper;
class cSortedMessages;

// The pages of the file that the block tree's read kept in the read buffer
// count in the budget too (cKeptPagesRoom).
class cFileRead {
 public:
  // `budget` is what the readers hold together (null: the library's
  // default size); the merge's sort holds `sort_bytes` at most (0: its
  // default), within `budget` above its floor.
  cFileRead(std::shared_ptr<std::streambuf> file, std::shared_ptr<mdf::ReadBudget> budget, uint64_t sort_bytes);
  ~cFileRead();
  cFileRead(const cFileRead&) = delete;
  cFileRead& operator=(const cFileRead&) = delete;

  [[nodiscard]] std::streambuf& File() const { return *file_; }
  [[nodiscard]] const std::shared_ptr<mdf::ReadBudget>& Budget() const { return budget_; }
  // A feed over the records of `data_group` whose readers hold within the
  // read's budget.
  [[nodiscard]] std::shared_ptr<mdf::RecordFeed> NewFeed(const mdf::IDataGroup& data_group);
  // The pages the block tree's read kept, as the budget counts them.
  [[nodiscard]] cKeptPagesRoom& KeptPages() { return kept_; }
  // The merge's sort, within the read's bound for it and its budget.
  [[nodiscard]] std::unique_ptr<cSortedMessages> NewSort() const;

  // A fault met in the records of `data_group` (counted from 1) by a reader
  // that says it only once its turn comes: what the library said of it is
  // kept, for whichever reader of that data group fails first, since the
  // others fail on the same records without a word. Only the first fault
  // met that the library said a word of is kept.
  void Met(size_t data_group, std::vector<mdf_held_line> why);
  // Fail's data group when the failure is in none.
  static constexpr size_t kNoDataGroup = SIZE_MAX;
  // The first failure fails the read; it is said once: what the library
  // said of the fault kept (Met) when it was met in the records of
  // `data_group`, then `cause` when given, then `reason`. A later failure
  // is not said.
  void Fail(const std::string& reason, const char* cause = nullptr, size_t data_group = kNoDataGroup);

 private:
  std::shared_ptr<std::streambuf> file_;
  std::shared_ptr<mdf::ReadBudget> budget_;
  cKeptPagesRoom kept_;
  uint64_t sort_bytes_;
  bool failed_ = false;
  // The first fault kept (Met): its data group, and the library's words.
  size_t met_data_group_ = kNoDataGroup;
  std::vector<mdf_held_line> met_why_;
};

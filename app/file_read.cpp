#include "app/file_read.h"

#include <utility>

#include "app/io_wrapper.h"
#include "app/sorted_messages.h"
#include "mdf/recordcursor.h"
#include "support/log.h"

namespace {

// The file's adapter of a byte stream, or null.
cIO_wrapper* io_of(const std::shared_ptr<std::streambuf>& file) { return dynamic_cast<cIO_wrapper*>(file.get()); }

// The budget, its readers ending their pieces on the pages the stream
// below fills by.
std::shared_ptr<mdf::ReadBudget> budget_for(const std::shared_ptr<std::streambuf>& file,
                                            std::shared_ptr<mdf::ReadBudget> budget) {
  if (!budget) budget = std::make_shared<mdf::ReadBudget>();
  const cIO_wrapper* io = io_of(file);
  if (io != nullptr && io->FillPage() > 0) budget->SetFilePage(static_cast<uint64_t>(io->FillPage()));
  return budget;
}

}  // namespace

cFileRead::cFileRead(std::shared_ptr<std::streambuf> file, std::shared_ptr<mdf::ReadBudget> budget,
                     uint64_t sort_bytes)
    : file_(std::move(file)),
      budget_(budget_for(file_, std::move(budget))),
      kept_(io_of(file_), budget_),
      sort_bytes_(sort_bytes > 0 ? sort_bytes : kSortBytesHeld) {}

cFileRead::~cFileRead() = default;

std::shared_ptr<mdf::RecordFeed> cFileRead::NewFeed(const mdf::IDataGroup& data_group) {
  kept_.Count();
  return std::make_shared<mdf::RecordFeed>(*file_, data_group, budget_);
}

std::unique_ptr<cSortedMessages> cFileRead::NewSort() const {
  return std::make_unique<cSortedMessages>(sort_bytes_, budget_);
}

void cFileRead::Met(size_t data_group, std::vector<mdf_held_line> why) {
  // A lane that failed without a word (a value the converter names itself
  // when it meets it) leaves the slot to the next fault that has one.
  if (failed_ || met_data_group_ != kNoDataGroup || why.empty()) return;
  met_data_group_ = data_group;
  met_why_ = std::move(why);
}

void cFileRead::Fail(const std::string& reason, const char* cause, size_t data_group) {
  if (failed_) return;
  failed_ = true;
  if (data_group == met_data_group_) mdf_log_release(met_why_);
  met_why_.clear();
  if (!log_enabled(LOG_ERROR)) return;
  if (cause != nullptr) log_write(LOG_ERROR, nullptr, "%s", cause);
  log_write(LOG_ERROR, nullptr, "%s", reason.c_str());
}

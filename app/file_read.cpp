#include "app/file_read.h"

#include <utility>

#include "app/io_wrapper.h"
#include "app/sorted_messages.h"
#include "mdf/reachcounter.h"
#include "mdf/recordcursor.h"
#include "support/log.h"

cFileRead::cFileRead(std::shared_ptr<std::streambuf> file, std::shared_ptr<mdf::ReadBudget> budget,
                     uint64_t sort_bytes)
    : file_(std::move(file)),
      budget_(budget ? std::move(budget) : std::make_shared<mdf::ReadBudget>()),
      sort_bytes_(sort_bytes > 0 ? sort_bytes : kSortBytesHeld) {
  io_ = dynamic_cast<cIO_wrapper*>(file_.get());
  if (io_ == nullptr) return;
  // The readers end their pieces on the pages the stream below fills by.
  if (io_->FillPage() > 0) budget_->SetFilePage(static_cast<uint64_t>(io_->FillPage()));
  kept_ = io_->KeptBytes();
  if (kept_ == 0) return;
  // They give way before any reader's bytes, to a reader that asks
  // whether bytes fit as to one that takes them past the bound.
  budget_->OfferRoom(this, kept_);
  budget_->Force(kept_);
}

cFileRead::~cFileRead() {
  budget_->WithdrawRoom(this);
  budget_->Give(kept_);
}

void cFileRead::GiveRoom(uint64_t bytes) {
  // The pages the data's read passed since the count went back already,
  // or go now (read over, they wait only for their run): they are room
  // given, and only what they leave wanted makes pages still needed go.
  io_->DropPassedPages();
  const uint64_t passed = Recount();
  if (passed < bytes) {
    MDF_REACHED("pages.kept-given-way");
    Count(io_->DropLastKeptPages(bytes - passed));
  }
  budget_->OfferRoom(this, kept_);
}

uint64_t cFileRead::Recount() {
  // The give-back as the reads pass the pages lies below the library, out
  // of the marks' reach: told here, where its pages leave the budget.
  const buffered_stream_passed passed = io_->PassedGivenBack();
  if (passed.cut_short > 0) MDF_REACHED("pages.kept-passed-early");
  if (passed.whole_runs > 0) MDF_REACHED("pages.kept-passed-run");
  return Count(io_->KeptBytes());
}

uint64_t cFileRead::Count(uint64_t now) {
  if (now >= kept_) return 0;
  const uint64_t gone = kept_ - now;
  budget_->Give(gone);
  kept_ = now;
  return gone;
}

void cFileRead::CountKept() {
  if (kept_ == 0) return;
  // The pages the data's read passed went back as it passed them.
  if (Recount() > 0) budget_->OfferRoom(this, kept_);
}

std::shared_ptr<mdf::RecordFeed> cFileRead::NewFeed(const mdf::IDataGroup& data_group) {
  CountKept();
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

#include "app/kept_pages_room.h"

#include <utility>

#include "app/io_wrapper.h"
#include "mdf/reachcounter.h"

cKeptPagesRoom::cKeptPagesRoom(cIO_wrapper* io, std::shared_ptr<mdf::ReadBudget> budget)
    : io_(io), budget_(std::move(budget)) {
  if (io_ == nullptr) return;
  kept_ = io_->KeptBytes();
  if (kept_ == 0) return;
  // They give way before any reader's bytes, to a reader that asks
  // whether bytes fit as to one that takes them past the bound.
  budget_->OfferRoom(this, kept_);
  budget_->Force(kept_);
}

cKeptPagesRoom::~cKeptPagesRoom() {
  budget_->WithdrawRoom(this);
  budget_->Give(kept_);
}

void cKeptPagesRoom::GiveRoom(uint64_t bytes) {
  const uint64_t counted = kept_;
  // The pages the data's read passed since the count went back already,
  // or go now (read over, they wait only for their run): they are room
  // given, and only what they leave wanted makes pages still needed go.
  // Those read over in runs of a few pages (a lane's block at a time)
  // wait until the lanes beside make them long: a call for each would
  // cost the system more than the pages still needed that go instead, a
  // long run at a time, costing a read each.
  io_->DropPassedRuns();
  const uint64_t passed = Recount();
  if (passed < bytes) {
    MDF_REACHED("pages.kept-given-way");
    CountNow(io_->DropLastKeptPages(bytes - passed));
  }
  // Pages the system refused to take back stay, counted: they are no
  // room to offer again.
  if (kept_ < counted) budget_->OfferRoom(this, kept_);
}

uint64_t cKeptPagesRoom::Recount() {
  // The give-back as the reads pass the pages lies below the library, out
  // of the marks' reach: told here, where its pages leave the budget.
  const buffered_stream_passed passed = io_->PassedGivenBack();
  if (passed.cut_short > 0) MDF_REACHED("pages.kept-passed-early");
  if (passed.whole_runs > 0) MDF_REACHED("pages.kept-passed-run");
  return CountNow(io_->KeptBytes());
}

uint64_t cKeptPagesRoom::CountNow(uint64_t now) {
  if (now >= kept_) return 0;
  const uint64_t gone = kept_ - now;
  budget_->Give(gone);
  kept_ = now;
  return gone;
}

void cKeptPagesRoom::Count() {
  if (kept_ == 0) return;
  // The pages the data's read passed went back as it passed them.
  if (Recount() > 0) budget_->OfferRoom(this, kept_);
}

void cKeptPagesRoom::HoldForAnotherRead() {
  if (kept_ != 0) io_->HoldPassedPages();
}

void cKeptPagesRoom::ReadAgain() {
  if (kept_ != 0) io_->ReleasePassedPages(true);
}

void cKeptPagesRoom::Ended() {
  if (kept_ == 0) return;
  io_->ReleasePassedPages(false);
  Count();
}

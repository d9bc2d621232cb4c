// The read budget's side of the pages of the file that the block tree's
// read kept in the read buffer (support/kept_pages.h): they count in the
// budget, give way before any reader's bytes when a reader wants room,
// whether it asks or takes, and are read again where they are needed then.
// While the read may start again (the first read of a log, which learns the
// order of its groups), the pages its reads have read over stay: a read
// that starts again reads them once more.
#pragma once

#include <cstdint>
#include <memory>

#include "mdf/recordcursor.h"

class cIO_wrapper;

class cKeptPagesRoom : private mdf::detail::BudgetRoom {
 public:
  // The pages `io` keeps, counted in `budget` from now until this goes; no
  // effect where it keeps none (or is null).
  cKeptPagesRoom(cIO_wrapper* io, std::shared_ptr<mdf::ReadBudget> budget);
  ~cKeptPagesRoom();
  cKeptPagesRoom(const cKeptPagesRoom&) = delete;
  cKeptPagesRoom& operator=(const cKeptPagesRoom&) = delete;

  // What the budget counts follows the pages still kept: the read buffer
  // gives back those the data's read has passed.
  void Count();
  // The read may start again: the pages it reads over stay until Ended.
  void HoldForAnotherRead();
  // The read starts again, the order known: the pages go as it reads them
  // over.
  void ReadAgain();
  // The read ended and does not start again: the pages it read over go.
  void Ended();

 private:
  // Gives back the kept pages a read in file order reaches last first.
  void GiveRoom(uint64_t bytes) override;
  // Gives the budget what went of the kept pages since they were counted
  // (the buffer's own count now), and answers how much that was.
  uint64_t Recount();
  uint64_t CountNow(uint64_t kept_now);

  cIO_wrapper* io_ = nullptr;
  std::shared_ptr<mdf::ReadBudget> budget_;
  uint64_t kept_ = 0;  // what the budget counts for the kept pages
};

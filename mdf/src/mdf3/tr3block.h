// MDF 3 "TR": the trigger events of a data group and their comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

class Tr3Block : public MdfBlock {
 public:
  struct Event {
    double time = 0.0;
    double pre_time = 0.0;
    double post_time = 0.0;
  };

  // Events are read while the block still holds 8 bytes and the count is not
  // reached.
  uint64_t Read(std::streambuf& buffer) override;
  // Written once; a block already in the file answers its size.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] std::string Comment() const override { return comment_; }

  void Comment(const std::string& comment) { comment_ = comment; }
  [[nodiscard]] uint16_t NofEvents() const { return nof_events_; }
  [[nodiscard]] const std::vector<Event>& Events() const { return events_; }
  std::vector<Event>& Events() { return events_; }

 private:
  uint16_t nof_events_ = 0;
  std::vector<Event> events_;
  std::string comment_;
};

}  // namespace mdf::detail

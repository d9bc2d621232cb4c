// A stream buffer in front of another that passes bytes on until a limit
// has gone through, then refuses: a deflate stream that inflates to more
// than its stated length cannot write past it.
//
//   LimitedOutput limited(dest, original_size);
//   if (!InflateStream(in, limited, stored_size) || limited.Passed() != original_size) ...
#pragma once

#include <algorithm>
#include <cstdint>
#include <streambuf>

namespace mdf::detail {

class LimitedOutput : public std::streambuf {
 public:
  LimitedOutput(std::streambuf& dest, uint64_t limit) : dest_(dest), limit_(limit) {}
  [[nodiscard]] uint64_t Passed() const { return passed_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const uint64_t room = limit_ - passed_;
    const auto want = static_cast<std::streamsize>(std::min<uint64_t>(static_cast<uint64_t>(n), room));
    const std::streamsize taken = want > 0 ? dest_.sputn(s, want) : 0;
    if (taken > 0) passed_ += static_cast<uint64_t>(taken);
    return taken;
  }
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

 private:
  std::streambuf& dest_;
  uint64_t limit_;
  uint64_t passed_ = 0;
};

}  // namespace mdf::detail

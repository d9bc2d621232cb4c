#include "md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const mdf::detail::Md5::Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string Md5Of(const std::string& text) {
  mdf::detail::Md5 md5;
  md5.Update(text.data(), text.size());
  return Hex(md5.Final());
}

// The test suite of RFC 1321, plus lengths around the 56- and 64-byte
// padding boundaries.
TEST(Md5, MatchesReferenceDigests) {
  struct Case {
    std::string input;
    const char* digest;
  } const cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5Of(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(Md5, PiecewiseUpdatesEqualOneUpdate) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7);
  const std::string whole = Md5Of(text);
  for (size_t step : {1u, 3u, 63u, 64u, 65u, 500u}) {
    mdf::detail::Md5 md5;
    for (size_t pos = 0; pos < text.size(); pos += step) {
      md5.Update(text.data() + pos, std::min(step, text.size() - pos));
    }
    EXPECT_EQ(Hex(md5.Final()), whole) << "step " << step;
  }
}

TEST(Md5, FinalStartsOver) {
  mdf::detail::Md5 md5;
  md5.Update("xyz", 3);
  md5.Final();
  md5.Update("abc", 3);
  EXPECT_EQ(Hex(md5.Final()), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace

#include "support/lzss.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/lzss_encoder.h"
#include "common/test_streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes through the stream kind, reading in chunks of the given size.
Bytes DecodeStream(const Bytes& bits, int window_bits, int lookahead_bits, int64_t chunk = 4096) {
  testutil::FaultyStream input(bits);
  byte_stream* lzss = lzss_stream_new(input.stream(), static_cast<uint8_t>(window_bits),
                                      static_cast<uint8_t>(lookahead_bits));
  EXPECT_NE(lzss, nullptr);
  if (lzss == nullptr) return {};
  Bytes out;
  Bytes buf(chunk);
  for (;;) {
    int64_t got = stream_read(lzss, buf.data(), chunk);
    EXPECT_GE(got, 0);
    if (got <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  }
  EXPECT_EQ(stream_close(lzss), 0);
  EXPECT_FALSE(input.closed);  // the inner stream is not owned
  return out;
}

TEST(Lzss, HandMadeBitStreams) {
  struct Case {
    const char* name;
    int window_bits, lookahead_bits;
    Bytes bits;
    Bytes expected;
  };
  std::vector<Case> cases;
  cases.push_back({"unfinished literal", 8, 4, {0x80}, {}});
  {
    // A literal 0x41, then distance 1 and count 4, then two filler bits.
    testutil::BitWriter w;
    w.Literal(0x41);
    w.Reference(1, 4, 8, 4);
    w.Put(0, 2);
    ASSERT_EQ(w.bytes(), (Bytes{0xA0, 0x80, 0x0C}));
    cases.push_back({"overlapping copy", 8, 4, w.bytes(), Bytes(5, 0x41)});
  }
  {
    // Distance 4 before anything was written reads the zeros the window starts with.
    testutil::BitWriter w;
    w.Reference(4, 3, 4, 3);
    w.Literal('A');
    w.Reference(16, 8, 4, 3);  // reaches back past the start again: zeros, then the 'A'
    cases.push_back({"reference before the start", 4, 3, w.bytes(),
                     Bytes{0, 0, 0, 'A', 0, 0, 0, 0, 0, 0, 0, 0}});
  }
  {
    // Wide fields: 12 window bits and 9 lookahead bits take the high-part states.
    testutil::BitWriter w;
    w.Literal('x');
    w.Literal('y');
    w.Reference(2, 300, 12, 9);
    Bytes expected;
    for (int i = 0; i < 302; ++i) expected.push_back(i % 2 ? 'y' : 'x');
    cases.push_back({"high parts", 12, 9, w.bytes(), expected});
  }
  {
    // A back-reference cut off by the end of the input produces nothing.
    testutil::BitWriter w;
    w.Literal('a');
    w.Put(0, 1);
    w.Put(5, 5);  // 6 of the 8 distance bits before the input ends
    cases.push_back({"cut reference", 8, 4, w.bytes(), Bytes{'a'}});
  }
  {
    // The full window reach: distance 2^window bits.
    testutil::BitWriter w;
    for (int i = 0; i < 16; ++i) w.Literal(static_cast<uint8_t>(i + 1));
    w.Reference(16, 8, 4, 3);
    Bytes expected;
    for (int i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(i + 1));
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(i + 1));
    cases.push_back({"full distance", 4, 3, w.bytes(), expected});
  }
  cases.push_back({"empty input", 8, 4, {}, {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeStream(c.bits, c.window_bits, c.lookahead_bits), c.expected);
    EXPECT_EQ(DecodeStream(c.bits, c.window_bits, c.lookahead_bits, 1), c.expected);
  }
}

TEST(Lzss, BadWindowAndLookaheadAreRefused) {
  struct Case {
    uint16_t input;
    uint8_t window_bits, lookahead_bits;
    bool accepted;
  } cases[] = {
      {16, 4, 3, true},   {16, 15, 14, true}, {16, 3, 2, false},  {16, 16, 4, false},
      {16, 8, 2, false},  {16, 8, 8, false},  {16, 8, 9, false},  {0, 8, 4, false},
      {16, 0, 0, false},  {1, 10, 4, true},
  };
  testutil::FaultyStream input;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.window_bits) << "/" << int(c.lookahead_bits));
    lzss_decoder* d = lzss_decoder_alloc(c.input, c.window_bits, c.lookahead_bits);
    EXPECT_EQ(d != nullptr, c.accepted);
    lzss_decoder_free(d);
    if (c.input != 0) {
      byte_stream* s = lzss_stream_new(input.stream(), c.window_bits, c.lookahead_bits);
      EXPECT_EQ(s != nullptr, c.accepted);
      stream_close(s);
    }
  }
  EXPECT_EQ(lzss_stream_new(nullptr, 8, 4), nullptr);
}

TEST(Lzss, DecoderCallsAndNullArguments) {
  lzss_decoder* d = lzss_decoder_alloc(4, 8, 4);
  ASSERT_NE(d, nullptr);
  size_t accepted = 99, produced = 99;
  const uint8_t bytes[6] = {0xA0, 0x80, 0x0C, 0, 0, 0};
  EXPECT_EQ(lzss_decoder_feed(d, bytes, 6, &accepted), 0);
  EXPECT_EQ(accepted, 4u);
  EXPECT_EQ(lzss_decoder_feed(d, bytes, 6, &accepted), 1);
  EXPECT_EQ(accepted, 0u);
  EXPECT_EQ(lzss_decoder_finish(d), 1);  // input waiting
  uint8_t out[3];
  EXPECT_EQ(lzss_decoder_output(d, out, sizeof out, &produced), 1);  // full, mid-copy
  EXPECT_EQ(produced, 3u);
  EXPECT_EQ(lzss_decoder_finish(d), 1);
  // The rest of the copy, then the zero bits start a reference that the
  // missing input leaves unfinished.
  EXPECT_EQ(lzss_decoder_output(d, out, sizeof out, &produced), 0);
  EXPECT_EQ(produced, 2u);
  EXPECT_EQ(out[1], 0x41);
  EXPECT_EQ(lzss_decoder_finish(d), 0);
  lzss_decoder_reset(d);
  EXPECT_EQ(lzss_decoder_finish(d), 0);
  EXPECT_EQ(lzss_decoder_output(d, out, sizeof out, &produced), 0);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(lzss_decoder_feed(nullptr, bytes, 1, &accepted), -1);
  EXPECT_EQ(lzss_decoder_feed(d, bytes, 1, nullptr), -1);
  EXPECT_EQ(lzss_decoder_output(nullptr, out, 1, &produced), -1);
  EXPECT_EQ(lzss_decoder_output(d, nullptr, 1, &produced), -1);
  EXPECT_EQ(lzss_decoder_finish(nullptr), -1);
  lzss_decoder_free(d);
  lzss_decoder_free(nullptr);
}

TEST(Lzss, StreamRefusesWriteTellAndSeek) {
  testutil::FaultyStream input(Bytes{0xA0, 0x80, 0x0C});
  byte_stream* s = lzss_stream_new(input.stream(), 8, 4);
  EXPECT_EQ(stream_write(s, "x", 1), -1);
  EXPECT_EQ(stream_tell(s), -1);
  EXPECT_EQ(stream_seek(s, 0, STREAM_SEEK_SET), -1);
  uint8_t buf[8];
  EXPECT_EQ(stream_read(s, buf, 0), 0);
  input.fail_read = true;
  EXPECT_EQ(stream_read(s, buf, 8), -1);
  stream_close(s);
}

Bytes SomewhatCompressible(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes data;
  while (data.size() < size) {
    uint32_t pick = rng() % 4;
    if (pick == 0 && !data.empty()) {
      // Repeat an earlier stretch.
      size_t from = rng() % data.size();
      size_t len = 1 + rng() % 40;
      for (size_t i = 0; i < len && data.size() < size; ++i) data.push_back(data[from + i]);
    } else if (pick == 1) {
      data.insert(data.end(), std::min<size_t>(1 + rng() % 30, size - data.size()), 0);
    } else {
      data.push_back(static_cast<uint8_t>(rng() % (pick == 2 ? 4 : 256)));
    }
  }
  return data;
}

TEST(Lzss, EncoderRoundTrips) {
  const int settings[][2] = {{4, 3}, {8, 4}, {10, 5}, {12, 9}, {13, 9}, {15, 14}};
  const size_t sizes[] = {0, 1, 2, 17, 1000, 20000};
  uint32_t seed = 1;
  for (const auto& s : settings) {
    for (size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << s[0] << "/" << s[1] << " size " << size);
      Bytes data = SomewhatCompressible(size, seed++);
      Bytes bits = testutil::LzssEncode(data, s[0], s[1]);
      ASSERT_EQ(DecodeStream(bits, s[0], s[1]), data);
      if (size <= 1000) {
        ASSERT_EQ(DecodeStream(bits, s[0], s[1], 3), data);
      }
    }
  }
  // Pure random bytes: mostly literals.
  std::mt19937 rng(77);
  Bytes noise(5000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  EXPECT_EQ(DecodeStream(testutil::LzssEncode(noise, 10, 4), 10, 4), noise);
}

}  // namespace

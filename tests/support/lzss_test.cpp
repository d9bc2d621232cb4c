/*
 * Tests the LZSS decoder through its stream wrapper and through its incremental feed, output and
 * finish calls. Bit streams come from hand-written items built with testutil::BitWriter, from
 * testutil::LzssEncode over generated data, or from raw random bytes, and DecodeStream reads them
 * back in large and tiny chunks. ReferenceDecoder decodes the same format one bit and one item at
 * a time. ExpectSameAsReference drives it in lockstep with the real decoder and compares every
 * status, count, output byte and Finish answer across feed sizes, output room, input buffer sizes
 * and every truncation of a stream.
 */
#include "support/lzss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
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
  // Reading stops on 0 at the end or on a negative error, which EXPECT_GE reports. With chunk 1
  // each byte is its own call, so the decoder must suspend and resume between any two output
  // bytes.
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
  // 0x80 is a literal flag followed by only seven bits, so no byte can be produced.
  cases.push_back({"unfinished literal", 8, 4, {0x80}, {}});
  {
    // A literal 0x41, then distance 1 and count 4, then two filler bits.
    testutil::BitWriter w;
    w.Literal(0x41);
    w.Reference(1, 4, 8, 4);
    w.Put(0, 2);
    // The literal is flag 1 plus 0x41 (9 bits) and the reference is flag 0, distance minus one 0
    // in 8 bits and count minus one 3 in 4 bits (13 bits). With 2 filler bits that makes 24:
    // 10100000 10000000 00001100.
    ASSERT_EQ(w.bytes(), (Bytes{0xA0, 0x80, 0x0C}));
    cases.push_back({"overlapping copy", 8, 4, w.bytes(), Bytes(5, 0x41)});
  }
  {
    // Distance 4 before anything was written reads the zeros the window starts with.
    testutil::BitWriter w;
    w.Reference(4, 3, 4, 3);
    w.Literal('A');
    w.Reference(16, 8, 4, 3);  // reaches back past the start again: zeros, then the 'A'
    // After three zeros and the 'A' the head is 4, and distance 16 lands on slot (4 - 16) & 15 = 4
    // of the 16-byte window. That slot was never written, so the copy yields eight zeros.
    cases.push_back({"reference before the start", 4, 3, w.bytes(),
                     Bytes{0, 0, 0, 'A', 0, 0, 0, 0, 0, 0, 0, 0}});
  }
  {
    // Wide fields: 12 window bits and 9 lookahead bits take the high-part states.
    testutil::BitWriter w;
    w.Literal('x');
    w.Literal('y');
    // Distance 2 and count 300 need 4 high distance bits and 1 high count bit. Copying from two
    // back alternates 'x' and 'y' for 300 more bytes, 302 in all.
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
    // Sixteen literals fill the 16-byte window, so distance 16 points at the first of them and the
    // copy yields bytes 1 through 8.
    w.Reference(16, 8, 4, 3);
    Bytes expected;
    for (int i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(i + 1));
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(i + 1));
    cases.push_back({"full distance", 4, 3, w.bytes(), expected});
  }
  cases.push_back({"empty input", 8, 4, {}, {}});
  // Each case is decoded with 4096-byte reads and again with 1-byte reads, and both must give the
  // same bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeStream(c.bits, c.window_bits, c.lookahead_bits), c.expected);
    EXPECT_EQ(DecodeStream(c.bits, c.window_bits, c.lookahead_bits, 1), c.expected);
  }
}

// The table brackets the accepted settings: window bits 4 and 15 pass while 3 and 16 fail, and
// with 8 window bits a lookahead of 2, 8 or 9 fails, as do a zero input size and zero bits.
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
  // One FaultyStream serves every case, since no stream built here is read.
  testutil::FaultyStream input;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.window_bits) << "/" << int(c.lookahead_bits));
    lzss_decoder* d = lzss_decoder_alloc(c.input, c.window_bits, c.lookahead_bits);
    EXPECT_EQ(d != nullptr, c.accepted);
    lzss_decoder_free(d);
    // lzss_stream_new takes no input size, so the zero-input-size case applies only to the
    // decoder.
    if (c.input != 0) {
      byte_stream* s = lzss_stream_new(input.stream(), c.window_bits, c.lookahead_bits);
      EXPECT_EQ(s != nullptr, c.accepted);
      stream_close(s);
    }
  }
  EXPECT_EQ(lzss_stream_new(nullptr, 8, 4), nullptr);
}

TEST(Lzss, DecoderCallsAndNullArguments) {
  // A 4-byte input buffer, so a 6-byte feed cannot fit.
  lzss_decoder* d = lzss_decoder_alloc(4, 8, 4);
  ASSERT_NE(d, nullptr);
  size_t accepted = 99, produced = 99;
  const uint8_t bytes[6] = {0xA0, 0x80, 0x0C, 0, 0, 0};
  // The first feed takes 0xA0 0x80 0x0C and one zero byte and answers 0. The second finds no room
  // and answers 1 with nothing accepted.
  EXPECT_EQ(lzss_decoder_feed(d, bytes, 6, &accepted), 0);
  EXPECT_EQ(accepted, 4u);
  EXPECT_EQ(lzss_decoder_feed(d, bytes, 6, &accepted), 1);
  EXPECT_EQ(accepted, 0u);
  EXPECT_EQ(lzss_decoder_finish(d), 1);  // input waiting
  uint8_t out[3];
  // Three bytes of room hold the literal 0x41 and two of the four copied bytes, so the room fills
  // (1) with the copy still pending.
  EXPECT_EQ(lzss_decoder_output(d, out, sizeof out, &produced), 1);  // full, mid-copy
  EXPECT_EQ(produced, 3u);
  EXPECT_EQ(lzss_decoder_finish(d), 1);
  // The rest of the copy, then the zero bits start a reference that the
  // missing input leaves unfinished.
  EXPECT_EQ(lzss_decoder_output(d, out, sizeof out, &produced), 0);
  EXPECT_EQ(produced, 2u);
  EXPECT_EQ(out[1], 0x41);
  // No copy is pending and the last whole byte was read; the reference waits for count bits that
  // never come, so finish reports nothing more to do.
  EXPECT_EQ(lzss_decoder_finish(d), 0);
  // After reset nothing is buffered or pending, so output produces nothing.
  lzss_decoder_reset(d);
  EXPECT_EQ(lzss_decoder_finish(d), 0);
  EXPECT_EQ(lzss_decoder_output(d, out, sizeof out, &produced), 0);
  EXPECT_EQ(produced, 0u);
  // Each call answers -1 for a null decoder or a null out-parameter or buffer.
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
  // A zero-length read answers 0.
  EXPECT_EQ(stream_read(s, buf, 0), 0);
  // When the inner read fails, the decoder stream passes the failure on as -1.
  input.fail_read = true;
  EXPECT_EQ(stream_read(s, buf, 8), -1);
  stream_close(s);
}

// Each step picks one of four kinds with equal chance: a copy of an earlier stretch, a run of
// zeros, a byte from 0 to 3, or any byte. This gives an encoder both matches and literals.
Bytes SomewhatCompressible(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes data;
  while (data.size() < size) {
    uint32_t pick = rng() % 4;
    // On empty data a pick of 0 falls through to the arbitrary-byte branch.
    if (pick == 0 && !data.empty()) {
      // Repeat an earlier stretch.
      size_t from = rng() % data.size();
      size_t len = 1 + rng() % 40;
      // from + i stays in range because data grows by one as i does, so the copy may overlap what
      // it writes, like a run.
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
      // The 3-byte chunk pass runs only on the smaller inputs to keep the test short.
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

// The decoder as first written, item by item and one bit at a time, with the
// same calls, results and points of suspension: what the decoder's faster
// paths are held to.
class ReferenceDecoder {
 public:
  // The window starts as 2^window_bits zeros, so references before anything was written read
  // zeros.
  ReferenceDecoder(size_t input_size, int window_bits, int lookahead_bits)
      : capacity_(input_size), window_bits_(window_bits), lookahead_bits_(lookahead_bits),
        window_(size_t{1} << window_bits, 0) {}

  // Room frees only when Take reads the last buffered byte and clears input_, so bytes already
  // read still count. With capacity 4 and four bytes fed, Feed accepts nothing until all four were
  // read. Answers 1 only when there was no room at all.
  int Feed(const uint8_t* bytes, size_t count, size_t* accepted) {
    const size_t free_bytes = capacity_ - input_.size();
    if (free_bytes == 0) {
      *accepted = 0;
      return 1;
    }
    *accepted = std::min(count, free_bytes);
    input_.insert(input_.end(), bytes, bytes + *accepted);
    return 0;
  }

  // Each item is a flag bit: 1 means a literal of 8 bits. 0 means a reference holding distance
  // minus one in window_bits bits and count minus one in lookahead_bits bits, most significant
  // first. States 2 and 4 hold the part above 8 bits.
  int Output(uint8_t* out, size_t size, size_t* produced) {
    size_t pos = 0;
    unsigned v;
    for (;;) {
      const int before = state_;
      switch (state_) {
        case 0:
          if (!Take(1, &v)) break;
          state_ = v ? 1 : window_bits_ > 8 ? 2 : 3;
          index_ = 0;
          break;
        case 1:
          // Room is checked before the bits are taken, so a full output leaves the literal unread
          // and state 1 resumes on the next call.
          if (pos >= size || !Take(8, &v)) break;
          Put(static_cast<uint8_t>(v));
          out[pos++] = static_cast<uint8_t>(v);
          state_ = 0;
          break;
        case 2:
          if (!Take(window_bits_ - 8, &v)) break;
          index_ = v << 8;
          state_ = 3;
          break;
        case 3:
          if (!Take(std::min(window_bits_, 8), &v)) break;
          // Stored distances are one less: with 12 window bits, high part 0 and low part 1 give
          // distance 2.
          index_ = (index_ | v) + 1;
          count_ = 0;
          state_ = lookahead_bits_ > 8 ? 4 : 5;
          break;
        case 4:
          if (!Take(lookahead_bits_ - 8, &v)) break;
          count_ = v << 8;
          state_ = 5;
          break;
        case 5:
          if (!Take(std::min(lookahead_bits_, 8), &v)) break;
          count_ = (count_ | v) + 1;
          state_ = 6;
          break;
        case 6:
          for (; count_ > 0 && pos < size; --count_) {
            // head_ and index_ are unsigned, so the subtraction wraps and the mask keeps the
            // window offset. For example, head 4 and distance 16 in a 16-byte window give (4 - 16)
            // & 15 = 4.
            const uint8_t b = window_[(head_ - index_) & (window_.size() - 1)];
            Put(b);
            out[pos++] = b;
          }
          if (count_ == 0) state_ = 0;
          break;
      }
      // A pass that changes no state means bits are missing, room is full or a copy was cut short,
      // so the call returns.
      if (state_ == before) break;
    }
    *produced = pos;
    // Answers 1 exactly when the room was filled, which includes a zero-sized room.
    return pos == size ? 1 : 0;
  }

  // Held bits alone do not count as pending. Only a copy in progress or whole unread bytes do.
  int Finish() const { return state_ == 6 || next_ < input_.size() ? 1 : 0; }

 private:
  // n bits, most significant first, or none when they are not all there.
  bool Take(int n, unsigned* value) {
    // The available bits are counted before any is taken, so a short read consumes nothing and the
    // same state retries after the next Feed.
    if (held_ + 8 * (input_.size() - next_) < static_cast<size_t>(n)) return false;
    *value = 0;
    for (int i = 0; i < n; ++i) {
      if (held_ == 0) {
        byte_ = input_[next_++];
        held_ = 8;
        // Clearing input_ once its last byte is taken is what gives Feed room again.
        if (next_ == input_.size()) {
          input_.clear();
          next_ = 0;
        }
      }
      *value = *value << 1 | ((byte_ >> --held_) & 1u);
    }
    return true;
  }
  // head_ counts every byte ever written, and the mask relies on the window size being a power of
  // two.
  void Put(uint8_t b) { window_[head_++ & (window_.size() - 1)] = b; }

  size_t capacity_;
  int window_bits_, lookahead_bits_;
  Bytes window_;
  Bytes input_;
  // Index in input_ of the next byte not yet loaded into byte_.
  size_t next_ = 0;
  uint8_t byte_ = 0;
  // Bits of byte_ not yet taken, counted from its low end.
  size_t held_ = 0;
  int state_ = 0;
  // index_ is the distance back and count_ the bytes still to copy.
  unsigned index_ = 0, count_ = 0;
  size_t head_ = 0;
};

// Runs the decoder and the reference side by side, feeding `feed` bytes and
// asking for `room` bytes at a time, and compares every call's result.
void ExpectSameAsReference(const Bytes& bits, int window_bits, int lookahead_bits, uint16_t input_size,
                           size_t feed, size_t room) {
  // The unique_ptr frees the decoder even when an ASSERT leaves the function early.
  std::unique_ptr<lzss_decoder, void (*)(lzss_decoder*)> owned(
      lzss_decoder_alloc(input_size, static_cast<uint8_t>(window_bits), static_cast<uint8_t>(lookahead_bits)),
      lzss_decoder_free);
  lzss_decoder* d = owned.get();
  ASSERT_NE(d, nullptr);
  ReferenceDecoder ref(input_size, window_bits, lookahead_bits);
  Bytes out(room), expected(room);
  size_t at = 0;
  size_t total = 0;
  // The step cap bounds the loop if the two decoders ever stop making progress.
  for (int step = 0; step < 10000000; ++step) {
    size_t produced = 0, reference_produced = 0;
    const int status = lzss_decoder_output(d, out.data(), room, &produced);
    ASSERT_EQ(status, ref.Output(expected.data(), room, &reference_produced)) << "output call " << step;
    ASSERT_EQ(produced, reference_produced) << "output call " << step << " after " << total << " bytes";
    ASSERT_TRUE(std::equal(out.begin(), out.begin() + produced, expected.begin()))
        << "output call " << step << " after " << total << " bytes";
    total += produced;
    ASSERT_EQ(lzss_decoder_finish(d), ref.Finish()) << "after output call " << step;
    // The room was filled, so more output may be ready before any further input is needed.
    if (status == 1) continue;
    if (at < bits.size()) {
      const size_t n = std::min(feed, bits.size() - at);
      size_t accepted = 0, reference_accepted = 0;
      ASSERT_EQ(lzss_decoder_feed(d, bits.data() + at, n, &accepted),
                ref.Feed(bits.data() + at, n, &reference_accepted));
      ASSERT_EQ(accepted, reference_accepted);
      // Advancing by accepted rather than n offers refused bytes again on the next feed.
      at += accepted;
      ASSERT_EQ(lzss_decoder_finish(d), ref.Finish()) << "after feed " << step;
      continue;
    }
    // With all input given, the loop goes on only while finish reports a pending copy or waiting
    // bytes.
    if (lzss_decoder_finish(d) != 1) break;
  }
}

// Streams of every kind of item: literals, references that overlap what
// they produce (runs) and that do not, references into the zeros before the
// start, at the full distance and the full count.
Bytes MixedItems(int window_bits, int lookahead_bits, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t window = 1u << window_bits, longest = 1u << lookahead_bits;
  testutil::BitWriter w;
  // Opens with a full-distance, full-count reference that reads only the initial zeros.
  w.Reference(window, longest, window_bits, lookahead_bits);
  uint32_t produced = longest;
  for (int i = 0; i < 400; ++i) {
    const uint32_t pick = rng() % 6;
    if (pick < 2) {
      w.Literal(static_cast<uint8_t>(rng()));
      ++produced;
      continue;
    }
    // Picks 0 and 1 give literals. Pick 2 gives distances 1 to 3, which overlap their own output.
    // Pick 3 gives the full count. Picks 4 and 5 give any distance up to the window.
    uint32_t distance = pick == 2 ? 1 + rng() % 3 : 1 + rng() % window;
    uint32_t count = pick == 3 ? longest : 1 + rng() % longest;
    // For example, with count 5 and a 16-byte window the distance is at least 5, so the source
    // ends before the copy starts writing.
    if (pick == 4) distance = std::max(distance, std::min(count, window));  // no overlap where it can
    w.Reference(distance, count, window_bits, lookahead_bits);
    produced += count;
  }
  (void)produced;
  return w.bytes();
}

// What streams of little redundancy are made of: runs of literals of every
// length (the decoder takes six at a time) between short references a word
// or more back (copied a word at a time), some of them near the end of the
// output room.
Bytes LiteralRuns(int window_bits, int lookahead_bits, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t window = 1u << window_bits, longest = 1u << lookahead_bits;
  testutil::BitWriter w;
  uint32_t produced = 0;
  for (int i = 0; i < 300; ++i) {
    for (uint32_t run = rng() % 15; run > 0; --run, ++produced) w.Literal(static_cast<uint8_t>(rng()));
    // No reference is written until 8 bytes exist.
    if (produced < 8) continue;
    const uint32_t reach = std::min(produced, window);
    // With reach 20 the distance falls in 8 to 20. It is never under 8 and never beyond what was
    // produced, so no reference reaches before the start.
    const uint32_t distance = reach <= 8 ? reach : 8 + rng() % (reach - 7);
    const uint32_t count = 1 + rng() % std::min(longest, 20u);
    w.Reference(distance, count, window_bits, lookahead_bits);
    produced += count;
  }
  return w.bytes();
}

TEST(Lzss, DecoderAgreesWithTheItemByItemReference) {
  const int settings[][2] = {{4, 3}, {5, 4}, {8, 4}, {8, 7}, {9, 8}, {10, 9}, {12, 9}, {13, 9}, {15, 14}};
  // feed size, output room, input buffer size
  const size_t drives[][3] = {{1024, 65536, 1024}, {1, 1, 1}, {3, 7, 4}, {1024, 1, 1024}, {17, 300, 64},
                              {5000, 4096, 1024}, {8, 9, 8},  {1024, 513, 2}};
  uint32_t seed = 11;
  for (const auto& s : settings) {
    std::vector<std::pair<std::string, Bytes>> streams;
    streams.push_back({"mixed items", MixedItems(s[0], s[1], seed++)});
    streams.push_back({"runs of literals, short references", LiteralRuns(s[0], s[1], seed + 1000)});
    streams.push_back({"encoded log-like bytes", testutil::LzssEncode(SomewhatCompressible(30000, seed++), s[0], s[1])});
    std::mt19937 rng(seed++);
    Bytes noise(3000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    // Arbitrary bits also decode. All zeros is a string of distance 1, count 1 references, and all
    // ones is a string of 0xFF literals.
    streams.push_back({"random bits", noise});
    streams.push_back({"zeros", Bytes(200, 0)});
    streams.push_back({"ones", Bytes(200, 0xFF)});
    for (const auto& stream : streams) {
      for (const auto& drive : drives) {
        SCOPED_TRACE(testing::Message() << s[0] << "/" << s[1] << " " << stream.first << ", feed " << drive[0]
                                        << ", room " << drive[1] << ", input " << drive[2]);
        ExpectSameAsReference(stream.second, s[0], s[1], static_cast<uint16_t>(drive[2]), drive[0], drive[1]);
        // An ASSERT inside the helper only leaves the helper, so the test stops here on the first
        // fatal failure.
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(Lzss, DecoderAgreesWithTheReferenceAtEveryCut) {
  const int settings[][2] = {{4, 3}, {8, 4}, {13, 9}, {15, 14}};
  for (const auto& s : settings) {
    const Bytes bits = MixedItems(s[0], s[1], 99);
    // Only the first 48 bytes are kept, which bounds the cut-by-cut loop.
    const Bytes shortened(bits.begin(), bits.begin() + std::min<size_t>(bits.size(), 48));
    for (size_t cut = 0; cut <= shortened.size(); ++cut) {
      const Bytes head(shortened.begin(), shortened.begin() + cut);
      for (size_t room : {size_t{1}, size_t{5}, size_t{4096}}) {
        SCOPED_TRACE(testing::Message() << s[0] << "/" << s[1] << " cut " << cut << " room " << room);
        // Two configurations: a large buffer fed whole, and a 16-byte buffer fed 7 bytes at a
        // time.
        ExpectSameAsReference(head, s[0], s[1], 1024, 1024, room);
        ExpectSameAsReference(head, s[0], s[1], 16, 7, room);
        if (HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace

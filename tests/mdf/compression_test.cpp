/*
 * Tests the compression helpers: byte transposition of fixed-size rows and its inverse, deflate
 * into a vector, and inflate from vectors, memory ranges and stream buffers into vectors, memory
 * and streams. Payloads come from local generators and are packed with Deflate or with test
 * helpers that build zlib streams. Each route must return the original bytes and must fail alike
 * for rooms that are too small, damaged or cut streams, and bytes after a stream's end.
 * InflateResult is checked through two fields: complete, which tells whether the inflate
 * succeeded, and produced, the number of bytes written to the output.
 */
#include "compression.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>

#include "common/data_blocks.h"
#include "common/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes 0, 1, 2, … that wrap at 256, because iota counts in uint8_t.
Bytes Sequence(size_t size) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

// Takes the low 8 bits of each mt19937 draw. A fixed seed keeps runs reproducible, and such data
// barely compresses.
Bytes RandomBytes(size_t size, uint32_t seed = 1) {
  std::mt19937 gen(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

// Records of a slowly changing counter: compresses well, like bus logs.
Bytes Compressible(size_t size) {
  // Each byte is (i / 97) ^ (i % 7). For example, i = 100 gives 1 ^ 2 = 3, so a period-7 pattern
  // shifts every 97 bytes.
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i / 97) ^ (i % 7));
  return bytes;
}

// Uses EXPECT, not ASSERT, so a failure is reported while the test goes on with whatever `out`
// holds.
Bytes Compressed(const Bytes& data) {
  Bytes out;
  EXPECT_TRUE(mdf::Deflate(data, out));
  return out;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An output that takes at most `limit` bytes in total.
class LimitedBuf : public std::streambuf {
 public:
  // `taken` gathers what was accepted. Since each take is at most the room left, limit_ −
  // taken.size() cannot underflow.
  explicit LimitedBuf(size_t limit) : limit_(limit) {}
  std::string taken;

 protected:
  // Once the room is used up, xsputn returns 0, which the writer sees as a refused or short write.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto room = static_cast<std::streamsize>(limit_ - taken.size());
    const std::streamsize take = std::min(n, room);
    taken.append(s, static_cast<size_t>(take));
    return take;
  }
  // Single-character writes are always refused.
  int_type overflow(int_type) override { return traits_type::eof(); }

 private:
  size_t limit_;
};

// Column counts of 0 or 1, more columns than bytes (11 > 10), and empty data all leave the bytes
// as they were, in both directions.
TEST(Transpose, LeavesDegenerateShapesUnchanged) {
  struct Case {
    size_t size;
    uint64_t columns;
  } const cases[] = {{10, 1}, {10, 0}, {10, 11}, {0, 4}, {0, 0}};
  for (const Case& c : cases) {
    Bytes data = Sequence(c.size);
    mdf::Transpose(data, c.columns);
    EXPECT_EQ(data, Sequence(c.size)) << c.size << "/" << c.columns;
    mdf::InvTranspose(data, c.columns);
    EXPECT_EQ(data, Sequence(c.size)) << c.size << "/" << c.columns;
  }
}

TEST(Transpose, GroupsColumnsAndKeepsTheRemainder) {
  Bytes data = Sequence(10);
  // The data is cut into rows of 4: {0, 1, 2, 3} and {4, 5, 6, 7}. Each column's bytes are put
  // together, giving 0, 4, 1, 5, 2, 6, 3, 7, and the leftover 8, 9 that fills no row stays at the
  // end.
  mdf::Transpose(data, 4);
  EXPECT_EQ(data, (Bytes{0, 4, 1, 5, 2, 6, 3, 7, 8, 9}));
  mdf::InvTranspose(data, 4);
  EXPECT_EQ(data, Sequence(10));

  // 25 bytes in 10 columns make two full rows, so each column gives col and col + 10, followed by
  // 20 to 24 unchanged.
  data = Sequence(25);
  mdf::Transpose(data, 10);
  Bytes expected;
  for (uint8_t col = 0; col < 10; ++col) {
    expected.push_back(col);
    expected.push_back(static_cast<uint8_t>(col + 10));
  }
  for (uint8_t rest = 20; rest < 25; ++rest) expected.push_back(rest);
  EXPECT_EQ(data, expected);
  mdf::InvTranspose(data, 10);
  EXPECT_EQ(data, Sequence(25));
}

// InvTransposeCopy writes to a separate buffer of the same size, while InvTranspose works in
// place; both must give back the original. The seed changes with each shape.
TEST(Transpose, InverseRestoresAnyShape) {
  for (size_t size : {1u, 7u, 64u, 1000u, 70001u}) {
    for (uint64_t columns : {2u, 3u, 8u, 84u, 1000u}) {
      const Bytes original = RandomBytes(size, static_cast<uint32_t>(size + columns));
      Bytes data = original;
      mdf::Transpose(data, columns);
      Bytes restored(size);
      mdf::InvTransposeCopy(data.data(), restored.data(), size, columns);
      EXPECT_EQ(restored, original) << size << "/" << columns;
      mdf::InvTranspose(data, columns);
      EXPECT_EQ(data, original) << size << "/" << columns;
    }
  }
}

// Against a longhand transposition written independently of the library's.
TEST(Transpose, MatchesTheLonghandLayout) {
  for (size_t size : {64u, 100u, 4095u, 33000u, 33013u}) {
    for (size_t columns : {2u, 7u, 8u, 9u, 16u, 24u, 40u, 84u, 513u}) {
      const Bytes original = RandomBytes(size, static_cast<uint32_t>(size * columns));
      const Bytes expected = testutil::TransposeRecords(original, columns);
      Bytes data = original;
      mdf::Transpose(data, columns);
      EXPECT_EQ(data, expected) << size << "/" << columns;
      mdf::InvTranspose(data, columns);
      EXPECT_EQ(data, original) << size << "/" << columns;
    }
  }
}

// Empty input fails, and `out` is left as 100 zero bytes, the room Deflate sets up before
// compressing.
TEST(Deflate, EmptyInputFailsWithDefaultRoom) {
  Bytes out;
  EXPECT_FALSE(mdf::Deflate({}, out));
  EXPECT_EQ(out, Bytes(100, 0));
}

// Random data grows when deflated: more than the input size + 100 bytes
// once the input passes a few hundred KiB.
TEST(Deflate, RoundTripsIncompressibleAndCompressibleData) {
  // A single byte, 1 MiB of random data that grows when deflated, and 300000 compressible bytes.
  // Each is inflated into a vector of exactly the payload size.
  for (const Bytes& data : {Bytes{42}, RandomBytes(1 << 20), Compressible(300000)}) {
    Bytes packed;
    ASSERT_TRUE(mdf::Deflate(data, packed)) << data.size();
    Bytes unpacked(data.size());
    ASSERT_TRUE(mdf::Inflate(packed, unpacked));
    EXPECT_EQ(unpacked, data);
  }
}

// A 3-byte room given by the caller is grown as needed rather than causing a failure.
TEST(Deflate, GrowsASmallCallerRoom) {
  const Bytes data = RandomBytes(5000);
  Bytes packed(3, 0);
  ASSERT_TRUE(mdf::Deflate(data, packed));
  Bytes unpacked(data.size());
  ASSERT_TRUE(mdf::Inflate(packed, unpacked));
  EXPECT_EQ(unpacked, data);
}

TEST(Inflate, ShrinksALargerOutputAndRefusesASmallerOne) {
  const Bytes data = Compressible(5000);
  const Bytes packed = Compressed(data);

  // A 6000-byte output filled with 0xEE is shrunk to the 5000 payload bytes, so no filler remains.
  Bytes larger(6000, 0xEE);
  EXPECT_TRUE(mdf::Inflate(packed, larger));
  EXPECT_EQ(larger, data);

  // An output one byte short fails, as do an empty output and empty input.
  Bytes smaller(4999);
  EXPECT_FALSE(mdf::Inflate(packed, smaller));

  Bytes none;
  EXPECT_FALSE(mdf::Inflate(packed, none));
  Bytes room(10);
  EXPECT_FALSE(mdf::Inflate({}, room));
}

TEST(Inflate, RefusesDamagedStreams) {
  const Bytes data = Compressible(20000);
  const Bytes packed = Compressed(data);

  Bytes corrupt = packed;
  // Every third byte from index 2 onwards is flipped, leaving the first two bytes unchanged. The
  // other inputs are cut to half their length, given one extra zero byte, or have their first byte
  // cleared.
  for (size_t i = 2; i < corrupt.size(); i += 3) corrupt[i] ^= 0x5A;
  Bytes truncated(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  Bytes trailing = packed;
  trailing.push_back(0);
  Bytes bad_header = packed;
  bad_header[0] = 0x00;

  for (const Bytes* input : {&corrupt, &truncated, &trailing, &bad_header}) {
    Bytes out(data.size());
    EXPECT_FALSE(mdf::Inflate(*input, out));
  }
}

// The memory form never writes past its range (the sanitizer build sees an
// over-write of the exact-size heap block) and tells what it produced.
TEST(InflateMemory, StopsAtTheEndOfItsRange) {
  const Bytes data = Compressible(10000);
  const Bytes packed = Compressed(data);
  // An exactly sized heap block of 4000 bytes lets the sanitizer catch any write past it. produced
  // is 4000, and those bytes match the start of the payload.
  auto room = std::make_unique<uint8_t[]>(4000);
  const mdf::InflateResult short_room = mdf::InflateMemory(packed.data(), packed.size(), room.get(), 4000);
  EXPECT_FALSE(short_room.complete);
  EXPECT_EQ(short_room.produced, 4000u);
  EXPECT_TRUE(std::equal(room.get(), room.get() + 4000, data.begin()));

  Bytes exact(data.size());
  const mdf::InflateResult full = mdf::InflateMemory(packed.data(), packed.size(), exact.data(), exact.size());
  EXPECT_TRUE(full.complete);
  EXPECT_EQ(full.produced, data.size());
  EXPECT_EQ(exact, data);
}

TEST(InflateStream, InflatesChunkByChunk) {
  const Bytes data = Compressible(200000);
  const Bytes packed = Compressed(data);
  {
    std::stringbuf in(AsString(packed));
    std::stringbuf out;
    EXPECT_TRUE(mdf::InflateStream(in, out));
    EXPECT_EQ(out.str(), AsString(data));
  }
  {
    // Bytes after the limit are never read.
    std::stringbuf in(AsString(packed) + "tail");
    std::stringbuf out;
    EXPECT_TRUE(mdf::InflateStream(in, out, packed.size()));
    EXPECT_EQ(out.str(), AsString(data));
  }
}

// Compressed lengths just past a 16 KiB chunk put the stream's checksum in
// the next chunk after the output is complete. Every inflate routine that is
// given the length of the input answers alike: true for the exact stream,
// false when bytes follow its end.
TEST(Inflate, EveryRouteReadsToTheStreamEndAndRefusesTrailingBytes) {
  // ZlibStored builds a stream of the payload with `trailing` extra bytes after it, and only the
  // version with no extra bytes counts as valid.
  for (const size_t size : testutil::ChunkEdgePayloadSizes()) {
    const Bytes data = RandomBytes(size, static_cast<uint32_t>(size));
    for (const size_t trailing : {size_t{0}, size_t{1}, size_t{5}}) {
      const Bytes packed = testutil::ZlibStored(data, trailing);
      const bool valid = trailing == 0;
      const std::string what = std::to_string(packed.size()) + "+" + std::to_string(trailing);

      Bytes vector_out(size);
      EXPECT_EQ(mdf::Inflate(packed, vector_out), valid) << what;

      Bytes memory(size);
      const mdf::InflateResult in_memory = mdf::InflateMemory(packed.data(), packed.size(), memory.data(), size);
      EXPECT_EQ(in_memory.complete, valid) << what;
      // produced still equals `size` when extra bytes follow, because the whole payload is written
      // out before those bytes are met.
      EXPECT_EQ(in_memory.produced, size) << what;

      std::stringbuf in(AsString(packed));
      Bytes chunked(size);
      const mdf::InflateResult from_stream = mdf::InflateStreamToMemory(in, packed.size(), chunked.data(), size);
      EXPECT_EQ(from_stream.complete, valid) << what;
      EXPECT_EQ(from_stream.produced, size) << what;
      EXPECT_EQ(chunked, data) << what;

      std::stringbuf again(AsString(packed));
      std::stringbuf out;
      EXPECT_EQ(mdf::InflateStream(again, out, packed.size()), valid) << what;
      EXPECT_EQ(out.str(), AsString(data)) << what;

      std::stringbuf to_stream;
      EXPECT_EQ(mdf::InflateToStream(packed, to_stream), valid) << what;
    }
  }
}

// Whole streams inflate with libdeflate, streams read piece by piece with
// zlib: both must take and refuse the same streams. Around every 16 KiB
// edge, exact streams, streams with bytes after their end, streams that end
// early, damaged ones, and rooms too small or larger than the stream.
TEST(InflateWhole, AnswersAsZlibDoes) {
  // `room` shifts the output size relative to the payload; `complete` is the answer expected of
  // both routes.
  struct Variant {
    const char* what;
    std::function<Bytes(const Bytes&)> packed;
    ptrdiff_t room;  // added to the payload size
    int complete;    // the answer both must give; -1: whichever, as long as they agree
  };
  // An output 7 bytes larger must still succeed, and one byte short must fail. Damaged data
  // accepts either answer, as long as both routes agree.
  const Variant variants[] = {
      {"exact", [](const Bytes& p) { return p; }, 0, 1},
      {"larger room", [](const Bytes& p) { return p; }, 7, 1},
      {"room one short", [](const Bytes& p) { return p; }, -1, 0},
      {"one trailing byte", [](const Bytes& p) { Bytes b = p; b.push_back(0); return b; }, 0, 0},
      {"five trailing bytes", [](const Bytes& p) { Bytes b = p; b.insert(b.end(), 5, 0x11); return b; }, 0, 0},
      {"checksum cut", [](const Bytes& p) { return Bytes(p.begin(), p.end() - 1); }, 0, 0},
      {"ends half way", [](const Bytes& p) { return Bytes(p.begin(), p.begin() + static_cast<ptrdiff_t>(p.size() / 2)); }, 0, 0},
      {"damaged checksum", [](const Bytes& p) { Bytes b = p; b.back() ^= 0x40; return b; }, 0, 0},
      {"damaged header", [](const Bytes& p) { Bytes b = p; b[1] ^= 0x01; return b; }, 0, 0},
      {"damaged data", [](const Bytes& p) { Bytes b = p; b[b.size() / 2] ^= 0x40; return b; }, 0, -1},
  };
  std::vector<std::pair<std::string, Bytes>> streams;  // what, payload
  for (const size_t size : testutil::ChunkEdgePayloadSizes())
    streams.emplace_back("stored " + std::to_string(size), RandomBytes(size, static_cast<uint32_t>(size)));
  for (const size_t size : {size_t{1}, size_t{100}, size_t{70000}, size_t{1} << 20})
    streams.emplace_back("compressible " + std::to_string(size), Compressible(size));
  for (const auto& [what, payload] : streams) {
    // Streams named "stored …" are packed with ZlibStored, and the rest with Deflate through
    // Compressed.
    const Bytes packed = what.rfind("stored", 0) == 0 ? testutil::ZlibStored(payload) : Compressed(payload);
    for (const Variant& v : variants) {
      SCOPED_TRACE(what + ", " + v.what);
      const Bytes in = v.packed(packed);
      const size_t room = payload.size() + static_cast<size_t>(v.room);
      // Both buffers get one spare byte beyond the room, so the "room one short" case on a 1-byte
      // payload does not allocate zero bytes.
      auto by_zlib = std::make_unique<uint8_t[]>(room + 1);
      auto by_libdeflate = std::make_unique<uint8_t[]>(room + 1);
      const mdf::InflateResult zlib = mdf::InflateMemory(in.data(), in.size(), by_zlib.get(), room);
      const mdf::InflateResult whole = mdf::InflateWhole(in.data(), in.size(), by_libdeflate.get(), room);
      // The two routes must agree before anything else is compared.
      ASSERT_EQ(whole.complete, zlib.complete);
      if (v.complete >= 0) {
        EXPECT_EQ(whole.complete, v.complete == 1);
      }
      // produced and the bytes are compared only when inflating succeeded.
      if (!zlib.complete) continue;
      ASSERT_EQ(whole.produced, zlib.produced);
      EXPECT_EQ(whole.produced, payload.size());
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), by_libdeflate.get()));
    }
  }
  uint8_t out[4];
  const Bytes empty_stream = testutil::ZlibCompress({});
  // A stream of an empty payload into a zero-byte room fails, and so does a zero input length.
  EXPECT_FALSE(mdf::InflateWhole(empty_stream.data(), empty_stream.size(), out, 0).complete);
  EXPECT_FALSE(mdf::InflateWhole(empty_stream.data(), 0, out, sizeof out).complete);
}

// A stream that holds more than the room fails without writing past it.
TEST(InflateStreamToMemory, RefusesAStreamLongerThanTheRoom) {
  const Bytes data = RandomBytes(40000);
  const Bytes packed = testutil::ZlibStored(data);
  std::stringbuf in(AsString(packed));
  // 40000 bytes into a 39999-byte room: the call fails after filling the room exactly.
  auto room = std::make_unique<uint8_t[]>(data.size() - 1);
  const mdf::InflateResult result = mdf::InflateStreamToMemory(in, packed.size(), room.get(), data.size() - 1);
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.produced, data.size() - 1);
}

TEST(InflateStream, LimitInsideTheStreamFailsAfterPartialOutput) {
  const Bytes data = RandomBytes(100000);
  const Bytes packed = Compressed(data);
  std::stringbuf in(AsString(packed));
  std::stringbuf out;
  // A limit of half the stream gives a non-empty prefix of the payload and then fails. A limit of
  // 0 writes nothing.
  EXPECT_FALSE(mdf::InflateStream(in, out, packed.size() / 2));
  const std::string partial = out.str();
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), data.size());
  EXPECT_EQ(partial, AsString(data).substr(0, partial.size()));

  std::stringbuf again(AsString(packed));
  std::stringbuf nothing;
  EXPECT_FALSE(mdf::InflateStream(again, nothing, 0));
  EXPECT_TRUE(nothing.str().empty());
}

TEST(InflateStream, FailsOnCorruptInputAndRefusingOutput) {
  const Bytes data = Compressible(100000);
  Bytes packed = Compressed(data);
  {
    std::stringbuf in(AsString(packed));
    // The output takes 1000 bytes and then refuses, so the call fails with exactly 1000 bytes
    // written.
    LimitedBuf out(1000);
    EXPECT_FALSE(mdf::InflateStream(in, out));
    EXPECT_EQ(out.taken.size(), 1000u);
  }
  // Flipping two bytes in the middle of the stream must also make it fail.
  packed[packed.size() / 2] ^= 0xFF;
  packed[packed.size() / 2 + 1] ^= 0xFF;
  std::stringbuf in(AsString(packed));
  std::stringbuf out;
  EXPECT_FALSE(mdf::InflateStream(in, out));
}

TEST(DeflateStream, RoundTripsAroundChunkSizes) {
  // Sizes around 16384 bytes on either side. The output is one byte larger than the payload
  // because Inflate shrinks a larger vector to the payload size.
  for (size_t size : {0u, 1u, 16383u, 16384u, 16385u, 100000u}) {
    const Bytes data = Compressible(size);
    std::stringbuf in(AsString(data));
    std::stringbuf packed;
    ASSERT_TRUE(mdf::DeflateStream(in, packed)) << size;
    Bytes unpacked(size + 1);
    if (size == 0) continue;  // nothing to compare; the stream still ended
    ASSERT_TRUE(mdf::Inflate(AsBytes(packed.str()), unpacked)) << size;
    EXPECT_EQ(unpacked, data) << size;
  }
}

TEST(DeflateStream, FailsWhenTheOutputRefuses) {
  // Random data does not fit in 100 bytes once deflated, so the refusing output makes the call
  // fail.
  std::stringbuf in(AsString(RandomBytes(50000)));
  LimitedBuf out(100);
  EXPECT_FALSE(mdf::DeflateStream(in, out));
}

TEST(InflateToStream, WritesTheWholePayload) {
  const Bytes data = Compressible(70000);
  std::stringbuf out;
  EXPECT_TRUE(mdf::InflateToStream(Compressed(data), out));
  EXPECT_EQ(out.str(), AsString(data));

  std::stringbuf none;
  // Empty input fails, and so does a stream missing its last 10 bytes.
  EXPECT_FALSE(mdf::InflateToStream({}, none));
  Bytes truncated = Compressed(data);
  truncated.resize(truncated.size() - 10);
  std::stringbuf partial;
  EXPECT_FALSE(mdf::InflateToStream(truncated, partial));
}

TEST(DeflateFile, CompressesTheFileContent) {
  testutil::TempDir dir;
  const Bytes data = Compressible(40000);
  testutil::WriteFileBytes(dir.file("data.bin"), data);
  Bytes packed;
  // The whole file content is deflated into `packed`, and inflating it gives back the written
  // bytes.
  ASSERT_TRUE(mdf::DeflateFile(dir.file("data.bin"), packed));
  Bytes unpacked(data.size());
  ASSERT_TRUE(mdf::Inflate(packed, unpacked));
  EXPECT_EQ(unpacked, data);
}

}  // namespace

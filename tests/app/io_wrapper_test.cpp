#include "app/io_wrapper.h"

#include <gtest/gtest.h>

#include <istream>
#include <stdexcept>
#include <vector>

#include "common/test_streams.h"

namespace {

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

TEST(IoWrapper, NullStreamIsRefused) {
  try {
    cIO_wrapper wrapper(nullptr);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "No input argument");
  }
}

// Short reads refill the 1024-byte buffer; a read of the buffer's size or
// more goes straight from the stream into the caller's memory.
TEST(IoWrapper, ShortReadsRefillTheBufferLongReadsBypassIt) {
  const std::vector<uint8_t> bytes = Counting(2500);
  {
    testutil::FaultyStream source(bytes);
    stream_seek(source.stream(), 100, STREAM_SEEK_SET);  // the adapter starts from 0 whatever the position
    cIO_wrapper wrapper(source.stream());
    source.read_counts.clear();
    std::istream in(&wrapper);
    std::vector<char> got(3000);
    in.read(got.data(), 3000);
    EXPECT_EQ(in.gcount(), 2500);
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 2500), bytes);
    EXPECT_EQ(source.read_counts, (std::vector<int64_t>{3000}));
    EXPECT_FALSE(source.closed);
  }
  {
    testutil::FaultyStream source(bytes);
    cIO_wrapper wrapper(source.stream());
    source.read_counts.clear();
    std::istream in(&wrapper);
    std::vector<uint8_t> got;
    char piece[100];
    for (int i = 0; i < 5; ++i) {
      in.read(piece, 100);
      got.insert(got.end(), piece, piece + in.gcount());
    }
    // Taken from the buffer, then the rest of a long read straight.
    std::vector<char> rest(3000);
    in.read(rest.data(), 3000);
    got.insert(got.end(), rest.begin(), rest.begin() + in.gcount());
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(source.read_counts, (std::vector<int64_t>{1024, 2476}));
  }
}

TEST(IoWrapper, SeeksAnswerTheStreamPositionAndRefillThere) {
  const std::vector<uint8_t> bytes = Counting(2500);
  testutil::FaultyStream source(bytes);
  cIO_wrapper wrapper(source.stream());
  std::istream in(&wrapper);

  EXPECT_EQ(static_cast<int64_t>(in.seekg(0, std::ios_base::end).tellg()), 2500);
  EXPECT_EQ(in.get(), std::char_traits<char>::eof());
  in.clear();

  in.seekg(2000, std::ios_base::beg);
  char ten[10];
  in.read(ten, 10);
  // Current-relative: the buffer start (2000) + 10 consumed + 5.
  EXPECT_EQ(wrapper.pubseekoff(5, std::ios_base::cur), 2015);
  EXPECT_EQ(static_cast<uint8_t>(in.get()), bytes[2015]);
  EXPECT_EQ(wrapper.pubseekpos(3), 3);
  EXPECT_EQ(static_cast<uint8_t>(in.get()), bytes[3]);
}

TEST(IoWrapper, FailedSeekOrReadIsEndOfFile) {
  testutil::FaultyStream source(Counting(100));
  cIO_wrapper wrapper(source.stream());
  std::istream in(&wrapper);
  source.fail_seek = true;
  EXPECT_EQ(in.get(), std::char_traits<char>::eof());
  in.clear();
  source.fail_seek = false;
  source.fail_read = true;
  EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}

TEST(IoWrapper, WritesLandAtThePositionReached) {
  testutil::FaultyStream target(Counting(16));
  cIO_wrapper wrapper(target.stream());
  std::iostream io(&wrapper);
  char four[4];
  io.read(four, 4);
  io.write("ab", 2);
  io.flush();
  wrapper.pubseekpos(0);
  std::vector<char> all(16);
  io.read(all.data(), 16);
  std::vector<uint8_t> expected = Counting(16);
  expected[4] = 'a';
  expected[5] = 'b';
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.end()), expected);
}

TEST(IoWrapper, LongWritesGoOutInBufferSizedPieces) {
  testutil::FaultyStream target;
  cIO_wrapper wrapper(target.stream());
  std::ostream out(&wrapper);
  const std::vector<uint8_t> bytes = Counting(3000);
  out.write(reinterpret_cast<const char*>(bytes.data()), 3000);
  out.flush();
  EXPECT_EQ(stream_size(target.stream()), 3000);
  EXPECT_EQ(wrapper.pubseekoff(0, std::ios_base::end), 3000);
}

// Block readers check the file's size before each block: tell, seek to the
// end, seek back, read on. The stream is asked for its end once, and a seek
// back into the bytes already read neither reads nor seeks again.
TEST(IoWrapper, SizeChecksBetweenReadsCostTheStreamNothing) {
  const std::vector<uint8_t> bytes = Counting(5000);
  testutil::FaultyStream source(bytes);
  cIO_wrapper wrapper(source.stream());
  source.seeks = 0;
  for (int i = 0; i < 240; ++i) {
    const int64_t at = 20 * i;
    ASSERT_EQ(wrapper.pubseekpos(at), at);
    char got[8];
    ASSERT_EQ(wrapper.sgetn(got, 4), 4);
    const int64_t here = wrapper.pubseekoff(0, std::ios_base::cur);
    ASSERT_EQ(here, at + 4);
    ASSERT_EQ(wrapper.pubseekoff(0, std::ios_base::end), 5000);
    ASSERT_EQ(wrapper.pubseekoff(-10, std::ios_base::end), 4990);
    ASSERT_EQ(wrapper.pubseekpos(here), here);
    ASSERT_EQ(wrapper.sgetn(got + 4, 4), 4);
    for (int k = 0; k < 8; ++k) ASSERT_EQ(static_cast<uint8_t>(got[k]), bytes[at + k]) << at << "+" << k;
  }
  EXPECT_LE(source.delivered, 5000 + 1024);
  // A refill seeks where it reads, and a seek past the buffer once more: two
  // seeks per read, and one to learn the end.
  EXPECT_LE(source.seeks, 2 * static_cast<int64_t>(source.read_counts.size()) + 1);
  // After the end was asked, reading there still ends the data.
  EXPECT_EQ(wrapper.pubseekoff(0, std::ios_base::end), 5000);
  EXPECT_EQ(wrapper.sgetc(), std::char_traits<char>::eof());
  EXPECT_EQ(wrapper.pubseekoff(-2, std::ios_base::end), 4998);
  EXPECT_EQ(static_cast<uint8_t>(wrapper.sbumpc()), bytes[4998]);
  EXPECT_EQ(wrapper.pubseekoff(0, std::ios_base::cur), 4999);
}

}  // namespace

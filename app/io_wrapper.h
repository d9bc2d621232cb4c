// cIO_wrapper: a std::streambuf over a byte_stream, so that the MDF library,
// which reads through stream buffers, can read the file and memory streams the
// converter unwraps. One 1024-byte buffer serves the get and the put area
// (longer reads go straight to the caller); a
// seek to a byte the buffer holds only moves the read position, any other
// seek drops the buffer, so the next read refills at the position reached.
// The stream is asked for its end once (again only after a write): block
// readers check the file's size before each block, and a seek to the end
// and back to the bytes the buffer holds then costs the stream nothing.
// A place read (mdf::PlaceReads) fills no buffer: the bytes the buffer
// holds are copied, the others are read from the stream by its own place
// read, at the cost of those bytes alone.
#pragma once

#include <cstdint>
#include <streambuf>

#include "mdf/recordcursor.h"
#include "support/byte_stream.h"

class cIO_wrapper : public std::basic_streambuf<char>, public mdf::PlaceReads {
 public:
  // Throws std::invalid_argument for a null stream. The stream is not owned
  // and stays open when the adapter goes away.
  explicit cIO_wrapper(byte_stream* stream);
  ~cIO_wrapper() override;

  cIO_wrapper(const cIO_wrapper&) = delete;
  cIO_wrapper& operator=(const cIO_wrapper&) = delete;

  // The pages the stream below fills by (0: none).
  [[nodiscard]] int64_t FillPage() const { return buffered_stream_fill_page(stream_); }
  // The pages the stream below keeps in place, and their letting go.
  [[nodiscard]] uint64_t KeptBytes() const { return buffered_stream_kept_bytes(stream_); }
  // The bytes of the pages still kept.
  uint64_t DropLastKeptPages(uint64_t bytes) { return buffered_stream_drop_last_kept_pages(stream_, bytes); }
  // Gives back the pages read over that wait for their run.
  void DropPassedPages() { buffered_stream_drop_passed_pages(stream_); }
  // Gives back those of them in runs that go back cheaply.
  void DropPassedRuns() { buffered_stream_drop_passed_runs(stream_); }
  // Keeps the pages read over until released (see byte_stream.h).
  void HoldPassedPages() { buffered_stream_hold_passed_pages(stream_); }
  void ReleasePassedPages(bool read_again) { buffered_stream_release_passed_pages(stream_, read_again); }
  [[nodiscard]] buffered_stream_passed PassedGivenBack() const { return buffered_stream_passed_given_back(stream_); }
  // Where the data's reads will read, for the pages kept until then, whose
  // first and last byte of data count of each kept page of KeptPage()
  // bytes.
  void DataAt(int64_t position, uint64_t bytes) { buffered_stream_data_at(stream_, position, bytes); }
  [[nodiscard]] uint64_t KeptPage() const { return buffered_stream_kept_page(stream_); }

  std::streamsize ReadPlace(int64_t position, char* dest, std::streamsize count) override;

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  int sync() override;
  int_type underflow() override;
  // Reads of a buffer's size or more bypass the buffer.
  std::streamsize xsgetn(char* dest, std::streamsize count) override;
  int_type overflow(int_type ch) override;

 private:
  // Writes the put area at position and drops it; false when the seek or the
  // write fell short.
  bool flush_put_area();
  // Folds the bytes read from the get area into position and drops it.
  void drop_get_area();
  pos_type take_seek_answer(int64_t answer);
  // The stream offset of the next byte read.
  [[nodiscard]] int64_t read_position() const;
  // Moves the read position to the stream offset when the get area holds
  // that byte (or ends there) and no put area is active.
  bool seek_in_get_area(int64_t target);

  char buffer_[1024];
  int64_t position_;  // stream offset of buffer_[0]
  // After a seek to the end: the read position, while the get area stays
  // kept (and used up) for a seek back into it; -1 otherwise.
  int64_t away_ = -1;
  int64_t end_ = -1;  // the stream's end once asked; -1 unknown or written since
  byte_stream* stream_;
};

/*
 * Adapts a byte_stream to a std::streambuf whose get and put areas share one buffer. position_ is
 * the stream offset where the buffer's bytes begin; away_, when not negative, is a read position
 * set by an end-relative seek while the spent get area is kept; end_ caches the stream's end.
 * Before touching the stream, reads, writes and seeks flush pending writes and fold the consumed
 * get area into position_, so every stream call starts at the position the caller sees. Seeks
 * landing inside bytes already read only move gptr.
 */
#include "app/io_wrapper.h"

#include <cstring>
#include <stdexcept>

cIO_wrapper::cIO_wrapper(byte_stream* stream) : position_(0), stream_(stream) {
  // A null stream is refused before any member touches it.
  if (stream == nullptr) throw std::invalid_argument("No input argument");
  memset(buffer_, 0, sizeof buffer_);
  stream_seek(stream_, 0, STREAM_SEEK_SET);
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
}

cIO_wrapper::~cIO_wrapper() = default;

// Writes the pending bytes at position_ and advances it by what was written; false on a failed
// seek or a short write. The put area is cleared in either case.
bool cIO_wrapper::flush_put_area() {
  if (pbase() == nullptr) return true;
  const int64_t pending = pptr() - pbase();
  bool ok = true;
  if (pending > 0) {
    // A write can grow the stream, so the cached end no longer holds.
    end_ = -1;
    if (stream_seek(stream_, position_, STREAM_SEEK_SET) != position_) {
      ok = false;
    } else {
      const int64_t written = stream_write(stream_, pbase(), pending);
      if (written > 0) position_ += written;
      ok = written == pending;
    }
  }
  setp(nullptr, nullptr);
  return ok;
}

// Folds the bytes consumed from the get area into position_: with position_ 4096 and gptr 100 past
// eback, position_ becomes 4196. An away_ position wins, since the end seek already set where
// reading goes on.
void cIO_wrapper::drop_get_area() {
  if (away_ >= 0) {
    position_ = away_;
    away_ = -1;
  } else if (eback() != nullptr) {
    position_ += gptr() - eback();
  }
  setg(nullptr, nullptr, nullptr);
}

// The logical read offset, without changing any state.
int64_t cIO_wrapper::read_position() const {
  if (away_ >= 0) return away_;
  return eback() != nullptr ? position_ + (gptr() - eback()) : position_;
}

int cIO_wrapper::sync() {
  flush_put_area();
  return 0;
}

cIO_wrapper::int_type cIO_wrapper::underflow() {
  sync();
  drop_get_area();
  if (stream_seek(stream_, position_, STREAM_SEEK_SET) != position_) return traits_type::eof();
  const int64_t got = stream_read(stream_, buffer_, static_cast<int64_t>(sizeof buffer_));
  if (got <= 0) return traits_type::eof();
  setg(buffer_, buffer_, buffer_ + got);
  return traits_type::to_int_type(buffer_[0]);
}

std::streamsize cIO_wrapper::xsgetn(char* dest, std::streamsize count) {
  std::streamsize done = 0;
  if (gptr() != nullptr && gptr() < egptr()) {
    const std::streamsize held = egptr() - gptr();
    done = count < held ? count : held;
    memcpy(dest, gptr(), static_cast<size_t>(done));
    gbump(static_cast<int>(done));
  }
  // A remainder smaller than the buffer goes through the base class, which refills the buffer
  // through underflow.
  if (count - done < static_cast<std::streamsize>(sizeof buffer_))
    return done + std::basic_streambuf<char>::xsgetn(dest + done, count - done);
  // A long read goes straight into the caller's memory: copying it through
  // the buffer a kilobyte at a time would only cost time.
  sync();
  drop_get_area();
  if (stream_seek(stream_, position_, STREAM_SEEK_SET) != position_) return done;
  const int64_t got = stream_read(stream_, dest + done, count - done);
  if (got <= 0) return done;
  position_ += got;
  return done + got;
}

// Positional read: served from the get area with no stream call when the target lies within bytes
// already read and count of them are held; otherwise read at the position, leaving position_ just
// past the bytes got. -1 on negative arguments or a failed read.
std::streamsize cIO_wrapper::ReadPlace(int64_t position, char* dest, std::streamsize count) {
  if (position < 0 || count < 0) return -1;
  if (pbase() == nullptr && seek_in_get_area(position) && egptr() - gptr() >= count) {
    memcpy(dest, gptr(), static_cast<size_t>(count));
    gbump(static_cast<int>(count));
    return count;
  }
  sync();
  drop_get_area();
  const int64_t got = stream_read_place(stream_, position, dest, count);
  if (got < 0) return -1;
  position_ = position + got;
  return got;
}

// Also called on the first write, when there is no put area yet; then nothing is flushed before
// the buffer becomes the put area.
cIO_wrapper::int_type cIO_wrapper::overflow(int_type ch) {
  // The get area shares the buffer: once writing starts, what was read of it
  // only moves the position on, so that the bytes land where reading stopped.
  drop_get_area();
  if (stream_seek(stream_, position_, STREAM_SEEK_SET) != position_) return traits_type::eof();
  if (pbase() != nullptr && pptr() > pbase()) {
    const int64_t pending = pptr() - pbase();
    end_ = -1;
    const int64_t written = stream_write(stream_, pbase(), pending);
    if (written != pending) return traits_type::eof();
    position_ += written;
  }
  setp(buffer_, buffer_ + sizeof buffer_);
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    buffer_[0] = traits_type::to_char_type(ch);
    pbump(1);
  }
  return ch;
}

cIO_wrapper::pos_type cIO_wrapper::take_seek_answer(int64_t answer) {
  position_ = answer;
  away_ = -1;
  setg(nullptr, nullptr, nullptr);
  return pos_type(static_cast<off_type>(answer));
}

// Accepts targets from position_ up to the end of the bytes held: with position_ 8192 and 1024
// bytes held, target 8500 puts gptr 308 bytes in. Not while writes are pending.
bool cIO_wrapper::seek_in_get_area(int64_t target) {
  // Record readers step over the records they skip: a step that stays in
  // the bytes read already moves the read position instead of reading them
  // again.
  if (pbase() != nullptr || eback() == nullptr || target < position_ || target > position_ + (egptr() - eback()))
    return false;
  setg(eback(), eback() + (target - position_), egptr());
  away_ = -1;
  return true;
}

cIO_wrapper::pos_type cIO_wrapper::seekoff(off_type offset, std::ios_base::seekdir direction,
                                           std::ios_base::openmode) {
  if (direction == std::ios_base::cur) {
    int64_t target = 0;
    // An offset that would overflow the read position skips the in-buffer step and goes to the
    // stream seek.
    if (!__builtin_add_overflow(read_position(), static_cast<int64_t>(offset), &target) && seek_in_get_area(target))
      return pos_type(static_cast<off_type>(target));
  } else if (direction == std::ios_base::beg && seek_in_get_area(offset)) {
    return pos_type(offset);
  } else if (direction == std::ios_base::end && offset <= 0 && pbase() == nullptr) {
    if (end_ < 0) end_ = stream_seek(stream_, 0, STREAM_SEEK_END);
    if (end_ >= 0 && end_ + offset >= 0) {
      // The get area is kept, used up, so that a seek back into it reads
      // nothing again.
      const int64_t target = end_ + offset;
      if (eback() != nullptr) {
        away_ = target;
        setg(eback(), egptr(), egptr());
      } else {
        position_ = target;
      }
      return pos_type(static_cast<off_type>(target));
    }
  }
  // Every other seek flushes and asks the stream, and the buffer is dropped for the answer.
  sync();
  int64_t answer;
  if (direction == std::ios_base::beg) {
    answer = stream_seek(stream_, offset, STREAM_SEEK_SET);
  } else if (direction == std::ios_base::cur) {
    answer = stream_seek(stream_, read_position() + offset, STREAM_SEEK_SET);
  } else if (direction == std::ios_base::end) {
    answer = stream_seek(stream_, offset, STREAM_SEEK_END);
  } else {
    // An unknown direction fails without moving.
    return pos_type(off_type(-1));
  }
  return take_seek_answer(answer);
}

cIO_wrapper::pos_type cIO_wrapper::seekpos(pos_type position, std::ios_base::openmode) {
  if (seek_in_get_area(static_cast<int64_t>(position))) return position;
  sync();
  return take_seek_answer(stream_seek(stream_, static_cast<int64_t>(position), STREAM_SEEK_SET));
}

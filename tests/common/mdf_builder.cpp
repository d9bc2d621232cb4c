/*
 * Builds MDF file images byte by byte. ByteWriter appends numbers in one chosen byte order.
 * Block4, Block3 and IdBlock frame that output as blocks. MdfFile appends those blocks at known
 * offsets and patches links in place afterwards. MemoryStreamBuf then serves the finished bytes to
 * stream readers and writers through a single shared position.
 */
#include "common/mdf_builder.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace testutil {

ByteWriter& ByteWriter::U8(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

// The double's bit pattern is copied unchanged into a 64-bit integer and then written like any
// other number, so the 8 bytes follow the writer's byte order, as for integers.
ByteWriter& ByteWriter::F64(double value) {
  uint64_t raw = 0;
  std::memcpy(&raw, &value, sizeof(raw));
  return Number(raw, 8);
}

ByteWriter& ByteWriter::Text(const std::string& text, size_t width) { return Bytes(TextBytes(text, width)); }

ByteWriter& ByteWriter::Bytes(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

ByteWriter& ByteWriter::Zeros(size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

// Little-endian writes the lowest byte first, big-endian the highest. For example, 0x1234 with
// width 2 gives 34 12 or 12 34, and any bits above the width are dropped.
ByteWriter& ByteWriter::Number(uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    const size_t shift = endian_ == Endian::Little ? i : width - 1 - i;
    bytes_.push_back(static_cast<uint8_t>(value >> (8 * shift)));
  }
  return *this;
}

// Copies at most `width` bytes and adds no terminating zero when the text fills the field. For
// example, "hello" at width 8 gives 5 letters and 3 zero bytes, while a 9-letter text at width 8
// loses its last letter.
std::vector<uint8_t> TextBytes(const std::string& text, size_t width) {
  std::vector<uint8_t> bytes(width, 0);
  std::memcpy(bytes.data(), text.data(), text.size() < width ? text.size() : width);
  return bytes;
}

std::vector<uint8_t> Zeros(size_t count) { return std::vector<uint8_t>(count, 0); }

// The 24-byte header is the 4-byte id, 4 zero bytes, the 8-byte length and the 8-byte link count.
// With 2 links and 16 data bytes the default length is 24 + 16 + 16 = 56. Both overrides are
// written as given, even if they disagree with the bytes that follow.
std::vector<uint8_t> Block4(const std::string& id, const std::vector<int64_t>& links,
                            const std::vector<uint8_t>& data, int64_t length, int64_t link_count) {
  ByteWriter out(Endian::Little);
  out.Text(id, 4).Zeros(4);
  out.U64(length >= 0 ? static_cast<uint64_t>(length) : 24 + 8 * links.size() + data.size());
  out.U64(link_count >= 0 ? static_cast<uint64_t>(link_count) : links.size());
  for (const int64_t link : links) out.I64(link);
  out.Bytes(data);
  return out.bytes();
}

// The default size is 2 id bytes, 2 size bytes and 4 per link plus the data; for example, 3 links
// and 10 data bytes give 26. The size is cast to 16 bits.
std::vector<uint8_t> Block3(const std::string& id, const std::vector<uint32_t>& links,
                            const std::vector<uint8_t>& data, Endian endian, int size) {
  ByteWriter out(endian);
  out.Text(id, 2);
  out.U16(static_cast<uint16_t>(size >= 0 ? size : static_cast<int>(4 + 4 * links.size() + data.size())));
  for (const uint32_t link : links) out.U32(link);
  out.Bytes(data);
  return out.bytes();
}

// The little-endian head is 8 + 8 + 8 + 2 = 26 bytes and the rest is 2 + 2 + 2 + 28 + 2 + 2 = 38
// bytes, giving 64 in all. This is why only the byte-order field ignores `endian`.
std::vector<uint8_t> IdBlock(const IdFields& fields) {
  ByteWriter head(Endian::Little);
  head.Text(fields.file_id, 8).Text(fields.version, 8).Text(fields.program, 8).U16(fields.byte_order);
  ByteWriter rest(fields.endian);
  rest.U16(fields.float_format).U16(fields.version_number).U16(fields.code_page).Zeros(28);
  rest.U16(fields.standard_flags).U16(fields.custom_flags);
  std::vector<uint8_t> bytes = head.bytes();
  bytes.insert(bytes.end(), rest.bytes().begin(), rest.bytes().end());
  return bytes;
}

MdfFile::MdfFile(const IdFields& id) : endian_(id.endian), bytes_(IdBlock(id)) {}

// The answered offset is the one after padding. For example, a 70-byte image with align 8 gets 2
// zero bytes and the block starts at 72. Align values of 0 and 1 both mean no padding.
int64_t MdfFile::Append(const std::vector<uint8_t>& bytes, size_t align) {
  while (align > 1 && bytes_.size() % align != 0) bytes_.push_back(0);
  const auto offset = static_cast<int64_t>(bytes_.size());
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return offset;
}

int64_t MdfFile::Add4(const std::string& id, const std::vector<int64_t>& links, const std::vector<uint8_t>& data) {
  return Append(Block4(id, links, data), 8);
}

int64_t MdfFile::Add3(const std::string& id, const std::vector<uint32_t>& links, const std::vector<uint8_t>& data) {
  return Append(Block3(id, links, data, endian_));
}

// Overwrites whatever is already at the offset, and grows the image with zero bytes when the data
// reaches past the end. A negative offset throws instead of writing.
void MdfFile::Place(int64_t offset, const std::vector<uint8_t>& bytes) {
  if (offset < 0) throw std::invalid_argument("negative offset");
  const auto start = static_cast<size_t>(offset);
  if (bytes_.size() < start + bytes.size()) bytes_.resize(start + bytes.size(), 0);
  std::memcpy(bytes_.data() + start, bytes.data(), bytes.size());
}

// Link `index` sits after the 24-byte header. For example, link 2 of a block at 64 is written at
// 64 + 24 + 16 = 104, always as little-endian.
void MdfFile::SetLink4(int64_t block, size_t index, int64_t value) {
  Place(block + 24 + 8 * static_cast<int64_t>(index), ByteWriter(Endian::Little).I64(value).bytes());
}

// Links start after the 2-byte id and 2-byte size, so link 1 of a block at 100 lands at 108,
// written in the file's byte order.
void MdfFile::SetLink3(int64_t block, size_t index, uint32_t value) {
  Place(block + 4 + 4 * static_cast<int64_t>(index), ByteWriter(endian_).U32(value).bytes());
}

// ---- MemoryStreamBuf --------------------------------------------------------

MemoryStreamBuf::int_type MemoryStreamBuf::underflow() {
  // No get area is ever set, so every read comes here. This call only peeks at the byte under the
  // position and does not move the position.
  if (position_ < 0 || static_cast<size_t>(position_) >= bytes_.size()) return traits_type::eof();
  return traits_type::to_int_type(static_cast<char>(bytes_[static_cast<size_t>(position_)]));
}

// Consumes the peeked byte, so the position moves only when a byte was actually there.
MemoryStreamBuf::int_type MemoryStreamBuf::uflow() {
  const int_type c = underflow();
  if (c != traits_type::eof()) ++position_;
  return c;
}

// Copies as much as is left: asking for 10 bytes with 4 remaining answers 4, and asking at or past
// the end answers 0.
std::streamsize MemoryStreamBuf::xsgetn(char* dest, std::streamsize count) {
  if (count <= 0 || position_ < 0 || static_cast<size_t>(position_) >= bytes_.size()) return 0;
  const auto available = static_cast<std::streamsize>(bytes_.size() - static_cast<size_t>(position_));
  const std::streamsize n = count < available ? count : available;
  std::memcpy(dest, bytes_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

MemoryStreamBuf::int_type MemoryStreamBuf::overflow(int_type c) {
  // An end-of-file value writes nothing and still reports success through not_eof.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize MemoryStreamBuf::xsputn(const char* source, std::streamsize count) {
  if (count <= 0) return 0;
  // When a seek has gone past the end, the resize fills the gap with zero bytes before the copy.
  // For example, writing 2 bytes at position 12 of a 10-byte buffer gives a 14-byte buffer with
  // zeros at 10 and 11.
  const auto end = static_cast<size_t>(position_) + static_cast<size_t>(count);
  if (bytes_.size() < end) bytes_.resize(end, 0);
  std::memcpy(bytes_.data() + position_, source, static_cast<size_t>(count));
  position_ += count;
  return count;
}

// The open mode is ignored because reads and writes share the one position. With 10 bytes, (-3,
// end) gives 7, while (-11, end) answers -1 and leaves the position unchanged.
MemoryStreamBuf::pos_type MemoryStreamBuf::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode) {
  int64_t base = position_;
  if (dir == std::ios_base::beg) base = 0;
  if (dir == std::ios_base::end) base = static_cast<int64_t>(bytes_.size());
  const int64_t target = base + offset;
  if (target < 0) return pos_type(off_type(-1));
  position_ = target;
  return pos_type(position_);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

// Answers -1 at or past the end, telling the stream that no more bytes can come; otherwise answers
// the count of bytes left.
std::streamsize MemoryStreamBuf::showmanyc() {
  if (static_cast<size_t>(position_) >= bytes_.size()) return -1;
  return static_cast<std::streamsize>(bytes_.size() - static_cast<size_t>(position_));
}

}  // namespace testutil

// Hand-made MDF fixtures, byte by byte, independent of the library's writer.
//
//   testutil::MdfFile file;                         // starts with a 64-byte ID block
//   int64_t tx = file.Add4("##TX", {}, testutil::TextBytes("hello", 8));
//   int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, tx}, testutil::Zeros(32));
//   file.SetLink4(64, 0, dg);                       // patch a link afterwards
//   testutil::MemoryStreamBuf buffer(file.bytes());
//
// Version-4 blocks are placed at 8-byte aligned offsets (zero padding); use
// Place() to put bytes at an exact offset. Version-3 blocks take their byte
// order from the builder's Endian.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace testutil {

enum class Endian { Little, Big };

// A growable byte vector with typed appends in one byte order.
class ByteWriter {
 public:
  explicit ByteWriter(Endian endian = Endian::Little) : endian_(endian) {}

  ByteWriter& U8(uint8_t value);
  ByteWriter& U16(uint16_t value) { return Number(value, 2); }
  ByteWriter& U32(uint32_t value) { return Number(value, 4); }
  ByteWriter& U64(uint64_t value) { return Number(value, 8); }
  ByteWriter& I16(int16_t value) { return Number(static_cast<uint16_t>(value), 2); }
  ByteWriter& I32(int32_t value) { return Number(static_cast<uint32_t>(value), 4); }
  ByteWriter& I64(int64_t value) { return Number(static_cast<uint64_t>(value), 8); }
  ByteWriter& F64(double value);
  // The text cut to `width` bytes or padded with zero bytes.
  ByteWriter& Text(const std::string& text, size_t width);
  ByteWriter& Bytes(const std::vector<uint8_t>& bytes);
  ByteWriter& Zeros(size_t count);

  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return bytes_; }
  [[nodiscard]] size_t size() const { return bytes_.size(); }

 private:
  ByteWriter& Number(uint64_t value, size_t width);

  Endian endian_;
  std::vector<uint8_t> bytes_;
};

// text padded/cut to width with zero bytes (a fixed text field or a TX payload).
std::vector<uint8_t> TextBytes(const std::string& text, size_t width);
std::vector<uint8_t> Zeros(size_t count);

// One MDF 4 block: id, 4 reserved zero bytes, length, link count, links, data.
// length < 0: 24 + 8 x links + data; link_count < 0: the number of links.
std::vector<uint8_t> Block4(const std::string& id, const std::vector<int64_t>& links,
                            const std::vector<uint8_t>& data, int64_t length = -1, int64_t link_count = -1);
// One MDF 3 block: 2-byte id, 16-bit size, 32-bit links, data.
// size < 0: 4 + 4 x links + data.
std::vector<uint8_t> Block3(const std::string& id, const std::vector<uint32_t>& links,
                            const std::vector<uint8_t>& data, Endian endian = Endian::Little, int size = -1);

// The 64-byte ID block. The byte-order field is always little-endian; every
// number after it uses `endian`.
struct IdFields {
  std::string file_id = "MDF     ";
  std::string version = "4.20";
  std::string program = "Builder";
  uint16_t byte_order = 0;
  uint16_t float_format = 0;
  uint16_t version_number = 420;
  uint16_t code_page = 0;
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  Endian endian = Endian::Little;
};
std::vector<uint8_t> IdBlock(const IdFields& fields);

// A whole file image.
class MdfFile {
 public:
  // Starts with the ID block of `id`.
  explicit MdfFile(const IdFields& id = IdFields());

  // Appends an MDF 4 block at the next multiple of 8; answers its offset.
  int64_t Add4(const std::string& id, const std::vector<int64_t>& links, const std::vector<uint8_t>& data);
  // Appends an MDF 3 block right at the end, in the ID block's byte order.
  int64_t Add3(const std::string& id, const std::vector<uint32_t>& links, const std::vector<uint8_t>& data);
  // Appends raw bytes at the end (after padding to `align`); answers the offset.
  int64_t Append(const std::vector<uint8_t>& bytes, size_t align = 1);
  // Puts bytes at an exact offset, growing the file with zero bytes.
  void Place(int64_t offset, const std::vector<uint8_t>& bytes);
  // Rewrites link `index` of the MDF 4 block at `block` (little-endian).
  void SetLink4(int64_t block, size_t index, int64_t value);
  // Rewrites link `index` of the MDF 3 block at `block`.
  void SetLink3(int64_t block, size_t index, uint32_t value);

  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return bytes_; }
  [[nodiscard]] Endian endian() const { return endian_; }

 private:
  Endian endian_;
  std::vector<uint8_t> bytes_;
};

// A std::streambuf over bytes in memory with one position for reading and
// writing, as a file has: reads stop at the end, writes past the end grow the
// bytes (a gap is filled with zero bytes), seeks may go past the end.
class MemoryStreamBuf : public std::streambuf {
 public:
  MemoryStreamBuf() = default;
  explicit MemoryStreamBuf(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return bytes_; }
  [[nodiscard]] std::vector<uint8_t>& bytes() { return bytes_; }
  [[nodiscard]] int64_t position() const { return position_; }

 protected:
  int_type underflow() override;
  int_type uflow() override;
  std::streamsize xsgetn(char* dest, std::streamsize count) override;
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* source, std::streamsize count) override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  std::streamsize showmanyc() override;

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
};

}  // namespace testutil

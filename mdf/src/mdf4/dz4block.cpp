#include "mdf4/dz4block.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "compression.h"
#include "limitedoutput.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kFieldsSize = 24;  // after header and links

[[noreturn]] void ThrowInflateFailure() {
  throw std::runtime_error("The DZ block does not inflate to its original length.");
}

// Room for the compressed bytes and for a transposed payload before it is
// put in record order. Rooms of up to kKeptScratch bytes stay between copies,
// so that a data group of many blocks does not map fresh pages for each one;
// larger ones are the copy's own, freed after it.
constexpr size_t kKeptScratch = size_t{16} << 20;

enum ScratchUse { kCompressedRoom = 0, kTransposedRoom = 1 };

uint8_t* ScratchRoom(ScratchUse use, size_t size, std::unique_ptr<uint8_t[]>& own) {
  if (size > kKeptScratch) {
    own.reset(new uint8_t[size]);
    return own.get();
  }
  thread_local std::unique_ptr<uint8_t[]> kept[2];
  thread_local size_t kept_size[2] = {0, 0};
  if (kept_size[use] < size) {
    kept[use].reset(new uint8_t[size]);
    kept_size[use] = size;
  }
  return kept[use].get();
}

// Inflates the block's whole stream, read into memory first: libdeflate
// inflates a stream held whole about twice as fast as zlib piece by piece.
// The compressed length was checked against the file when the block was
// read.
void InflateBlock(std::streambuf& buffer, uint64_t compressed, uint8_t* out, size_t size) {
  // A stream larger than the kept room would be held whole beside its
  // payload: it goes through zlib a piece of input at a time instead.
  if (compressed > kKeptScratch) {
    const InflateResult result = InflateStreamToMemory(buffer, compressed, out, size);
    if (!result.complete || result.produced != size) ThrowInflateFailure();
    return;
  }
  std::unique_ptr<uint8_t[]> own;
  const auto length = static_cast<size_t>(compressed);
  uint8_t* in = ScratchRoom(kCompressedRoom, length, own);
  if (buffer.sgetn(reinterpret_cast<char*>(in), static_cast<std::streamsize>(length)) !=
      static_cast<std::streamsize>(length)) {
    ThrowInflateFailure();
  }
  const InflateResult result = InflateWhole(in, length, out, size);
  if (!result.complete || result.produced != size) ThrowInflateFailure();
}

}  // namespace

uint64_t Dz4Block::Read(std::streambuf& buffer) {
  const uint64_t bytes = ReadHeader4(buffer);
  ReadText(buffer, orig_block_type_, 2);
  ReadNumber(buffer, type_);
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 1);
  ReadNumber(buffer, parameter_);
  ReadNumber(buffer, orig_data_length_);
  ReadNumber(buffer, data_length_);
  data_position_ = GetStreamPosition(buffer);

  // The compressed bytes must lie inside the block and the file, and the
  // stated original length within what they can inflate to: callers size
  // their buffers by it before a byte is inflated.
  if (CheckedAdd(CheckedAdd(bytes, kFieldsSize), data_length_) > block_length_) {
    throw std::runtime_error("The DZ block's compressed length exceeds the block.");
  }
  RequireBytes(buffer, data_length_);
  // A stated original length beyond deflate's ratio is not a valid stream
  // and must not size an allocation.
  if (orig_data_length_ > CheckedMul(data_length_, kMaxDeflateRatio)) {
    throw std::runtime_error("The DZ block's original length is out of proportion to its compressed length.");
  }
  return bytes + kFieldsSize;
}

void Dz4Block::SetListedHeader(int64_t file_position, const char* orig_type, uint8_t zip_type, uint32_t parameter,
                               uint64_t orig_length, uint64_t compressed) {
  SetPlainHeader(file_position, "##DZ", CheckedAdd(kFieldsSize, compressed));
  data_position_ += static_cast<int64_t>(kFieldsSize);
  orig_block_type_ = orig_type;
  type_ = zip_type;
  parameter_ = parameter;
  orig_data_length_ = orig_length;
  data_length_ = compressed;
}

uint64_t Dz4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) return block_length_;
  block_id_ = "##DZ";
  link_list_.clear();
  block_length_ = CheckedAdd(24 + kFieldsSize, data_length_);
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteText(buffer, orig_block_type_, 2);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, uint8_t{0});
  bytes += WriteNumber(buffer, parameter_);
  bytes += WriteNumber(buffer, orig_data_length_);
  bytes += WriteNumber(buffer, data_length_);
  bytes += WriteBytes(buffer, data_);
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

bool Dz4Block::SetData(const std::vector<uint8_t>& data) {
  if (type_ == kTransposeDeflate && parameter_ == 0) type_ = kDeflate;
  if (type_ != kTransposeDeflate) {
    type_ = kDeflate;
    parameter_ = 0;
  }
  data_.clear();
  if (data.empty()) {
    orig_data_length_ = 0;
    data_length_ = 0;
    return true;
  }
  bool deflated;
  if (type_ == kTransposeDeflate) {
    std::vector<uint8_t> transposed(data);
    Transpose(transposed, parameter_);
    data_.reserve(data.size());
    deflated = Deflate(transposed, data_);
  } else {
    data_.reserve(data.size());
    deflated = Deflate(data, data_);
  }
  orig_data_length_ = data.size();
  data_length_ = data_.size();
  return deflated;
}

uint64_t Dz4Block::CopyPayloadToStream(std::streambuf& buffer, std::streambuf& dest) const {
  if (data_position_ <= 0 || orig_data_length_ == 0 || data_length_ == 0) return 0;
  SetStreamPosition(buffer, data_position_);
  if (type_ == kDeflate) {
    LimitedOutput limited(dest, orig_data_length_);
    const bool ended = InflateStream(buffer, limited, data_length_);
    if (!ended || limited.Passed() != orig_data_length_) ThrowInflateFailure();
    return orig_data_length_;
  }
  std::vector<uint8_t> payload(static_cast<size_t>(orig_data_length_));
  uint64_t index = 0;
  CopyPayloadToBuffer(buffer, payload, index);
  WriteBytes(dest, payload);
  return orig_data_length_;
}

uint64_t Dz4Block::CopyPayloadToBuffer(std::streambuf& buffer, std::vector<uint8_t>& dest,
                                       uint64_t& index) const {
  if (data_position_ <= 0 || orig_data_length_ == 0 || data_length_ == 0) return 0;
  if (type_ != kDeflate && type_ != kTransposeDeflate) {
    throw std::runtime_error("The DZ block's zip type is unknown.");
  }
  RequireRoom(dest.size(), index, orig_data_length_);
  InflatePayload(buffer, dest.data() + index, orig_data_length_);
  index += orig_data_length_;
  return orig_data_length_;
}

void Dz4Block::InflatePayload(std::streambuf& buffer, uint8_t* dest, uint64_t size) const {
  if (size != orig_data_length_) throw std::runtime_error("Buffer overflow detected.");
  if (size == 0) return;
  if (data_position_ <= 0 || data_length_ == 0) {
    // Nothing stored to inflate: the payload reads as zeros, as a copy into
    // a zeroed buffer leaves it.
    std::memset(dest, 0, static_cast<size_t>(size));
    return;
  }
  if (type_ != kDeflate && type_ != kTransposeDeflate) {
    throw std::runtime_error("The DZ block's zip type is unknown.");
  }
  SetStreamPosition(buffer, data_position_);
  const auto length = static_cast<size_t>(size);
  if (type_ == kDeflate) {
    InflateBlock(buffer, data_length_, dest, length);
  } else {
    std::unique_ptr<uint8_t[]> own;
    uint8_t* transposed = ScratchRoom(kTransposedRoom, length, own);
    InflateBlock(buffer, data_length_, transposed, length);
    InvTransposeCopy(transposed, dest, length, parameter_);
  }
}

void Dz4Block::InflateStored(std::streambuf& buffer, uint8_t* dest, uint64_t size) const {
  if (size != orig_data_length_) throw std::runtime_error("Buffer overflow detected.");
  if (data_position_ <= 0 || orig_data_length_ == 0 || data_length_ == 0) return;
  if (type_ != kDeflate && type_ != kTransposeDeflate) {
    throw std::runtime_error("The DZ block's zip type is unknown.");
  }
  SetStreamPosition(buffer, data_position_);
  InflateBlock(buffer, data_length_, dest, static_cast<size_t>(size));
}

uint64_t Dz4Block::LoadData(std::streambuf& buffer) {
  if (data_position_ < 1) return 0;
  std::vector<uint8_t> payload(static_cast<size_t>(orig_data_length_));
  uint64_t index = 0;
  CopyPayloadToBuffer(buffer, payload, index);
  data_ = std::move(payload);
  return index;
}

}  // namespace mdf::detail

// Write side of the channel group: the record layout, the sample writers and
// the CG block, written once and afterwards updated in place.
#include <limits>
#include <stdexcept>

#include "bounds.h"
#include "datalistblock.h"
#include "mdf/ichannelarray.h"
#include "mdf/mdflogstream.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/si4block.h"

namespace mdf::detail {

namespace {

// The record-size fields of a CG block are 32 bits wide.
uint32_t RecordField(uint64_t bytes) {
  // Throws std::runtime_error when the value exceeds 4294967295.
  if (bytes > std::numeric_limits<uint32_t>::max()) throw std::runtime_error("Record size exceeds 32 bits");
  return static_cast<uint32_t>(bytes);
}

// The 32-bit length of a VLSD record.
uint32_t VlsdLength(const std::vector<uint8_t>& value) {
  if (value.size() > std::numeric_limits<uint32_t>::max()) throw std::runtime_error("VLSD value exceeds 32 bits");
  return static_cast<uint32_t>(value.size());
}

template <typename T>
void AppendLittleEndian(std::vector<uint8_t>& dest, T value) {
  // Byte i is the value shifted right by 8·i bits, so the uint16_t 0x1234 appends 0x34 and then
  // 0x12.
  for (size_t i = 0; i < sizeof(T); ++i) dest.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

void AppendRecordId(std::vector<uint8_t>& dest, uint8_t record_id_size, uint64_t record_id) {
  // Widths other than 0, 1, 2 and 4 write all 8 bytes; narrower widths keep only the low bytes of
  // the id.
  switch (record_id_size) {
    case 0:
      break;
    case 1:
      AppendLittleEndian(dest, static_cast<uint8_t>(record_id));
      break;
    case 2:
      AppendLittleEndian(dest, static_cast<uint16_t>(record_id));
      break;
    case 4:
      AppendLittleEndian(dest, static_cast<uint32_t>(record_id));
      break;
    default:
      AppendLittleEndian(dest, record_id);
      break;
  }
}

void AppendBytes(std::vector<uint8_t>& dest, const std::vector<uint8_t>& data) {
  dest.insert(dest.end(), data.begin(), data.end());
}

uint64_t PutBytes(std::streambuf& buffer, const std::vector<uint8_t>& data) {
  // Empty data writes nothing and answers 0. A zero or negative sputn result also answers 0, which
  // the callers see as a short write.
  if (data.empty()) return 0;
  const std::streamsize put =
      buffer.sputn(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return put > 0 ? static_cast<uint64_t>(put) : 0;
}

// The record id in the width the data group asks for, in the block's byte
// order.
void WriteRecordId(const MdfBlock& block, std::streambuf& buffer, uint8_t record_id_size, uint64_t record_id) {
  // Uses the same widths as AppendRecordId, but writes through the block's WriteNumber.
  switch (record_id_size) {
    case 0:
      break;
    case 1:
      block.WriteNumber(buffer, static_cast<uint8_t>(record_id));
      break;
    case 2:
      block.WriteNumber(buffer, static_cast<uint16_t>(record_id));
      break;
    case 4:
      block.WriteNumber(buffer, static_cast<uint32_t>(record_id));
      break;
    default:
      block.WriteNumber(buffer, record_id);
      break;
  }
}

}  // namespace

void Cg4Block::PrepareForWriting() {
  nof_data_bytes_ = 0;
  vlsd_write_offset_ = 0;
  // A VLSD group has no fixed record layout; both counts restart at 0 because they later hold the
  // running total of the VLSD values.
  if (IsVlsd()) {
    nof_invalid_bytes_ = 0;
    sample_buffer_.clear();
    return;
  }
  uint64_t byte_offset = 0;
  uint64_t invalid_bit = 0;
  // Channels take consecutive byte offsets in list order, and an array takes value bytes times
  // value count. A 4-byte channel followed by a 2-byte array of 3 gives offsets 0 and 4 and 10
  // data bytes; RecordField throws when an offset exceeds 32 bits.
  for (const auto& channel : channel_list_) {
    if (!channel) continue;
    channel->PrepareForWriting(RecordField(byte_offset));
    const uint64_t value_bytes = channel->DataByteCount();
    const IChannelArray* array = channel->ChannelArray();
    const uint64_t values = array != nullptr ? array->ArrayValueCount() : 1;
    byte_offset = CheckedAdd(byte_offset, CheckedMul(value_bytes, values));
    // Each channel with valid invalidation bits takes one consecutive bit per value.
    if ((channel->Flags() & CnFlag::InvalidValid) != 0) {
      channel->InvalidBitPosition(RecordField(invalid_bit));
      invalid_bit = CheckedAdd(invalid_bit, values);
    }
  }
  nof_data_bytes_ = RecordField(byte_offset);
  // Bits are rounded up to whole bytes: 9 bits give (9 − 1) / 8 + 1 = 2 bytes, and no bits give 0
  // bytes.
  nof_invalid_bytes_ = invalid_bit == 0 ? 0 : RecordField((invalid_bit - 1) / 8 + 1);
  sample_buffer_.resize(static_cast<size_t>(RecordSize()), 0);
}

void Cg4Block::WriteSample(std::streambuf& buffer, uint8_t record_id_size, const std::vector<uint8_t>& data) {
  // The record id is written before the data.
  WriteRecordId(*this, buffer, record_id_size, RecordId());
  const uint64_t written = PutBytes(buffer, data);
  if (written < data.size()) {
    // A record cut short is no sample: counting it would make readers take
    // the bytes that follow for its missing part.
    MDF_ERROR() << "Failed to write a sample data. Written : " << written << "(" << data.size() << ")";
    return;
  }
  NextSample();
  // nof_samples_ follows the sample counter, so a later Write updates the cycle count in place
  // with it.
  nof_samples_ = Sample();
}

uint64_t Cg4Block::WriteVlsdSample(std::streambuf& buffer, uint8_t record_id_size, const std::vector<uint8_t>& data) {
  // The answer is the offset before this record: a first value of 10 bytes answers 0, and the next
  // answers 14, which includes the 4-byte length field.
  const uint64_t offset = vlsd_write_offset_;
  WriteRecordId(*this, buffer, record_id_size, RecordId());
  const uint64_t length_bytes = WriteNumber(buffer, VlsdLength(data));
  const uint64_t written = PutBytes(buffer, data);
  if (written < data.size()) {
    MDF_ERROR() << "Failed to write a sample data. Written : " << written << "(" << data.size() << ")";
    return offset;
  }
  NextSample();
  nof_samples_ = Sample();
  // The VLSD data size counts each record's payload, length field included,
  // as the completion of unfinished files does.
  AddVlsdSize(length_bytes + written);
  vlsd_write_offset_ += length_bytes + written;
  return offset;
}

// Writes to memory, so this call has no short-write case and always counts the record.
void Cg4Block::AppendSample(std::vector<uint8_t>& dest, uint8_t record_id_size, const std::vector<uint8_t>& data) {
  AppendRecordId(dest, record_id_size, RecordId());
  AppendBytes(dest, data);
  NextSample();
  nof_samples_ = Sample();
}

uint64_t Cg4Block::AppendVlsdSample(std::vector<uint8_t>& dest, uint8_t record_id_size,
                                    const std::vector<uint8_t>& data) {
  const uint64_t offset = vlsd_write_offset_;
  const uint32_t length = VlsdLength(data);
  AppendRecordId(dest, record_id_size, RecordId());
  AppendLittleEndian(dest, length);
  AppendBytes(dest, data);
  NextSample();
  nof_samples_ = Sample();
  // The 4 accounts for the length field written before the value, matching WriteVlsdSample.
  AddVlsdSize(uint64_t{length} + 4);
  vlsd_write_offset_ += uint64_t{length} + 4;
  return offset;
}

uint64_t Cg4Block::Write(std::streambuf& buffer) {
  // A block that has no file position yet is on its first write. Its length is 24 header + 8 × 7
  // links + 32 = 112 with a remote master, and 24 + 48 + 32 = 104 without.
  const bool first_write = file_position_ <= 0;
  if (first_write) {
    const bool remote_master = (flags_ & CgFlag::RemoteMaster) != 0;
    block_id_ = "##CG";
    block_length_ = remote_master ? 112 : 104;
    link_list_.resize(remote_master ? 7 : 6, 0);
  }

  // Channels, name, source, reductions and comment are written before the block itself so that
  // their links are known.
  WriteBlockChain(*this, buffer, channel_list_, 1, 0);
  StoreTx4(buffer, 2, name_);
  // A source that is already in the file is not written again.
  if (si_ && si_->FilePosition() <= 0) {
    si_->Write(buffer);
    UpdateLink(buffer, 3, si_->Index());
  }
  WriteBlockChain(*this, buffer, sr_list_, 4, 0);
  StoreMdComment(buffer, 5);

  // Later writes change only the cycle count and the VLSD size fields at the remembered positions.
  // Other fields, such as flags or record id, keep their first-written values in the file.
  if (!first_write) {
    SeekPastLinks(buffer);
    if (cycle_count_position_ > 0) {
      SetStreamPosition(buffer, cycle_count_position_);
      WriteNumber(buffer, nof_samples_);
    }
    if (vlsd_data_bytes_position_ > 0) {
      SetStreamPosition(buffer, vlsd_data_bytes_position_);
      WriteNumber(buffer, nof_data_bytes_);
    }
    if (vlsd_invalid_bytes_position_ > 0) {
      SetStreamPosition(buffer, vlsd_invalid_bytes_position_);
      WriteNumber(buffer, nof_invalid_bytes_);
    }
    return block_length_;
  }

  const uint64_t header = MdfBlock::Write(buffer);
  WriteNumber(buffer, record_id_);
  // Remembered so that later writes can rewrite the cycle count.
  cycle_count_position_ = GetStreamPosition(buffer);
  WriteNumber(buffer, nof_samples_);
  WriteNumber(buffer, flags_);
  WriteNumber(buffer, static_cast<uint16_t>(path_separator_));
  WriteZeros(buffer, 4);
  // Only a VLSD group's byte counts grow after the first write, so only their positions are kept.
  if (IsVlsd()) {
    vlsd_data_bytes_position_ = GetStreamPosition(buffer);
    WriteNumber(buffer, nof_data_bytes_);
    vlsd_invalid_bytes_position_ = GetStreamPosition(buffer);
  } else {
    WriteNumber(buffer, nof_data_bytes_);
  }
  WriteNumber(buffer, nof_invalid_bytes_);
  // The 32 bytes of fixed fields: 8 + 8 + 2 + 2 + 4 + 4 + 4.
  const uint64_t bytes = header + 32;
  UpdateBlockSize(buffer, bytes);

  // Maximum-length channels take their lengths from the group's length
  // channel.
  if (const IChannel* length_channel = FindChannel(".DataLength"); length_channel != nullptr) {
    for (IChannel* channel : Channels()) {
      if (channel->Type() != ChannelType::Mlsd) continue;
      if (auto* cn = dynamic_cast<Cn4Block*>(channel); cn != nullptr) {
        cn->UpdateDataLink(buffer, length_channel->Index());
      }
    }
  }
  return bytes;
}

}  // namespace mdf::detail

// The write side of the channel block: the record layout before samples are
// stored, value storing (variable-length values go to the signal data, equal
// values once), the CN block itself and the blocks of its signal data.
#include <limits>
#include <stdexcept>

#include "mdf/iattachment.h"
#include "mdf/idatagroup.h"
#include "mdf/ichannelgroup.h"
#include "mdf4/ca4block.h"
#include "mdf4/cc4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dl4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hl4block.h"
#include "mdf4/md4block.h"
#include "mdf4/sd4block.h"
#include "mdf4/si4block.h"

namespace mdf::detail {

namespace {

// With two attachments and the default-X flag, Write makes the block 160 + 2 * 8 + 24 = 200 bytes
// long with 8 + 2 + 3 = 13 links.
constexpr uint64_t kBlockLength = 160;       // header, 8 links, 72-byte data part
constexpr uint64_t kDefaultXLength = 24;     // three more links
constexpr uint64_t kPlainSignalData = 100;   // up to this size an SD block is not worth compressing
constexpr uint64_t kSignalDataPiece = 4'000'000;  // the most one DZ block of signal data holds

bool IsIntegerBitCount(uint32_t bits) { return bits == 8 || bits == 16 || bits == 32 || bits == 64; }

int64_t PositionOf(const IBlock* block) { return block != nullptr ? block->Index() : 0; }

// Writes a child that is not yet in the file and links it.
template <typename T>
void WriteChild(MdfBlock& owner, std::streambuf& buffer, T* child, size_t link) {
  // An absent child is skipped. So is a child that already has a file position, which keeps its
  // first position, and the owner's link is then left as it was.
  if (child == nullptr || child->FilePosition() > 0) return;
  child->Write(buffer);
  owner.UpdateLink(buffer, link, child->FilePosition());
}

// Wraps signal data in a deflate DZ block that records SD as its original block type, so that a
// reader inflates it back into signal data. The caller writes the block.
std::unique_ptr<Dz4Block> SignalDataDz(MdfBlock& parent, const std::vector<uint8_t>& data) {
  auto dz = std::make_unique<Dz4Block>();
  dz->Init(parent);
  dz->OrigBlockType("SD");
  dz->Type(Dz4Block::kDeflate);
  dz->SetData(data);
  return dz;
}

}  // namespace

// Fixes the record layout before the first sample. The channel starts at byte_offset with bit
// offset 0, any signal data and equal-value offsets from a previous write are dropped, and
// bit_count_ is brought to a width the data type allows.
void Cn4Block::PrepareForWriting(uint32_t byte_offset) {
  byte_offset_ = byte_offset;
  bit_offset_ = 0;
  if (rare_) {
    rare_->signal_data.clear();
    rare_->value_offsets.clear();
  }

  // VLSD and virtual channels return before the data type check, and so before any array child is
  // prepared. Master channels lose the invalidation flag but go on.
  switch (Type()) {
    case ChannelType::Vlsd:
      // The record holds the 64-bit offset of the value in the signal data.
      if (bit_count_ == 0) bit_count_ = 64;
      return;
    case ChannelType::VirtualMaster:
    case ChannelType::VirtualData:
      // Virtual channels take no room in the record.
      bit_count_ = 0;
      flags_ &= ~CnFlag::InvalidValid;
      return;
    case ChannelType::Master:
      flags_ &= ~CnFlag::InvalidValid;
      break;
    default:
      break;
  }

  // Widths a type cannot take are replaced: types 0 to 3 keep only 8, 16, 32 or 64 bits (12
  // becomes 64), types 4 and 5 only 32 or 64, and types 15 and 16 only 64 or 128. Types 13 and 14
  // always get 56 and 48 bits, that is 7 and 6 bytes.
  switch (data_type_) {
    case 0:
    case 1:
    case 2:
    case 3:
      if (!IsIntegerBitCount(bit_count_)) bit_count_ = 64;
      break;
    case 4:
    case 5:
      if (bit_count_ != 32 && bit_count_ != 64) bit_count_ = 64;
      break;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
      // A text or byte array without a fixed size goes to the signal data.
      if (bit_count_ == 0) {
        // The channel becomes a VLSD one whose record holds a 64-bit offset, so its later values
        // pass through StoreVlsdValue.
        type_ = static_cast<uint8_t>(ChannelType::Vlsd);
        bit_count_ = 64;
      }
      break;
    case 13:
      bit_count_ = 56;
      break;
    case 14:
      bit_count_ = 48;
      break;
    case 15:
    case 16:
      if (bit_count_ != 64 && bit_count_ != 128) bit_count_ = 128;
      break;
    default:
      // Types not listed keep a nonzero width and get 32 bits if none was set.
      if (bit_count_ == 0) bit_count_ = 32;
      break;
  }

  // Only the first array block among the compositions is prepared.
  for (const auto& child : Compositions()) {
    if (auto* array = dynamic_cast<Ca4Block*>(child.get())) {
      array->PrepareForWriting();
      break;
    }
  }
}

// Sets or clears this channel's invalidation bit in the group's current record, where the bits
// follow the NofDataBytes data bytes and a set bit means invalid. For invalid_bit_pos_ 10,
// array_index 0 and 8 data bytes, the bit is mask 0x04 in byte 9.
void Cn4Block::SetValid(bool valid, uint64_t array_index) {
  // Nothing happens without the invalidation flag or an owning group. A bit position that
  // overflows or lies past the record is ignored.
  if ((flags_ & CnFlag::InvalidValid) == 0 || cg_ == nullptr) return;
  uint64_t bit = 0;
  if (__builtin_add_overflow(uint64_t{invalid_bit_pos_}, array_index, &bit)) return;
  const uint64_t index = uint64_t{cg_->NofDataBytes()} + bit / 8;
  std::vector<uint8_t>& record = cg_->SampleBuffer();
  if (index >= record.size()) return;
  const auto mask = static_cast<uint8_t>(1U << (bit % 8));
  if (valid) {
    record[index] &= static_cast<uint8_t>(~mask);
  } else {
    record[index] |= mask;
  }
}

void Cn4Block::SetTextValue(const std::string& value, bool valid) {
  if (Type() != ChannelType::Vlsd) {
    IChannel::SetTextValue(value, valid);
    return;
  }
  SetValid(valid, 0);
  // A terminating zero byte is added, so a text of n characters takes n + 1 bytes of signal data.
  std::vector<uint8_t> bytes(value.begin(), value.end());
  bytes.push_back(0);
  StoreVlsdValue(bytes);
}

void Cn4Block::SetByteArrayValue(const std::vector<uint8_t>& value, bool valid) {
  SetValid(valid, 0);
  if (Type() != ChannelType::Vlsd) {
    IChannel::SetByteArrayValue(value, valid);
    return;
  }
  StoreVlsdValue(value);
}

void Cn4Block::StoreVlsdValue(const std::vector<uint8_t>& value) {
  uint64_t offset = 0;
  // Equal values are stored once: an earlier equal value gives its signal-data offset, otherwise
  // the value is appended and its offset remembered.
  std::map<std::vector<uint8_t>, uint64_t>& offsets = MakeRare().value_offsets;
  const auto found = offsets.find(value);
  if (found != offsets.end()) {
    offset = found->second;
  } else {
    offset = AppendSignalData(value);
    offsets.emplace(value, offset);
  }
  // The record gets the offset as an unsigned little-endian number. A channel with no record width
  // marks the sample invalid instead.
  if (bit_count_ != 0) {
    SetUnsignedValueLe(offset, true, 0);
  } else {
    SetValid(false, 0);
  }
}

uint64_t Cn4Block::AppendSignalData(const std::vector<uint8_t>& value) {
  // The length prefix is 32 bits, so a longer value throws rather than being cut.
  if (value.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Signal data value too long");
  }
  std::vector<uint8_t>& data = MakeRare().signal_data;
  // Each entry is a 4-byte little-endian length followed by the bytes, and the returned offset
  // points at the length. Starting empty, a 3-byte value fills bytes 0 to 6 and returns 0, and the
  // next value returns 7.
  const uint64_t offset = data.size();
  const auto length = static_cast<uint32_t>(value.size());
  for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<uint8_t>(length >> shift));
  data.insert(data.end(), value.begin(), value.end());
  return offset;
}

uint64_t Cn4Block::Write(std::streambuf& buffer) {
  // A block already in the file is not written again; its stored length is returned.
  if (file_position_ > 0) return block_length_;

  const std::vector<const IAttachment*> attachments = AttachmentReferences();
  const size_t nof_attachments = attachments.size();
  if (nof_attachments > std::numeric_limits<uint16_t>::max()) {
    throw std::runtime_error("Too many attachments in a channel");
  }
  const bool default_x = (flags_ & CnFlag::DefaultX) != 0;
  nof_attachments_ = static_cast<uint16_t>(nof_attachments);
  block_id_ = "##CN";
  // Each attachment adds 8 bytes and one link from index 8 on. The default-X flag adds 24 bytes
  // and three links after them.
  block_length_ = kBlockLength + 8 * nof_attachments + (default_x ? kDefaultXLength : 0);
  link_list_.resize(8 + nof_attachments + (default_x ? 3 : 0), 0);

  // Children are written before the CN block so that their positions can go into its link list.
  // Link 5 stays 0 here and is set later by UpdateDataLink or WriteSignalData.
  if (rare_) WriteBlockChain(*this, buffer, rare_->composition_list, 1, 0);
  StoreTx4(buffer, 2, name_.str());
  WriteChild(*this, buffer, si_.get(), 3);
  WriteChild(*this, buffer, cc_.get(), 4);
  WriteChild(*this, buffer, unit_.get(), 6);
  StoreMdComment(buffer, 7);

  for (size_t i = 0; i < nof_attachments; ++i) link_list_[8 + i] = PositionOf(attachments[i]);
  // The x axis is not kept as objects: its links are written empty.
  if (default_x) {
    for (size_t i = 8; i < 11; ++i) link_list_[i + nof_attachments] = 0;
  }

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, sync_type_);
  bytes += WriteNumber(buffer, data_type_);
  bytes += WriteNumber(buffer, bit_offset_);
  bytes += WriteNumber(buffer, byte_offset_);
  bytes += WriteNumber(buffer, bit_count_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, invalid_bit_pos_);
  bytes += WriteNumber(buffer, precision_);
  // A single zero byte precedes the attachment count.
  bytes += WriteZeros(buffer, 1);
  bytes += WriteNumber(buffer, nof_attachments_);
  // Without rare data, the six range and limit values come from a default-constructed Rare.
  const Rare none;
  const Rare& limits = rare_ ? *rare_ : none;
  for (const double value : {limits.range_min, limits.range_max, limits.limit_min, limits.limit_max,
                             limits.limit_ext_min, limits.limit_ext_max}) {
    bytes += WriteNumber(buffer, value);
  }
  // The block size in the header is patched once all fields are counted.
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

// Link 5 is the same data link that WriteSignalData sets.
void Cn4Block::UpdateDataLink(std::streambuf& buffer, int64_t position) { UpdateLink(buffer, 5, position); }

uint64_t Cn4Block::WriteSignalData(std::streambuf& buffer, bool compress) {
  // MLSD values lie in the record; VLSD values of a VLSD channel group in
  // that group's records.
  if (Type() == ChannelType::Mlsd || (Type() == ChannelType::Vlsd && VlsdRecordId() != 0)) return 0;
  // With no stored values, the data link is written as 0.
  if (!rare_ || rare_->signal_data.empty()) {
    UpdateLink(buffer, 5, 0);
    return 0;
  }
  const std::vector<uint8_t>& signal_data = rare_->signal_data;

  const uint64_t size = signal_data.size();
  // Up to 100 bytes, or when compression is off, the data goes into one plain SD block.
  if (!compress || size <= kPlainSignalData) {
    Sd4Block sd;
    sd.Init(*this);
    sd.SetData(signal_data);
    const uint64_t bytes = sd.Write(buffer);
    UpdateLink(buffer, 5, sd.FilePosition());
    return bytes;
  }
  // Up to 4,000,000 bytes, the data goes into a single DZ block.
  if (size <= kSignalDataPiece) {
    const std::unique_ptr<Dz4Block> dz = SignalDataDz(*this, signal_data);
    const uint64_t bytes = dz->Write(buffer);
    UpdateLink(buffer, 5, dz->FilePosition());
    return bytes;
  }

  // Larger signal data is deflated in independent pieces, so that no single
  // block has to be inflated whole.
  Hl4Block hl;
  hl.Init(*this);
  hl.Flags(1);
  hl.Type(Dz4Block::kDeflate);
  auto dl = std::make_unique<Dl4Block>();
  dl->Init(hl);
  dl->SetEqualLength(kSignalDataPiece);
  // Every piece holds 4,000,000 bytes except the last. So 9,000,000 bytes give pieces of
  // 4,000,000, 4,000,000 and 1,000,000: three DZ blocks in one DL that records the equal length.
  for (uint64_t start = 0; start < size; start += kSignalDataPiece) {
    const uint64_t end = std::min(size, start + kSignalDataPiece);
    const std::vector<uint8_t> piece(signal_data.begin() + static_cast<std::ptrdiff_t>(start),
                                     signal_data.begin() + static_cast<std::ptrdiff_t>(end));
    dl->DataBlockList().push_back(SignalDataDz(*dl, piece));
  }
  hl.DataBlockList().push_back(std::move(dl));
  const uint64_t bytes = hl.Write(buffer);
  // The channel's data link points at the HL block, which leads to the list.
  UpdateLink(buffer, 5, hl.FilePosition());
  return bytes;
}

}  // namespace mdf::detail

/*
 * Reads, writes and edits an MDF 3 channel block: a fixed record of type, names, bit geometry,
 * data type and range, then links to a conversion, an extension, a dependency and text blocks.
 * Read parses the fixed fields and any tail fields the block size admits, then follows each
 * non-zero link, with conversions shared through the TreeReadScope. Write emits the fixed part
 * only on the first call, and on every call adds child blocks whose link is still zero. The
 * IChannel setters translate generic names, data types and offsets into the version-3 fields,
 * creating a conversion when a unit or a CANopen type needs one.
 */
#include "mdf3/cn3block.h"

#include <array>
#include <stdexcept>

#include "bounds.h"
#include "mdf/ichannelgroup.h"
#include "mdf3/cc3block.h"
#include "mdf3/cd3block.h"
#include "mdf3/ce3block.h"
#include "mdf3/text3.h"
#include "mdf3/tx3block.h"
#include "treereadscope.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

// Size stored in the header of each written block; Write emits the two name-link fields and the
// byte offset, so a written block has the longest layout Read handles.
constexpr uint16_t kWrittenSize = 228;
// Bytes of the fixed short-name field; Name keeps at most one byte less for the short name.
constexpr size_t kShortNameSize = 32;
constexpr size_t kLinkCount = 5;
// The channel_type_ code for the master channel; any other code reads back as ChannelType::Fixed.
constexpr uint16_t kTimeChannel = 1;
// Granularity of the additional byte offset: the part below it goes into the start offset, where
// 8191 bytes times 8 plus 7 bits still fit in 16 bits.
constexpr uint32_t kByteOffsetStep = 8192;

// Indexed by signal data type codes 0 to 16; Cn3TypeText answers a fallback for any other code.
constexpr std::array<const char*, 17> kTypeTexts = {
    "Unsigned Integer",    "Signed Integer",    "Float",        "Double",
    "VAX F Float",         "VAX G Float",       "VAX D Float",  "String",
    "Byte Array",          "Unsigned Integer BE", "Signed Integer BE", "Float BE",
    "Double BE",           "Unsigned Integer LE", "Signed Integer LE", "Float LE",
    "Double LE"};

// Answers the new text block's file position, or 0 for empty text so that the caller stores a null
// link.
int64_t WriteTextBlock(MdfBlock& owner, std::streambuf& buffer, const std::string& text, Text3Kind kind) {
  if (text.empty()) return 0;
  Tx3Block block(text, kind);
  block.Init(owner);
  block.Write(buffer);
  return block.FilePosition();
}

// Writes a child block not yet linked and links it.
template <typename T>
void WriteChild(Cn3Block& channel, std::streambuf& buffer, T* child, size_t link) {
  // A non-zero link means the child is already in the file, so repeated Write calls do not write
  // it again.
  if (child == nullptr || channel.Link(link) != 0) return;
  child->Write(buffer);
  // Patches the link field in this channel's header, which was written before the child.
  channel.UpdateLink(buffer, link, child->FilePosition());
}
}  // namespace

std::string Cn3TypeText(uint16_t type) { return type < kTypeTexts.size() ? kTypeTexts[type] : "Unknown Type"; }

Cn3Block::Cn3Block() = default;
Cn3Block::~Cn3Block() = default;

void Cn3Block::Init(MdfBlock& parent) {
  MdfBlock::Init(parent);
  // Null when the parent is not a channel group; SampleBuffer then falls back to the channel's own
  // buffer.
  channel_group_ = dynamic_cast<IChannelGroup*>(&parent);
}

MdfBlock* Cn3Block::Find(int64_t index) const {
  if (conversion_) {
    if (MdfBlock* found = conversion_->Find(index); found != nullptr) return found;
  }
  return DataListBlock::Find(index);
}

uint64_t Cn3Block::Read(std::streambuf& buffer) {
  // Channel groups may share channel chains: the tree as a whole may not
  // read more blocks than the file can hold.
  TreeReadScope scope(buffer);
  scope.Count();
  uint64_t bytes = ReadHeader3(buffer);
  bytes += ReadLinks3(buffer, kLinkCount);
  bytes += ReadNumber(buffer, channel_type_);
  bytes += ReadText3(*this, buffer, short_name_, kShortNameSize);
  bytes += ReadText3(*this, buffer, description_, 128);
  bytes += ReadNumber(buffer, start_offset_);
  bytes += ReadNumber(buffer, bit_count_);
  bytes += ReadNumber(buffer, data_type_);
  bytes += ReadBool(buffer, range_valid_);
  bytes += ReadNumber(buffer, range_min_);
  bytes += ReadNumber(buffer, range_max_);
  bytes += ReadNumber(buffer, sampling_rate_);

  // Later versions of the format appended fields; the block size tells which
  // are present. A field that starts inside the block is read whole.
  for (int i = 0; i < 2 && bytes < block_size_; ++i) {
    uint32_t link = 0;
    bytes += ReadNumber(buffer, link);
    link_list_.push_back(link);
  }
  // The link count now covers the fixed links plus any name links just read, so only blocks that
  // carry them have links 5 and 6.
  link_count_ = static_cast<uint32_t>(link_list_.size());
  // The additional byte offset follows the name links.
  if (bytes < block_size_) bytes += ReadNumber(buffer, byte_offset_);
  if (bytes < block_size_) {
    const uint64_t rest = block_size_ - bytes;
    RequireBytes(buffer, rest);
    StepStreamPosition(buffer, static_cast<int64_t>(rest));
    bytes += rest;
  }

  if (Link(1) != 0) {
    // Channels of one data type that name one conversion share it.
    const auto data_type = static_cast<uint8_t>(DataType());
    // The lambda builds and reads the conversion; scope.Shared decides by link and data type
    // whether a copy read for an earlier channel is used instead.
    conversion_ = scope.Shared<Cc3Block>(Link(1), data_type, [&] {
      auto conversion = std::make_shared<Cc3Block>();
      conversion->Init(*this);
      SetStreamPosition(buffer, Link(1));
      conversion->Read(buffer);
      // Set after Read so that the conversion knows the value type of the channel it serves.
      conversion->SetChannelDataType(data_type);
      return conversion;
    });
  }
  if (Link(2) != 0) {
    SetStreamPosition(buffer, Link(2));
    auto extension = std::make_unique<Ce3Block>();
    extension->Init(*this);
    extension->Read(buffer);
    extension_ = std::move(extension);
  }
  if (Link(3) != 0) {
    SetStreamPosition(buffer, Link(3));
    auto dependency = std::make_unique<Cd3Block>();
    dependency->Init(*this);
    dependency->Read(buffer);
    dependency_ = std::move(dependency);
  }
  // Links 4 to 6 are the comment, long name and display name texts.
  comment_ = LoadTx3(buffer, 4);
  long_name_ = LoadTx3(buffer, 5);
  display_name_ = LoadTx3(buffer, 6);
  return bytes;
}

uint64_t Cn3Block::Write(std::streambuf& buffer) {
  // A block already in the file keeps its fixed part; only children still missing are added below.
  if (file_position_ <= 0) {
    block_id_ = "CN";
    block_size_ = kWrittenSize;
    link_list_.resize(kLinkCount, 0);
    // The name texts go out before the header so that their positions are known when the inline
    // name-link fields are written.
    const int64_t long_name = WriteTextBlock(*this, buffer, long_name_, Text3Kind::Name);
    const int64_t display_name = WriteTextBlock(*this, buffer, display_name_, Text3Kind::Name);
    MdfBlock::Write(buffer);
    WriteNumber(buffer, channel_type_);
    WriteText3(*this, buffer, short_name_, kShortNameSize, Text3Kind::Name);
    WriteText3(*this, buffer, description_, 128, Text3Kind::Description);
    WriteNumber(buffer, start_offset_);
    WriteNumber(buffer, bit_count_);
    WriteNumber(buffer, data_type_);
    WriteBool(buffer, range_valid_);
    WriteNumber(buffer, range_min_);
    WriteNumber(buffer, range_max_);
    WriteNumber(buffer, sampling_rate_);
    WriteNumber(buffer, static_cast<uint32_t>(long_name));
    WriteNumber(buffer, static_cast<uint32_t>(display_name));
    WriteNumber(buffer, byte_offset_);
  }
  WriteChild(*this, buffer, conversion_.get(), 1);
  WriteChild(*this, buffer, extension_.get(), 2);
  WriteChild(*this, buffer, dependency_.get(), 3);
  // The size check guards index 4 for a block whose link list is shorter.
  if (!comment_.empty() && Link(4) == 0 && link_list_.size() > 4) {
    UpdateLink(buffer, 4, WriteTextBlock(*this, buffer, comment_, Text3Kind::Comment));
  }
  return block_size_;
}

void Cn3Block::Name(const std::string& name) {
  if (name.size() >= kShortNameSize) {
    // Whole characters only: half of one would be no text in any code page.
    size_t cut = kShortNameSize - 1;
    while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;
    // Example: for a 40-byte name whose byte 31 is a UTF-8 continuation byte (10xxxxxx), the cut
    // moves back to that character's lead byte, and the short name ends before it.
    short_name_ = name.substr(0, cut);
    long_name_ = name;
  } else {
    short_name_ = name;
    // A short name leaves no long name, so Name() answers the short one.
    long_name_.clear();
  }
}

std::string Cn3Block::Name() const { return long_name_.empty() ? short_name_ : long_name_; }

void Cn3Block::Unit(const std::string& unit) {
  // The unit is held by a conversion, so a channel without one gets a conversion of type
  // NoConversion to carry it.
  if (!conversion_) {
    (void)CreateChannelConversion();  // fills conversion_
    conversion_->Type(ConversionType::NoConversion);
  }
  conversion_->Unit(unit);
}

std::string Cn3Block::Unit() const {
  if (conversion_) return conversion_->Unit();
  // A time channel without a conversion reports seconds.
  return channel_type_ == kTimeChannel ? "s" : "";
}

bool Cn3Block::IsUnitValid() const { return conversion_ != nullptr || channel_type_ == kTimeChannel; }

// Every type other than Master stores code 0.
void Cn3Block::Type(ChannelType type) { channel_type_ = type == ChannelType::Master ? kTimeChannel : 0; }

ChannelType Cn3Block::Type() const {
  return channel_type_ == kTimeChannel ? ChannelType::Master : ChannelType::Fixed;
}

ChannelDataType Cn3Block::DataType() const {
  // Codes 0 to 6 follow the file's byte order: native answers the little-endian type, or the value
  // one above it when IsBigEndian() holds; codes 9 to 16 name their byte order themselves.
  const auto native = [this](ChannelDataType little) {
    return static_cast<ChannelDataType>(static_cast<uint8_t>(little) + (IsBigEndian() ? 1 : 0));
  };
  switch (data_type_) {
    case Cn3Type::Signed:
      return native(ChannelDataType::SignedIntegerLe);
    case Cn3Type::Float:
    case Cn3Type::Double:
    // Codes 2 to 6, the VAX codes of kTypeTexts among them, all map to a float type.
    case 4:
    case 5:
    case Cn3Type::VaxDouble:
      return native(ChannelDataType::FloatLe);
    case Cn3Type::String:
      return ChannelDataType::StringAscii;
    case Cn3Type::ByteArray:
      // A byte array with a Date or Time conversion is a CANopen date or time value.
      if (conversion_ && conversion_->Type() == ConversionType::Date) return ChannelDataType::CanOpenDate;
      if (conversion_ && conversion_->Type() == ConversionType::Time) return ChannelDataType::CanOpenTime;
      return ChannelDataType::ByteArray;
    case Cn3Type::UnsignedBe:
      return ChannelDataType::UnsignedIntegerBe;
    case Cn3Type::SignedBe:
      return ChannelDataType::SignedIntegerBe;
    case Cn3Type::FloatBe:
    case Cn3Type::DoubleBe:
      return ChannelDataType::FloatBe;
    case Cn3Type::UnsignedLe:
      return ChannelDataType::UnsignedIntegerLe;
    case Cn3Type::SignedLe:
      return ChannelDataType::SignedIntegerLe;
    case Cn3Type::FloatLe:
    case Cn3Type::DoubleLe:
      return ChannelDataType::FloatLe;
    default:
      // Code 0 and unknown codes are read as unsigned integers.
      return native(ChannelDataType::UnsignedIntegerLe);
  }
}

void Cn3Block::DataType(ChannelDataType type) {
  // Codes 0 to 3 mean the file's own byte order. An explicit order that matches the file takes the
  // plain code, the other order the LE or BE code; in a big-endian file SignedIntegerBe stores 1
  // and SignedIntegerLe stores 14.
  const bool big = IsBigEndian();
  // Uses the bit count from before the call, so a float set on a channel with no size becomes a
  // 4-byte Float.
  const bool wide = DataByteCount() == 8;
  uint64_t default_size = 4;
  switch (type) {
    case ChannelDataType::UnsignedIntegerLe:
      data_type_ = big ? Cn3Type::UnsignedLe : Cn3Type::Unsigned;
      break;
    case ChannelDataType::UnsignedIntegerBe:
      data_type_ = big ? Cn3Type::Unsigned : Cn3Type::UnsignedBe;
      break;
    case ChannelDataType::SignedIntegerLe:
      data_type_ = big ? Cn3Type::SignedLe : Cn3Type::Signed;
      break;
    case ChannelDataType::SignedIntegerBe:
      data_type_ = big ? Cn3Type::Signed : Cn3Type::SignedBe;
      break;
    case ChannelDataType::FloatLe:
      data_type_ = big ? (wide ? Cn3Type::DoubleLe : Cn3Type::FloatLe) : (wide ? Cn3Type::Double : Cn3Type::Float);
      break;
    case ChannelDataType::FloatBe:
      data_type_ = big ? (wide ? Cn3Type::Double : Cn3Type::Float) : (wide ? Cn3Type::DoubleBe : Cn3Type::FloatBe);
      break;
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUtf8:
      data_type_ = Cn3Type::String;
      break;
    case ChannelDataType::ByteArray:
      data_type_ = Cn3Type::ByteArray;
      default_size = 6;
      break;
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime: {
      const bool date = type == ChannelDataType::CanOpenDate;
      data_type_ = Cn3Type::ByteArray;
      // CANopen values have fixed widths, 56 bits for a date and 48 for a time, so the function
      // returns before the default size is applied.
      bit_count_ = date ? 56 : 48;
      (void)CreateChannelConversion();  // fills conversion_
      conversion_->Type(date ? ConversionType::Date : ConversionType::Time);
      return;
    }
    default:
      data_type_ = Cn3Type::Unsigned;
      break;
  }
  // A size set earlier is kept; only a channel with no bits gets the default, e.g. 32 bits for a
  // fresh integer or 48 for a byte array.
  if (DataByteCount() == 0) DataByteCount(default_size);
}

void Cn3Block::DataByteCount(uint64_t nof_bytes) {
  bit_count_ = static_cast<uint16_t>(8 * nof_bytes);
  // Eight bytes turn each single-precision code into its double code of the same byte order.
  if (nof_bytes == 8) {
    if (data_type_ == Cn3Type::Float) data_type_ = Cn3Type::Double;
    if (data_type_ == Cn3Type::FloatBe) data_type_ = Cn3Type::DoubleBe;
    if (data_type_ == Cn3Type::FloatLe) data_type_ = Cn3Type::DoubleLe;
  }
}

// Rounds up to whole bytes: 12 bits give 2 bytes, 1 bit gives 1.
uint64_t Cn3Block::DataByteCount() const { return (static_cast<uint64_t>(bit_count_) + 7) / 8; }

// 9 significant digits round-trip a 4-byte float, 17 an 8-byte double.
uint8_t Cn3Block::Decimals() const { return DataByteCount() == 4 ? 9 : 17; }

void Cn3Block::ByteOffset(uint32_t bytes) {
  // The additional byte offset is 16 bits wide; a larger offset would wrap
  // and place the value somewhere else in the record.
  if (bytes > 0xFFFF) throw std::out_of_range("Byte offset too large for an MDF 3 channel");
  // A bit offset set before keeps its bits within the byte.
  const uint32_t low = bytes % kByteOffsetStep;
  // Example: 10000 bytes with bit 3 already set give low 1808, start offset 1808*8+3 = 14467 and
  // byte offset 8192; the getter answers 8192 + 14467/8 = 10000.
  start_offset_ = static_cast<uint16_t>(low * 8 + start_offset_ % 8);
  byte_offset_ = static_cast<uint16_t>(bytes - low);
}

void Cn3Block::BitOffset(uint16_t bits) {
  // The start offset is 16 bits wide: a sum beyond it would place the value
  // somewhere else in the record.
  const uint32_t start = (start_offset_ / 8) * 8u + bits;
  if (start > 0xFFFF) throw std::out_of_range("Bit offset too large for an MDF 3 channel");
  start_offset_ = static_cast<uint16_t>(start);
}

// Adds the whole bytes held in the start offset to the additional byte offset.
uint32_t Cn3Block::ByteOffset() const { return static_cast<uint32_t>(byte_offset_) + start_offset_ / 8; }

IChannelConversion* Cn3Block::ChannelConversion() const { return conversion_.get(); }

IChannelConversion* Cn3Block::CreateChannelConversion() {
  if (!conversion_) {
    conversion_ = std::make_unique<Cc3Block>();
    conversion_->Init(*this);
  }
  // Runs on every call, so the conversion also learns of a DataType change made since it was
  // created.
  conversion_->SetChannelDataType(static_cast<uint8_t>(DataType()));
  return conversion_.get();
}

// Searches the block tree for the channel group parent, unlike channel_group_, which is fixed at
// Init.
IChannelGroup* Cn3Block::ChannelGroup() const { return dynamic_cast<IChannelGroup*>(FindCgParent()); }

std::vector<uint8_t>& Cn3Block::SampleBuffer() {
  return channel_group_ != nullptr ? channel_group_->SampleBuffer() : own_buffer_;
}

void Cn3Block::ReplaceConversion(std::unique_ptr<Cc3Block> conversion) { conversion_ = std::move(conversion); }

void Cn3Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("Next CN", LinkHex(Link(0)), "Link to next channel", PropertyKind::Link);
  dest.emplace_back("Conversion CC", LinkHex(Link(1)), "Link to channel conversion", PropertyKind::Link);
  dest.emplace_back("Source Dependency CE", LinkHex(Link(2)), "Link to source dependency block",
                    PropertyKind::Link);
  dest.emplace_back("Dependency CD", LinkHex(Link(3)), "Link to dependency", PropertyKind::Link);
  dest.emplace_back("Comment TX", LinkHex(Link(4)), comment_, PropertyKind::Link);
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  // Any non-zero channel type is listed as a time channel.
  dest.emplace_back("Channel Type", channel_type_ != 0 ? "Time channel" : "Data channel");
  dest.emplace_back("Short Name", short_name_);
  dest.emplace_back("Description", description_);
  dest.emplace_back("Start Offset [bits]", std::to_string(start_offset_));
  dest.emplace_back("Number of bits", std::to_string(bit_count_));
  dest.emplace_back("Signal Data Type", std::to_string(data_type_), Cn3TypeText(data_type_));
  dest.emplace_back("Range Valid", range_valid_ ? "True" : "False");
  dest.emplace_back("Min Range", FixedDoubleText(range_min_, 6, false, {}));
  dest.emplace_back("Max Range", FixedDoubleText(range_max_, 6, false, {}));
  dest.emplace_back("Sampling Rate [s]", FixedDoubleText(sampling_rate_, 3, false, {}));
  dest.emplace_back("Long Nane", long_name_);
  dest.emplace_back("Display Nane", display_name_);
  dest.emplace_back("Byte Offset", std::to_string(byte_offset_));
}

}  // namespace mdf::detail

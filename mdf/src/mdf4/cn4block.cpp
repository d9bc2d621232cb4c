/*
 * Reads, describes and answers values of a ##CN channel block. Read takes the fixed fields and
 * keeps nonzero limits in the lazily made Rare part. It then loads the name, composition, source
 * information, conversion, link-5 children, unit, comment and attachment references, sharing name
 * texts and conversions through the read's TreeReadScope. Value access goes through ValueBytes,
 * which takes bytes from the record, from a VLSD group's record or from the signal data;
 * TextOfValueBytes then turns them into UTF-8. Setters for range, limits, decimals and data type
 * keep the matching flag bits and bit count in step, and ListProperties lays out the links and
 * fields for display.
 */
#include "mdf4/cn4block.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>

#include "bounds.h"
#include "mdf/iattachment.h"
#include "mdf/ichannelgroup.h"
#include "mdf/mdflogstream.h"
#include "mdf4/ca4block.h"
#include "mdf4/cc4block.h"
#include "treereadscope.h"
#include "mdf4/cg4block.h"
#include "mdf4/md4block.h"
#include "mdf4/si4block.h"
#include "textconv.h"
#include "visitedguard.h"

namespace mdf::detail {

namespace {

// The bytes before the first zero byte.
std::string TextBeforeZero(const std::vector<uint8_t>& bytes) {
  // std::find gives end when there is no zero byte, so an unterminated value yields all its bytes,
  // and an empty vector yields an empty string.
  const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return std::string(bytes.begin(), zero);
}

// Maps a small code through a fixed table; any value at or past the table size, for example 9 for
// a 7-entry table, gives "Unknown".
template <size_t N>
std::string TableText(const std::array<const char*, N>& texts, uint8_t value) {
  return value < N ? texts[value] : "Unknown";
}

}  // namespace

std::string ChannelTypeToText(uint8_t type) {
  static constexpr std::array<const char*, 7> kTexts = {"Fixed",           "VLSD", "Master",      "Virtual Master",
                                                        "Synchronization", "MLSD", "Virtual Data"};
  return TableText(kTexts, type);
}

std::string SyncTypeToText(uint8_t type) {
  static constexpr std::array<const char*, 5> kTexts = {"None", "Time", "Angle", "Distance", "Index"};
  return TableText(kTexts, type);
}

std::string DataTypeToText(uint8_t type) {
  static constexpr std::array<const char*, 15> kTexts = {
      "Unsigned Integer (LE)", "Unsigned Integer (BE)", "Signed Integer (LE)", "Signed Integer (BE)",
      "Float (LE)",            "Float (BE)",            "String ASCII",        "String UTF-8",
      "String UTF-16 (LE)",    "String UTF-16 (BE)",    "Byte Array",          "MIME Sample",
      "MIME Stream",           "CAN Open Date",         "CAN Open Time"};
  return TableText(kTexts, type);
}

// Joins the names of the set bits 0 to 14 with commas, in bit order: flags 0x5 gives "All
// Invalid,Decimal". Bits above 14 are not shown, and flags of 0 give an empty string.
std::string CnFlagsToText(uint32_t flags) {
  static constexpr std::array<const char*, 15> kNames = {
      "All Invalid", "Invalid",    "Decimal",   "Range",     "Limit",      "Extended",     "Discrete", "Calibration",
      "Calculated",  "Virtual",    "Bus Event", "Monotonous", "Default X", "Signal Event", "VLSD"};
  std::string text;
  for (size_t bit = 0; bit < kNames.size(); ++bit) {
    if ((flags & (1u << bit)) == 0) continue;
    if (!text.empty()) text += ",";
    text += kNames[bit];
  }
  return text;
}

Cn4Block::Cn4Block() {
  block_id_ = "##CN";
  // The link list is pointed at the in-block storage before any read fills it.
  link_list_.Lend(link_room_, std::size(link_room_));
}
Cn4Block::~Cn4Block() = default;

// A nested composition channel takes its parent channel's group, so every channel of a composition
// finds its records in one group. Any other parent type leaves cg_ null, and SampleBuffer then
// falls back to the channel's own buffer.
void Cn4Block::Init(MdfBlock& parent) {
  MdfBlock::Init(parent);
  const std::string type = parent.BlockType();
  if (type == "CG") {
    cg_ = dynamic_cast<Cg4Block*>(&parent);
  } else if (type == "CN") {
    const auto* channel = dynamic_cast<const Cn4Block*>(&parent);
    if (channel != nullptr) cg_ = channel->cg_;
  }
}

IMetaData* Cn4Block::MetaData() const { return MdComment(); }

// Steps follow the block's layout: fixed fields after the header, then links 2, 1, 3, 4, 5, 6 and
// 7, and last the attachment links.
uint64_t Cn4Block::Read(std::streambuf& buffer) {
  TreeReadScope scope(buffer);
  scope.Count();
  uint64_t bytes = ReadHeader4(buffer);
  // The reserved byte is read only to keep the stream position; its value is dropped.
  uint8_t reserved = 0;
  bytes += ReadNumber(buffer, type_);
  bytes += ReadNumber(buffer, sync_type_);
  bytes += ReadNumber(buffer, data_type_);
  bytes += ReadNumber(buffer, bit_offset_);
  bytes += ReadNumber(buffer, byte_offset_);
  bytes += ReadNumber(buffer, bit_count_);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, invalid_bit_pos_);
  bytes += ReadNumber(buffer, precision_);
  bytes += ReadNumber(buffer, reserved);
  bytes += ReadNumber(buffer, nof_attachments_);
  // The six limits come in file order: range, limit and extended limit, each as min then max. They
  // are copied into Rare in that same order.
  double limits[6] = {};
  for (double& limit : limits) bytes += ReadNumber(buffer, limit);
  // Compared bit for bit: a -0.0 or a NaN is kept as read.
  if (rare_ || std::any_of(std::begin(limits), std::end(limits), [](double limit) {
        uint64_t bits = 0;
        std::memcpy(&bits, &limit, sizeof bits);
        return bits != 0;
      })) {
    // Rare is made when a limit has a nonzero bit pattern, or when Rare already exists. In the
    // second case old limits are overwritten, even with zeros. A channel whose limits are all +0.0
    // costs no allocation.
    Rare& rare = MakeRare();
    rare.range_min = limits[0];
    rare.range_max = limits[1];
    rare.limit_min = limits[2];
    rare.limit_max = limits[3];
    rare.limit_ext_min = limits[4];
    rare.limit_ext_max = limits[5];
  }

  // Many channels may name one text block: it is read once for the file.
  name_ = scope.ShareTextAt(Link(2), [&] { return LoadTx4(buffer, 2); });
  // The composition is read only when the block has link 1, the link is positive and no
  // composition is held yet, so a second Read adds no duplicate chain.
  if (link_list_.size() > 1 && Link(1) > 0 && Compositions().empty()) {
    ReadCompositionChain(*this, buffer, Link(1), MakeRare().composition_list);
  }
  if (Link(3) > 0) {
    // The source information is owned by this channel alone, unlike the conversion below.
    si_ = std::make_unique<Si4Block>();
    si_->Init(*this);
    SetStreamPosition(buffer, Link(3));
    si_->Read(buffer);
  }
  if (Link(4) > 0) {
    // Channels of one data type that name one conversion share it; the
    // conversion's results depend on the channel's data type.
    cc_ = scope.Shared<Cc4Block>(Link(4), data_type_, [&] {
      // The factory runs only for the first channel of the read with this link and data type; the
      // data type is set before Read.
      auto conversion = std::make_shared<Cc4Block>();
      conversion->Init(*this);
      conversion->SetChannelDataType(data_type_);
      SetStreamPosition(buffer, Link(4));
      conversion->Read(buffer);
      return conversion;
    });
  }
  // A CG (VLSD channel group) or CN (MLSD length channel) at link 5 is not
  // signal data; the file reader resolves those.
  RequireSignalDataKind(buffer);
  // Runs only after the kind check above, so a wrong block type at link 5 has already thrown.
  ReadChildBlocks(buffer, 5);
  if (Link(6) > 0) {
    unit_ = std::make_unique<Md4Block>();
    unit_->Init(*this);
    SetStreamPosition(buffer, Link(6));
    unit_->Read(buffer);
  }
  LoadMdComment(buffer, 7);
  // Attachments are looked up through the header, so they come last and read nothing more from the
  // stream.
  ReadAttachments();
  // Only the header and fixed fields are counted in the returned size; the linked blocks read
  // above are not added.
  return bytes;
}

void ReadCompositionChain(MdfBlock& owner, std::streambuf& buffer, int64_t first,
                          std::vector<std::unique_ptr<MdfBlock>>& dest) {
  // A link back to the owner or one of its owners would never end.
  RequireNotOnReadPath(owner, first);
  // The chain's own guard catches a channel linking back into the chain, such as A -> B -> A.
  // RequireNotOnReadPath only covers owners, not siblings.
  VisitedGuard chain;
  chain.Visit(first);
  SetStreamPosition(buffer, first);
  // Only the block type is read here; the stream is positioned at first again before the real
  // read.
  const std::string kind = ReadBlockType(buffer);
  if (kind == "CA") {
    // One array: the array's link 0 is the array's own composition, not a
    // further element of this one.
    auto array = std::make_unique<Ca4Block>();
    array->Init(owner);
    SetStreamPosition(buffer, first);
    array->Read(buffer);
    dest.push_back(std::move(array));
    return;
  }
  if (kind != "CN") {
    MDF_ERROR() << "Unexpected block in a composition. Block: " << kind << ", Link: " << first;
    return;
  }
  // Each channel's link 0 names the next one; the loop stops at 0 or a negative link. The first
  // link was checked and visited above, so it is not visited twice.
  for (int64_t next = first; next > 0;) {
    if (next != first) {
      RequireNotOnReadPath(owner, next);
      chain.Visit(next);
    }
    auto channel = std::make_unique<Cn4Block>();
    channel->Init(owner);
    SetStreamPosition(buffer, next);
    channel->Read(buffer);
    // Link 0 is taken before the move, while channel still holds the block.
    next = channel->Link(0);
    dest.push_back(std::move(channel));
  }
}

void Cn4Block::ReadAttachments() {
  if (nof_attachments_ == 0) return;
  const MdfBlock* header = FindHdParent();
  if (header == nullptr) return;
  // Attachment links beyond the block's link list count as 0: a count of
  // up to 65535 read from the file walks only the links the block has.
  const size_t listed = link_list_.size() > 8 ? link_list_.size() - 8 : 0;
  // For a block of 10 links and nof_attachments_ 5, listed is 2, so only links 8 and 9 are looked
  // at.
  const size_t count = std::min<size_t>(nof_attachments_, listed);
  for (size_t i = 0; i < count; ++i) {
    const int64_t link = Link(8 + i);
    if (link <= 0) continue;
    const MdfBlock* block = header->FindReference(link);
    // Links that the header cannot find, or that name a block other than AT, are skipped without
    // an error.
    if (block == nullptr || block->BlockType() != "AT") continue;
    const auto* attachment = dynamic_cast<const IAttachment*>(block);
    if (attachment != nullptr) MakeRare().attachment_list.push_back(attachment);
  }
}

// Every accessor treats a null rare_ as all defaults; this is the only place the part is created.
Cn4Block::Rare& Cn4Block::MakeRare() {
  if (!rare_) rare_ = std::make_unique<Rare>();
  return *rare_;
}

void Cn4Block::LengthChannel(const Cn4Block* channel) {
  // Setting null on a channel without Rare creates nothing; otherwise the pointer is stored, and a
  // null clears a previous length channel.
  if (channel != nullptr || rare_) MakeRare().length_channel = channel;
}

const Cn4Block::BlockList& Cn4Block::Compositions() const {
  // A static empty list lets callers iterate without checking rare_, and the reference stays valid
  // for the program's whole run.
  static const BlockList kNone;
  return rare_ ? rare_->composition_list : kNone;
}

std::vector<const IAttachment*> Cn4Block::AttachmentReferences() const {
  // Answers a copy, so callers cannot change the stored list.
  return rare_ ? rare_->attachment_list : std::vector<const IAttachment*>{};
}

void Cn4Block::ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const {
  // Lists source information, conversion and unit, then the composition blocks, then what the base
  // lists. A shared conversion is listed once by each channel holding it.
  const MdfBlock* owned[] = {si_.get(), cc_.get(), unit_.get()};
  for (const MdfBlock* block : owned) {
    if (block != nullptr) dest.push_back(block);
  }
  for (const auto& block : Compositions()) {
    if (block) dest.push_back(block.get());
  }
  MdfBlock::ListOwnedBlocks(dest);
}

MdfBlock* Cn4Block::Find(int64_t index) const {
  // Searches the owned blocks in ListOwnedBlocks order, each through its own Find so that nested
  // blocks are reached. Only then does it fall back to DataListBlock::Find.
  const MdfBlock* owned[] = {si_.get(), cc_.get(), unit_.get()};
  for (const MdfBlock* block : owned) {
    if (block == nullptr) continue;
    if (MdfBlock* found = block->Find(index); found != nullptr) return found;
  }
  for (const auto& block : Compositions()) {
    if (block == nullptr) continue;
    if (MdfBlock* found = block->Find(index); found != nullptr) return found;
  }
  return DataListBlock::Find(index);
}

void Cn4Block::ClearData() {
  // The writer's index of stored values points into the signal data, so it is cleared with it;
  // otherwise later values could reuse stale offsets.
  if (rare_) {
    rare_->signal_data.clear();
    rare_->loaded_signal_data.reset();
    rare_->value_offsets.clear();
  }
  DataListBlock::ClearData();
}

void Cn4Block::Description(const std::string& description) {
  // An existing comment block only has its TX element replaced; otherwise metadata is created and
  // given the TX element.
  if (Md4Block* comment = MdComment(); comment != nullptr) {
    comment->SetTxElement(description);
    return;
  }
  IMetaData* metadata = MdfBlock::CreateMetaData();
  if (metadata != nullptr) metadata->ElementText("TX", description);
}

void Cn4Block::Unit(const std::string& unit) {
  // An empty unit removes the unit block, so Unit() falls back to the sync type or the
  // conversion's unit.
  if (unit.empty()) {
    unit_.reset();
    return;
  }
  unit_ = std::make_unique<Md4Block>(unit);
  unit_->Init(*this);
}

std::string Cn4Block::Unit() const {
  // Sources in order: own unit block, then a unit implied by the sync type (s, rad or m), then the
  // conversion's unit, else empty.
  if (unit_) return IsTxBlock(*unit_) ? unit_->Text() : unit_->DisplayText();
  switch (SyncType()) {
    case ChannelSyncType::Time: return "s";
    case ChannelSyncType::Angle: return "rad";
    case ChannelSyncType::Distance: return "m";
    default: break;
  }
  return cc_ ? cc_->Unit() : std::string();
}

// True for a unit link read from the file even when no unit block is held, or for a unit set in
// memory.
bool Cn4Block::IsUnitValid() const { return (link_list_.size() > 6 && Link(6) != 0) || unit_ != nullptr; }

IChannelConversion* Cn4Block::ChannelConversion() const { return cc_.get(); }

IChannelConversion* Cn4Block::CreateChannelConversion() {
  // The conversion is created once, but its data type is set on every call, so it follows a
  // DataType change made since.
  if (!cc_) {
    cc_ = std::make_unique<Cc4Block>();
    cc_->Init(*this);
  }
  cc_->SetChannelDataType(data_type_);
  return cc_.get();
}

void Cn4Block::ReplaceConversion(std::unique_ptr<Cc4Block> conversion) { cc_ = std::move(conversion); }

void Cn4Block::DataType(ChannelDataType type) {
  data_type_ = static_cast<uint8_t>(type);
  // Types up to FloatBe get 32 bits only when no bit count is set yet. CANopen date and time
  // always get 56 and 48 bits (7 and 6 bytes). Other types keep their count.
  if (data_type_ <= static_cast<uint8_t>(ChannelDataType::FloatBe)) {
    if (bit_count_ == 0) bit_count_ = 32;
  } else if (type == ChannelDataType::CanOpenDate) {
    bit_count_ = 56;
  } else if (type == ChannelDataType::CanOpenTime) {
    bit_count_ = 48;
  }
}

// Stored as bits: 3 bytes give 24.
void Cn4Block::DataByteCount(uint64_t nof_bytes) { bit_count_ = static_cast<uint32_t>(nof_bytes * 8); }

// Rounds up to whole bytes: 12 bits give 2, 0 bits give 0.
uint64_t Cn4Block::DataByteCount() const { return (static_cast<uint64_t>(bit_count_) + 7) / 8; }

void Cn4Block::Decimals(uint8_t precision) {
  precision_ = precision;
  flags_ |= CnFlag::PrecisionValid;
}

// Without the precision flag, a 4-byte value answers 9 decimals and any other size answers 17.
uint8_t Cn4Block::Decimals() const {
  if (IsDecimalUsed()) return precision_;
  return DataByteCount() == 4 ? 9 : 17;
}

void Cn4Block::Range(double min, double max) {
  Rare& rare = MakeRare();
  rare.range_min = min;
  rare.range_max = max;
  flags_ |= CnFlag::RangeValid;
}

std::optional<std::pair<double, double>> Cn4Block::Range() const {
  // Present only with the range flag; a flag set on a channel without Rare answers 0 to 0.
  if ((flags_ & CnFlag::RangeValid) == 0) return std::nullopt;
  return rare_ ? std::make_pair(rare_->range_min, rare_->range_max) : std::make_pair(0.0, 0.0);
}

void Cn4Block::Limit(double min, double max) {
  Rare& rare = MakeRare();
  rare.limit_min = min;
  rare.limit_max = max;
  flags_ |= CnFlag::LimitValid;
}

std::optional<std::pair<double, double>> Cn4Block::Limit() const {
  if ((flags_ & CnFlag::LimitValid) == 0) return std::nullopt;
  return rare_ ? std::make_pair(rare_->limit_min, rare_->limit_max) : std::make_pair(0.0, 0.0);
}

void Cn4Block::ExtendedLimit(double min, double max) {
  Rare& rare = MakeRare();
  rare.limit_ext_min = min;
  rare.limit_ext_max = max;
  flags_ |= CnFlag::ExtendedLimitValid;
}

std::optional<std::pair<double, double>> Cn4Block::ExtendedLimit() const {
  if ((flags_ & CnFlag::ExtendedLimitValid) == 0) return std::nullopt;
  return rare_ ? std::make_pair(rare_->limit_ext_min, rare_->limit_ext_max) : std::make_pair(0.0, 0.0);
}

ISourceInformation* Cn4Block::SourceInformation() const { return si_.get(); }

ISourceInformation* Cn4Block::CreateSourceInformation() {
  if (!si_) {
    si_ = std::make_unique<Si4Block>();
    si_->Init(*this);
  }
  return si_.get();
}

IChannel* Cn4Block::CreateChannelComposition() {
  // Each call appends a new channel; unlike CreateChannelArray, no existing entry is reused.
  auto channel = std::make_unique<Cn4Block>();
  channel->Init(*this);
  Cn4Block* created = channel.get();
  MakeRare().composition_list.push_back(std::move(channel));
  return created;
}

std::vector<IChannel*> Cn4Block::ChannelCompositions() {
  std::vector<IChannel*> channels;
  for (const auto& block : Compositions()) {
    if (auto* channel = dynamic_cast<Cn4Block*>(block.get()); channel != nullptr) channels.push_back(channel);
  }
  return channels;
}

IChannelArray* Cn4Block::ChannelArray() const {
  for (const auto& block : Compositions()) {
    if (auto* array = dynamic_cast<Ca4Block*>(block.get()); array != nullptr) return array;
  }
  return nullptr;
}

IChannelArray* Cn4Block::CreateChannelArray() {
  // An existing array is answered instead of adding a second one.
  if (IChannelArray* existing = ChannelArray(); existing != nullptr) return existing;
  auto array = std::make_unique<Ca4Block>();
  array->Init(*this);
  array->SetOwnerChannel(this);
  Ca4Block* created = array.get();
  MakeRare().composition_list.push_back(std::move(array));
  return created;
}

// The group is found through FindCgParent, not taken from cg_.
IChannelGroup* Cn4Block::ChannelGroup() const { return dynamic_cast<IChannelGroup*>(FindCgParent()); }

void Cn4Block::AddAttachmentReference(const IAttachment* attachment) {
  // Null and duplicate attachments are ignored. The stored count follows the list, capped at 65535
  // to fit the 16-bit field.
  if (attachment == nullptr) return;
  std::vector<const IAttachment*>& attachments = MakeRare().attachment_list;
  if (std::find(attachments.begin(), attachments.end(), attachment) == attachments.end()) {
    attachments.push_back(attachment);
  }
  nof_attachments_ = static_cast<uint16_t>(std::min<size_t>(attachments.size(), 0xFFFF));
}

std::vector<uint8_t>& Cn4Block::SampleBuffer() {
  // Channels of a group share the group's sample buffer; a channel without a group uses its own
  // buffer in Rare.
  return cg_ != nullptr ? cg_->SampleBuffer() : MakeRare().own_sample_buffer;
}

bool Cn4Block::GetRecordValid(const Record& record, uint64_t array_index) const {
  // The invalidation bits follow the group's data bytes. With NofDataBytes 8, invalid_bit_pos_ 3
  // and array_index 10, the bit is 13, the byte is 8 + 1 = 9 and the mask is 1 << 5; a set bit
  // means invalid. Without the flag, without a group or on overflow, the value counts as valid.
  if ((flags_ & CnFlag::InvalidValid) == 0 || cg_ == nullptr) return true;
  uint64_t bit = 0;
  if (__builtin_add_overflow(static_cast<uint64_t>(invalid_bit_pos_), array_index, &bit)) return true;
  const uint64_t byte = static_cast<uint64_t>(cg_->NofDataBytes()) + bit / 8;
  // An invalidation byte beyond the record counts as valid.
  if (byte >= record.size()) return true;
  return (record[byte] & (1u << (bit % 8))) == 0;
}

bool Cn4Block::GetValid(const Record& record, uint64_t array_index) const {
  if (Type() == ChannelType::Vlsd && VlsdRecordId() != 0) return true;
  return GetRecordValid(record, array_index);
}

// The data link of a channel names signal data (SD, DZ, DL, HL), a VLSD
// channel group (CG), a length channel (CN) or a synchronisation attachment
// (AT). Anything else is a damaged file: read on, its values would silently
// come out invalid or empty instead of failing.
void Cn4Block::RequireSignalDataKind(std::streambuf& buffer) const {
  const int64_t link = SignalDataLink();
  // A zero or negative link means no data and needs no check.
  if (link <= 0) return;
  SetStreamPosition(buffer, link);
  const std::string type = ReadBlockType(buffer);
  static const char* const kKinds[] = {"SD", "DZ", "DL", "HL", "CG", "CN", "AT"};
  for (const char* kind : kKinds) {
    if (type == kind) return;
  }
  throw std::runtime_error("Invalid block type at the channel's data link: " + type);
}

int64_t Cn4Block::SignalDataLink() const { return link_list_.size() > 5 ? link_list_[5] : 0; }

void Cn4Block::ReadSignalData(std::streambuf& buffer) {
  TreeReadScope scope(buffer);
  // Rare's own signal data is cleared so that SignalData() answers the shared loaded copy. Only
  // the first channel of the read with this link builds it; the others get the same vector.
  Rare& rare = MakeRare();
  rare.signal_data.clear();
  rare.loaded_signal_data = scope.Shared<const std::vector<uint8_t>>(SignalDataLink(), 0, [&] {
    // The duplicate check runs before any size is counted or any buffer allocated.
    if (ListsADataBlockTwice()) throw std::runtime_error("The signal data lists one data block twice.");
    // Stored and inflated sizes are counted against the read's budget before the buffer is
    // resized.
    scope.CountBytes(DataSize());
    CountInflated(scope.Budget(), InflatedSize());
    // Held by the file while any channel keeps it, counted once.
    auto data = scope.Hold(std::make_shared<std::vector<uint8_t>>(), DataSize(),
                           "The read loads more bytes than the file can hold.");
    data->resize(DataSize(), 0);
    // index is the running write offset into data, starting at its front.
    uint64_t index = 0;
    CopyPayloadToBuffer(buffer, *data, index);
    return std::shared_ptr<const std::vector<uint8_t>>(std::move(data));
  });
}

const std::vector<uint8_t>& Cn4Block::SignalData() const {
  static const std::vector<uint8_t> kNone;
  if (!rare_) return kNone;
  // Loaded data wins over the writer's data when both exist; without Rare a static empty vector is
  // answered.
  return rare_->loaded_signal_data ? *rare_->loaded_signal_data : rare_->signal_data;
}

std::vector<uint8_t>& Cn4Block::SignalData() {
  Rare& rare = MakeRare();
  // Copy on write: the shared loaded vector is copied and released here, so other channels holding
  // the same load see no change.
  if (rare.loaded_signal_data) {
    rare.signal_data = *rare.loaded_signal_data;
    rare.loaded_signal_data.reset();
  }
  return rare.signal_data;
}

std::vector<int64_t> Cn4Block::DefaultX() const {
  if ((flags_ & CnFlag::DefaultX) == 0) return {};
  // The x-axis links follow the attachment links: with 2 attachments they are links 10, 11 and 12.
  const size_t first = 8 + static_cast<size_t>(nof_attachments_);
  return {Link(first), Link(first + 1), Link(first + 2)};
}

bool Cn4Block::SignalDataValue(const Record& record, std::vector<uint8_t>& dest) const {
  // The record holds an offset into the signal data, where a 4-byte length precedes the value.
  // With size 20 and offset 10, 6 bytes remain after the length, so the length may be at most 6,
  // and the value starts at byte 14.
  uint64_t offset = 0;
  if (!GetUnsignedValue(record, offset)) return false;
  // Offset and length come from the file: checked before anything is sized.
  const std::vector<uint8_t>& data = SignalData();
  const uint64_t size = data.size();
  if (offset > size || size - offset < 4) return false;
  uint32_t length = 0;
  std::memcpy(&length, data.data() + offset, sizeof(length));
  if (length > size - offset - 4) return false;
  const auto start = data.begin() + static_cast<std::ptrdiff_t>(offset + 4);
  dest.assign(start, start + length);
  return true;
}

bool Cn4Block::ValueBytes(const Record& record, std::vector<uint8_t>& dest) const {
  dest.clear();
  // Three sources: a VLSD group's record is taken whole, and a VLSD channel's offset is followed
  // into the signal data. Any other channel takes bit_count_/8 whole bytes at byte_offset_, or
  // fewer for MLSD as its length channel states.
  if (Type() == ChannelType::Vlsd) {
    if (VlsdRecordId() != 0) {
      dest = record;  // a VLSD channel group's record is the value
      return true;
    }
    return SignalDataValue(record, dest);
  }
  uint64_t length = bit_count_ / 8;
  if (Type() == ChannelType::Mlsd && LengthChannel() != nullptr) {
    uint64_t stated = 0;
    if (!LengthChannel()->GetUnsignedValue(record, stated)) return false;
    // The length may not claim more than the channel's own bytes.
    if (stated > length) return false;
    length = stated;
  }
  // The slice is taken only after BytesInside accepts offset, length and record size.
  if (!BytesInside(byte_offset_, length, record.size())) return false;
  const auto start = record.begin() + byte_offset_;
  dest.assign(start, start + static_cast<std::ptrdiff_t>(length));
  return true;
}

bool Cn4Block::GetTextValue(const Record& record, std::string& dest) const {
  dest.clear();
  std::vector<uint8_t> bytes;
  // Exceptions while taking the bytes, such as a failing allocation, give false and empty text.
  try {
    if (!ValueBytes(record, bytes)) return false;
  } catch (const std::exception&) {
    dest.clear();
    return false;
  }
  return TextOfValueBytes(bytes, dest);
}

bool Cn4Block::TextOfValueBytes(const std::vector<uint8_t>& bytes, std::string& dest) const {
  dest.clear();
  try {
    // Only text data types are decoded; any other type answers true with empty text.
    switch (DataType()) {
      case ChannelDataType::StringAscii: {
        // ASCII bytes are read as Latin-1 up to the first zero. If conversion throws, the raw
        // bytes are kept but false is answered.
        const std::string latin1 = TextBeforeZero(bytes);
        try {
          dest = Latin1ToUtf8(latin1);
        } catch (const std::exception&) {
          dest = latin1;
          return false;
        }
        return true;
      }
      case ChannelDataType::StringUtf8:
        dest = TextBeforeZero(bytes);
        return true;
      case ChannelDataType::StringUtf16Le:
      case ChannelDataType::StringUtf16Be:
        // UTF-16 text converts the whole byte vector, not only the bytes before a zero.
        dest = Utf16BytesToUtf8(bytes.data(), bytes.size(), DataType() == ChannelDataType::StringUtf16Le);
        return true;
      default:
        return true;
    }
  } catch (const std::exception&) {
    dest.clear();
    return false;
  }
}

bool Cn4Block::GetByteArrayValue(const Record& record, std::vector<uint8_t>& dest) const {
  // Only bad_alloc is caught here; other exceptions reach the caller.
  try {
    return ValueBytes(record, dest);
  } catch (const std::bad_alloc&) {
    dest.clear();
    return false;
  }
}

void Cn4Block::ListProperties(PropertyItemList& dest) const {
  // Rows come as the base properties, a links section, an information section, then the comment's
  // own rows.
  MdfBlock::ListProperties(dest);
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("Next CN", LinkHex(Link(0)), "Link to next channel", PropertyKind::Link);
  // Find searches this block's owned blocks, so the row names CA or CN when the composition is
  // loaded.
  const MdfBlock* composition = Link(1) > 0 ? Find(Link(1)) : nullptr;
  dest.emplace_back("Composition CA/CN", LinkHex(Link(1)),
                    composition != nullptr ? "Link to " + composition->BlockType() + " block"
                                           : "Link to composition block",
                    PropertyKind::Link);
  dest.emplace_back("Name TX", LinkHex(Link(2)), name_.str(), PropertyKind::Link);
  dest.emplace_back("Source SI", LinkHex(Link(3)), "Link to source information", PropertyKind::Link);
  dest.emplace_back("Conversion CC", LinkHex(Link(4)), "Link to channel conversion", PropertyKind::Link);
  dest.emplace_back("Signal Data", LinkHex(Link(5)), "Link to signal data", PropertyKind::Link);
  dest.emplace_back("Unit MD", LinkHex(Link(6)), Unit(), PropertyKind::Link);
  dest.emplace_back("Comment MD", LinkHex(Link(7)), Comment(), PropertyKind::Link);
  const size_t attachments = nof_attachments_;
  // A row per attachment link present: the count is the file's word.
  const size_t present = link_list_.size() > 8 ? std::min(attachments, link_list_.size() - 8) : 0;
  for (size_t i = 0; i < present; ++i) {
    dest.emplace_back("Attachment AT", LinkHex(Link(8 + i)), "Reference to attachment", PropertyKind::Link);
  }
  // The x-axis rows follow the attachment links and appear only when the first of them, the data
  // group link, is set.
  if (Link(8 + attachments) > 0) {
    dest.emplace_back("Reference DG", LinkHex(Link(8 + attachments)), "Reference to x-axis data block",
                      PropertyKind::Link);
    dest.emplace_back("Reference CG", LinkHex(Link(9 + attachments)), "Reference to x-axis channel group",
                      PropertyKind::Link);
    dest.emplace_back("Reference CN", LinkHex(Link(10 + attachments)), "Reference to x-axis channel",
                      PropertyKind::Link);
  }
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  dest.emplace_back("Id", std::to_string(file_position_));
  dest.emplace_back("Name", name_.str());
  dest.emplace_back("Description", Description());
  dest.emplace_back("Unit", Unit());
  dest.emplace_back("Channel Type", ChannelTypeToText(type_));
  dest.emplace_back("Synchronization Type", SyncTypeToText(sync_type_));
  dest.emplace_back("Data Type", DataTypeToText(data_type_));
  dest.emplace_back("Bit Offset", std::to_string(bit_offset_));
  dest.emplace_back("Byte Offset", std::to_string(byte_offset_));
  dest.emplace_back("Bit Count", std::to_string(bit_count_));
  dest.emplace_back("Flags", CnFlagsToText(flags_));
  dest.emplace_back("Invalid Bit Position", std::to_string(invalid_bit_pos_));
  dest.emplace_back("Decimals", std::to_string(precision_));
  dest.emplace_back("Nof Attachments", std::to_string(nof_attachments_));
  // Limits of a channel without Rare show as 0.
  dest.emplace_back("Range Min", DoubleToText(rare_ ? rare_->range_min : 0.0));
  dest.emplace_back("Range Max", DoubleToText(rare_ ? rare_->range_max : 0.0));
  dest.emplace_back("Limit Min", DoubleToText(rare_ ? rare_->limit_min : 0.0));
  dest.emplace_back("Limit Max", DoubleToText(rare_ ? rare_->limit_max : 0.0));
  dest.emplace_back("Extended Limit Min", DoubleToText(rare_ ? rare_->limit_ext_min : 0.0));
  dest.emplace_back("Extended Limit Max", DoubleToText(rare_ ? rare_->limit_ext_max : 0.0));
  if (md_comment_) md_comment_->ListProperties(dest);
}

}  // namespace mdf::detail

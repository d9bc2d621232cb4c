/*
 * Reads, writes and evaluates a channel conversion block (##CC): a fixed set of fields, a list of
 * values (doubles, or 64-bit masks for bitfield-to-text) and owned child blocks for the name text,
 * unit, comment, inverse conversion and references, each reference a text block or a nested
 * conversion. Read takes the fixed fields and values first, then follows links 0 to 3 and the
 * reference links from 4 on. Write stores not-yet-written children first so their links can be
 * patched in, then emits the fields in the same order Read consumes them. The lookup conversions
 * match the input against values or reference texts and fall back to the last entry as a default.
 * formula_ mirrors the text of reference 0.
 */
#include "mdf4/cc4block.h"

#include <array>
#include <limits>
#include <stdexcept>

#include "mdf/imetadata.h"
#include "mdf4/md4block.h"
#include "mdf4/tx4block.h"
#include "textconv.h"
#include "treereadscope.h"
#include "visitedguard.h"

namespace mdf::detail {

namespace {

// The block counts as text only if it reports type "TX" and casts to Tx4Block; a null block or any
// other type gives null.
const Tx4Block* AsText(const MdfBlock* block) {
  return block != nullptr && block->BlockType() == "TX" ? dynamic_cast<const Tx4Block*>(block) : nullptr;
}

// The new block is not Init'ed here; callers that need a parent call Init themselves.
std::unique_ptr<Tx4Block> NewTextBlock(const std::string& text) {
  auto block = std::make_unique<Tx4Block>(text);
  block->SetBlockId("##TX");
  return block;
}

// Maps the stored type byte to a label, e.g. 0 gives "1:1" and 11 gives "Bitfield to Text"; 12 or
// more gives "Unknown".
std::string ConversionTypeText(uint8_t type) {
  static constexpr std::array<const char*, 12> kTexts = {
      "1:1",           "Linear",        "Rational",           "Algebraic",
      "Value to Value, Interpolation", "Value to Value", "Value Range to Value", "Value to Text",
      "Value Range to Text",           "Text to Value", "Text to Text",         "Bitfield to Text"};
  return type < kTexts.size() ? kTexts[type] : "Unknown";
}

// Joins the names of the set flags with commas, e.g. PrecisionValid plus StatusString gives
// "Decimal,Status"; no flags gives an empty string.
std::string CcFlagText(uint16_t flags) {
  std::string text;
  const auto add = [&](uint16_t bit, const char* name) {
    if ((flags & bit) == 0) return;
    if (!text.empty()) text += ",";
    text += name;
  };
  add(CcFlag::PrecisionValid, "Decimal");
  add(CcFlag::RangeValid, "Range");
  add(CcFlag::StatusString, "Status");
  return text;
}
}  // namespace

Cc4Block::Cc4Block() { block_id_ = "##CC"; }
Cc4Block::~Cc4Block() = default;

// Replaces any previous unit block, parented to this block through Init.
void Cc4Block::Unit(const std::string& unit) {
  unit_ = std::make_unique<Md4Block>(unit);
  unit_->Init(*this);
}

// A unit block of TX type answers its raw text, any other its display text; no unit gives an empty
// string.
std::string Cc4Block::Unit() const {
  if (!unit_) return {};
  return IsTxBlock(*unit_) ? unit_->Text() : unit_->DisplayText();
}

// The description goes into the "TX" element of the block's metadata; if CreateMetaData returns
// null, nothing is stored.
void Cc4Block::Description(const std::string& description) {
  IMetaData* metadata = MdfBlock::CreateMetaData();
  if (metadata != nullptr) metadata->ElementText("TX", description);
}

// Setting decimals also sets PrecisionValid, which the getter needs in order to return them.
void Cc4Block::Decimals(uint8_t decimals) {
  precision_ = decimals;
  flags_ |= CcFlag::PrecisionValid;
}

// Without PrecisionValid the answer is 17 whatever precision_ holds.
uint8_t Cc4Block::Decimals() const { return IsDecimalUsed() ? precision_ : 17; }

// Any existing inverse is replaced; the returned pointer stays owned by this block.
IChannelConversion* Cc4Block::CreateInverse() {
  inverse_ = std::make_unique<Cc4Block>();
  inverse_->Init(*this);
  return inverse_.get();
}

// The bounds are always stored, but the flag is only set when min < max; equal or reversed bounds
// leave the flag as it was, so Range(5,5) after Range(0,1) still reports (5,5).
void Cc4Block::Range(double min, double max) {
  range_min_ = min;
  range_max_ = max;
  if (min < max) flags_ |= CcFlag::RangeValid;
}

std::optional<std::pair<double, double>> Cc4Block::Range() const {
  if ((flags_ & CcFlag::RangeValid) == 0) return std::nullopt;
  return std::make_pair(range_min_, range_max_);
}

// Pads the list with empty text blocks up to index, e.g. index 2 on an empty list adds three. Only
// a slot holding a text block is replaced, so a nested conversion there stays. formula_ is then
// resynced, which matters when index is 0.
void Cc4Block::Reference(uint16_t index, const std::string& text) {
  while (ref_list_.size() <= index) ref_list_.push_back(NewTextBlock({}));
  if (dynamic_cast<const Tx4Block*>(ref_list_[index].get()) != nullptr) {
    ref_list_[index] = NewTextBlock(text);
    ref_list_[index]->Init(*this);
  }
  SyncFormula();
}

// "Not TX" covers an out-of-range index, an empty slot and a non-text block; "Invalid" means the
// block reports TX but is not a Tx4Block.
std::string Cc4Block::Reference(uint16_t index) const {
  if (index >= ref_list_.size() || ref_list_[index] == nullptr || ref_list_[index]->BlockType() != "TX") {
    return "Not TX";
  }
  const Tx4Block* text = AsText(ref_list_[index].get());
  return text != nullptr ? text->Text() : "Invalid";
}

// Reference 0 holds the formula text unless it already holds a nested conversion; formula_ takes
// the argument in both cases.
void Cc4Block::Formula(const std::string& formula) {
  if (ref_list_.empty()) ref_list_.push_back(NewTextBlock({}));
  if (dynamic_cast<const Tx4Block*>(ref_list_[0].get()) != nullptr) {
    ref_list_[0] = NewTextBlock(formula);
    ref_list_[0]->Init(*this);
  }
  formula_ = formula;
}

// formula_ follows the text of reference 0, or becomes empty when there is none or it is not text.
void Cc4Block::SyncFormula() {
  const Tx4Block* first = ref_list_.empty() ? nullptr : dynamic_cast<const Tx4Block*>(ref_list_[0].get());
  formula_ = first != nullptr ? first->Text() : std::string();
}

// Order: inverse, unit, non-empty references, then the blocks the base class owns.
void Cc4Block::ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const {
  if (inverse_) dest.push_back(inverse_.get());
  if (unit_) dest.push_back(unit_.get());
  for (const auto& reference : ref_list_) {
    if (reference) dest.push_back(reference.get());
  }
  MdfBlock::ListOwnedBlocks(dest);
}

// Searches the children in the same order as ListOwnedBlocks and returns the first hit; this block
// itself is checked last, through the base class.
MdfBlock* Cc4Block::Find(int64_t index) const {
  if (inverse_) {
    if (MdfBlock* found = inverse_->Find(index); found != nullptr) return found;
  }
  if (unit_) {
    if (MdfBlock* found = unit_->Find(index); found != nullptr) return found;
  }
  for (const auto& reference : ref_list_) {
    if (!reference) continue;
    if (MdfBlock* found = reference->Find(index); found != nullptr) return found;
  }
  return MdfBlock::Find(index);
}

uint64_t Cc4Block::Read(std::streambuf& buffer) {
  TreeReadScope scope(buffer);
  scope.Count();
  uint64_t bytes = ReadHeader4(buffer);
  bytes += ReadNumber(buffer, type_);
  bytes += ReadNumber(buffer, precision_);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, nof_references_);
  bytes += ReadNumber(buffer, nof_values_);
  bytes += ReadNumber(buffer, range_min_);
  bytes += ReadNumber(buffer, range_max_);

  // The values must lie inside the block and the file.
  if (CheckedAdd(bytes, CheckedMul(nof_values_, 8)) > block_length_) ThrowShortRead();
  RequireElements(buffer, nof_values_, 8);
  value_list_.clear();
  value_list_.reserve(nof_values_);
  // Bitfield masks are read as 64-bit integers rather than doubles, so the value variant keeps
  // them as integers.
  const bool masks = Type() == ConversionType::BitfieldToText;
  for (uint16_t i = 0; i < nof_values_; ++i) {
    if (masks) {
      uint64_t mask = 0;
      bytes += ReadNumber(buffer, mask);
      value_list_.emplace_back(mask);
    } else {
      double value = 0.0;
      bytes += ReadNumber(buffer, value);
      value_list_.emplace_back(value);
    }
  }

  // Link layout: 0 name, 1 unit, 2 comment, 3 inverse, 4 onward one per reference.
  name_ = LoadTx4(buffer, 0);
  if (Link(1) > 0) {
    unit_ = std::make_unique<Md4Block>();
    unit_->Init(*this);
    SetStreamPosition(buffer, Link(1));
    unit_->Read(buffer);
  }
  LoadMdComment(buffer, 2);
  if (Link(3) > 0) {
    RequireNotOnReadPath(*this, Link(3));
    inverse_ = std::make_unique<Cc4Block>();
    inverse_->Init(*this);
    SetStreamPosition(buffer, Link(3));
    inverse_->Read(buffer);
  }

  // References load only into an empty list, so a second Read keeps the ones already held.
  if (ref_list_.empty()) {
    for (size_t i = 0; i < nof_references_; ++i) {
      const int64_t link = Link(4 + i);
      // A missing link, like an unknown block type below, still adds an empty slot so reference i
      // stays aligned with value i.
      if (link <= 0) {
        ref_list_.emplace_back();
        continue;
      }
      SetStreamPosition(buffer, link);
      // The block type is peeked first; each loader seeks back to the link before reading the
      // whole block.
      const std::string kind = ReadBlockType(buffer);
      if (kind == "TX") {
        ref_list_.push_back(scope.Shared<Tx4Block>(link, 0, [&] {
          scope.Count();
          auto text = std::make_shared<Tx4Block>();
          text->Init(*this);
          SetStreamPosition(buffer, link);
          text->Read(buffer);
          return text;
        }));
      } else if (kind == "CC") {
        RequireNotOnReadPath(*this, link);
        // The nested conversion gets this block's channel data type before it reads.
        ref_list_.push_back(scope.Shared<Cc4Block>(link, channel_data_type_, [&] {
          auto conversion = std::make_shared<Cc4Block>();
          conversion->Init(*this);
          conversion->SetChannelDataType(channel_data_type_);
          SetStreamPosition(buffer, link);
          conversion->Read(buffer);
          return conversion;
        }));
      } else {
        ref_list_.emplace_back();
      }
    }
  }
  // Reference 0 may have just been loaded, so formula_ is refreshed from it.
  SyncFormula();
  return bytes;
}

uint64_t Cc4Block::Write(std::streambuf& buffer) {
  // A block already written keeps its place; only its stored length is returned.
  if (file_position_ > 0) return block_length_;
  // The counts are stored as 16-bit fields, so larger lists are rejected before anything is
  // written.
  if (value_list_.size() > std::numeric_limits<uint16_t>::max() ||
      ref_list_.size() > std::numeric_limits<uint16_t>::max()) {
    throw std::runtime_error("Too many conversion values or references");
  }
  nof_values_ = static_cast<uint16_t>(value_list_.size());
  nof_references_ = static_cast<uint16_t>(ref_list_.size());
  block_id_ = "##CC";
  // Length grows by 8 bytes per reference and per value: 2 references and 3 values give 8 * 15 =
  // 120.
  block_length_ = 8 * (static_cast<uint64_t>(nof_references_) + nof_values_ + 10);
  // Four fixed links plus one per reference; resize keeps links already set.
  link_list_.resize(nof_references_ + 4, 0);

  // Children are written before this block's header so UpdateLink can record their positions;
  // children already in the file are skipped.
  StoreTx4(buffer, 0, name_);
  if (unit_ && unit_->FilePosition() <= 0) {
    unit_->Write(buffer);
    UpdateLink(buffer, 1, unit_->Index());
  }
  StoreMdComment(buffer, 2);
  if (inverse_ && inverse_->FilePosition() <= 0) {
    inverse_->Write(buffer);
    UpdateLink(buffer, 3, inverse_->Index());
  }
  for (size_t i = 0; i < ref_list_.size(); ++i) {
    MdfBlock* reference = ref_list_[i].get();
    // Empty slots and references already written keep their current link.
    if (reference == nullptr || reference->FilePosition() > 0) continue;
    reference->Write(buffer);
    UpdateLink(buffer, 4 + i, reference->Index());
  }

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, precision_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, nof_references_);
  bytes += WriteNumber(buffer, nof_values_);
  bytes += WriteNumber(buffer, range_min_);
  bytes += WriteNumber(buffer, range_max_);
  // Masks are written as integers and doubles as doubles; any other alternative writes 0.0 so
  // exactly nof_values_ entries follow.
  for (const auto& value : value_list_) {
    if (const auto* mask = std::get_if<uint64_t>(&value); mask != nullptr) {
      bytes += WriteNumber(buffer, *mask);
    } else if (const auto* number = std::get_if<double>(&value); number != nullptr) {
      bytes += WriteNumber(buffer, *number);
    } else {
      bytes += WriteNumber(buffer, 0.0);
    }
  }
  // The size written in the header is corrected to the bytes actually written.
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

// Out of range or an unknown block type gives false. An empty slot gives an empty text and true, a
// text block its text, and a nested conversion converts the same raw value.
bool Cc4Block::ReferenceResult(size_t index, double channel_value, std::string& eng_value) const {
  if (index >= ref_list_.size()) return false;
  const MdfBlock* reference = ref_list_[index].get();
  if (reference == nullptr) {
    eng_value.clear();
    return true;
  }
  const std::string kind = reference->BlockType();
  if (kind == "TX") {
    const auto* text = dynamic_cast<const Tx4Block*>(reference);
    if (text == nullptr) return false;
    eng_value = text->Text();
    return true;
  }
  if (kind == "CC") {
    const auto* conversion = dynamic_cast<const IChannelConversion*>(reference);
    return conversion != nullptr && conversion->Convert(channel_value, eng_value);
  }
  return false;
}

// An exact match on value i selects reference i; no match selects the last reference as a default.
// With values {0,1} and references {"Off","On","?"}, 1 gives "On" and 7 gives "?".
bool Cc4Block::ConvertValueToText(double channel_value, std::string& eng_value) const {
  if (ref_list_.empty()) return false;
  size_t index = ref_list_.size() - 1;
  for (size_t i = 0; i < nof_values_ && i < value_list_.size(); ++i) {
    if (ValueAt(i) == channel_value) {
      index = i;
      break;
    }
  }
  return ReferenceResult(index, channel_value, eng_value);
}

// Values come in lower/upper pairs, and pair j selects reference j. Integer channels include the
// upper bound, float channels exclude it: with pair (0,10), 10 matches an integer channel but
// falls to the default for a float one. A channel that is neither never matches.
bool Cc4Block::ConvertValueRangeToText(double channel_value, std::string& eng_value) const {
  if (ref_list_.empty()) return false;
  size_t index = ref_list_.size() - 1;
  for (size_t j = 0; j < nof_values_ && 2 * j + 1 < value_list_.size(); ++j) {
    const double lower = ValueAt(2 * j);
    const double upper = ValueAt(2 * j + 1);
    const bool inside = (IsChannelInteger() && lower <= channel_value && channel_value <= upper) ||
                        (IsChannelFloat() && lower <= channel_value && channel_value < upper);
    if (inside) {
      index = j;
      break;
    }
  }
  return ReferenceResult(index, channel_value, eng_value);
}

// Matching the text of reference i yields value i; no match yields the last value. With references
// {"Low","High"} and values {0,1,-1}, "High" gives 1 and "x" gives -1. A non-text reference met
// before a match gives false.
bool Cc4Block::ConvertTextToValue(const std::string& channel_value, double& eng_value) const {
  if (value_list_.empty()) return false;
  size_t index = value_list_.size() - 1;
  for (size_t i = 0; i < nof_values_ && i < ref_list_.size(); ++i) {
    const Tx4Block* text = AsText(ref_list_[i].get());
    if (text == nullptr) return false;
    if (text->Text() == channel_value) {
      index = i;
      break;
    }
  }
  eng_value = ValueAt(index);
  return true;
}

// References form key/result pairs (0,1), (2,3) and so on, and the last reference is the default.
// With {"a","A","b","B","?"}, "b" gives "B" and "z" gives "?". A non-text key met before a match
// gives false.
bool Cc4Block::ConvertTextToText(const std::string& channel_value, std::string& eng_value) const {
  if (ref_list_.empty()) return false;
  size_t result = ref_list_.size() - 1;
  for (size_t i = 1; i < ref_list_.size(); i += 2) {
    const Tx4Block* key = AsText(ref_list_[i - 1].get());
    if (key == nullptr) return false;
    if (key->Text() == channel_value) {
      result = i;
      break;
    }
  }
  const Tx4Block* text = AsText(ref_list_[result].get());
  if (text == nullptr) return false;
  eng_value = text->Text();
  return true;
}

void Cc4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("Name TX", LinkHex(Link(0)), name_, PropertyKind::Link);
  // "<Invalid>" marks a missing unit block; the unit's text appears under Information only when
  // link 1 is set.
  dest.emplace_back("Unit TX/MD", LinkHex(Link(1)), unit_ ? std::string() : "<Invalid>", PropertyKind::Link);
  dest.emplace_back("Comment MD", LinkHex(Link(2)), Comment(), PropertyKind::Link);
  dest.emplace_back("Inverse CC", LinkHex(Link(3)), "Link to inverse formula", PropertyKind::Link);
  for (const auto& reference : ref_list_) {
    if (!reference) continue;
    const std::string kind = reference->BlockType();
    if (kind == "TX") {
      const auto* text = dynamic_cast<const Tx4Block*>(reference.get());
      dest.emplace_back("Reference Link TX", LinkHex(reference->Index()), text != nullptr ? text->Text() : "",
                        PropertyKind::Link);
    } else if (kind == "CC") {
      const auto* conversion = dynamic_cast<const IChannelConversion*>(reference.get());
      dest.emplace_back("Reference Link CC", LinkHex(reference->Index()),
                        conversion != nullptr ? conversion->Name() : "", PropertyKind::Link);
    }
  }
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  if (Link(0) > 0) dest.emplace_back("Name", name_);
  if (Link(1) > 0) dest.emplace_back("Unit", Unit());
  // A precision of 255 hides the decimal count.
  if (precision_ != 255) dest.emplace_back("Nof Decimals", std::to_string(precision_));
  dest.emplace_back("Conversion Type", ConversionTypeText(type_));
  dest.emplace_back("Flags", CcFlagText(flags_));
  dest.emplace_back("Nof References", std::to_string(nof_references_));
  dest.emplace_back("Nof Values", std::to_string(nof_values_));
  dest.emplace_back("Min Range", DoubleToText(range_min_));
  dest.emplace_back("Max Range", DoubleToText(range_max_));
  // Every stored value is listed, even if value_list_ holds more than nof_values_.
  for (size_t i = 0; i < value_list_.size(); ++i) {
    dest.emplace_back("Value " + std::to_string(i), DoubleToText(ValueAt(i)));
  }
  if (md_comment_) md_comment_->ListProperties(dest);
}

}  // namespace mdf::detail

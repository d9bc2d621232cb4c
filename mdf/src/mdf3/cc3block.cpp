/*
 * Reads, writes and evaluates MDF 3 conversion blocks. Read takes the fixed fields and then, by
 * conversion code, a list of doubles, a formula text, a value-to-text table or a range table. The
 * range table's texts live in separate text blocks, loaded through the read scope's shared cache.
 * Write checks every count and the total size before writing anything. It then writes the range
 * texts first, so their positions can be stored as links, and writes the block last. The kCodes
 * table ties each code to a ConversionType and a display name for Type, Cc3CodeText and
 * ListProperties.
 */
#include "mdf3/cc3block.h"

#include <stdexcept>

#include "bounds.h"
#include "mdf3/text3.h"
#include "mdf3/tx3block.h"
#include "treereadscope.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

// Write first stores this plus the 2-byte value count as the block size, and its size check adds
// the data bytes to the same sum.
constexpr uint64_t kFixedSize = 44;  // header, range, unit and code
constexpr uint64_t kUnitSize = 20;
constexpr uint64_t kTableTextSize = 32;
constexpr uint64_t kMaxBlockSize = 0xFFFF;

struct CodeEntry {
  uint16_t code;
  ConversionType type;
  const char* text;
};

// Each ConversionType appears once here, so Type(ConversionType) finds at most one code, and codes
// 3 to 5 have no entry.
constexpr CodeEntry kCodes[] = {
    {Cc3Code::Linear, ConversionType::Linear, "Linear"},
    {Cc3Code::TabularInterpolation, ConversionType::ValueToValueInterpolation, "Tabular Interpolation"},
    {Cc3Code::Tabular, ConversionType::ValueToValue, "Tabular"},
    {Cc3Code::Polynomial, ConversionType::Polynomial, "Polynomial"},
    {Cc3Code::Exponential, ConversionType::Exponential, "Exponential"},
    {Cc3Code::Logarithmic, ConversionType::Logarithmic, "Logarithmic"},
    {Cc3Code::Rational, ConversionType::Rational, "Rational"},
    {Cc3Code::Formula, ConversionType::Algebraic, "Formula"},
    {Cc3Code::TextTable, ConversionType::ValueToText, "Text Table"},
    {Cc3Code::TextRangeTable, ConversionType::ValueRangeToText, "Text Range Table"},
    {Cc3Code::Date, ConversionType::Date, "Date"},
    {Cc3Code::Time, ConversionType::Time, "Time"},
    {Cc3Code::OneToOne, ConversionType::NoConversion, "No Conversion"},
};

// Codes 0 and 6 to 9 store n doubles. For example, code 7 (Exponential) lies in 6..9 and answers
// true, and code 10 (Formula) does not.
bool HasParameters(uint16_t code) {
  return code == Cc3Code::Linear || (code >= Cc3Code::Polynomial && code <= Cc3Code::Rational);
}

// These codes store n value pairs, so n = 3 means 6 doubles, or 48 bytes.
bool HasPairs(uint16_t code) { return code == Cc3Code::TabularInterpolation || code == Cc3Code::Tabular; }

uint16_t CountOf(size_t count) {
  // The value count is a 16-bit field: a longer list cannot be stored.
  if (count > 0xFFFF) throw std::runtime_error("Too many conversion values for an MDF 3 block");
  return static_cast<uint16_t>(count);
}

std::string Decimal6(double value) { return FixedDoubleText(value, 6, false, {}); }

}  // namespace

// The first matching entry wins, and codes without an entry, such as 3, answer "Unknown".
std::string Cc3CodeText(uint16_t code) {
  for (const auto& entry : kCodes) {
    if (entry.code == code) return entry.text;
  }
  return "Unknown";
}

// The loop has no break, but each type is listed once; a type missing from the table leaves the
// code at OneToOne.
void Cc3Block::Type(ConversionType type) {
  code_ = Cc3Code::OneToOne;
  for (const auto& entry : kCodes) {
    if (entry.type == type) code_ = entry.code;
  }
}

// An unlisted code, such as one read from a file, reports NoConversion.
ConversionType Cc3Block::Type() const {
  for (const auto& entry : kCodes) {
    if (entry.code == code_) return entry.type;
  }
  return ConversionType::NoConversion;
}

// Dividing room by entry_size avoids the overflow that count * entry_size could cause. For
// example, with block size 200, 46 bytes used and 40-byte entries, room is 154 and 154 / 40 = 3,
// so n = 4 throws. When used already reaches the block size, room is 0 and any count throws.
void Cc3Block::RequireEntriesInBlock(uint64_t used, uint64_t count, uint64_t entry_size) const {
  const uint64_t room = block_size_ > used ? block_size_ - used : 0;
  if (count > room / entry_size) throw std::runtime_error("The conversion lists more entries than its block holds.");
}

uint64_t Cc3Block::Read(std::streambuf& buffer) {
  TreeReadScope scope(buffer);
  scope.Count();
  uint64_t bytes = ReadHeader3(buffer);
  bytes += ReadBool(buffer, range_valid_);
  bytes += ReadNumber(buffer, range_min_);
  bytes += ReadNumber(buffer, range_max_);
  bytes += ReadText3(*this, buffer, unit_, kUnitSize);
  bytes += ReadNumber(buffer, code_);
  // A block whose size ends at the code field has no count, and nof_values_ keeps the value it had
  // before.
  if (bytes < block_size_) bytes += ReadNumber(buffer, nof_values_);

  // The lists are cleared so that a block read a second time does not append to old entries.
  value_list_.clear();
  formula_.clear();
  text_list_.clear();
  range_text_list_.clear();
  const uint64_t n = nof_values_;
  if (n > 0) {
    if (HasParameters(code_) || HasPairs(code_)) {
      // For pair codes, n counts pairs, so the number of doubles is twice n.
      const uint64_t count = HasPairs(code_) ? 2 * n : n;
      RequireElements(buffer, count, 8);
      value_list_.reserve(count);
      for (uint64_t i = 0; i < count; ++i) {
        double value = 0.0;
        bytes += ReadNumber(buffer, value);
        value_list_.emplace_back(value);
      }
    } else if (code_ == Cc3Code::Formula) {
      // For a formula, n is the byte length of its text.
      RequireBytes(buffer, n);
      bytes += ReadText3(*this, buffer, formula_, n);
    } else if (code_ == Cc3Code::TextTable) {
      // Each entry is an 8-byte value and a 32-byte text, checked against both the declared block
      // size and the stream before reserve uses n.
      RequireEntriesInBlock(bytes, n, 8 + kTableTextSize);
      RequireElements(buffer, n, 8 + kTableTextSize);
      text_list_.reserve(n);
      for (uint64_t i = 0; i < n; ++i) {
        ValueText entry;
        bytes += ReadNumber(buffer, entry.first);
        bytes += ReadText3(*this, buffer, entry.second, kTableTextSize);
        text_list_.push_back(std::move(entry));
      }
    } else if (code_ == Cc3Code::TextRangeTable) {
      // Each range entry is 20 bytes: two doubles and a 32-bit text link.
      RequireEntriesInBlock(bytes, n, 20);
      RequireElements(buffer, n, 20);
      range_text_list_.reserve(n);
      for (uint64_t i = 0; i < n; ++i) {
        RangeText entry;
        bytes += ReadNumber(buffer, entry.lower);
        bytes += ReadNumber(buffer, entry.upper);
        bytes += ReadNumber(buffer, entry.link);
        range_text_list_.push_back(std::move(entry));
      }
    }
  }
  // Range entries may all name one text block: it is read once, and every
  // entry refers to that one text.
  for (auto& entry : range_text_list_) {
    // A zero link means no text, and the entry's text stays empty.
    if (entry.link == 0) continue;
    entry.text = SharedText(scope.Shared<const std::string>(entry.link, 0, [&] {
      scope.Count();
      SetStreamPosition(buffer, entry.link);
      Tx3Block text;
      text.Init(*this);
      text.Read(buffer);
      // Text blocks may overlap: what their texts hold counts against the
      // read's bytes.
      auto decoded = std::make_shared<const std::string>(text.TakeText());
      scope.CountBytes(decoded->size());
      return decoded;
    }));
  }
  // The total counts only this block's own fields, not the text blocks reached through links.
  return bytes;
}

uint64_t Cc3Block::Write(std::streambuf& buffer) {
  // A block already in the file is not rewritten, so edits made after the first write never reach
  // the file.
  if (file_position_ > 0) return block_size_;

  // Every count and the resulting size must fit their 16-bit fields before
  // anything is written, or the block would describe data it does not hold.
  uint64_t data_size = 0;
  uint16_t n = 0;
  std::string formula;  // as the file's code page stores it
  // n becomes the stored count: values for parameters, pairs for tables and bytes of encoded text
  // for a formula.
  if (HasParameters(code_)) {
    n = CountOf(value_list_.size());
    data_size = 8 * value_list_.size();
  } else if (HasPairs(code_)) {
    n = CountOf(value_list_.size() / 2);
    data_size = 8 * value_list_.size();
  } else if (code_ == Cc3Code::Formula) {
    // The formula is encoded before the check, because its encoded length is what the block will
    // hold.
    formula = EncodeText3(*this, formula_, Text3Kind::ConversionText);
    n = CountOf(formula.size());
    data_size = formula.size();
  } else if (code_ == Cc3Code::TextTable) {
    n = CountOf(text_list_.size());
    data_size = (8 + kTableTextSize) * text_list_.size();
  } else if (code_ == Cc3Code::TextRangeTable) {
    n = CountOf(range_text_list_.size());
    data_size = 20 * range_text_list_.size();
  }
  // For example, a text table of 1637 entries needs 46 + 65480 = 65526 bytes and fits, while 1638
  // entries need 65566 bytes and throw.
  if (kFixedSize + 2 + data_size > kMaxBlockSize) {
    throw std::runtime_error("Conversion data too large for an MDF 3 block");
  }

  // The range texts go out before the CC block so each entry's link holds its text's position. The
  // link is reset first so that empty texts write 0.
  for (auto& entry : range_text_list_) {
    entry.link = 0;
    if (entry.text.empty()) continue;
    Tx3Block text(entry.text.Text(), Text3Kind::ConversionText);
    text.Init(*this);
    text.Write(buffer);
    entry.link = static_cast<uint32_t>(text.FilePosition());
  }

  block_id_ = "CC";
  // This is a first value for the header; UpdateBlockSize is called with the bytes actually
  // written.
  block_size_ = static_cast<uint16_t>(kFixedSize + 2);
  link_list_.clear();
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteBool(buffer, range_valid_);
  bytes += WriteNumber(buffer, range_min_);
  bytes += WriteNumber(buffer, range_max_);
  bytes += WriteText3(*this, buffer, unit_, kUnitSize, Text3Kind::Unit);
  bytes += WriteNumber(buffer, code_);
  // The count is stored back so ListProperties shows what the file holds.
  nof_values_ = n;
  bytes += WriteNumber(buffer, nof_values_);
  if (HasParameters(code_) || HasPairs(code_)) {
    for (size_t i = 0; i < value_list_.size(); ++i) bytes += WriteNumber(buffer, ValueAt(i));
  } else if (code_ == Cc3Code::Formula) {
    bytes += WriteText(buffer, formula, formula.size());
  } else if (code_ == Cc3Code::TextTable) {
    for (const auto& entry : text_list_) {
      bytes += WriteNumber(buffer, entry.first);
      bytes += WriteText3(*this, buffer, entry.second, kTableTextSize, Text3Kind::ConversionText);
    }
  } else if (code_ == Cc3Code::TextRangeTable) {
    for (const auto& entry : range_text_list_) {
      bytes += WriteNumber(buffer, entry.lower);
      bytes += WriteNumber(buffer, entry.upper);
      bytes += WriteNumber(buffer, entry.link);
    }
  }
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

// The comparison is exact on doubles, and with duplicate values the first entry wins.
bool Cc3Block::ConvertValueToText(double channel_value, std::string& eng_value) const {
  for (const auto& entry : text_list_) {
    if (entry.first == channel_value) {
      eng_value = entry.second;
      return true;
    }
  }
  return false;
}

bool Cc3Block::ConvertValueRangeToText(double channel_value, std::string& eng_value) const {
  if (range_text_list_.empty()) return false;
  const bool integer = IsChannelInteger();
  const bool floating = IsChannelFloat();
  // The loop starts at 1 because entry 0 is the default. For example, with entry [1, 5], the value
  // 5 matches on an integer channel but not on a float channel. A channel that is neither integer
  // nor float never matches and gets the default.
  for (size_t i = 1; i < range_text_list_.size(); ++i) {
    const auto& entry = range_text_list_[i];
    const bool match = (integer && entry.lower <= channel_value && channel_value <= entry.upper) ||
                       (floating && entry.lower <= channel_value && channel_value < entry.upper);
    if (match) {
      eng_value = entry.text.Text();
      return true;
    }
  }
  // Once the list is non-empty, the answer is true even when no range matched.
  eng_value = range_text_list_.front().text.Text();
  return true;
}

void Cc3Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  dest.emplace_back("Range Valid", range_valid_ ? "True" : "False");
  dest.emplace_back("Range Min", Decimal6(range_min_));
  dest.emplace_back("Range Max", Decimal6(range_max_));
  dest.emplace_back("Unit", unit_);
  // The code is shown as its number with its display name as the description.
  dest.emplace_back("Conversion Type", std::to_string(code_), Cc3CodeText(code_));
  dest.emplace_back("Nof Values", std::to_string(nof_values_));
  if (!formula_.empty()) dest.emplace_back("Formula", formula_);
  for (size_t i = 0; i < value_list_.size(); ++i) dest.emplace_back("Parameter", Decimal6(ValueAt(i)));
  for (const auto& entry : text_list_) {
    dest.emplace_back("Parameter", Decimal6(entry.first));
    dest.emplace_back("Text", entry.second);
  }
  for (const auto& entry : range_text_list_) {
    dest.emplace_back("Lower", Decimal6(entry.lower));
    dest.emplace_back("Upper", Decimal6(entry.upper));
    dest.emplace_back("Text", entry.text.Text());
  }
}

}  // namespace mdf::detail

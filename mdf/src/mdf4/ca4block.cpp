/*
 * Reads, resolves, writes and lists the version-4 channel array block. Read takes the fixed fields
 * and dimension sizes, then the fixed axis values and, for templated storage, the cycle counts;
 * each list is checked against the block and the file and shared through TreeReadScope among
 * readers of the same file position. Read then loads the composition chain from link 0 and calls
 * ResolveArrayReferences, which walks the later links in flag order (data links, dynamic size,
 * input quantity, output, comparison, axis conversions, axes) and turns positions into pointers.
 * Write derives the link count and length from the same flags in the same order and fills the
 * links from the pointers' indexes, and ListProperties labels the links in that order too.
 */
#include "mdf4/ca4block.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "datalistblock.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "treereadscope.h"
#include "mdf4/cn4block.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

// Both template storages carry one cycle count per array value after the dimension sizes.
bool IsTemplated(uint8_t storage) {
  return storage == static_cast<uint8_t>(ArrayStorage::CgTemplate) ||
         storage == static_cast<uint8_t>(ArrayStorage::DgTemplate);
}

bool IsDgTemplate(uint8_t storage) { return storage == static_cast<uint8_t>(ArrayStorage::DgTemplate); }

// Axis triples (three links per dimension) exist only with Axis set and FixedAxis clear; a fixed
// axis stores its values in the block instead.
bool HasAxes(uint32_t flags) { return (flags & CaFlag::Axis) != 0 && (flags & CaFlag::FixedAxis) == 0; }

// The product and the sum of the sizes, checked: a file may not make them
// wrap.
uint64_t CheckedProduct(const std::vector<uint64_t>& sizes) {
  // A size of 0 counts as 1, so sizes {3, 0, 4} give 12 values; CheckedMul guards the product
  // against wrapping.
  uint64_t product = 1;
  for (const uint64_t size : sizes) product = CheckedMul(product, size == 0 ? 1 : size);
  return product;
}

uint64_t CheckedSum(const std::vector<uint64_t>& sizes) {
  // Sizes {3, 4} give 7 axis values, one per entry of every dimension.
  uint64_t sum = 0;
  for (const uint64_t size : sizes) sum = CheckedAdd(sum, size);
  return sum;
}

template <typename T>
T ValueOr(const std::vector<T>& list, size_t index) {
  // A missing entry reads as zero or null, so Write and DimensionSize accept lists shorter than
  // the dimension count.
  return index < list.size() ? list[index] : T{};
}

// Text shown for a block, as its link description.
std::string NamedText(const std::string& kind, const std::string& name, const std::string& description,
                      const MdfBlock& block) {
  // Name first, then description, then the block's comment.
  if (!name.empty()) return kind + ": " + name;
  if (!description.empty()) return kind + ": " + description;
  return kind + ": " + block.Comment();
}

}  // namespace

Ca4Block::Ca4Block() { block_id_ = "##CA"; }

void Ca4Block::DimensionSizes(const std::vector<uint64_t>& sizes) {
  // The dimension count is stored in 16 bits, so more sizes cannot be recorded.
  if (sizes.size() > std::numeric_limits<uint16_t>::max()) throw std::runtime_error("Too many array dimensions");
  dim_size_list_ = sizes;
  dimensions_ = static_cast<uint16_t>(sizes.size());
}

uint64_t Ca4Block::DimensionSize(size_t dimension) const { return ValueOr(dim_size_list_, dimension); }

uint64_t Ca4Block::NofAxisValues() const {
  // Saturates at the uint64 maximum instead of failing, unlike CheckedSum used by Read.
  uint64_t sum = 0;
  for (const uint64_t size : dim_size_list_) {
    sum = size > std::numeric_limits<uint64_t>::max() - sum ? std::numeric_limits<uint64_t>::max() : sum + size;
  }
  return sum;
}

uint64_t Ca4Block::ArrayValueCount() const {
  // Saturates like NofAxisValues; zero sizes count as 1, as in Read.
  uint64_t product = 1;
  for (const uint64_t size : dim_size_list_) {
    if (__builtin_mul_overflow(product, size == 0 ? 1 : size, &product)) return std::numeric_limits<uint64_t>::max();
  }
  return product;
}

std::vector<double>& Ca4Block::AxisValues() {
  const uint64_t count = NofAxisValues();
  std::vector<double>& list = axis_value_list_.edit();
  // The list is only grown, never cut, and only for a fixed axis.
  if (count > 0 && (flags_ & CaFlag::FixedAxis) != 0 && list.size() < count) list.resize(count);
  return list;
}

std::vector<uint64_t>& Ca4Block::CycleCounts() {
  const uint64_t count = ArrayValueCount();
  std::vector<uint64_t>& list = cycle_count_list_.edit();
  // Templated storage gets one cycle count per array value; the list is never cut.
  if (IsTemplated(storage_) && list.size() < count) list.resize(count);
  return list;
}

void Ca4Block::ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const {
  // Composition blocks are listed and searched before the block's own children.
  for (const auto& block : composition_list_) {
    if (block) dest.push_back(block.get());
  }
  MdfBlock::ListOwnedBlocks(dest);
}

MdfBlock* Ca4Block::Find(int64_t index) const {
  for (const auto& block : composition_list_) {
    if (block == nullptr) continue;
    if (MdfBlock* found = block->Find(index); found != nullptr) return found;
  }
  return MdfBlock::Find(index);
}

uint64_t Ca4Block::Read(std::streambuf& buffer) {
  TreeReadScope scope(buffer);
  scope.Count();
  uint64_t bytes = ReadHeader4(buffer);
  // Every list below is sized from the file: it must fit the block and the
  // file before it is allocated.
  const uint64_t room = std::min(block_length_, BytesLeft(buffer, file_position_));
  const auto require_fields = [&](uint64_t count) {
    // Throws when count 8-byte fields would pass the room. For example, with 40 bytes read and a
    // room of 64, three fields end exactly at 64 and four throw.
    if (CheckedAdd(bytes, CheckedMul(count, 8)) > room) ThrowShortRead();
  };

  bytes += ReadNumber(buffer, type_);
  bytes += ReadNumber(buffer, storage_);
  bytes += ReadNumber(buffer, dimensions_);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, byte_offset_base_);
  bytes += ReadNumber(buffer, invalid_bit_pos_base_);

  // The sizes are checked before dim_size_list_ is allocated from the file's count.
  require_fields(dimensions_);
  dim_size_list_.assign(dimensions_, 0);
  for (auto& size : dim_size_list_) bytes += ReadNumber(buffer, size);

  // The lists are read once for every channel that names this block, and
  // held once for the file.
  const auto shared_list = [&](auto& dest, uint64_t count, uint64_t stored, uint64_t kind) {
    using List = std::remove_cv_t<std::remove_reference_t<decltype(dest.get())>>;
    // Another reader of this file position may already hold the list, and then the lambda below
    // does not run. The stream is therefore set past the stored values explicitly, whichever path
    // ran. Kinds 1 and 2 keep the two lists at one position apart.
    const int64_t start = GetStreamPosition(buffer);
    dest.share(scope.Shared<const List>(file_position_, kind, [&] {
      auto list = scope.Hold(std::make_shared<List>(), CheckedMul(count, 8),
                             "The read loads more bytes than the file can hold.");
      list->assign(count, 0);
      // Only the stored values are read; the entries from stored up to count stay 0.
      for (uint64_t i = 0; i < stored; ++i) ReadNumber(buffer, (*list)[i]);
      return std::shared_ptr<const List>(std::move(list));
    }));
    // bytes counts the stored values even when a shared copy was reused, so the caller sees the
    // same size either way.
    bytes += stored * 8;
    SetStreamPosition(buffer, start + static_cast<int64_t>(stored * 8));
  };
  if ((flags_ & CaFlag::FixedAxis) != 0) {
    const uint64_t count = CheckedSum(dim_size_list_);
    require_fields(count);
    // Every fixed axis value is stored; sizes {3, 4} read 7 doubles.
    shared_list(axis_value_list_, count, count, 1);
  }

  if (IsTemplated(storage_)) {
    // Cycle counts that the block has no room for stay 0, but the list may
    // not be larger than the block could ever hold.
    const uint64_t count = CheckedProduct(dim_size_list_);
    // The list may not outgrow what the room could hold: a room of 200 bytes allows 25 counts, so
    // sizes {5, 6} (30 counts) throw.
    if (count > room / 8) throw std::runtime_error("Array size exceeds the block length");
    // The counts that fit in the rest of the block; the guard keeps the subtraction from wrapping
    // when the fields already reach the block length.
    const uint64_t stored = block_length_ > bytes ? std::min(count, (block_length_ - bytes) / 8) : 0;
    shared_list(cycle_count_list_, count, stored, 2);
  }

  // A block whose composition list is already filled keeps it on a second read.
  if (Link(0) > 0 && composition_list_.empty()) ReadCompositionChain(*this, buffer, Link(0), composition_list_);
  ResolveArrayReferences();
  return bytes;
}

ChannelTriple Ca4Block::ResolveTriple(size_t first_link) const {
  ChannelTriple triple;
  const MdfBlock* header = FindHdParent();
  // Outside a file's tree there is no header, and all three pointers stay null.
  if (header == nullptr) return triple;
  const auto find = [&](size_t index) -> MdfBlock* {
    const int64_t link = Link(index);
    if (link <= 0) return nullptr;
    try {
      // A lookup that throws gives null rather than ending the read.
      return header->FindReference(link);
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  // A link to a block of another type resolves to null through dynamic_cast.
  triple.data_group = dynamic_cast<IDataGroup*>(find(first_link));
  triple.channel_group = dynamic_cast<IChannelGroup*>(find(first_link + 1));
  triple.channel = dynamic_cast<IChannel*>(find(first_link + 2));
  return triple;
}

void Ca4Block::ResolveArrayReferences() {
  const uint64_t dimensions = dimensions_;
  size_t link = 1;
  // Link 0 is the composition; with DG template storage one data link per array value follows. For
  // example, sizes {2, 3} make links 1 to 6 data links, and the triples start at link 7.
  if (IsDgTemplate(storage_)) {
    // A read array's value count was checked against its block length.
    const uint64_t count = ArrayValueCount();
    data_links_.assign(count, 0);
    for (size_t i = 0; i < data_links_.size(); ++i) data_links_[i] = static_cast<uint64_t>(Link(i + 1));
    link = data_links_.size() + 1;
  }
  const auto resolve_list = [&](std::vector<ChannelTriple>& list) {
    // One triple per dimension, taking three consecutive links: data group, channel group,
    // channel.
    list.assign(dimensions, ChannelTriple{});
    for (auto& triple : list) {
      triple = ResolveTriple(link);
      link += 3;
    }
  };
  if ((flags_ & CaFlag::DynamicSize) != 0) resolve_list(dynamic_size_list_);
  if ((flags_ & CaFlag::InputQuantity) != 0) resolve_list(input_quantity_list_);
  if ((flags_ & CaFlag::OutputQuantity) != 0) {
    output_quantity_ = ResolveTriple(link);
    link += 3;
  }
  if ((flags_ & CaFlag::ComparisonQuantity) != 0) {
    comparison_quantity_ = ResolveTriple(link);
    link += 3;
  }
  if ((flags_ & CaFlag::Axis) != 0) {
    const MdfBlock* header = FindHdParent();
    // One conversion link per dimension; a zero or unresolved link stays null, which the listing
    // shows as 1:1.
    axis_conversion_list_.assign(dimensions, nullptr);
    for (auto& conversion : axis_conversion_list_) {
      const int64_t position = Link(link++);
      if (position <= 0 || header == nullptr) continue;
      try {
        MdfBlock* found = header->FindReference(position);
        conversion = dynamic_cast<IChannelConversion*>(found);
        // An inverse is replaced when its owner makes a new one; a pointer
        // kept to it would dangle.
        const auto* owner = found != nullptr ? dynamic_cast<const IChannelConversion*>(found->Parent()) : nullptr;
        if (owner != nullptr && owner->Inverse() == conversion) conversion = nullptr;
      } catch (const std::exception&) {
        conversion = nullptr;
      }
    }
  }
  // Axis triples come last, after the conversions.
  if (HasAxes(flags_)) resolve_list(axis_list_);
}

void Ca4Block::PrepareForWriting() {
  // Without an owner channel the read bases stay as they are.
  if (owner_channel_ == nullptr) return;
  // The owner's bit count rounded up to whole bytes: 12 bits give (12 + 7) / 8 = 2.
  byte_offset_base_ = static_cast<int32_t>((static_cast<uint64_t>(owner_channel_->BitCount()) + 7) / 8);
  invalid_bit_pos_base_ = 0;
}

uint64_t Ca4Block::Write(std::streambuf& buffer) {
  // A block already in the file is written once and then answers its length.
  if (file_position_ > 0) return block_length_;
  block_id_ = "##CA";
  const uint64_t dimensions = dimensions_;
  const uint64_t value_count = ArrayValueCount();
  const uint64_t axis_value_count = NofAxisValues();
  // One link for the composition, then the groups in the order ResolveArrayReferences reads them.
  uint64_t links = 1;
  if (IsDgTemplate(storage_)) links += data_links_.size();
  if ((flags_ & CaFlag::DynamicSize) != 0) links += 3 * dimensions;
  if ((flags_ & CaFlag::InputQuantity) != 0) links += 3 * dimensions;
  if ((flags_ & CaFlag::OutputQuantity) != 0) links += 3;
  if ((flags_ & CaFlag::ComparisonQuantity) != 0) links += 3;
  if ((flags_ & CaFlag::Axis) != 0) links += dimensions;
  if (HasAxes(flags_)) links += 3 * dimensions;
  // 24 header bytes, 8 per link, 16 for the fixed fields and 8 per dimension size. One dimension
  // with Axis set and FixedAxis clear gives 1 + 1 + 3 = 5 links and 24 + 40 + 16 + 8 = 88 bytes.
  uint64_t length = 24 + 8 * links + 16 + 8 * dimensions;
  // 8 bytes per fixed axis value and per cycle count, checked so that a large array cannot wrap
  // the length.
  if ((flags_ & CaFlag::FixedAxis) != 0) length = CheckedAdd(length, CheckedMul(axis_value_count, 8));
  if (IsTemplated(storage_)) length = CheckedAdd(length, CheckedMul(value_count, 8));
  block_length_ = length;
  link_list_.assign(links, 0);

  WriteBlockChain(*this, buffer, composition_list_, 0, 0);

  size_t link = 1;
  if (IsDgTemplate(storage_)) {
    for (const uint64_t data_link : data_links_) link_list_[link++] = static_cast<int64_t>(data_link);
  }
  // A null pointer writes link 0.
  const auto put_triple = [&](const ChannelTriple& triple) {
    const auto position = [](const IBlock* block) { return block != nullptr ? block->Index() : 0; };
    link_list_[link++] = position(triple.data_group);
    link_list_[link++] = position(triple.channel_group);
    link_list_[link++] = position(triple.channel);
  };
  const auto put_list = [&](const std::vector<ChannelTriple>& list) {
    // Exactly one triple per dimension is written; missing entries become three zero links, so the
    // count matches the links computed above.
    for (size_t i = 0; i < dimensions; ++i) put_triple(ValueOr(list, i));
  };
  if ((flags_ & CaFlag::DynamicSize) != 0) put_list(dynamic_size_list_);
  if ((flags_ & CaFlag::InputQuantity) != 0) put_list(input_quantity_list_);
  if ((flags_ & CaFlag::OutputQuantity) != 0) put_triple(output_quantity_);
  if ((flags_ & CaFlag::ComparisonQuantity) != 0) put_triple(comparison_quantity_);
  if ((flags_ & CaFlag::Axis) != 0) {
    for (size_t i = 0; i < dimensions; ++i) {
      const IChannelConversion* conversion = ValueOr(axis_conversion_list_, i);
      link_list_[link++] = conversion != nullptr ? conversion->Index() : 0;
    }
  }
  if (HasAxes(flags_)) put_list(axis_list_);

  // The header goes out only after every link is set.
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, storage_);
  bytes += WriteNumber(buffer, dimensions_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, byte_offset_base_);
  bytes += WriteNumber(buffer, invalid_bit_pos_base_);
  // The body below writes as many values as the length computed above expects, with 0 for missing
  // entries.
  for (size_t i = 0; i < dimensions; ++i) bytes += WriteNumber(buffer, ValueOr(dim_size_list_, i));
  if ((flags_ & CaFlag::FixedAxis) != 0) {
    for (uint64_t i = 0; i < axis_value_count; ++i) bytes += WriteNumber(buffer, ValueOr(axis_value_list_.get(), i));
  }
  if (IsTemplated(storage_)) {
    for (uint64_t i = 0; i < value_count; ++i) bytes += WriteNumber(buffer, ValueOr(cycle_count_list_.get(), i));
  }
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

std::string Ca4Block::LinkText(int64_t link) const {
  // Any exception from the lookup becomes the returned text, so one bad link does not stop the
  // listing.
  try {
    const MdfBlock* header = FindHdParent();
    const MdfBlock* block = header != nullptr ? header->FindReference(link) : nullptr;
    if (block == nullptr) return {};
    const std::string kind = block->BlockType();
    if (kind == "DG") {
      const auto* group = dynamic_cast<const IDataGroup*>(block);
      if (group == nullptr) return "DG: Invalid link";
      const std::string description = group->Description();
      return "DG: " + (description.empty() ? block->Comment() : description);
    }
    if (kind == "CG") {
      const auto* group = dynamic_cast<const IChannelGroup*>(block);
      return group != nullptr ? NamedText("CG", group->Name(), group->Description(), *block) : "CG: Invalid link";
    }
    if (kind == "CN") {
      const auto* channel = dynamic_cast<const IChannel*>(block);
      return channel != nullptr ? NamedText("CN", channel->Name(), channel->Description(), *block)
                                : "CN: Invalid link";
    }
    if (kind == "CC") {
      const auto* conversion = dynamic_cast<const IChannelConversion*>(block);
      // A CC link that is not a conversion is shown as 1:1.
      return conversion != nullptr ? NamedText("CC", conversion->Name(), conversion->Description(), *block)
                                   : "CC: 1:1";
    }
    if (kind == "CA") {
      const auto* array = dynamic_cast<const IChannelArray*>(block);
      return array != nullptr ? "CA: " + ArrayTypeToText(array->Type()) : "CA: Invalid link";
    }
    return kind + ": " + block->Comment();
  } catch (const std::exception& error) {
    return std::string("Link error. Error: ") + error.what();
  }
}

void Ca4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  if (FindHdParent() != nullptr && !link_list_.empty()) {
    // Labels by the link groups the header fields call for.
    std::vector<std::pair<std::string, uint64_t>> groups = {{"Composition Block", 1}};
    const uint64_t dimensions = dimensions_;
    if (IsDgTemplate(storage_)) groups.emplace_back("Data Block", cycle_count_list_.get().size());
    if ((flags_ & CaFlag::DynamicSize) != 0) groups.emplace_back("Dynamic Size Block ", 3 * dimensions);
    if ((flags_ & CaFlag::InputQuantity) != 0) groups.emplace_back("InputQuantity Block ", 3 * dimensions);
    if ((flags_ & CaFlag::OutputQuantity) != 0) groups.emplace_back("Output Quantity Block ", 3);
    if ((flags_ & CaFlag::ComparisonQuantity) != 0) groups.emplace_back("Comparison Quantity Block ", 3);
    if ((flags_ & CaFlag::Axis) != 0) groups.emplace_back("Axis Conversion Block ", dimensions);
    if (HasAxes(flags_)) groups.emplace_back("Axis Block ", 3 * dimensions);
    size_t index = 0;
    for (const auto& [label, count] : groups) {
      // The loop also stops at the end of link_list_, so a short link list ends the listing early.
      for (uint64_t i = 0; i < count && index < link_list_.size(); ++i, ++index) {
        const int64_t link = link_list_[index];
        std::string description = LinkText(link);
        // A zero axis conversion link means the identity, shown as 1:1.
        if (label == "Axis Conversion Block " && link == 0) description = "1:1";
        dest.emplace_back(label, HexText(static_cast<uint64_t>(link)), description, PropertyKind::Link);
      }
    }
  }
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  dest.emplace_back("Array Type", ArrayTypeToText(Type()));
  dest.emplace_back("Storage Type", StorageToText(Storage()));
  dest.emplace_back("Nof Dimensions", std::to_string(dimensions_));
  static constexpr const char* kFlagTexts[] = {"Dynamic", "Input", "Output", "Comparison",
                                               "Axis",    "Fixed", "Inverse", "Left-Open"};
  std::string flags;
  // Bit k of flags_ is named by kFlagTexts[k], and only the low eight bits are listed: flags 0x11
  // give "Dynamic,Axis".
  for (size_t bit = 0; bit < 8; ++bit) {
    if ((flags_ & (1u << bit)) == 0) continue;
    if (!flags.empty()) flags += ",";
    flags += kFlagTexts[bit];
  }
  dest.emplace_back("Flags", flags);
  dest.emplace_back("Byte Offset", std::to_string(byte_offset_base_));
  dest.emplace_back("Invalid Bit Position", std::to_string(invalid_bit_pos_base_));
  if (md_comment_) md_comment_->ListProperties(dest);
  for (size_t k = 0; k < dim_size_list_.size(); ++k) {
    dest.emplace_back("Dimension " + std::to_string(k) + " Size:", std::to_string(dim_size_list_[k]));
  }
  const std::vector<double>& axis_values = axis_value_list_.get();
  for (size_t k = 0; k < axis_values.size(); ++k) {
    // Wide enough for any finite double in "%.6f", whose largest form has 309 integer digits.
    char text[400];
    std::snprintf(text, sizeof(text), "%.6f", axis_values[k]);
    dest.emplace_back("Axis " + std::to_string(k) + ":", text);
  }
  const std::vector<uint64_t>& cycle_counts = cycle_count_list_.get();
  for (size_t k = 0; k < cycle_counts.size(); ++k) {
    dest.emplace_back("Cycle Count " + std::to_string(k) + ":", std::to_string(cycle_counts[k]));
  }
}

}  // namespace mdf::detail

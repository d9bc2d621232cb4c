/*
 * Ties an ID block and an HD block into one MDF 4 file object, forwarding version, program id,
 * attachment and data group calls and answering empty or null when a block is missing. ReadHeader
 * reads each missing block from its fixed position before either staged read.
 * ReadEverythingButData then resolves array references under one shared position index and
 * finalizes an unfinalized file. Write writes the ID block, then the HD tree, and turns an
 * exception into false.
 */
#include "mdf4/mdf4file.h"

#include <stdexcept>

#include "mdf/ichannel.h"
#include "mdf/mdflogstream.h"
#include "mdf4/at4block.h"
#include "mdf4/ca4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"

namespace mdf::detail {

namespace {

// The ID block is read at byte 0, the HD block at byte 64.
constexpr int64_t kHeaderPosition = 64;

bool HasFlag(uint16_t flags, UnfinalizedFlag flag) { return (flags & static_cast<uint16_t>(flag)) != 0; }

}  // namespace

// A new file gets a fresh ID and HD block, and the header is given the ID block.
Mdf4File::Mdf4File() : id_block_(std::make_unique<IdBlock>()), hd_block_(std::make_unique<Hd4Block>()) {
  hd_block_->Init(*id_block_);
}

// The HD block stays null until ReadHeader reads it.
Mdf4File::Mdf4File(std::unique_ptr<IdBlock> id_block) : id_block_(std::move(id_block)) {}

Mdf4File::~Mdf4File() = default;

void Mdf4File::Attachments(std::vector<IAttachment*>& dest) const {
  if (!hd_block_) return;
  // Appends to dest without clearing it.
  const auto list = hd_block_->Attachments();
  dest.insert(dest.end(), list.begin(), list.end());
}

void Mdf4File::DataGroups(std::vector<IDataGroup*>& dest) const {
  if (!hd_block_) return;
  const auto list = hd_block_->DataGroups();
  dest.insert(dest.end(), list.begin(), list.end());
}

std::string Mdf4File::Version() const { return id_block_ ? id_block_->Version() : std::string(); }

void Mdf4File::MinorVersion(int minor) {
  if (id_block_) id_block_->MinorVersion(minor);
}

void Mdf4File::ProgramId(const std::string& program_id) {
  if (id_block_) id_block_->ProgramId(program_id);
}

std::string Mdf4File::ProgramId() const { return id_block_ ? id_block_->ProgramId() : std::string(); }

IAttachment* Mdf4File::CreateAttachment() {
  if (!hd_block_) return nullptr;
  hd_block_->AddAttachment(std::make_unique<At4Block>());
  const auto list = hd_block_->Attachments();
  // Returns the last entry of Attachments().
  return list.empty() ? nullptr : list.back();
}

IDataGroup* Mdf4File::CreateDataGroup() {
  if (!hd_block_) return nullptr;
  hd_block_->AddDataGroup(std::make_unique<Dg4Block>());
  return hd_block_->LastDataGroup();
}

void Mdf4File::ReadHeader(std::streambuf& buffer) {
  // Each block is read only while missing, so the staged reads do not read it again.
  if (!id_block_) {
    id_block_ = std::make_unique<IdBlock>();
    SetStreamPosition(buffer, 0);
    id_block_->Read(buffer);
  }
  if (!hd_block_) {
    auto header = std::make_unique<Hd4Block>();
    header->Init(*id_block_);
    SetStreamPosition(buffer, kHeaderPosition);
    header->Read(buffer);
    // The header is stored only after Read returns, so a throwing read leaves hd_block_ null.
    hd_block_ = std::move(header);
  }
}

void Mdf4File::ReadMeasurementInfo(std::streambuf& buffer) {
  ReadHeader(buffer);
  hd_block_->ReadMeasurementInfo(buffer);
}

void Mdf4File::ReadEverythingButData(std::streambuf& buffer) {
  ReadHeader(buffer);
  if (hd_block_) {
    hd_block_->ReadMeasurementInfo(buffer);
    // One index for the tree's links and the arrays' references: rebuilt
    // once the hierarchies and events are read, not again for the arrays.
    const Hd4Block::PositionIndexScope index(*hd_block_);
    hd_block_->ReadEverythingButData(buffer);
    ResolveArrayReferences();
  }
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  // finalize_done_ stays false when finalizing fails, so a later call tries again.
  if (!finalize_done_ && id_block_ && !id_block_->IsFinalized(standard_flags, custom_flags)) {
    finalize_done_ = FinalizeFile(buffer);
  }
}

void Mdf4File::ResolveArrayReferences() {
  if (!hd_block_) return;
  // Called alone it builds its own index; inside ReadEverythingButData it reuses the one already
  // open.
  const Hd4Block::PositionIndexScope index(*hd_block_);
  // One list of channels and one walk stack for every group.
  std::vector<IChannel*> channels;
  std::vector<const Cn4Block*> pending;
  const auto each_channel = [&](const auto& visit) {
    for (const auto& data_group : hd_block_->Dg4List()) {
      if (!data_group) continue;
      for (const auto& channel_group : data_group->Cg4List()) {
        if (!channel_group) continue;
        channels.clear();
        channel_group->AppendChannels(channels, pending);
        for (IChannel* channel : channels) {
          if (channel != nullptr) visit(*channel);
        }
      }
    }
  };
  // All arrays resolve their references before any value count is taken in the second pass.
  each_channel([](IChannel& channel_face) {
    const auto* channel = dynamic_cast<const Cn4Block*>(&channel_face);
    if (channel == nullptr) return;
    for (const auto& block : channel->Compositions()) {
      if (auto* array = dynamic_cast<Ca4Block*>(block.get()); array != nullptr) array->ResolveArrayReferences();
    }
  });
  each_channel([](IChannel& channel) {
    const IChannelArray* array = channel.ChannelArray();
    // A channel without an array counts one value.
    channel.NofArrayValues(array != nullptr ? array->ArrayValueCount() : 1);
  });
}

bool Mdf4File::FinalizeFile(std::streambuf& buffer) {
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  const bool finalized = IsFinalized(standard_flags, custom_flags);
  // Nothing is done when the file is finalized, when no standard flag is set, or without a header.
  if (finalized || standard_flags == 0 || !hd_block_) {
    MDF_DEBUG() << "The files standard flags are OK. Cannot finalize the file. File: " << Name();
    return false;
  }
  bool done = true;
  if (HasFlag(standard_flags, UnfinalizedFlag::UpdateLastDlLength)) {
    MDF_ERROR() << "Finalizing DL block is not supported. File: " << Name();
    done = false;
  }
  // A failing step logs and clears done, but the later steps still run.
  if (HasFlag(standard_flags, UnfinalizedFlag::UpdateLastDtLength) && !hd_block_->FinalizeDtBlocks(buffer)) {
    MDF_ERROR() << "Fail to finalize last DT block. File: " << Name();
    done = false;
  }
  if (HasFlag(standard_flags, UnfinalizedFlag::UpdateLastRdLength)) {
    MDF_ERROR() << "Finalizing RD block is not supported. File: " << Name();
    done = false;
  }
  const bool update_cg = HasFlag(standard_flags, UnfinalizedFlag::UpdateCgCount);
  // Either VLSD flag asks for the VLSD update; both updates share one call.
  const bool update_vlsd = HasFlag(standard_flags, UnfinalizedFlag::UpdateVlsdDataLength) ||
                           HasFlag(standard_flags, UnfinalizedFlag::UpdateVlsdOffset);
  if ((update_cg || update_vlsd) && !hd_block_->FinalizeCgAndVlsdBlocks(buffer, update_cg, update_vlsd)) {
    MDF_ERROR() << "Failed to update number of samples and VLSD block sizes. File: " << Name();
    done = false;
  }
  // An SR flag returns false at once, whatever the earlier steps gave.
  if (HasFlag(standard_flags, UnfinalizedFlag::UpdateSrCount)) {
    MDF_ERROR() << "Finalizing SR block is not supported. File: " << Name();
    return false;
  }
  return done;
}

bool Mdf4File::Write(std::streambuf& buffer) {
  if (!id_block_ || !hd_block_) {
    MDF_ERROR() << "No ID or HD block defined. Invalid use of function.";
    return false;
  }
  try {
    id_block_->Write(buffer);
    hd_block_->Write(buffer);
  } catch (const std::exception& error) {
    MDF_ERROR() << "Failed to write the MDF4 file. Error: " << error.what();
    return false;
  }
  return true;
}

void Mdf4File::SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags, uint16_t custom_flags) {
  if (id_block_) id_block_->SetFinalized(finalized, buffer, standard_flags, custom_flags);
}

bool Mdf4File::IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const {
  // Without an ID block the file counts as finalized with no flags.
  if (!id_block_) {
    standard_flags = 0;
    custom_flags = 0;
    return true;
  }
  return id_block_->IsFinalized(standard_flags, custom_flags);
}

IDataGroup* Mdf4File::FindParentDataGroup(const IChannel& channel) const {
  const int64_t position = channel.Index();
  // A position of 0 or less names no block.
  if (!hd_block_ || position <= 0) return nullptr;
  for (const auto& data_group : hd_block_->Dg4List()) {
    // Returns the first data group whose tree holds the channel's position.
    if (data_group && data_group->Find(position) != nullptr) return data_group.get();
  }
  return nullptr;
}

IdBlock& Mdf4File::Id() const {
  if (!id_block_) throw std::domain_error("ID block not initialized yet");
  return *id_block_;
}

Hd4Block& Mdf4File::Hd() const {
  if (!hd_block_) throw std::domain_error("HD4 block not initialized yet");
  return *hd_block_;
}

MdfBlock* Mdf4File::Find(int64_t index) const {
  if (id_block_) {
    // The ID block is asked first, then the HD tree.
    if (MdfBlock* found = id_block_->Find(index); found != nullptr) return found;
  }
  return hd_block_ ? hd_block_->Find(index) : nullptr;
}

}  // namespace mdf::detail

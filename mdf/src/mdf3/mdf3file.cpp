/*
 * Holds the ID block and the header of an MDF 3 file and forwards the version-neutral file
 * interface to them. Reading is lazy. ReadHeader reads the ID block at offset 0 and the header at
 * offset 64, each only once. ReadMeasurementInfo and ReadEverythingButData call ReadHeader first
 * and then load deeper levels of the tree. Write writes the ID block and then the header, and
 * reports any exception as false.
 */
#include "mdf3/mdf3file.h"

#include <stdexcept>

#include "idblock.h"
#include "mdf/ichannel.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "mdf3/dg3block.h"
#include "mdf3/hd3block.h"

namespace mdf::detail {

namespace {
// The header starts right after the ID block's 64 bytes.
constexpr int64_t kHeaderPosition = 64;
}

Mdf3File::Mdf3File() : id_block_(std::make_unique<IdBlock>()), header_(std::make_unique<Hd3Block>()) {
  id_block_->SetMdf3Defaults();
  // The header's parent is the ID block.
  header_->Init(*id_block_);
}

// header_ stays null until ReadHeader creates it.
Mdf3File::Mdf3File(std::unique_ptr<IdBlock> id_block) : id_block_(std::move(id_block)) {}

Mdf3File::~Mdf3File() {
  // The header goes first, then the ID block it was initialised with.
  header_.reset();
  id_block_.reset();
}

// MDF 3 has no attachments, so dest is left unchanged.
void Mdf3File::Attachments(std::vector<IAttachment*>& /*dest*/) const {}

void Mdf3File::DataGroups(std::vector<IDataGroup*>& dest) const {
  if (!header_) return;
  const auto groups = header_->DataGroups();
  dest.insert(dest.end(), groups.begin(), groups.end());
}

std::string Mdf3File::Version() const { return id_block_ ? id_block_->Version() : std::string(); }

void Mdf3File::MinorVersion(int minor) {
  if (id_block_) id_block_->MinorVersion(minor);
}

void Mdf3File::ProgramId(const std::string& program_id) {
  if (id_block_) id_block_->ProgramId(program_id);
}

std::string Mdf3File::ProgramId() const { return id_block_ ? id_block_->ProgramId() : std::string(); }

IHeader* Mdf3File::Header() const { return header_.get(); }

IDataGroup* Mdf3File::CreateDataGroup() { return header_ ? header_->CreateDataGroup() : nullptr; }

void Mdf3File::ReadHeader(std::streambuf& buffer) {
  if (!id_block_) id_block_ = std::make_unique<IdBlock>();
  // A negative position means the ID block has not been read yet.
  if (id_block_->FilePosition() < 0) {
    SetStreamPosition(buffer, 0);
    id_block_->Read(buffer);
  }
  if (!header_) header_ = std::make_unique<Hd3Block>();
  // A header that already has a position is not read again, so repeated calls read nothing.
  if (header_->FilePosition() > 0) return;
  header_->Init(*id_block_);
  SetStreamPosition(buffer, kHeaderPosition);
  header_->Read(buffer);
}

void Mdf3File::ReadMeasurementInfo(std::streambuf& buffer) {
  ReadHeader(buffer);
  header_->ReadMeasurementInfo(buffer);
}

void Mdf3File::ReadEverythingButData(std::streambuf& buffer) {
  ReadHeader(buffer);
  // The data groups must be in the list before their channels can be read.
  header_->ReadMeasurementInfo(buffer);
  header_->ReadEverythingButData(buffer);
}

bool Mdf3File::Write(std::streambuf& buffer) {
  if (!id_block_ || !header_) {
    MDF_ERROR() << "No ID or HD block defined. Invalid use of function.";
    return false;
  }
  // Any std::exception raised while writing is logged and turned into a false result.
  try {
    id_block_->Write(buffer);
    header_->Write(buffer);
  } catch (const std::exception& error) {
    MDF_ERROR() << "Failed to write MDF3 file. Error: " << error.what();
    return false;
  }
  return true;
}

void Mdf3File::SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                            uint16_t custom_flags) {
  if (id_block_) id_block_->SetFinalized(finalized, buffer, standard_flags, custom_flags);
}

bool Mdf3File::IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const {
  // With no ID block, the file counts as finalized with both flag sets 0.
  if (!id_block_) {
    standard_flags = 0;
    custom_flags = 0;
    return true;
  }
  return id_block_->IsFinalized(standard_flags, custom_flags);
}

IDataGroup* Mdf3File::FindParentDataGroup(const IChannel& channel) const {
  const int64_t position = channel.Index();
  // The channel's index is used as its file position. A value of 0 or below never matches.
  if (!header_ || position <= 0) return nullptr;
  for (const auto& data_group : header_->DataGroupBlocks()) {
    if (data_group && data_group->Find(position) != nullptr) return data_group.get();
  }
  return nullptr;
}

IdBlock& Mdf3File::RequireIdBlock() const {
  if (!id_block_) throw std::domain_error("ID block not initialized yet");
  return *id_block_;
}

Hd3Block& Mdf3File::RequireHd3Block() const {
  if (!header_) throw std::domain_error("HD3 block not initialized yet");
  return *header_;
}

MdfBlock* Mdf3File::FindBlock(int64_t index) const {
  // Search order: the ID block first, then the header's tree.
  if (id_block_) {
    if (MdfBlock* found = id_block_->Find(index); found != nullptr) return found;
  }
  return header_ ? header_->Find(index) : nullptr;
}

}  // namespace mdf::detail

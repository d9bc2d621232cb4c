/*
 * Attaches a named file or a caller's stream buffer, reads its ID block, and builds a version-4
 * file object or, through the factory, a version-3 one. Every later read or export goes through
 * RunOperation. RunOperation opens the buffer when needed, runs the work under a TreeReadScope,
 * turns any exception into a logged false result, and closes again only what it opened itself.
 * Data reads pick the version-4 block type by dynamic_cast or the version-3 free functions,
 * according to the file object's IsMdf4.
 */
#include "mdf/mdfreader.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "idblock.h"
#include "mdf/ichannel.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "mdf4/at4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/mdf4file.h"
#include "mdf4/sr4block.h"
#include "mdffilefactory.h"
#include "samplerange.h"
#include "treereadscope.h"

namespace mdf {

namespace {

// Version numbers at or above this get the version-4 object. For example, 410 builds Mdf4File and
// 330 goes to CreateMdf3File.
constexpr int kFirstMdf4Version = 400;

// Expanded inside each public method, so RunOperation's messages name that method's line and
// function rather than RunOperation's own.
#define READER_LOCATION MdfLocation{__LINE__, 0, __FILE__, __func__}

bool IsMdfFileId(const std::string& file_id) {
  // Case-insensitive prefix test, so "mdf" and "UNFINMF" at the start both match. A shorter id
  // stops at its terminator and does not match.
  return CompareNoCaseN(file_id, "MDF", 3) == 0 || CompareNoCaseN(file_id, "UnFinMF", 7) == 0;
}

std::string FileStem(const std::string& filename) {
  return std::filesystem::u8path(filename).stem().u8string();
}

}  // namespace

MdfReader::MdfReader(const std::shared_ptr<std::streambuf>& buffer) : file_(buffer) { VerifyMdfFile(); }

MdfReader::MdfReader(const std::shared_ptr<std::streambuf>& buffer, std::string name)
    : file_(buffer), stream_name_(std::move(name)) {
  VerifyMdfFile();
}

// The error_code overload keeps exists from throwing. A missing file leaves file_ null, so every
// later operation logs "No instance created" and answers false.
MdfReader::MdfReader(const std::string& filename) : filename_(filename) {
  std::error_code error;
  if (!std::filesystem::exists(filename, error)) {
    MDF_ERROR() << "The file doesn't exist. Filename: " << filename;
    return;
  }
  // The filebuf starts unopened; Open then opens it by filename_.
  file_ = std::make_shared<std::filebuf>();
  VerifyMdfFile();
}

MdfReader::~MdfReader() {
  // The file is closed before the file object and the buffer are released.
  Close();
  instance_.reset();
  file_.reset();
}

void MdfReader::VerifyMdfFile() {
  if (!file_) {
    MDF_ERROR() << "No stream attached. Invalid use of function";
    return;
  }
  if (!Open()) {
    MDF_ERROR() << "The file couldn't be opened for reading (locked?). Filename: " << filename_;
    return;
  }
  auto id_block = std::make_unique<detail::IdBlock>();
  id_block->Read(*file_);
  if (!IsMdfFileId(id_block->FileId())) {
    MDF_ERROR() << "This is not and MDF file. File: " << (filename_.empty() ? stream_name_ : filename_);
    // On a non-MDF id the instance is left empty, so later operations fail before touching the
    // buffer.
    Close();
    return;
  }
  // Reset first, so a failed version-3 creation below leaves no earlier instance behind.
  instance_.reset();
  if (id_block->VersionNumber() >= kFirstMdf4Version) {
    instance_ = std::make_unique<detail::Mdf4File>(std::move(id_block));
  } else {
    instance_ = detail::CreateMdf3File(std::move(id_block));
    if (!instance_) {
      MDF_ERROR() << "MDF version 3 files cannot be read. File: " << (filename_.empty() ? stream_name_ : filename_);
      Close();
      return;
    }
  }
  instance_->FileName(filename_);
  // A reader on a stream has no file name for the file's own messages (a
  // repair it cannot make, say) to name: they name the stream instead.
  if (filename_.empty()) instance_->Name(stream_name_);
}

bool MdfReader::IsOpen() const {
  if (!file_) return false;
  // Only a filebuf has an open state to ask about. Any other stream buffer always counts as open.
  if (const auto* file = dynamic_cast<const std::filebuf*>(file_.get()); file != nullptr) return file->is_open();
  return true;
}

bool MdfReader::Open() {
  if (!file_) {
    MDF_ERROR() << "No stream buffer has been assigned. Invalid use of the function";
    return false;
  }
  return detail::OpenMdfFile(*file_, filename_, std::ios_base::in | std::ios_base::binary);
}

void MdfReader::Close() {
  if (!file_) return;
  try {
    // A caller's stream buffer is only synced and never closed, so the caller can keep using it
    // after the reader is done.
    if (filename_.empty()) {
      file_->pubsync();
    } else if (auto* file = dynamic_cast<std::filebuf*>(file_.get()); file != nullptr) {
      if (file->is_open()) file->close();
    } else {
      file_->pubsync();
    }
  } catch (const std::exception& error) {
    MDF_ERROR() << "Dynamic cast of pointer failed. Error: " << error.what();
  }
}

IHeader* MdfReader::HeaderOf() const { return instance_ ? instance_->Header() : nullptr; }

// The list is rebuilt on every call, so looping over indices walks the groups once per index. An
// index past the end gives null.
IDataGroup* MdfReader::GetDataGroup(size_t index) const {
  if (!instance_) return nullptr;
  std::vector<IDataGroup*> list;
  instance_->DataGroups(list);
  return index < list.size() ? list[index] : nullptr;
}

bool MdfReader::IsFinalized() const {
  if (!instance_) return false;
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  // The flag values that IsFinalized writes are not used here; only its answer, or FinalizeDone,
  // decides.
  return instance_->IsFinalized(standard_flags, custom_flags) || instance_->FinalizeDone();
}

std::string MdfReader::ShortName() const {
  try {
    return FileStem(filename_);
  } catch (const std::exception&) {
    return {};
  }
}

// Shared frame for every read and export. The location is the caller's, the not_open_text is
// logged when the buffer cannot be opened, and the error_text is logged before a caught
// exception's message.
bool MdfReader::RunOperation(const MdfLocation& location, const char* not_open_text, const char* error_text,
                             const std::function<bool(std::streambuf&)>& operation) {
  if (!instance_ || !file_) {
    MdfLogStream(location, MdfLogSeverity::Error) << "No instance created. File: " << filename_;
    return false;
  }
  // opened is true only when this call opened the buffer. A buffer that was already open stays
  // open afterwards, while one opened here is closed again below.
  const bool opened = !IsOpen() && Open();
  if (!IsOpen()) {
    MdfLogStream(location, MdfLogSeverity::Error) << not_open_text << filename_;
    return false;
  }
  bool result = false;
  try {
    // The scope wraps the operation alone, with the reader's budget_, and ends before Close.
    detail::TreeReadScope scope(*file_, budget_);
    // The operation's own false passes through as the result; of the lambdas shown, only the
    // variable-length one returns false.
    result = operation(*file_);
  } catch (const std::exception& error) {
    MdfLogStream(location, MdfLogSeverity::Error) << error_text << error.what();
    result = false;
  }
  // Also reached after a caught exception, so a buffer opened here never stays open.
  if (opened) Close();
  return result;
}

namespace {

// These texts end in "File: " or "Error: " because RunOperation appends the file name or the
// exception's message.
constexpr const char* kNotOpen = "File is not open. File: ";
constexpr const char* kFailedToOpen = "Failed to open file. File: ";
constexpr const char* kReadFailed = "Failed to read the file information blocks. Error: ";
constexpr const char* kDataFailed = "Failed to read the data group's records. Error: ";
constexpr const char* kReductionFailed = "Failed to read the sample reduction data. Error: ";
constexpr const char* kExportFailed = "Failed to export the attachment. Error: ";
constexpr const char* kVlsdFailed = "Failed to read the variable-length signal data. Error: ";

}  // namespace

bool MdfReader::ReadHeader() {
  return RunOperation(READER_LOCATION, kNotOpen, "Initialization failed. Error: ", [this](std::streambuf& buffer) {
    instance_->ReadHeader(buffer);
    return true;
  });
}

bool MdfReader::ReadMeasurementInfo() {
  return RunOperation(READER_LOCATION, kNotOpen, "Failed to read the DG/CG blocks. Error: ",
                      [this](std::streambuf& buffer) {
                        instance_->ReadMeasurementInfo(buffer);
                        return true;
                      });
}

bool MdfReader::ReadEverythingButData() {
  return RunOperation(READER_LOCATION, kNotOpen, kReadFailed, [this](std::streambuf& buffer) {
    instance_->ReadEverythingButData(buffer);
    return true;
  });
}

bool MdfReader::ExportAttachmentData(const IAttachment& attachment, const std::string& dest_file) {
  return RunOperation(READER_LOCATION, kFailedToOpen, kExportFailed, [&](std::streambuf& buffer) {
    // An attachment that is not an At4Block makes the reference cast throw std::bad_cast.
    // RunOperation catches it, logs the export failure, and answers false.
    const auto& at4 = dynamic_cast<const detail::At4Block&>(attachment);
    at4.ReadDataToFile(buffer, dest_file);
    return true;
  });
}

bool MdfReader::ExportAttachmentData(const IAttachment& attachment, std::streambuf& dest_buffer) {
  return RunOperation(READER_LOCATION, kFailedToOpen, kExportFailed, [&](std::streambuf& buffer) {
    const auto& at4 = dynamic_cast<const detail::At4Block&>(attachment);
    at4.ReadDataToFile(buffer, dest_buffer);
    return true;
  });
}

bool MdfReader::ReadData(IDataGroup& data_group) {
  return RunOperation(READER_LOCATION, kFailedToOpen, kDataFailed, [&](std::streambuf& buffer) {
    // Every instance that is not version 4 takes the version-3 path; ReadMdf3Data throws for an
    // object of another kind.
    if (instance_->IsMdf4()) {
      dynamic_cast<detail::Dg4Block&>(data_group).ReadData(buffer);
    } else {
      detail::ReadMdf3Data(data_group, buffer);
    }
    return true;
  });
}

bool MdfReader::ReadPartialData(IDataGroup& data_group, uint64_t first_sample, uint64_t last_sample) {
  return RunOperation(READER_LOCATION, kFailedToOpen, kDataFailed, [&](std::streambuf& buffer) {
    // A last sample below the first is raised to the first. For example, (10, 5) reads samples 10
    // to 10.
    detail::DataGroupSampleRange range(data_group, first_sample, std::max(first_sample, last_sample));
    if (instance_->IsMdf4()) {
      dynamic_cast<detail::Dg4Block&>(data_group).ReadRangeData(buffer, range);
    } else {
      detail::ReadMdf3RangeData(data_group, buffer, range);
    }
    return true;
  });
}

bool MdfReader::ReadSrData(ISampleReduction& sample_reduction) {
  return RunOperation(READER_LOCATION, kFailedToOpen, kReductionFailed, [&](std::streambuf& buffer) {
    if (instance_->IsMdf4()) {
      dynamic_cast<detail::Sr4Block&>(sample_reduction).ReadReductionData(buffer);
    } else {
      detail::ReadMdf3ReductionData(sample_reduction, buffer);
    }
    return true;
  });
}

bool MdfReader::ReadVlsdData(IDataGroup& data_group, IChannel& channel, const std::vector<uint64_t>& offsets,
                             const VlsdCallback& callback) {
  // Both channel checks run before the buffer is opened, so the wrong kind of channel fails
  // without any file access.
  if (channel.DataType() != ChannelDataType::MimeSample) {
    MDF_ERROR() << "The channels data type is not a mime sample.";
    return false;
  }
  if (channel.Type() != ChannelType::Vlsd) {
    MDF_ERROR() << "The channels type is not variable length type.";
    return false;
  }
  return RunOperation(READER_LOCATION, kFailedToOpen, kVlsdFailed, [&](std::streambuf& buffer) {
    if (!instance_->IsMdf4()) {
      MDF_ERROR() << "Function not support for version MDF version 3.";
      return false;
    }
    auto& dg4 = dynamic_cast<detail::Dg4Block&>(data_group);
    dg4.ReadVlsdData(buffer, dynamic_cast<detail::Cn4Block&>(channel), offsets, callback);
    return true;
  });
}

bool IsMdfFile(std::streambuf& buffer) {
  try {
    detail::IdBlock id_block;
    // Only a read of exactly 64 bytes with an MDF id counts as MDF. A shorter stream or a throwing
    // read answers false.
    return id_block.Read(buffer) == 64 && IsMdfFileId(id_block.FileId());
  } catch (const std::exception&) {
    return false;
  }
}

bool IsMdfFile(const std::string& filename) {
  std::filebuf file;
  // The file is opened and closed here on its own, apart from any reader.
  if (file.open(filename, std::ios_base::in | std::ios_base::binary) == nullptr) return false;
  const bool is_mdf = IsMdfFile(file);
  file.close();
  return is_mdf;
}

}  // namespace mdf

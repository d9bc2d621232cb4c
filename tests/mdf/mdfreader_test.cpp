#include "mdf/mdfreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/allocation_probe.h"
#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "common/mdf_manifest.h"
#include "common/test_files.h"
#include "group_builder.h"
#include "logcapture.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/hd4block.h"
#include "mdf4/mdf4file.h"
#include "tree_blocks.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/ifilehistory.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/isampleobserver.h"
#include "mdf/recordcursor.h"

using mdf::MdfReader;
using testutil::MemoryStreamBuf;

namespace {

std::shared_ptr<std::streambuf> Stream(const std::vector<uint8_t>& bytes) {
  return std::make_shared<MemoryStreamBuf>(bytes);
}


// A file with only the ID block and an empty header.
std::vector<uint8_t> MinimalFile(const testutil::IdFields& id) {
  testutil::MdfFile file(id);
  file.Add4("##HD", {0, 0, 0, 0, 0, 0},
            testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  return file.bytes();
}

const mdf::PropertyTag* FindTag(const mdf::PropertyTagList& tags, const std::string& name) {
  for (const auto& tag : tags) {
    if (tag.name == name) return &tag;
    if (const auto* child = FindTag(tag.children, name); child != nullptr) return child;
  }
  return nullptr;
}

}  // namespace

TEST(MdfReader, ReadsEverySampleFile) {
  const auto names = testutil::SampleFileNames();
  ASSERT_FALSE(names.empty());
  for (const std::string& stem : names) {
    SCOPED_TRACE(stem);
    const std::string name = stem + ".mf4";
    const std::string manifest = stem + ".md";
    testutil::MdfLogCapture log;
    MdfReader reader(testutil::DataFile("mdf/" + name));
    ASSERT_NE(reader.GetFile(), nullptr);
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.ShortName(), stem);
    mdf::MdfFile& file = *reader.GetFile();
    EXPECT_TRUE(file.IsMdf4());
    EXPECT_EQ(file.Name(), reader.ShortName());
    ASSERT_TRUE(reader.ReadEverythingButData()) << (log.messages.empty() ? "" : log.messages[0]);
    EXPECT_TRUE(reader.IsFinalized());

    const bool v420 = name.find("v420") != std::string::npos;
    EXPECT_EQ(file.Version(), v420 ? "4.20" : "4.11");
    EXPECT_EQ(file.MainVersion(), 4);
    EXPECT_EQ(file.MinorVersion(), v420 ? 20 : 11);
    EXPECT_EQ(file.ProgramId(), name == "refused_program_id.mf4" ? "QX" : "QZ");

    const mdf::IHeader* header = reader.HeaderOf();
    ASSERT_NE(header, nullptr);
    const auto hd = testutil::ManifestBlocks(manifest, "##HD");
    ASSERT_EQ(hd.size(), 1u);
    EXPECT_EQ(header->StartTime(), hd[0].Number("start_time_ns"));
    ASSERT_NE(header->MetaData(), nullptr);
    const auto tags = header->MetaData()->PropertyTags();
    const auto* serial = FindTag(tags, "serial number");
    ASSERT_NE(serial, nullptr);
    EXPECT_FALSE(serial->Value().empty());

    const auto histories = header->FileHistories();
    ASSERT_EQ(histories.size(), 1u);
    ASSERT_NE(histories[0]->MetaData(), nullptr);
    EXPECT_EQ(histories[0]->MetaData()->ElementText("tool_id"), "QZ");
    EXPECT_EQ(histories[0]->MetaData()->ElementText("tool_vendor"),
              name == "refused_tool_vendor.mf4" ? "Example Vendor" : "");

    const size_t groups = testutil::ManifestBlocks(manifest, "##DG").size();
    std::vector<mdf::IDataGroup*> data_groups;
    file.DataGroups(data_groups);
    EXPECT_EQ(data_groups.size(), groups);
    EXPECT_EQ(header->DataGroups().size(), groups);
    ASSERT_NE(reader.GetDataGroup(0), nullptr);
    EXPECT_EQ(reader.GetDataGroup(groups), nullptr);
    EXPECT_EQ(log.Count("rror"), 0u);
  }
}

TEST(MdfReader, StreamBufferStepByStep) {
  const auto bytes = testutil::ReadFileBytes(testutil::DataFile("mdf/can_packed_vlsd_v411.mf4"));
  MdfReader reader(Stream(bytes));
  ASSERT_NE(reader.GetFile(), nullptr);
  EXPECT_EQ(reader.GetFile()->Name(), "");
  EXPECT_EQ(reader.HeaderOf(), nullptr);
  EXPECT_TRUE(reader.ReadHeader());
  ASSERT_NE(reader.HeaderOf(), nullptr);
  EXPECT_TRUE(reader.HeaderOf()->DataGroups().empty());
  EXPECT_TRUE(reader.ReadMeasurementInfo());
  EXPECT_EQ(reader.HeaderOf()->DataGroups().size(), 1u);
  EXPECT_TRUE(reader.ReadMeasurementInfo());
  EXPECT_EQ(reader.HeaderOf()->DataGroups().size(), 1u);
  EXPECT_TRUE(reader.ReadEverythingButData());
  EXPECT_TRUE(reader.ReadEverythingButData());
  EXPECT_EQ(reader.HeaderOf()->DataGroups().size(), 1u);
  // The file object finds each channel's data group: every channel of the
  // manifest, looked up by its position.
  const auto cns = testutil::ManifestBlocks("can_packed_vlsd_v411.md", "##CN");
  ASSERT_FALSE(cns.empty());
  mdf::IDataGroup* data_group = reader.GetDataGroup(0);
  ASSERT_NE(data_group, nullptr);
  size_t found = 0;
  for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) {
    for (const mdf::IChannel* channel : group->Channels()) {
      EXPECT_EQ(reader.GetFile()->FindParentDataGroup(*channel), data_group) << channel->Name();
      for (const auto& cn : cns) found += cn.offset == channel->Index() ? 1 : 0;
    }
  }
  EXPECT_EQ(found, cns.size());
}

TEST(MdfReader, FileObjectFindsTheDataGroupOfEachChannel) {
  MdfReader reader(Stream(testutil::ReadFileBytes(testutil::DataFile("mdf/can_lin_v420.mf4"))));
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::MdfFile& file = *reader.GetFile();
  std::vector<mdf::IDataGroup*> data_groups;
  file.DataGroups(data_groups);
  ASSERT_GE(data_groups.size(), 2u);
  size_t channels = 0;
  for (mdf::IDataGroup* data_group : data_groups) {
    for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) {
      for (const mdf::IChannel* channel : group->Channels()) {
        EXPECT_EQ(file.FindParentDataGroup(*channel), data_group) << channel->Name();
        ++channels;
      }
    }
  }
  EXPECT_GE(channels, data_groups.size());
  // A channel that is not in the file has no data group.
  mdf::detail::Cn4Block stray;
  EXPECT_EQ(file.FindParentDataGroup(stray), nullptr);
}

// A std::stringbuf opened for reading only: positions are asked of the
// input side alone.
TEST(MdfReader, ReadsFromAnInputOnlyStringBuffer) {
  const auto bytes = testutil::ReadFileBytes(testutil::DataFile("mdf/can_lin_v420.mf4"));
  auto buffer = std::make_shared<std::stringbuf>(std::string(bytes.begin(), bytes.end()), std::ios_base::in);
  testutil::MdfLogCapture log;
  std::unique_ptr<MdfReader> reader;
  ASSERT_NO_THROW(reader = std::make_unique<MdfReader>(buffer));
  ASSERT_NE(reader->GetFile(), nullptr);
  ASSERT_TRUE(reader->ReadEverythingButData());
  mdf::IDataGroup* data_group = reader->GetDataGroup(0);
  ASSERT_NE(data_group, nullptr);
  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  mdf::MakeDataGroupObservers(*data_group, observers);
  ASSERT_FALSE(observers.empty());
  EXPECT_TRUE(reader->ReadData(*data_group));
  double time = 0;
  EXPECT_TRUE(observers.front()->GetSampleFloat(0, time, 0));
  EXPECT_EQ(log.Count("rror"), 0u);
}

TEST(MdfReader, TruncatedFileFailsWithALogLine) {
  auto bytes = testutil::ReadFileBytes(testutil::DataFile("mdf/can_lin_v420.mf4"));
  bytes.resize(bytes.size() / 2);
  testutil::MdfLogCapture log;
  MdfReader reader(Stream(bytes));
  ASSERT_NE(reader.GetFile(), nullptr);
  EXPECT_FALSE(reader.ReadEverythingButData());
  EXPECT_EQ(log.Count("Failed to read the file information blocks. Error: "), 1u);
}

TEST(MdfReader, RefusesWhatIsNotAnMdf4File) {
  struct Case {
    std::string file_id;
    uint16_t version_number;
    bool accepted;
    const char* log_text;
  };
  const Case cases[] = {
      {"MDF     ", 420, true, nullptr},
      {"mdf     ", 410, true, nullptr},
      {"UnFinMF ", 400, true, nullptr},
      {"MDX     ", 420, false, "This is not and MDF file. File: "},
      {"UnFinMX ", 420, false, "This is not and MDF file. File: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_id + std::to_string(c.version_number));
    testutil::IdFields id;
    id.file_id = c.file_id;
    id.version_number = c.version_number;
    testutil::MdfLogCapture log;
    MdfReader reader(Stream(MinimalFile(id)));
    EXPECT_EQ(reader.GetFile() != nullptr, c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(reader.GetFile()->IsMdf4());
      EXPECT_TRUE(reader.ReadEverythingButData());
    } else {
      EXPECT_EQ(log.Count(c.log_text), 1u);
      EXPECT_FALSE(reader.ReadHeader());
      EXPECT_EQ(log.Count("No instance created. File: "), 1u);
      EXPECT_FALSE(reader.IsFinalized());
      EXPECT_EQ(reader.HeaderOf(), nullptr);
    }
  }
}

TEST(MdfReader, VersionThreeGetsTheVersionThreeFileObject) {
  testutil::IdFields id;
  id.version_number = 399;
  testutil::MdfLogCapture log;
  MdfReader reader(Stream(MinimalFile(id)));
  ASSERT_NE(reader.GetFile(), nullptr);
  EXPECT_FALSE(reader.GetFile()->IsMdf4());
  // The block at 64 is an MDF 4 header, which a version-3 file cannot hold.
  EXPECT_FALSE(reader.ReadEverythingButData());
  EXPECT_EQ(log.Count("MDF 4 header detected. This is not an MDF 3 file."), 1u);
}

TEST(MdfReader, MissingFileAndShortStream) {
  testutil::MdfLogCapture log;
  MdfReader missing("/nonexistent/folder/file.mf4");
  EXPECT_EQ(log.Count("The file doesn't exist. Filename: /nonexistent/folder/file.mf4"), 1u);
  EXPECT_EQ(missing.GetFile(), nullptr);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(missing.ReadEverythingButData());
  EXPECT_EQ(log.Count("No instance created. File: "), 1u);

  // A stream shorter than the ID block fails the construction.
  EXPECT_THROW(MdfReader(Stream(std::vector<uint8_t>(20, 'M'))), std::ios_base::failure);
}

TEST(MdfReader, VersionNumbers) {
  struct Case {
    std::string version;
    int main, minor;
    size_t log_lines;
  };
  const Case cases[] = {{"4.20", 4, 20, 0}, {"4.11", 4, 11, 0}, {"4", 4, 0, 1}, {"", 0, 0, 2}, {"x.1", 0, 1, 1}};
  for (const Case& c : cases) {
    testutil::IdFields id;
    id.version = c.version;
    MdfReader reader(Stream(MinimalFile(id)));
    ASSERT_NE(reader.GetFile(), nullptr);
    testutil::MdfLogCapture log;
    EXPECT_EQ(reader.GetFile()->MainVersion(), c.main) << c.version;
    EXPECT_EQ(reader.GetFile()->MinorVersion(), c.minor) << c.version;
    EXPECT_EQ(log.messages.size(), c.log_lines) << c.version;
  }
}

TEST(MdfReader, UnfinalizedFlagsWithoutRepair) {
  struct Case {
    uint16_t flags;
    const char* log_text;
  };
  const Case cases[] = {{0x10, "Finalizing DL block is not supported. File: "},
                        {0x08, "Finalizing RD block is not supported. File: "},
                        {0x02, "Finalizing SR block is not supported. File: "}};
  for (const Case& c : cases) {
    testutil::IdFields id;
    id.file_id = "UnFinMF ";
    id.standard_flags = c.flags;
    testutil::MdfLogCapture log;
    MdfReader reader(Stream(MinimalFile(id)));
    EXPECT_TRUE(reader.ReadEverythingButData());
    EXPECT_EQ(log.Count(c.log_text), 1u) << c.log_text;
    EXPECT_FALSE(reader.GetFile()->FinalizeDone());
    EXPECT_FALSE(reader.IsFinalized());
    // Every full read tries again.
    EXPECT_TRUE(reader.ReadEverythingButData());
    EXPECT_EQ(log.Count(c.log_text), 2u);
  }
  // Without data groups there is no DT block to repair: that succeeds.
  testutil::IdFields id;
  id.file_id = "UnFinMF ";
  id.standard_flags = 0x04;
  testutil::MdfLogCapture log;
  MdfReader reader(Stream(MinimalFile(id)));
  EXPECT_TRUE(reader.ReadEverythingButData());
  EXPECT_TRUE(reader.GetFile()->FinalizeDone());
  EXPECT_TRUE(reader.IsFinalized());
  EXPECT_TRUE(log.messages.empty());

  // Unfinalized without flags: nothing to repair, one debug line.
  id.standard_flags = 0;
  MdfReader plain(Stream(MinimalFile(id)));
  EXPECT_TRUE(plain.ReadEverythingButData());
  EXPECT_EQ(log.Count("The files standard flags are OK. Cannot finalize the file. File: "), 1u);
  ASSERT_FALSE(log.severities.empty());
  EXPECT_EQ(log.severities.back(), mdf::MdfLogSeverity::Debug) << "nothing is wrong with such a file";
  EXPECT_FALSE(plain.IsFinalized());
}

TEST(MdfReader, VlsdReadRefusesOtherChannelsBeforeOpening) {
  testutil::MdfLogCapture log;
  MdfReader reader("/nonexistent.mf4");
  const auto bytes = testutil::ReadFileBytes(testutil::DataFile("mdf/can_packed_vlsd_v411.mf4"));
  MdfReader real(Stream(bytes));
  ASSERT_TRUE(real.ReadEverythingButData());
  mdf::IDataGroup* group = real.GetDataGroup(0);
  ASSERT_NE(group, nullptr);
  mdf::IChannel* byte_array = nullptr;
  for (auto* channel_group : group->ChannelGroups()) {
    for (auto* channel : channel_group->Channels()) {
      if (channel->Name() == "CAN_DataFrame.DataBytes") byte_array = channel;
    }
  }
  ASSERT_NE(byte_array, nullptr);
  EXPECT_EQ(byte_array->DataType(), mdf::ChannelDataType::ByteArray);
  EXPECT_FALSE(reader.ReadVlsdData(*group, *byte_array, {}, [](uint64_t, const std::vector<uint8_t>&) {}));
  EXPECT_EQ(log.Count("The channels data type is not a mime sample."), 1u);
  EXPECT_EQ(log.Count("No instance created"), 0u);
}

TEST(MdfReader, IsMdfFile) {
  EXPECT_TRUE(mdf::IsMdfFile(testutil::DataFile("mdf/can_lin_v420.mf4")));
  EXPECT_FALSE(mdf::IsMdfFile("/nonexistent.mf4"));
  testutil::IdFields id;
  id.file_id = "UnFinMF ";
  MemoryStreamBuf unfinished(MinimalFile(id));
  EXPECT_TRUE(mdf::IsMdfFile(unfinished));
  id.file_id = "XDF     ";
  MemoryStreamBuf other(MinimalFile(id));
  EXPECT_FALSE(mdf::IsMdfFile(other));
  MemoryStreamBuf short_stream(std::vector<uint8_t>(10, 0));
  EXPECT_FALSE(mdf::IsMdfFile(short_stream));
}

TEST(MdfReader, ReadsDataGroupIntoObservers) {
  MdfReader reader(testutil::DataFile("mdf/can_native_fixed64_v411.mf4"));
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* group = reader.GetDataGroup(0);
  ASSERT_NE(group, nullptr);
  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  mdf::MakeDataGroupObservers(*group, observers);
  ASSERT_FALSE(observers.empty());
  auto timestamp = mdf::MakeChannelObserver(*group, "timestamp");
  ASSERT_NE(timestamp, nullptr);
  EXPECT_EQ(mdf::MakeChannelObserver(*group, "no such channel"), nullptr);
  ASSERT_TRUE(reader.ReadData(*group));
  EXPECT_EQ(timestamp->NofSamples(), 12u);
  double value = 0;
  EXPECT_TRUE(timestamp->GetSampleFloat(0, value, 0));
  EXPECT_NEAR(value, 0.00106, 1e-9);
  for (const auto& observer : observers) {
    if (observer != nullptr && observer->Name() == "Timestamp") {
      EXPECT_TRUE(observer->GetSampleFloat(1, value, 0));
      EXPECT_NEAR(value, 0.002429, 1e-9);
    }
  }
  // The reader was made from a file name: it stays open until destroyed.
  EXPECT_TRUE(reader.IsOpen());
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
  // A closed file is opened for the operation and closed again.
  EXPECT_TRUE(reader.ReadData(*group));
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.GetFile()->FindParentDataGroup(*group->ChannelGroups()[0]->Channels()[0]), group);
}

TEST(MdfReader, OperationsOnBlocksOfAnotherKindFailWithALogLine) {
  MdfReader reader(Stream(testutil::ReadFileBytes(testutil::DataFile("mdf/can_lin_v420.mf4"))));
  ASSERT_TRUE(reader.ReadEverythingButData());
  testutil::PlacedDataGroup foreign("##DG", 64);
  testutil::MdfLogCapture log;
  EXPECT_FALSE(reader.ReadData(foreign));
  EXPECT_FALSE(reader.ReadPartialData(foreign, 10, 5));
  // The log line names the read that failed, not the block tree.
  EXPECT_EQ(log.Count("Failed to read the data group's records. Error: "), 2u);
  EXPECT_EQ(log.Count("file information blocks"), 0u);
  // The real group reads, whole or as a range.
  ASSERT_NE(reader.GetDataGroup(1), nullptr);
  EXPECT_TRUE(reader.ReadPartialData(*reader.GetDataGroup(1), 10, 5));
  EXPECT_TRUE(reader.ReadData(*reader.GetDataGroup(1)));
}

TEST(MdfReader, RepairsTheLastDtBlockOfAnUnfinishedFile) {
  testutil::IdFields id;
  id.file_id = "UnFinMF ";
  id.standard_flags = 0x04;
  testutil::MdfFile file(id);
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  const int64_t dg = file.Add4("##DG", {0, 0, 0, 0}, testutil::ByteWriter().U8(0).Zeros(7).bytes());
  const int64_t dt = file.Add4("##DT", {}, {});
  file.Append(std::vector<uint8_t>(16, 0xAB));
  file.SetLink4(hd, 0, dg);
  file.SetLink4(dg, 2, dt);

  // Also from a buffer opened for reading only: the repair finds the end of
  // the file on the input side.
  const std::string text(file.bytes().begin(), file.bytes().end());
  for (const auto& stream : {Stream(file.bytes()), std::shared_ptr<std::streambuf>(std::make_shared<std::stringbuf>(
                                                        text, std::ios_base::in))}) {
    testutil::MdfLogCapture log;
    MdfReader reader(stream);
    ASSERT_NE(reader.GetFile(), nullptr);
    EXPECT_FALSE(reader.IsFinalized());
    ASSERT_TRUE(reader.ReadEverythingButData());
    EXPECT_TRUE(reader.GetFile()->FinalizeDone());
    EXPECT_TRUE(reader.IsFinalized());
    const auto* group = dynamic_cast<const mdf::detail::Dg4Block*>(reader.GetDataGroup(0));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->DataSize(), 16u);
    EXPECT_EQ(log.Count("Fail to finalize last DT block"), 0u);
  }
}

TEST(MdfReader, RecountsSamplesOfAnUnfinishedFile) {
  testutil::IdFields id;
  id.file_id = "UnFinMF ";
  id.standard_flags = 0x05;
  testutil::MdfFile file(id);
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  const int64_t cg = file.Add4("##CG", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(1).U64(0).U16(0).U16(0).U32(0).U32(2).U32(0).bytes());
  const int64_t dg = file.Add4("##DG", {0, cg, 0, 0}, testutil::ByteWriter().U8(1).Zeros(7).bytes());
  const int64_t dt = file.Add4("##DT", {}, {});
  file.Append({1, 10, 11, 1, 20, 21, 1, 30, 31});
  file.SetLink4(hd, 0, dg);
  file.SetLink4(dg, 2, dt);

  MdfReader reader(Stream(file.bytes()));
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_TRUE(reader.GetFile()->FinalizeDone());
  const mdf::IDataGroup* group = reader.GetDataGroup(0);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->ChannelGroups().size(), 1u);
  EXPECT_EQ(group->ChannelGroups()[0]->NofSamples(), 3u);
}

namespace {

// HD -> DG (1-byte record ids) -> CG "G" (id 1, `cycles` counted, 2 data
// bytes) -> CN "V" (unsigned 16-bit); `add_data` adds the data block last
// and answers its position.
std::vector<uint8_t> CountedFileWith(uint64_t cycles, const testutil::IdFields& id,
                                     const std::function<int64_t(testutil::MdfFile&)>& add_data) {
  testutil::MdfFile file(id);
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  const int64_t name = file.Add4("##TX", {}, testutil::TextBytes("V", 8));
  testutil::ByteWriter cn;
  cn.U8(0).U8(0).U8(0).U8(0).U32(0).U32(16).U32(0).U32(0).U8(0).U8(0).U16(0);
  for (int i = 0; i < 6; ++i) cn.F64(0.0);
  const int64_t channel = file.Add4("##CN", {0, 0, name, 0, 0, 0, 0, 0}, cn.bytes());
  const int64_t cg = file.Add4("##CG", {0, channel, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(1).U64(cycles).U16(0).U16(0).U32(0).U32(2).U32(0).bytes());
  const int64_t dg = file.Add4("##DG", {0, cg, 0, 0}, testutil::ByteWriter().U8(1).Zeros(7).bytes());
  const int64_t data = add_data(file);
  file.SetLink4(hd, 0, dg);
  file.SetLink4(dg, 2, data);
  return file.bytes();
}

// The records in one DT block at the end.
std::vector<uint8_t> CountedFile(uint64_t cycles, const std::vector<uint8_t>& records,
                                 const testutil::IdFields& id = testutil::IdFields()) {
  return CountedFileWith(cycles, id, [&](testutil::MdfFile& file) { return file.Add4("##DT", {}, records); });
}

// Records of group 1 with the values 10, 20, 30, ...
std::vector<uint8_t> Records(int count) {
  testutil::ByteWriter writer;
  for (int i = 1; i <= count; ++i) writer.U8(1).U16(static_cast<uint16_t>(10 * i));
  return writer.bytes();
}

}  // namespace

// Records that end or fail before the group's count make the read fail with
// a log line; the samples read before stay in the observer.
TEST(MdfReader, ReadDataFailsWhenRecordsEndBeforeTheirCount) {
  std::vector<uint8_t> cut = Records(2);
  cut.insert(cut.end(), {1, 0x33});
  const struct {
    const char* what;
    std::vector<uint8_t> records;
    const char* log;
  } cases[] = {
      {"ends at a record boundary", Records(2), "The records end before the channel groups' counted samples."},
      {"ends inside a record", cut, "Parse of record failed. Error: End of file detected."},
  };
  for (const auto& c : cases) {
    MdfReader reader(Stream(CountedFile(3, c.records)));
    ASSERT_TRUE(reader.ReadEverythingButData()) << c.what;
    mdf::IDataGroup* group = reader.GetDataGroup(0);
    ASSERT_NE(group, nullptr);
    auto observer = mdf::MakeChannelObserver(*group, "V");
    ASSERT_NE(observer, nullptr);
    testutil::MdfLogCapture log;
    EXPECT_FALSE(reader.ReadData(*group)) << c.what;
    EXPECT_EQ(log.Count(c.log), 1u) << c.what;
    uint64_t value = 0;
    EXPECT_TRUE(observer->GetSampleUnsigned(1, value, 0)) << c.what;
    EXPECT_EQ(value, 20u) << c.what;

    // A range that the records hold reads; one beyond them fails.
    EXPECT_TRUE(reader.ReadPartialData(*group, 0, 1)) << c.what;
    EXPECT_FALSE(reader.ReadPartialData(*group, 1, 3)) << c.what;
  }
  // The count met: true.
  MdfReader whole(Stream(CountedFile(3, Records(3))));
  ASSERT_TRUE(whole.ReadEverythingButData());
  auto observer = mdf::MakeChannelObserver(*whole.GetDataGroup(0), "V");
  EXPECT_TRUE(whole.ReadData(*whole.GetDataGroup(0)));
  EXPECT_TRUE(whole.ReadPartialData(*whole.GetDataGroup(0), 1, 3));
}

// An unfinished file counts its complete records when it is opened, so its
// read succeeds with them, wherever the writer stopped.
TEST(MdfReader, RepairedUnfinishedFileReadsItsCompleteRecords) {
  testutil::IdFields id;
  id.file_id = "UnFinMF ";
  id.standard_flags = 0x05;
  for (const size_t cut : {size_t{0}, size_t{1}, size_t{2}}) {
    std::vector<uint8_t> records = Records(3);
    records.resize(records.size() - cut);
    MdfReader reader(Stream(CountedFile(0, records, id)));
    ASSERT_TRUE(reader.ReadEverythingButData()) << cut;
    mdf::IDataGroup* group = reader.GetDataGroup(0);
    auto observer = mdf::MakeChannelObserver(*group, "V");
    ASSERT_NE(observer, nullptr);
    testutil::MdfLogCapture log;
    EXPECT_TRUE(reader.ReadData(*group)) << cut;
    EXPECT_EQ(observer->NofSamples(), cut == 0 ? 3u : 2u) << cut;
    // The cut record after the counted ones is no error of the read.
    EXPECT_TRUE(reader.ReadPartialData(*group, 1, 2)) << cut;
    EXPECT_EQ(std::count(log.severities.begin(), log.severities.end(), mdf::MdfLogSeverity::Error), 0) << cut;
  }
}

// An unfinished file cut anywhere in its records: whenever the repaired file
// reads, the read logs no error.
TEST(MdfReader, RepairedFileCutAnywhereReadsWithoutAnError) {
  testutil::IdFields id;
  id.file_id = "UnFinMF ";
  id.standard_flags = 0x05;
  // As its writer left it: the last DT block's length covers no data, the
  // records follow it to the end of the file.
  std::vector<uint8_t> whole = CountedFile(0, {}, id);
  const size_t records_at = whole.size();
  const std::vector<uint8_t> records = Records(5);
  whole.insert(whole.end(), records.begin(), records.end());
  size_t reads = 0;
  for (size_t size = records_at; size <= whole.size(); ++size) {
    testutil::MdfLogCapture log;
    MdfReader reader(Stream(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))));
    if (!reader.ReadEverythingButData()) continue;
    mdf::IDataGroup* group = reader.GetDataGroup(0);
    auto observer = mdf::MakeChannelObserver(*group, "V");
    ASSERT_NE(observer, nullptr);
    ASSERT_TRUE(reader.ReadData(*group)) << size;
    ++reads;
    EXPECT_EQ(observer->NofSamples(), (size - records_at) / 3) << size;
    EXPECT_EQ(std::count(log.severities.begin(), log.severities.end(), mdf::MdfLogSeverity::Error), 0) << size;
  }
  EXPECT_EQ(reads, records.size() + 1);
}

// 1000 channels that name one value-to-text conversion with 1000 text
// references: a valid file of about 208 KB. The conversion is read once and
// the channels share it.
TEST(MdfReader, ChannelsSharingOneConversionReadIt) {
  constexpr int kChannels = 1000;
  constexpr int kValues = 1000;
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  std::vector<int64_t> links = {0, 0, 0, 0};
  for (int i = 0; i <= kValues; ++i) {
    links.push_back(file.Add4("##TX", {}, testutil::TextBytes("t" + std::to_string(i), 8)));
  }
  testutil::ByteWriter cc;
  cc.U8(7).U8(0).U16(0).U16(kValues + 1).U16(kValues).F64(0).F64(0);
  for (int i = 0; i < kValues; ++i) cc.F64(i);
  const int64_t conversion = file.Add4("##CC", links, cc.bytes());
  testutil::ByteWriter cn;
  cn.U8(0).U8(0).U8(0).U8(0).U32(0).U32(16).U32(0).U32(0).U8(0).U8(0).U16(0);
  for (int i = 0; i < 6; ++i) cn.F64(0.0);
  int64_t first = 0;
  for (int i = 0; i < kChannels; ++i) first = file.Add4("##CN", {first, 0, 0, 0, conversion, 0, 0, 0}, cn.bytes());
  const int64_t cg = file.Add4("##CG", {0, first, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(0).U64(0).U16(0).U16(0).U32(0).U32(2).U32(0).bytes());
  const int64_t dg = file.Add4("##DG", {0, cg, 0, 0}, testutil::ByteWriter().U8(0).Zeros(7).bytes());
  file.SetLink4(hd, 0, dg);

  testutil::MdfLogCapture log;
  MdfReader reader(Stream(file.bytes()));
  ASSERT_TRUE(reader.ReadEverythingButData()) << (log.messages.empty() ? "" : log.messages.back());
  const std::vector<mdf::IChannel*> channels = reader.GetDataGroup(0)->ChannelGroups()[0]->Channels();
  ASSERT_EQ(channels.size(), static_cast<size_t>(kChannels));
  const mdf::IChannelConversion* shared = channels.front()->ChannelConversion();
  ASSERT_NE(shared, nullptr);
  for (const mdf::IChannel* channel : channels) EXPECT_EQ(channel->ChannelConversion(), shared);
  std::string text;
  EXPECT_TRUE(shared->ConvertValueToText(999.0, text));
  EXPECT_EQ(text, "t999");
  EXPECT_TRUE(shared->ConvertValueToText(-1.0, text));
  EXPECT_EQ(text, "t1000");
}

namespace {

// HD -> DG -> CG (one record of 8 bytes per value) -> CN "V": a VLSD text
// channel whose values lie in one SD block; every record names offset 0.
// With `compressed`, signal data and records lie in DZ blocks.
std::vector<uint8_t> VlsdTextFile(const std::string& value, int records, bool compressed = false) {
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  const std::vector<uint8_t> entry =
      testutil::ByteWriter().U32(static_cast<uint32_t>(value.size())).Text(value, value.size()).bytes();
  const int64_t sd = compressed ? file.Add4("##DZ", {}, testutil::DzOf(entry, 0, "SD")) : file.Add4("##SD", {}, entry);
  const int64_t name = file.Add4("##TX", {}, testutil::TextBytes("V", 8));
  testutil::ByteWriter cn;
  cn.U8(1).U8(0).U8(7).U8(0).U32(0).U32(64).U32(0).U32(0).U8(0).U8(0).U16(0);
  for (int i = 0; i < 6; ++i) cn.F64(0.0);
  const int64_t channel = file.Add4("##CN", {0, 0, name, 0, 0, sd, 0, 0}, cn.bytes());
  const int64_t cg = file.Add4(
      "##CG", {0, channel, 0, 0, 0, 0},
      testutil::ByteWriter().U64(0).U64(static_cast<uint64_t>(records)).U16(0).U16(0).U32(0).U32(8).U32(0).bytes());
  const std::vector<uint8_t> offsets = testutil::Zeros(8 * static_cast<size_t>(records));
  const int64_t dt = compressed ? file.Add4("##DZ", {}, testutil::DzOf(offsets)) : file.Add4("##DT", {}, offsets);
  const int64_t dg = file.Add4("##DG", {0, cg, dt, 0}, testutil::ByteWriter().U8(0).Zeros(7).bytes());
  file.SetLink4(hd, 0, dg);
  return file.bytes();
}

}  // namespace

// A sample callback of file A's read that reads file B of the same layout:
// each read sees its own file's blocks and values.
TEST(MdfReader, ReadOfAnotherFileInsideAReadSeesItsOwnFile) {
  MdfReader reader_a(Stream(VlsdTextFile("AAAA", 2)));
  MdfReader reader_b(Stream(VlsdTextFile("BBBB", 2)));
  ASSERT_TRUE(reader_a.ReadEverythingButData());
  ASSERT_TRUE(reader_b.ReadEverythingButData());
  mdf::IDataGroup* group_a = reader_a.GetDataGroup(0);
  mdf::IDataGroup* group_b = reader_b.GetDataGroup(0);
  auto value_a = mdf::MakeChannelObserver(*group_a, "V");
  auto value_b = mdf::MakeChannelObserver(*group_b, "V");
  ASSERT_NE(value_a, nullptr);
  ASSERT_NE(value_b, nullptr);
  mdf::ISampleObserver nested(*group_a);
  int nested_reads = 0;
  bool nested_result = false;
  nested.SetCallback([&](uint64_t, uint64_t, const std::vector<uint8_t>&) {
    if (nested_reads++ == 0) nested_result = reader_b.ReadData(*group_b);
    return true;
  });
  ASSERT_TRUE(reader_a.ReadData(*group_a));
  EXPECT_TRUE(nested_result);
  std::string text;
  for (uint64_t sample = 0; sample < 2; ++sample) {
    EXPECT_TRUE(value_b->GetSampleText(sample, text, 0));
    EXPECT_EQ(text, "BBBB") << sample;
    EXPECT_TRUE(value_a->GetSampleText(sample, text, 0));
    EXPECT_EQ(text, "AAAA") << sample;
  }
}

namespace {

// CountedFile with its records in DT blocks of a DL list; each entry of
// `blocks` is one DT block's records.
std::vector<uint8_t> ListedFile(uint64_t cycles, const std::vector<std::vector<uint8_t>>& blocks) {
  return CountedFileWith(cycles, testutil::IdFields(), [&](testutil::MdfFile& file) {
    std::vector<int64_t> links = {0};
    testutil::ByteWriter dl;
    dl.U8(0).Zeros(3).U32(static_cast<uint32_t>(blocks.size()));
    uint64_t offset = 0;
    for (const auto& records : blocks) {
      links.push_back(file.Add4("##DT", {}, records));
      dl.U64(offset);
      offset += records.size();
    }
    return file.Add4("##DL", links, dl.bytes());
  });
}

}  // namespace

// An empty DT block in a data list holds no records: the read goes on with
// the next block.
TEST(MdfReader, EmptyDataBlocksInAListAreSkipped) {
  const std::vector<uint8_t> none;
  const std::vector<uint8_t> one = Records(1);
  std::vector<uint8_t> two_three = Records(3);
  two_three.erase(two_three.begin(), two_three.begin() + 3);
  const struct {
    const char* what;
    std::vector<std::vector<uint8_t>> blocks;
  } cases[] = {
      {"between two full blocks", {one, none, two_three}},
      {"two in a row", {one, none, none, two_three}},
      {"first", {none, Records(3)}},
      {"last", {Records(3), none}},
  };
  for (const auto& c : cases) {
    testutil::MdfLogCapture log;
    MdfReader reader(Stream(ListedFile(3, c.blocks)));
    ASSERT_TRUE(reader.ReadEverythingButData()) << c.what;
    mdf::IDataGroup* group = reader.GetDataGroup(0);
    auto observer = mdf::MakeChannelObserver(*group, "V");
    ASSERT_NE(observer, nullptr);
    EXPECT_TRUE(reader.ReadData(*group)) << c.what;
    for (uint64_t sample = 0; sample < 3; ++sample) {
      uint64_t value = 0;
      EXPECT_TRUE(observer->GetSampleUnsigned(sample, value, 0)) << c.what << " " << sample;
      EXPECT_EQ(value, 10 * (sample + 1)) << c.what << " " << sample;
    }
    EXPECT_TRUE(reader.ReadPartialData(*group, 2, 3)) << c.what;
    EXPECT_EQ(std::count(log.severities.begin(), log.severities.end(), mdf::MdfLogSeverity::Error), 0) << c.what;
  }
}

namespace {

// HD -> DG (no record id, no data) -> CG of `cycles` records without bytes
// -> CN "index", a virtual master channel.
std::vector<uint8_t> RecordsWithoutBytesFile(uint64_t cycles) {
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  const int64_t name = file.Add4("##TX", {}, testutil::TextBytes("index", 8));
  testutil::ByteWriter cn;
  cn.U8(3).U8(1).U8(0).U8(0).U32(0).U32(0).U32(0).U32(0).U8(0).U8(0).U16(0);
  for (int i = 0; i < 6; ++i) cn.F64(0.0);
  const int64_t channel = file.Add4("##CN", {0, 0, name, 0, 0, 0, 0, 0}, cn.bytes());
  const int64_t cg = file.Add4("##CG", {0, channel, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(0).U64(cycles).U16(0).U16(0).U32(0).U32(0).U32(0).bytes());
  const int64_t dg = file.Add4("##DG", {0, cg, 0, 0}, testutil::ByteWriter().U8(0).Zeros(7).bytes());
  file.SetLink4(hd, 0, dg);
  return file.bytes();
}

}  // namespace

// A channel group whose records hold no bytes (a virtual master only, no
// record id) needs no data block for its counted samples. Their number is
// bounded all the same: each sample costs the observers an 8-byte value,
// and these must fit the read's byte budget.
TEST(MdfReader, RecordsWithoutBytesNeedNoData) {
  const uint64_t size = RecordsWithoutBytesFile(0).size();
  const uint64_t most = size * 1032 / 8;
  const struct {
    uint64_t cycles;
    bool reads;
  } cases[] = {{5, true}, {most, true}, {most + 1, false}, {uint64_t{1} << 62, false}};
  for (const auto& c : cases) {
    testutil::MdfLogCapture log;
    MdfReader reader(Stream(RecordsWithoutBytesFile(c.cycles)));
    ASSERT_TRUE(reader.ReadEverythingButData()) << c.cycles;
    mdf::IDataGroup* group = reader.GetDataGroup(0);
    auto observer = mdf::MakeChannelObserver(*group, "index");
    ASSERT_NE(observer, nullptr);
    EXPECT_EQ(reader.ReadData(*group), c.reads) << c.cycles;
    EXPECT_EQ(log.Count("The channel group counts more records than the file can hold."), c.reads ? 0u : 1u)
        << c.cycles;
    if (!c.reads) continue;
    EXPECT_EQ(observer->NofSamples(), c.cycles);
    for (const uint64_t sample : {uint64_t{0}, uint64_t{4}, c.cycles - 1}) {
      uint64_t value = 99;
      EXPECT_TRUE(observer->GetSampleUnsigned(sample, value, 0)) << sample;
      EXPECT_EQ(value, sample);
    }
    uint64_t beyond = 0;
    EXPECT_FALSE(observer->GetSampleUnsigned(c.cycles, beyond, 0));
  }
}

// Records that all name one large signal-data entry: what the observers keep
// of one read counts against the read's byte budget (a multiple of the
// file's size), so a small file cannot fill memory with copies of one value.
TEST(MdfReader, ObserverStorageCountsAgainstTheReadsBytes) {
  const std::string value(256 * 1024, 'v');
  for (const bool compressed : {true, false}) {
    const struct {
      int records;
      bool reads;
    } cases[] = {{1, true}, {60, !compressed}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.records) + (compressed ? " in DZ blocks" : " in SD/DT blocks"));
      const std::vector<uint8_t> bytes = VlsdTextFile(value, c.records, compressed);
      MdfReader reader(Stream(bytes));
      ASSERT_TRUE(reader.ReadEverythingButData());
      mdf::IDataGroup* group = reader.GetDataGroup(0);
      auto observer = mdf::MakeChannelObserver(*group, "V");
      ASSERT_NE(observer, nullptr);
      testutil::MdfLogCapture log;
      EXPECT_EQ(reader.ReadData(*group), c.reads);
      EXPECT_EQ(log.Count("The observers keep more bytes than the file can hold."), c.reads ? 0u : 1u);
      uint64_t kept = 0;
      std::string text;
      for (int sample = 0; sample < c.records; ++sample) {
        if (observer->GetSampleText(static_cast<uint64_t>(sample), text, 0)) kept += text.size();
      }
      // The entry loaded once, and the values kept, fit the budget.
      EXPECT_LE(kept + value.size(), bytes.size() * 1032);
      if (c.reads) {
        EXPECT_EQ(kept, value.size() * static_cast<uint64_t>(c.records));
      }
    }
  }
}

namespace {

// A bus log of `groups` data groups, each one CAN group of a dozen channels
// with their names: 27 blocks a group besides the header.
std::vector<uint8_t> ManyGroupBusLog(int groups) {
  const char* const kNames[] = {"Timestamp", "CAN_DataFrame.BusChannel", "CAN_DataFrame.ID", "CAN_DataFrame.IDE",
                                "CAN_DataFrame.DLC", "CAN_DataFrame.DataLength", "CAN_DataFrame.DataBytes",
                                "CAN_DataFrame.Dir", "CAN_DataFrame.EDL", "CAN_DataFrame.BRS", "CAN_DataFrame.ESI",
                                "CAN_DataFrame.RTR"};
  constexpr int kChannels = static_cast<int>(sizeof kNames / sizeof kNames[0]);
  testutil::MdfFile file(testutil::IdFields{});
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  std::vector<int64_t> data_groups;
  for (int g = 0; g < groups; ++g) {
    std::vector<int64_t> channels;
    for (int c = 0; c < kChannels; ++c) {
      testutil::CnFields cn;
      cn.byte_offset = static_cast<uint32_t>(c);
      channels.push_back(testutil::AddChannel(file, kNames[c], cn));
    }
    testutil::CgFields cg;
    cg.data_bytes = kChannels;
    const int64_t group = testutil::AddGroup(file, "CAN_DataFrame", cg, channels);
    data_groups.push_back(testutil::AddDataGroup(file, 0, {group}, 0));
  }
  for (size_t i = 0; i + 1 < data_groups.size(); ++i) file.SetLink4(data_groups[i], 0, data_groups[i + 1]);
  file.SetLink4(hd, 0, data_groups.front());
  return file.bytes();
}

}  // namespace

// A bus log may hold many thousand groups of a dozen channels each, and its
// block tree is held for the whole read: what a channel block holds must not
// grow with what only a writer or a rare channel uses (limits, attachments,
// compositions, signal data, the record layout of a channel without group)
// nor keep the header's position index once the tree is read.
TEST(MdfReader, TreeOfManyChannelsHoldsLittlePerChannel) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr int kGroups = 40;
  constexpr int kChannels = 12;
  const std::shared_ptr<std::streambuf> stream = Stream(ManyGroupBusLog(kGroups));
  const int64_t before = testutil::AllocationProbe::HeapBytesHeld();
  MdfReader reader(stream);
  ASSERT_TRUE(reader.ReadEverythingButData());
  ASSERT_EQ(reader.GetFile()->Header()->DataGroups().size(), static_cast<size_t>(kGroups));
  const int64_t per_channel = (testutil::AllocationProbe::HeapBytesHeld() - before) / (kGroups * kChannels);
  // A channel's block, its links and its name, with the group's share
  // (664 bytes when every channel carried its rarely set parts in place,
  // 430 while it carried a data list's position entries, 404 while each
  // channel held its own copy of a name the other groups repeat, 360 while
  // its link count and link list took 32 bytes of the block).
  EXPECT_LE(per_channel, 350) << "bytes held per channel";
}

// The names a bus log repeats in every group are held once per read:
// renaming one channel leaves every channel that shared its name as it was,
// in a file read and in one the writer wrote and the reader read back.
TEST(MdfReader, ChannelsSharingANameAreRenamedOneByOne) {
  const std::string kLong = "CAN_DataFrame.DataBytes";
  const std::string kShort = "Timestamp";
  auto written = std::make_shared<MemoryStreamBuf>();
  {
    mdf::detail::Mdf4File file;
    for (int g = 0; g < 2; ++g) {
      mdf::IChannelGroup* group = file.CreateDataGroup()->CreateChannelGroup();
      group->Name("CAN_DataFrame");
      for (const std::string& name : {kShort, kLong}) group->CreateChannel()->Name(name);
    }
    ASSERT_TRUE(file.Write(*written));
  }
  const struct {
    const char* what;
    std::shared_ptr<std::streambuf> stream;
    size_t first;  // of the channels, Timestamp first, then the long name
  } cases[] = {{"bus log", Stream(ManyGroupBusLog(2)), 6}, {"written", written, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MdfReader reader(c.stream);
    ASSERT_TRUE(reader.ReadEverythingButData());
    std::vector<mdf::IChannel*> channels[2];
    for (size_t g = 0; g < 2; ++g) {
      ASSERT_NE(reader.GetDataGroup(g), nullptr);
      ASSERT_EQ(reader.GetDataGroup(g)->ChannelGroups().size(), 1u);
      channels[g] = reader.GetDataGroup(g)->ChannelGroups()[0]->Channels();
      ASSERT_GT(channels[g].size(), c.first);
      EXPECT_EQ(channels[g][0]->Name(), kShort);
      EXPECT_EQ(channels[g][c.first]->Name(), kLong);
    }
    channels[1][c.first]->Name("Renamed.DataBytes.Of.Group.1");
    channels[1][0]->Name("T1");
    EXPECT_EQ(channels[0][c.first]->Name(), kLong);
    EXPECT_EQ(channels[0][0]->Name(), kShort);
    EXPECT_EQ(channels[1][c.first]->Name(), "Renamed.DataBytes.Of.Group.1");
    EXPECT_EQ(channels[1][0]->Name(), "T1");
  }
}

// Every allocation of a tree read passes through the sanitizer's records in
// the fuzz targets and costs in a file of many thousand groups: the read
// allocates about once for each block it keeps (a channel: the block, with
// its links in it; a long name read from its text block), not again for
// every pass that indexes, lists or trims the tree (8 allocations a block
// when the position index was built three times, node by node, and every
// name was copied three times; 1.7 while the links of channels and groups
// took an allocation of their own).
TEST(MdfReader, TreeReadAllocatesFewTimesPerBlock) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  for (const int groups : {1, 40, 400}) {
    SCOPED_TRACE(groups);
    const std::shared_ptr<std::streambuf> stream = Stream(ManyGroupBusLog(groups));
    MdfReader reader(stream);
    const testutil::AllocationProbe probe;
    ASSERT_TRUE(reader.ReadEverythingButData());
    ASSERT_EQ(reader.GetFile()->Header()->DataGroups().size(), static_cast<size_t>(groups));
    const size_t blocks = 27 * static_cast<size_t>(groups) + 1;
    EXPECT_LE(probe.Count(), blocks + blocks / 5 + 96) << "allocations for " << blocks << " blocks";
    // The position index walks the kept blocks (header, data and channel
    // groups, channels) about twice: once group by group as their links are
    // tied, once whole for the hierarchies, events and arrays (3 times when
    // the arrays built their own).
    const auto* header = dynamic_cast<const mdf::detail::Hd4Block*>(reader.GetFile()->Header());
    ASSERT_NE(header, nullptr);
    const uint64_t kept = 14 * static_cast<uint64_t>(groups) + 1;
    EXPECT_LE(header->IndexedBlocks() * 2, kept * 5) << header->IndexedBlocks() << " walked for " << kept;
  }
}

namespace {

const char* const kKeepTooMuch = "The observers keep more bytes than the file can hold.";

// The bytes the reader's file holds now: loaded data, texts and what the
// observers keep.
uint64_t HeldBytes(const MdfReader& reader, size_t data_group = 0) {
  const auto* dg4 = dynamic_cast<const mdf::detail::Dg4Block*>(reader.GetDataGroup(data_group));
  return dg4 != nullptr ? mdf::detail::HeldBytesOf(dg4->Budget()) : 0;
}

// HD -> DG -> CG of `records` records, each of `channels` 8-byte offsets ->
// `channels` VLSD text channels, all naming one signal-data block (DZ, the
// records too) of the given entries. Channel c of record r names entry
// `entry(c, r)`.
std::vector<uint8_t> SharedSignalDataFile(const std::vector<std::string>& entries, int channels, int records,
                                          const std::function<int(int, int)>& entry) {
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  testutil::ByteWriter sd;
  std::vector<uint64_t> offsets;
  for (const std::string& value : entries) {
    offsets.push_back(sd.bytes().size());
    sd.U32(static_cast<uint32_t>(value.size())).Text(value, value.size());
  }
  const int64_t data = file.Add4("##DZ", {}, testutil::DzOf(sd.bytes(), 0, "SD"));
  std::vector<int64_t> cns;
  for (int c = 0; c < channels; ++c) {
    testutil::CnFields cn;
    cn.type = 1;
    cn.data_type = 7;
    cn.byte_offset = static_cast<uint32_t>(8 * c);
    cn.bit_count = 64;
    cns.push_back(testutil::AddChannel(file, "V" + std::to_string(c), cn, data));
  }
  testutil::CgFields cg;
  cg.cycles = static_cast<uint64_t>(records);
  cg.data_bytes = static_cast<uint32_t>(8 * channels);
  const int64_t group = testutil::AddGroup(file, "", cg, cns);
  testutil::ByteWriter rows;
  for (int r = 0; r < records; ++r) {
    for (int c = 0; c < channels; ++c) rows.U64(offsets[static_cast<size_t>(entry(c, r))]);
  }
  const int64_t dt = file.Add4("##DZ", {}, testutil::DzOf(rows.bytes()));
  const int64_t dg = testutil::AddDataGroup(file, 0, {group}, dt);
  file.SetLink4(hd, 0, dg);
  return file.bytes();
}

}  // namespace

// Many channels naming one signal-data block read the values they share
// once: the file holds each value once whatever the number of channels, so
// a valid file is read whole. Distinct values still count, each of them.
TEST(MdfReader, ChannelsSharingSignalDataKeepEachValueOnce) {
  const uint64_t kValue = 1 << 20;
  std::vector<std::string> entries;
  for (char fill : {'a', 'b'}) entries.emplace_back(kValue, fill);
  constexpr int kChannels = 60;
  const std::vector<uint8_t> bytes =
      SharedSignalDataFile(entries, kChannels, 2, [](int, int record) { return record; });
  ASSERT_LT(bytes.size() * 1032, kChannels * kValue) << "one copy per channel would pass the budget";
  MdfReader reader(Stream(bytes));
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* group = reader.GetDataGroup(0);
  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  mdf::MakeDataGroupObservers(*group, observers);
  ASSERT_EQ(observers.size(), static_cast<size_t>(kChannels));
  testutil::MdfLogCapture log;
  ASSERT_TRUE(reader.ReadData(*group)) << (log.messages.empty() ? "" : log.messages[0]);
  std::string text;
  for (const auto& observer : observers) {
    for (uint64_t sample = 0; sample < 2; ++sample) {
      ASSERT_TRUE(observer->GetSampleText(sample, text, 0));
      ASSERT_EQ(text, entries[sample]);
    }
  }
  // The two values once, and the observers' storage.
  EXPECT_LE(HeldBytes(reader), 2 * kValue + 4096);
  EXPECT_GE(HeldBytes(reader), 2 * kValue);
  observers.clear();
  EXPECT_EQ(HeldBytes(reader), 0u) << "what the observers kept is given back";
}

TEST(MdfReader, DistinctLargeValuesStillCountEach) {
  const uint64_t kValue = 256 * 1024;
  constexpr int kRecords = 60;
  std::vector<std::string> entries;
  for (int i = 0; i < kRecords; ++i) entries.emplace_back(kValue, static_cast<char>('A' + i));
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    const std::vector<uint8_t> bytes =
        SharedSignalDataFile(entries, channels, kRecords, [](int, int record) { return record; });
    ASSERT_GT(bytes.size() * 1032, kValue * kRecords / 2) << "the signal data itself fits";
    ASSERT_LT(bytes.size() * 1032, kValue * kRecords * 2) << "the values kept do not";
    MdfReader reader(Stream(bytes));
    ASSERT_TRUE(reader.ReadEverythingButData());
    std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
    mdf::MakeDataGroupObservers(*reader.GetDataGroup(0), observers);
    testutil::MdfLogCapture log;
    EXPECT_FALSE(reader.ReadData(*reader.GetDataGroup(0)));
    EXPECT_EQ(log.Count(kKeepTooMuch), 1u);
  }
}

// Observers reserve their storage when they are made: for the channels of a
// group whose data claims many samples that storage counts against the
// file's budget first. Beyond it the observers keep nothing and the read
// fails with the reason, never with the process out of memory.
TEST(MdfReader, ObserverStorageIsCountedBeforeItIsTaken) {
  const struct {
    int channels;
    uint8_t data_type;  // 0: 8-byte numbers, 7: texts
    uint64_t samples;
    bool reads;
  } cases[] = {{64, 0, 16 << 20, false}, {16, 7, 16 << 20, false}, {4, 0, 1 << 12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels of type " + std::to_string(c.data_type));
    testutil::MdfFile file;
    const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                                 testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
    std::vector<int64_t> cns;
    for (int i = 0; i < c.channels; ++i) {
      testutil::CnFields cn;
      cn.data_type = c.data_type;
      cn.bit_count = c.data_type == 0 ? 64 : 8;
      cns.push_back(testutil::AddChannel(file, "C" + std::to_string(i), cn));
    }
    testutil::CgFields cg;
    cg.cycles = c.samples;
    cg.data_bytes = 1;
    const int64_t group = testutil::AddGroup(file, "", cg, cns);
    const int64_t dt = file.Add4("##DZ", {}, testutil::DzOf(testutil::Zeros(c.samples)));
    file.SetLink4(hd, 0, testutil::AddDataGroup(file, 0, {group}, dt));
    MdfReader reader(Stream(file.bytes()));
    ASSERT_TRUE(reader.ReadEverythingButData());
    std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
    mdf::MakeDataGroupObservers(*reader.GetDataGroup(0), observers);
    ASSERT_EQ(observers.size(), static_cast<size_t>(c.channels));
    EXPECT_LE(HeldBytes(reader), file.bytes().size() * 1032);
    testutil::MdfLogCapture log;
    EXPECT_EQ(reader.ReadData(*reader.GetDataGroup(0)), c.reads);
    EXPECT_EQ(log.Count(kKeepTooMuch), c.reads ? 0u : 1u);
  }
}

namespace {

// `groups` data groups of one CG of `records` records each holding one VLSD
// text channel whose records all name the one value (`value_size` bytes) of
// the group's own DZ signal data.
std::vector<uint8_t> VlsdGroupsFile(int groups, int records, size_t value_size) {
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  std::vector<int64_t> dgs;
  for (int g = 0; g < groups; ++g) {
    testutil::ByteWriter sd;
    sd.U32(static_cast<uint32_t>(value_size)).Text(std::string(value_size, static_cast<char>('a' + g % 26)),
                                                   value_size);
    const int64_t data = file.Add4("##DZ", {}, testutil::DzOf(sd.bytes(), 0, "SD"));
    testutil::CnFields cn;
    cn.type = 1;
    cn.data_type = 7;
    cn.bit_count = 64;
    testutil::CgFields cg;
    cg.cycles = static_cast<uint64_t>(records);
    cg.data_bytes = 8;
    const int64_t group = testutil::AddGroup(file, "", cg, {testutil::AddChannel(file, "V", cn, data)});
    const std::vector<uint8_t> rows = testutil::Zeros(8 * static_cast<size_t>(records));
    dgs.push_back(testutil::AddDataGroup(file, 0, {group}, file.Add4("##DZ", {}, testutil::DzOf(rows))));
  }
  for (size_t i = 0; i + 1 < dgs.size(); ++i) file.SetLink4(dgs[i], 0, dgs[i + 1]);
  file.SetLink4(hd, 0, dgs.front());
  return file.bytes();
}

}  // namespace

// The budget is the file's, not one data group read's: what the observers of
// every group keep counts together, and is given back with the observers.
TEST(MdfReader, DataGroupsOfOneFileShareOneBudget) {
  constexpr int kGroups = 12;
  constexpr uint64_t kKept = 8 * 256 * 1024;  // what one group's observer keeps
  const std::vector<uint8_t> bytes = VlsdGroupsFile(kGroups, 8, 256 * 1024);
  const uint64_t budget = bytes.size() * 1032;
  ASSERT_LT(budget, kGroups * kKept) << "all groups' values together pass the budget";
  ASSERT_GT(budget, 3 * kKept + 256 * 1024) << "a few groups' values fit";
  MdfReader reader(Stream(bytes));
  ASSERT_TRUE(reader.ReadEverythingButData());
  std::vector<std::unique_ptr<mdf::IChannelObserver>> kept;
  int read = 0;
  testutil::MdfLogCapture log;
  for (size_t g = 0; g < static_cast<size_t>(kGroups); ++g) {
    mdf::IDataGroup* group = reader.GetDataGroup(g);
    kept.push_back(mdf::MakeChannelObserver(*group, "V"));
    if (!reader.ReadData(*group)) break;
    ++read;
  }
  EXPECT_LT(read, kGroups);
  EXPECT_GE(read, 3);
  EXPECT_EQ(log.Count(kKeepTooMuch), 1u);
  EXPECT_LE(HeldBytes(reader), budget);
  // With each group's observer gone before the next read, every group reads.
  kept.clear();
  for (size_t g = 0; g < static_cast<size_t>(kGroups); ++g) {
    mdf::IDataGroup* group = reader.GetDataGroup(g);
    auto observer = mdf::MakeChannelObserver(*group, "V");
    EXPECT_TRUE(reader.ReadData(*group)) << g;
  }
}

namespace {

// `groups` data groups, each one CG of `cycles` records without bytes.
std::vector<uint8_t> RecordsWithoutBytesGroups(int groups, uint64_t cycles) {
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  std::vector<int64_t> dgs;
  for (int g = 0; g < groups; ++g) {
    testutil::CnFields cn;
    cn.type = 3;
    cn.bit_count = 0;
    testutil::CgFields cg;
    cg.cycles = cycles;
    const int64_t group = testutil::AddGroup(file, "", cg, {testutil::AddChannel(file, "index", cn)});
    dgs.push_back(testutil::AddDataGroup(file, 0, {group}, 0));
  }
  for (size_t i = 0; i + 1 < dgs.size(); ++i) file.SetLink4(dgs[i], 0, dgs[i + 1]);
  file.SetLink4(hd, 0, dgs.front());
  return file.bytes();
}

}  // namespace

// The records that groups without bytes count are handed out without any
// data: the file's size bounds them for all its groups together.
TEST(MdfReader, RecordsWithoutBytesAreBoundedPerFile) {
  constexpr int kGroups = 4;
  const uint64_t size = RecordsWithoutBytesGroups(kGroups, 0).size();
  const uint64_t most = size * 1032 / 8;
  const struct {
    uint64_t cycles;
    int reads;
  } cases[] = {{most / kGroups, kGroups}, {most / 2, 2}, {most, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cycles);
    MdfReader reader(Stream(RecordsWithoutBytesGroups(kGroups, c.cycles)));
    ASSERT_TRUE(reader.ReadEverythingButData());
    testutil::MdfLogCapture log;
    int read = 0;
    for (size_t g = 0; g < static_cast<size_t>(kGroups); ++g) {
      mdf::IDataGroup* group = reader.GetDataGroup(g);
      uint64_t samples = 0;
      mdf::ISampleObserver counter(*group);
      counter.SetCallback([&](uint64_t, uint64_t, const std::vector<uint8_t>&) { return ++samples > 0; });
      if (reader.ReadData(*group)) ++read;
    }
    EXPECT_EQ(read, c.reads);
    EXPECT_EQ(log.Count("The channel group counts more records than the file can hold."),
              static_cast<size_t>(kGroups - c.reads));
  }
}

namespace {

// `groups` data groups of one CG (one 8-byte channel, 3 records) whose
// `reductions` sample reductions each name one DZ block of reduction data.
std::vector<uint8_t> SharedReductionFile(int groups, int reductions, size_t size) {
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  const int64_t rd = file.Add4("##DZ", {}, testutil::DzOf(testutil::Zeros(size), 0, "RD"));
  std::vector<int64_t> dgs;
  for (int g = 0; g < groups; ++g) {
    int64_t next = 0;
    for (int r = 0; r < reductions; ++r) {
      next = file.Add4("##SR", {next, rd},
                       testutil::ByteWriter().U64(size / 24).F64(1.0).U8(1).U8(0).Zeros(6).bytes());
    }
    testutil::CnFields cn;
    cn.bit_count = 64;
    testutil::CgFields cg;
    cg.cycles = 3;
    cg.data_bytes = 8;
    const int64_t group = testutil::AddGroup(file, "", cg, {testutil::AddChannel(file, "V", cn)});
    file.SetLink4(group, 4, next);
    dgs.push_back(testutil::AddDataGroup(file, 0, {group}, file.Add4("##DT", {}, testutil::Zeros(24))));
  }
  for (size_t i = 0; i + 1 < dgs.size(); ++i) file.SetLink4(dgs[i], 0, dgs[i + 1]);
  file.SetLink4(hd, 0, dgs.front());
  return file.bytes();
}

std::vector<mdf::detail::Sr4Block*> Reductions(const MdfReader& reader, size_t data_group) {
  std::vector<mdf::detail::Sr4Block*> list;
  for (mdf::IChannelGroup* group : reader.GetDataGroup(data_group)->ChannelGroups()) {
    for (const auto& sr : dynamic_cast<mdf::detail::Cg4Block&>(*group).Sr4List()) list.push_back(sr.get());
  }
  return list;
}

}  // namespace

// Reductions that name one compressed block share one inflated copy, held
// and counted once for the file, whether they are loaded one by one or with
// the reads of their data groups.
TEST(MdfReader, ReductionsNamingOneBlockShareOneCopy) {
  constexpr size_t kSize = 4 << 20;
  for (const bool by_data_group : {false, true}) {
    SCOPED_TRACE(by_data_group ? "ReadData of each data group" : "ReadSrData of each reduction");
    const int groups = by_data_group ? 20 : 1;
    const int reductions = by_data_group ? 2 : 40;
    MdfReader reader(Stream(SharedReductionFile(groups, reductions, kSize)));
    ASSERT_TRUE(reader.ReadEverythingButData());
    const uint8_t* first = nullptr;
    for (size_t g = 0; g < static_cast<size_t>(groups); ++g) {
      if (by_data_group) {
        ASSERT_TRUE(reader.ReadData(*reader.GetDataGroup(g))) << g;
      }
      const auto list = Reductions(reader, g);
      ASSERT_EQ(list.size(), static_cast<size_t>(reductions));
      for (mdf::detail::Sr4Block* sr : list) {
        if (!by_data_group) {
          ASSERT_TRUE(reader.ReadSrData(*sr));
        }
        ASSERT_EQ(sr->ReductionData().size(), kSize);
        if (first == nullptr) first = sr->ReductionData().data();
        EXPECT_EQ(sr->ReductionData().data(), first) << "one copy for every reduction";
      }
    }
    EXPECT_LE(HeldBytes(reader), kSize + 4096);
  }
}

namespace {

// A memory stream that counts the bytes read from it.
class CountingStreamBuf : public MemoryStreamBuf {
 public:
  using MemoryStreamBuf::MemoryStreamBuf;
  uint64_t read = 0;

 protected:
  std::streamsize xsgetn(char* dest, std::streamsize count) override {
    const std::streamsize got = MemoryStreamBuf::xsgetn(dest, count);
    read += static_cast<uint64_t>(got);
    return got;
  }
  int_type uflow() override {
    ++read;
    return MemoryStreamBuf::uflow();
  }
};

}  // namespace

// Channels naming one large name or comment block read it once and hold one
// copy.
TEST(MdfReader, ChannelsLinkingOneTextBlockReadItOnce) {
  constexpr int kChannels = 200;
  const std::string text(256 * 1024, 'n');
  for (const size_t link : {size_t{2}, size_t{7}}) {
    SCOPED_TRACE(link == 2 ? "name" : "comment");
    testutil::MdfFile file;
    const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                                 testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
    const int64_t tx = testutil::AddText(file, text);
    std::vector<int64_t> cns;
    for (int i = 0; i < kChannels; ++i) {
      std::vector<int64_t> links = {0, 0, 0, 0, 0, 0, 0, 0};
      links[link] = tx;
      cns.push_back(file.Add4("##CN", links, testutil::CnData(testutil::CnFields())));
    }
    testutil::CgFields cg;
    cg.data_bytes = 1;
    file.SetLink4(hd, 0, testutil::AddDataGroup(file, 0, {testutil::AddGroup(file, "", cg, cns)}, 0));
    const auto stream = std::make_shared<CountingStreamBuf>(file.bytes());
    const int64_t before = testutil::AllocationProbe::HeapBytesHeld();
    MdfReader reader(stream);
    ASSERT_TRUE(reader.ReadEverythingButData());
    const auto channels = reader.GetDataGroup(0)->ChannelGroups()[0]->Channels();
    ASSERT_EQ(channels.size(), static_cast<size_t>(kChannels));
    if (link == 2) {
      EXPECT_EQ(channels.back()->Name(), text);
    } else {
      const auto* block = dynamic_cast<const mdf::detail::MdfBlock*>(channels.back());
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(block->Comment().substr(0, 8), "nnnnnnnn");
    }
    EXPECT_LT(stream->read, 4 * file.bytes().size()) << "the text block is read once";
    if (testutil::AllocationProbe::Available()) {
      EXPECT_LT(testutil::AllocationProbe::HeapBytesHeld() - before, static_cast<int64_t>(4 * text.size()))
          << "and held once";
    }
  }
}

// Channels naming one array block read its lists once and share them.
TEST(MdfReader, ChannelsNamingOneArrayBlockShareItsLists) {
  constexpr int kChannels = 200;
  constexpr uint64_t kElements = 16384;
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  // A CG template array with a fixed axis: axis values and cycle counts.
  testutil::ByteWriter ca;
  ca.U8(0).U8(1).U16(1).U32(0x30).U32(0).U32(0).U64(kElements);
  for (uint64_t i = 0; i < kElements; ++i) ca.F64(static_cast<double>(i));
  for (uint64_t i = 0; i < kElements; ++i) ca.U64(i + 1);
  const int64_t array = file.Add4("##CA", {0}, ca.bytes());
  std::vector<int64_t> cns;
  for (int i = 0; i < kChannels; ++i) {
    cns.push_back(file.Add4("##CN", {0, array, 0, 0, 0, 0, 0, 0}, testutil::CnData(testutil::CnFields())));
  }
  testutil::CgFields cg;
  cg.data_bytes = 1;
  file.SetLink4(hd, 0, testutil::AddDataGroup(file, 0, {testutil::AddGroup(file, "", cg, cns)}, 0));
  const auto stream = std::make_shared<CountingStreamBuf>(file.bytes());
  const int64_t before = testutil::AllocationProbe::HeapBytesHeld();
  MdfReader reader(stream);
  ASSERT_TRUE(reader.ReadEverythingButData());
  const auto channels = reader.GetDataGroup(0)->ChannelGroups()[0]->Channels();
  ASSERT_EQ(channels.size(), static_cast<size_t>(kChannels));
  for (const mdf::IChannel* channel : {channels.front(), channels.back()}) {
    const mdf::IChannelArray* list = channel->ChannelArray();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->AxisValues().size(), kElements);
    ASSERT_EQ(list->CycleCounts().size(), kElements);
    EXPECT_EQ(list->AxisValues().back(), static_cast<double>(kElements - 1));
    EXPECT_EQ(list->CycleCounts().back(), kElements);
  }
  EXPECT_LT(stream->read, 4 * file.bytes().size()) << "the lists are read once";
  if (testutil::AllocationProbe::Available()) {
    EXPECT_LT(testutil::AllocationProbe::HeapBytesHeld() - before, static_cast<int64_t>(4 * file.bytes().size()))
        << "and held once";
  }
  // Editing one channel's list leaves the others' alone.
  channels.front()->ChannelArray()->CycleCounts()[0] = 99;
  EXPECT_EQ(channels.front()->ChannelArray()->CycleCounts()[0], 99u);
  EXPECT_EQ(channels.back()->ChannelArray()->CycleCounts()[0], 1u);
}

namespace {

// HD -> DG (1-byte record ids) -> CG "G" (id 1, `records` counted,
// `size` data bytes) -> CN "V" (unsigned 16-bit, 7 in each record); the
// records, all alike, in one DZ block: a file of a few kilobytes that
// inflates to about a thousand times its size.
std::vector<uint8_t> OneDzBlockFile(uint64_t records, uint32_t size) {
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  const int64_t name = file.Add4("##TX", {}, testutil::TextBytes("V", 8));
  testutil::ByteWriter cn;
  cn.U8(0).U8(0).U8(0).U8(0).U32(0).U32(16).U32(0).U32(0).U8(0).U8(0).U16(0);
  for (int i = 0; i < 6; ++i) cn.F64(0.0);
  const int64_t channel = file.Add4("##CN", {0, 0, name, 0, 0, 0, 0, 0}, cn.bytes());
  const int64_t cg = file.Add4("##CG", {0, channel, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(1).U64(records).U16(0).U16(0).U32(0).U32(size).U32(0).bytes());
  const int64_t dg = file.Add4("##DG", {0, cg, 0, 0}, testutil::ByteWriter().U8(1).Zeros(7).bytes());
  std::vector<uint8_t> payload;
  payload.reserve(static_cast<size_t>(records * (size + 1)));
  for (uint64_t i = 0; i < records; ++i) {
    payload.push_back(1);
    payload.push_back(7);
    payload.insert(payload.end(), size - 1, 0);
  }
  const int64_t dz = file.Add4("##DZ", {}, testutil::DzOf(payload));
  file.SetLink4(hd, 0, dg);
  file.SetLink4(dg, 2, dz);
  return file.bytes();
}

}  // namespace

// What the reads of one file inflate is counted for the file, over all its
// reads, not for each read: one DZ block read again and again (by ReadData,
// or by a record cursor on the same blocks beside the reads) fails with the
// reason once the file's readers would inflate more than 16 times what its
// blocks can inflate to (1032 times the file's size). A reader of its own
// for the same bytes starts from nothing.
TEST(MdfReader, InflatedBytesAreCountedForTheFileOverAllItsReads) {
  constexpr uint64_t kRecords = 512;
  constexpr uint32_t kSize = 4095;
  const std::vector<uint8_t> bytes = OneDzBlockFile(kRecords, kSize);
  const uint64_t payload = kRecords * (kSize + 1);
  const uint64_t reads = bytes.size() * 1032 * 16 / payload;
  ASSERT_GT(reads, 2u);
  ASSERT_LT(reads, 100u);
  const char* const reason = "The DZ blocks are inflated more often than the file can justify.";
  for (const bool cursor_last : {false, true}) {
    SCOPED_TRACE(cursor_last ? "a record cursor inflates last" : "ReadData inflates last");
    const std::shared_ptr<std::streambuf> stream = Stream(bytes);
    MdfReader reader(stream);
    ASSERT_TRUE(reader.ReadEverythingButData());
    mdf::IDataGroup* group = reader.GetDataGroup(0);
    ASSERT_NE(group, nullptr);
    auto observer = mdf::MakeChannelObserver(*group, "V");
    ASSERT_NE(observer, nullptr);
    testutil::MdfLogCapture log;
    for (uint64_t read = 0; read + 1 < reads; ++read) ASSERT_TRUE(reader.ReadData(*group)) << read;
    {
      mdf::RecordCursor cursor(*stream, *group, *group->ChannelGroups().front());
      uint64_t records = 0;
      while (cursor.Next()) ++records;
      EXPECT_FALSE(cursor.Failed());
      EXPECT_EQ(records, kRecords);
    }
    EXPECT_EQ(log.Count(reason), 0u);
    if (cursor_last) {
      mdf::RecordCursor cursor(*stream, *group, *group->ChannelGroups().front());
      EXPECT_FALSE(cursor.Next());
      EXPECT_TRUE(cursor.Failed());
    } else {
      EXPECT_FALSE(reader.ReadData(*group));
    }
    EXPECT_EQ(log.Count(reason), 1u);
  }
  MdfReader again(Stream(bytes));
  ASSERT_TRUE(again.ReadEverythingButData());
  mdf::IDataGroup* group = again.GetDataGroup(0);
  auto observer = mdf::MakeChannelObserver(*group, "V");
  EXPECT_TRUE(again.ReadData(*group));
  EXPECT_EQ(observer->NofSamples(), kRecords);
}

// Signal data in a DZ block counts the same way, whether the observers'
// read loads it or a record cursor reads a value from it: reads of either
// kind, taking turns, share the file's count, and the first read past it
// fails with the reason.
TEST(MdfReader, InflatedSignalDataIsCountedForTheFileToo) {
  const std::string value(256 * 1024, 'v');
  const std::vector<uint8_t> bytes = VlsdTextFile(value, 1, true);
  // The value's entry and the record's 8 bytes, each in a DZ block.
  const uint64_t per_read = 4 + value.size() + 8;
  const uint64_t reads = bytes.size() * 1032 * 16 / per_read;
  ASSERT_GT(reads, 4u);
  ASSERT_LT(reads, 100u);
  const std::shared_ptr<std::streambuf> stream = Stream(bytes);
  MdfReader reader(stream);
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* group = reader.GetDataGroup(0);
  ASSERT_NE(group, nullptr);
  const mdf::IChannelGroup& channel_group = *group->ChannelGroups().front();
  const mdf::IChannel& channel = *channel_group.Channels().front();
  testutil::MdfLogCapture log;
  for (uint64_t read = 0; read <= reads; ++read) {
    const bool within = read < reads;
    if (read % 2 == 0) {
      auto observer = mdf::MakeChannelObserver(*group, "V");
      ASSERT_NE(observer, nullptr);
      EXPECT_EQ(reader.ReadData(*group), within) << read;
      std::string text;
      if (within) EXPECT_TRUE(observer->GetSampleText(0, text, 0) && text == value) << read;
    } else {
      mdf::RecordCursor cursor(*stream, *group, channel_group);
      std::vector<uint8_t> got;
      EXPECT_TRUE(cursor.Next()) << read;
      EXPECT_EQ(cursor.VlsdValue(channel, got), within) << read;
      EXPECT_EQ(got.size(), within ? value.size() : 0u) << read;
    }
    EXPECT_EQ(log.Count("The DZ blocks are inflated more often than the file can justify."), within ? 0u : 1u)
        << read;
  }
}

/*
 * Tests the MDF 4 header block, which owns the file histories, channel hierarchies, events,
 * attachments and data groups, plus an HD comment whose XML carries properties such as the author.
 * Reading runs in three stages, Read, ReadMeasurementInfo and ReadEverythingButData, each relying
 * on the blocks the earlier ones read. HeaderFile builds the header at 64 with zero links, and
 * SetLink4 patches later blocks into it. The tests cover resolution through Find and the position
 * index, cycle and truncation failures, and getting and setting properties through the comment.
 * They also check that Write puts the header first, then its children in a fixed order, with data
 * groups last, and that a rewrite keeps the header's place and length.
 */
#include "mdf4/hd4block.h"

#include <gtest/gtest.h>

#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/mdf_builder.h"
#include "logcapture.h"
#include "mdf/ichannelhierarchy.h"
#include "mdf/ievent.h"
#include "mdf/ifilehistory.h"
#include "mdf/imetadata.h"
#include "mdf4/at4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/ch4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/ev4block.h"
#include "mdf4/fh4block.h"
#include "visitedguard.h"

using mdf::detail::Hd4Block;
using testutil::MemoryStreamBuf;

namespace {

// Start time in ns, shared by every HD and FH built here.
constexpr uint64_t kStart = 1678806568535897000ULL;

// HD fields after the links, 32 bytes in all: start time, zone and DST offsets of 0, time flag 2,
// time class, flags, a reserved byte, then the start angle and distance.
std::vector<uint8_t> HdData(uint8_t time_class, uint8_t flags, double angle, double distance) {
  return testutil::ByteWriter().U64(kStart).I16(0).I16(0).U8(2).U8(time_class).U8(flags).U8(0).F64(angle).F64(
      distance).bytes();
}

// FH fields with time flag 0, so each history carries the header's start time.
std::vector<uint8_t> FhData() { return testutil::ByteWriter().U64(kStart).I16(0).I16(0).U8(0).Zeros(3).bytes(); }

// The text with its terminating zero byte.
std::vector<uint8_t> Text(const std::string& text) { return testutil::TextBytes(text, text.size() + 1); }

// A marker event's fields with `scopes` scope links and no attachments.
std::vector<uint8_t> EvData(uint32_t scopes) {
  // The first five EV links are fixed, so with one scope the sixth link names it.
  return testutil::ByteWriter().U8(6).U8(1).U8(0).U8(0).U8(0).Zeros(3).U32(scopes).U16(0).U16(0).I64(0).F64(
      1.0).bytes();
}

// Reads the header at `hd` with everything but the data.
void ReadWholeHeader(Hd4Block& header, std::streambuf& buffer, int64_t hd) {
  // The three stages must run in this order on one stream.
  mdf::detail::SetStreamPosition(buffer, hd);
  header.Read(buffer);
  header.ReadMeasurementInfo(buffer);
  header.ReadEverythingButData(buffer);
}

const mdf::PropertyItem* Row(const mdf::PropertyItemList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return &row;
  }
  return nullptr;
}

// A file with the header at 64 and its links patched in afterwards.
struct HeaderFile {
  testutil::MdfFile file;
  int64_t hd = 0;
  explicit HeaderFile(uint8_t time_class = 0, uint8_t flags = 0) {
    // All six links start at 0, so each test patches only the ones it needs.
    hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0}, HdData(time_class, flags, 1.5, 2.5));
  }
  std::unique_ptr<Hd4Block> Read() const {
    MemoryStreamBuf buffer(file.bytes());
    auto header = std::make_unique<Hd4Block>();
    mdf::detail::SetStreamPosition(buffer, hd);
    // 104 bytes: a 24-byte block header, six 8-byte links and 32 field bytes.
    EXPECT_EQ(header->Read(buffer), 104u);
    return header;
  }
};

// Names differ in case from the getters ("Project", "Recorder.FileIndex") and values carry spaces,
// so lookup must ignore case and trim. No department element is present.
const std::string kHdComment =
    "<HDcomment><TX>fixture header</TX><common_properties>"
    "<e name=\"author\" type=\"string\"> Ann </e><e name=\"Project\">P1</e>"
    "<e name=\"Recorder.FileIndex\" type=\"integer\"> 42 </e>"
    "<tree name=\"Device\"><e name=\"serial number\">00A1B202</e></tree>"
    "</common_properties></HDcomment>";

}  // namespace

TEST(Hd4Block, ReadsFieldsFileHistoriesAndComment) {
  // Time class 10 and flags 3, so both the angle and the distance count as set.
  HeaderFile h(10, 3);
  const int64_t md = h.file.Add4("##MD", {}, Text(kHdComment));
  const int64_t fh2 = h.file.Add4("##FH", {0, 0}, FhData());
  const int64_t fh1 = h.file.Add4("##FH", {fh2, 0}, FhData());
  // Link 1 heads the file histories and link 5 is the comment.
  h.file.SetLink4(h.hd, 1, fh1);
  h.file.SetLink4(h.hd, 5, md);
  const auto header = h.Read();

  EXPECT_EQ(header->Index(), 64);
  EXPECT_EQ(header->BlockType(), "HD");
  EXPECT_EQ(header->StartTime(), kStart);
  EXPECT_EQ(header->StartTimestamp()->TimeKind(), 3);
  EXPECT_EQ(header->TimeClass(), 10);
  EXPECT_EQ(header->StartAngle().value_or(0), 1.5);
  EXPECT_EQ(header->StartDistance().value_or(0), 2.5);
  ASSERT_EQ(header->FileHistories().size(), 2u);
  EXPECT_EQ(header->FileHistories()[1]->Index(), fh2);
  EXPECT_EQ(header->Fh4List()[0]->Parent(), header.get());
  EXPECT_EQ(header->Author(), "Ann");
  EXPECT_EQ(header->Project(), "P1");
  EXPECT_EQ(header->Department(), "");
  EXPECT_EQ(header->RecorderFileIndex(), 42);
  EXPECT_EQ(header->Description(), "fixture header");
  ASSERT_NE(header->MetaData(), nullptr);
  // Find matches by file position across the header, its children and its comment. Position 0
  // finds nothing.
  EXPECT_EQ(header->Find(fh2), header->Fh4List()[1].get());
  EXPECT_EQ(header->Find(md), header->CommentBlock());
  EXPECT_EQ(header->Find(64), header.get());
  EXPECT_EQ(header->Find(0), nullptr);
  EXPECT_TRUE(header->DataGroups().empty());
  EXPECT_EQ(header->LastDataGroup(), nullptr);

  mdf::PropertyItemList rows;
  header->ListProperties(rows);
  EXPECT_EQ(Row(rows, "First FH")->LinkValue(), static_cast<uint64_t>(fh1));
  EXPECT_EQ(Row(rows, "Comment MD")->description, "fixture header");
  // Time class 10 shows as External.
  EXPECT_EQ(Row(rows, "Time Source")->value, "External");
  // Flags show as two-digit hex.
  EXPECT_EQ(Row(rows, "Flags")->value, "0x03");
  EXPECT_EQ(Row(rows, "Start Angle [rad]")->value, "1.5");
  EXPECT_EQ(Row(rows, "Start Distance [m]")->value, "2.5");
  EXPECT_NE(Row(rows, "ISO Time"), nullptr);
}

TEST(Hd4Block, TimeSourceRowsAndUnsetAngle) {
  struct Case {
    uint8_t time_class;
    const char* text;
  };
  for (const Case& c : {Case{0, "PC Time"}, Case{16, "NTP/PTP"}, Case{5, nullptr}}) {
    const auto header = HeaderFile(c.time_class, 0).Read();
    mdf::PropertyItemList rows;
    header->ListProperties(rows);
    const mdf::PropertyItem* row = Row(rows, "Time Source");
    if (c.text == nullptr) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->value, c.text);
    }
    // With flags 0 the getters answer no value, yet the property row still lists the stored 1.5.
    EXPECT_FALSE(header->StartAngle().has_value());
    EXPECT_FALSE(header->StartDistance().has_value());
    EXPECT_EQ(Row(rows, "Start Angle [rad]")->value, "1.5");
  }
}

// A TX comment holds no XML, so every property getter answers empty or 0 and the description is
// the text itself.
TEST(Hd4Block, PlainTextCommentHasNoProperties) {
  HeaderFile h;
  const std::string text(45, 'x');
  const int64_t tx = h.file.Add4("##TX", {}, Text(text));
  h.file.SetLink4(h.hd, 5, tx);
  const auto header = h.Read();
  EXPECT_EQ(header->Author(), "");
  EXPECT_EQ(header->RecorderUuid(), "");
  EXPECT_EQ(header->RecorderFileIndex(), 0);
  // 45 characters are cut to 40 plus " ...".
  EXPECT_EQ(header->Description(), std::string(40, 'x') + " ...");

  // Setting a property drops the plain text.
  testutil::MdfLogCapture log;
  header->Subject("s");
  EXPECT_EQ(header->Subject(), "s");
  EXPECT_EQ(header->Description(), "");
  // The new comment holds only the subject; the old plain text is not carried over.
  EXPECT_EQ(header->MetaData()->XmlBody().find("xxx"), std::string::npos);
}

TEST(Hd4Block, FileHistoryChainFailures) {
  {
    // A chain whose second entry links back to the first.
    HeaderFile h;
    const int64_t fh1 = h.file.Add4("##FH", {0, 0}, FhData());
    const int64_t fh2 = h.file.Add4("##FH", {fh1, 0}, FhData());
    // fh1 now links on to fh2, which already links back to fh1.
    h.file.SetLink4(fh1, 0, fh2);
    h.file.SetLink4(h.hd, 1, fh1);
    MemoryStreamBuf buffer(h.file.bytes());
    mdf::detail::SetStreamPosition(buffer, h.hd);
    Hd4Block header;
    try {
      header.Read(buffer);
      FAIL() << "cycle not detected";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), mdf::detail::kBlockCycleText);
    }
    // Both histories read before the throw stay in the list.
    EXPECT_EQ(header.Fh4List().size(), 2u);
  }
  {
    // A chain ends at a block without links, even when its data looks like
    // a link.
    HeaderFile h;
    const int64_t fh2 = h.file.Add4("##FH", {0, 0}, FhData());
    // fh1 has no links, but its data begins with fh2's position. The reader takes the link count
    // from the block header and stops there.
    const int64_t fh1 = h.file.Add4("##FH", {}, testutil::ByteWriter().I64(fh2).Bytes(FhData()).bytes());
    h.file.SetLink4(h.hd, 1, fh1);
    const auto header = h.Read();
    EXPECT_EQ(header->FileHistories().size(), 1u);
  }
  {
    // A truncated header.
    testutil::MdfFile file;
    // 20 field bytes, fewer than the 32 the header reads.
    const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0}, testutil::Zeros(20));
    MemoryStreamBuf buffer(file.bytes());
    mdf::detail::SetStreamPosition(buffer, hd);
    Hd4Block header;
    EXPECT_THROW(header.Read(buffer), std::ios_base::failure);
  }
}

TEST(Hd4Block, HierarchiesAndEventsResolveThroughTheHeader) {
  HeaderFile h;
  const int64_t fh = h.file.Add4("##FH", {0, 0}, FhData());
  const std::vector<uint8_t> ev_data = EvData(1);
  const int64_t ev1 = h.file.Add4("##EV", {0, 0, 0, 0, 0, fh}, ev_data);
  // ev2's parent and range links name ev1, and its one scope is the header at 64.
  const int64_t ev2 = h.file.Add4("##EV", {0, ev1, ev1, 0, 0, 64}, ev_data);
  h.file.SetLink4(ev1, 0, ev2);
  // A CH block with element count 0 and type 1.
  const int64_t ch = h.file.Add4("##CH", {0, 0, 0, 0}, testutil::ByteWriter().U32(0).U8(1).Zeros(3).bytes());
  h.file.SetLink4(h.hd, 1, fh);
  h.file.SetLink4(h.hd, 2, ch);
  h.file.SetLink4(h.hd, 4, ev1);
  MemoryStreamBuf buffer(h.file.bytes());
  Hd4Block header;
  ReadWholeHeader(header, buffer, h.hd);
  ASSERT_EQ(header.Events().size(), 2u);
  ASSERT_EQ(header.ChannelHierarchies().size(), 1u);
  EXPECT_EQ(header.ChannelHierarchies()[0]->Type(), 1);
  const mdf::IEvent* second = header.Events()[1];
  EXPECT_EQ(second->ParentEvent(), header.Events()[0]);
  EXPECT_EQ(second->RangeEvent(), header.Events()[0]);
  ASSERT_EQ(second->Scopes().size(), 1u);
  EXPECT_EQ(second->Scopes()[0], &header);
  // ev1's scope resolves to the file history it names.
  EXPECT_EQ(header.Events()[0]->Scopes()[0], header.Fh4List()[0].get());
  EXPECT_EQ(header.Find(ev2), header.Ev4List()[1].get());
  EXPECT_EQ(header.Find(ch), header.Ch4List()[0].get());

  // A second read adds nothing.
  header.ReadEverythingButData(buffer);
  EXPECT_EQ(header.Events().size(), 2u);
  // FinalizeDtBlocks answers true when there are no data groups.
  EXPECT_TRUE(header.FinalizeDtBlocks(buffer));
}

// A scope link may name any block, but only blocks that no edit frees are
// kept: the header's comment is replaced when a property is set, so a scope
// that pointed at it would dangle.
TEST(Hd4Block, EventScopesKeepOnlyBlocksThatStay) {
  HeaderFile h;
  const int64_t md = h.file.Add4("##MD", {}, Text(kHdComment));
  const int64_t fh = h.file.Add4("##FH", {0, 0}, FhData());
  // Three scopes: the MD comment, the FH and the header itself.
  const int64_t ev = h.file.Add4("##EV", {0, 0, 0, 0, 0, md, fh, h.hd}, EvData(3));
  h.file.SetLink4(h.hd, 1, fh);
  h.file.SetLink4(h.hd, 4, ev);
  h.file.SetLink4(h.hd, 5, md);
  MemoryStreamBuf buffer(h.file.bytes());
  Hd4Block header;
  ReadWholeHeader(header, buffer, h.hd);
  ASSERT_EQ(header.Events().size(), 1u);
  const mdf::IEvent& event = *header.Events()[0];
  ASSERT_EQ(event.Scopes().size(), 3u);
  EXPECT_EQ(event.Scopes()[0], nullptr) << "the comment can be replaced";
  EXPECT_EQ(event.Scopes()[1], header.Fh4List()[0].get());
  EXPECT_EQ(event.Scopes()[2], &header);

  // This replaces the comment. The scopes that were kept must still name blocks with file
  // positions.
  header.Author("someone else");
  EXPECT_EQ(header.Author(), "someone else");
  for (const auto* scope : event.Scopes()) {
    if (scope != nullptr) {
      EXPECT_GT(scope->FilePosition(), 0);
    }
  }
}

TEST(Hd4Block, SetsPropertiesInTheCommentXml) {
  Hd4Block header;
  EXPECT_EQ(header.MetaData(), nullptr);
  // With no comment yet, setting a property creates an HDcomment with a TX element and an e
  // element whose name and type are single-quoted.
  header.Author("Bob");
  const std::string xml = header.MetaData()->XmlBody();
  EXPECT_NE(xml.find("<HDcomment"), std::string::npos);
  EXPECT_NE(xml.find("<TX"), std::string::npos);
  EXPECT_NE(xml.find("name='author'"), std::string::npos);
  EXPECT_NE(xml.find("type='string'"), std::string::npos);
  EXPECT_EQ(header.Author(), "Bob");

  // Setting the author again replaces the value instead of adding a second element.
  header.Author("Carl");
  EXPECT_EQ(header.Author(), "Carl");
  EXPECT_EQ(header.MetaData()->XmlBody().find("Bob"), std::string::npos);

  // Integer properties are tagged integer and may be negative.
  header.RecorderFileIndex(-7);
  EXPECT_EQ(header.RecorderFileIndex(), -7);
  EXPECT_NE(header.MetaData()->XmlBody().find("type='integer'"), std::string::npos);
  header.MeasurementUuid("m-1");
  header.RecorderUuid("r-1");
  header.Department("D");
  header.Project("P");
  EXPECT_EQ(header.MeasurementUuid(), "m-1");
  EXPECT_EQ(header.RecorderUuid(), "r-1");
  EXPECT_EQ(header.Author(), "Carl");
  EXPECT_EQ(header.Department(), "D");
  EXPECT_EQ(header.Project(), "P");

  struct Case {
    size_t length;
    std::string expected;
  };
  // 39 characters stay whole; from 40 on, the text is cut to 40 plus " ...".
  const Case cases[] = {{39, std::string(39, 'd')},
                        {40, std::string(40, 'd') + " ..."},
                        {50, std::string(40, 'd') + " ..."}};
  for (const Case& c : cases) {
    header.Description(std::string(c.length, 'd'));
    EXPECT_EQ(header.Description(), c.expected);
  }
  // Changing the description leaves the other properties alone.
  EXPECT_EQ(header.Author(), "Carl");
}

TEST(Hd4Block, RecorderFileIndexTexts) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // The number is taken as far as it goes: no exponent, no hexadecimal.
  for (const Case& c : {Case{" 42 ", 42}, Case{"x1", 0}, Case{"-3", -3}, Case{"", 0}, Case{"1e3", 1},
                        Case{"0x1A", 0}, Case{"inf", 0}, Case{"7.9", 7}}) {
    HeaderFile h;
    // The lowercase element name still matches, so the lookup ignores case.
    const std::string xml = std::string("<HDcomment><common_properties><e name=\"recorder.fileindex\">") + c.text +
                            "</e></common_properties></HDcomment>";
    const int64_t md = h.file.Add4("##MD", {}, Text(xml));
    h.file.SetLink4(h.hd, 5, md);
    EXPECT_EQ(h.Read()->RecorderFileIndex(), c.value) << c.text;
  }
}

TEST(Hd4Block, StartAngleAndDistanceSetFlags) {
  Hd4Block header;
  EXPECT_EQ(header.StartTimestamp()->TimeKind(), 0);
  // The angle sets flag bit 0 and the distance sets bit 1, giving 1 and then 3.
  header.StartAngle(0.25);
  EXPECT_EQ(header.Flags(), 1);
  header.StartDistance(3.0);
  EXPECT_EQ(header.Flags(), 3);
  EXPECT_EQ(header.StartAngle().value_or(0), 0.25);
  EXPECT_EQ(header.StartDistance().value_or(0), 3.0);
  header.StartTime(mdf::TimezoneTimestamp(kStart, 60, 0));
  EXPECT_EQ(header.StartTime(), kStart);
  EXPECT_EQ(header.StartTimestamp()->TimeKind(), 3);
}

// The header is written at 64, followed by the file histories, the comment, the hierarchies and
// the events, in the order the link checks require.
TEST(Hd4Block, FirstWriteThenRewriteInPlace) {
  Hd4Block header;
  header.StartTime(kStart);
  header.StartAngle(1.0);
  header.Description("about");
  auto* fh = header.CreateFileHistory();
  fh->CreateMetaData()->ElementText("tool_id", "QZ");
  header.CreateChannelHierarchy()->Name("tree");
  header.CreateEvent()->Name("mark");
  EXPECT_EQ(header.Fh4List()[0]->Parent(), &header);

  // The header goes right after 64 leading bytes.
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  EXPECT_EQ(header.Write(buffer), 104u);
  EXPECT_EQ(header.Index(), 64);
  const int64_t fh_position = header.Link(1);
  const int64_t comment = header.Link(5);
  const int64_t ch = header.Link(2);
  const int64_t ev = header.Link(4);
  // No data group and no attachment, so links 0 and 3 stay 0.
  EXPECT_EQ(header.Link(0), 0);
  EXPECT_EQ(header.Link(3), 0);
  // The first FH starts at 168 or later, after the header's 104 bytes.
  EXPECT_LT(64 + 104, fh_position + 1);
  EXPECT_LT(fh_position, comment);
  EXPECT_LT(comment, ch);
  EXPECT_LT(ch, ev);

  // Flag byte 1 comes from the start angle. The distance is written as 0.0 because it is unset.
  const auto expected = testutil::Block4(
      "##HD", {0, fh_position, ch, 0, ev, comment},
      testutil::ByteWriter().U64(kStart).I16(0).I16(0).U8(0).U8(0).U8(1).U8(0).F64(1.0).F64(0.0).bytes());
  EXPECT_EQ(std::vector<uint8_t>(buffer.bytes().begin() + 64, buffer.bytes().begin() + 168), expected);

  // Read back.
  mdf::detail::SetStreamPosition(buffer, 64);
  Hd4Block copy;
  copy.Read(buffer);
  copy.ReadMeasurementInfo(buffer);
  copy.ReadEverythingButData(buffer);
  EXPECT_EQ(copy.Description(), "about");
  ASSERT_EQ(copy.FileHistories().size(), 1u);
  EXPECT_EQ(copy.FileHistories()[0]->MetaData()->ElementText("tool_id"), "QZ");
  EXPECT_EQ(copy.ChannelHierarchies()[0]->Name(), "tree");
  EXPECT_EQ(copy.Events()[0]->Name(), "mark");

  // A rewrite keeps position, links and length; a changed property stays in
  // memory because a comment is already on file.
  const size_t size = buffer.bytes().size();
  header.StartTime(kStart + 1);
  header.Author("late");
  EXPECT_EQ(header.Write(buffer), 104u);
  EXPECT_EQ(header.Index(), 64);
  EXPECT_EQ(buffer.bytes().size(), size);
  mdf::detail::SetStreamPosition(buffer, 64);
  Hd4Block again;
  again.Read(buffer);
  EXPECT_EQ(again.StartTime(), kStart + 1);
  // The author is missing because the comment already on file is not written again.
  EXPECT_EQ(again.Author(), "");
  EXPECT_EQ(again.BlockLength(), 104u);

  // A file history added later is appended and linked from the first.
  (void)header.CreateFileHistory();
  header.Write(buffer);
  EXPECT_EQ(header.Fh4List()[0]->Link(0), header.Fh4List()[1]->Index());
  // The new FH lies past the old end of the file.
  EXPECT_GE(header.Fh4List()[1]->Index(), static_cast<int64_t>(size));
}

// Data groups come last, after every block the header links to, and a
// rewrite reaches the last data group only: that is where a writer appends.
TEST(Hd4Block, DataGroupsAreWrittenLastAndOnlyTheLastOneAgain) {
  Hd4Block header;
  (void)header.CreateFileHistory();
  header.Description("about");
  header.CreateChannelHierarchy()->Name("tree");
  header.CreateEvent()->Name("mark");
  mdf::IDataGroup* first = header.CreateDataGroup();
  mdf::IDataGroup* second = header.CreateDataGroup();
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  header.Write(buffer);
  const int64_t ev = header.Link(4);
  // The order is FH, comment, hierarchy, event, then the data groups.
  EXPECT_LT(header.Link(1), header.Link(5));
  EXPECT_LT(header.Link(5), header.Link(2));
  EXPECT_LT(header.Link(2), ev);
  EXPECT_LT(ev, first->Index());
  EXPECT_LT(first->Index(), second->Index());
  // Link 0 names the first DG, which chains to the second through its own link 0.
  EXPECT_EQ(header.Link(0), first->Index());
  EXPECT_EQ(header.Dg4List()[0]->Link(0), second->Index());

  // Channel groups are added to both data groups after the first write.
  mdf::IChannelGroup* late_first = first->CreateChannelGroup();
  mdf::IChannelGroup* late_second = second->CreateChannelGroup();
  header.Write(buffer);
  EXPECT_LE(late_first->Index(), 0) << "an earlier data group is not written again";
  EXPECT_GT(late_second->Index(), 0) << "the last data group is written again";
  // The rewritten last DG links its new channel group.
  EXPECT_EQ(header.Dg4List()[1]->Link(1), late_second->Index());
  EXPECT_EQ(header.Link(0), first->Index());
}

namespace {

std::vector<uint8_t> CnData(uint8_t type, uint8_t data_type, uint32_t byte_offset, uint32_t bits,
                            uint16_t attachments = 0) {
  // Type, a zero byte, data type, a zero byte, byte offset, bit count, two zero 32-bit fields, two
  // zero bytes, the attachment count and 48 zero bytes. The attachment count says how many links
  // after the fixed eight are attachment links.
  return testutil::ByteWriter()
      .U8(type)
      .U8(0)
      .U8(data_type)
      .U8(0)
      .U32(byte_offset)
      .U32(bits)
      .U32(0)
      .U32(0)
      .U8(0)
      .U8(0)
      .U16(attachments)
      .Zeros(48)
      .bytes();
}

std::vector<uint8_t> CgData(uint64_t record_id, uint16_t flags, uint32_t data_bytes) {
  // Record id, cycle count, flags, two zero fields, the data byte count and the invalid byte
  // count.
  return testutil::ByteWriter().U64(record_id).U64(0).U16(flags).U16(0).U32(0).U32(data_bytes).U32(0).bytes();
}

}  // namespace

TEST(Hd4Block, TiesSignalDataLinksToGroupsAndLengthChannels) {
  HeaderFile h;
  // Group 1: a VLSD channel whose values lie in group 2, an MLSD channel
  // whose lengths come from a channel of the same group, and one whose
  // length channel lies in group 2 (not read yet when group 1 is tied).
  const int64_t vlsd_group = h.file.Add4("##CG", {0, 0, 0, 0, 0, 0}, CgData(7, 0x1, 0));
  const int64_t later_cn = h.file.Add4("##CN", {0, 0, 0, 0, 0, 0, 0, 0}, CnData(0, 0, 0, 8));
  h.file.SetLink4(vlsd_group, 1, later_cn);
  const int64_t length = h.file.Add4("##CN", {0, 0, 0, 0, 0, 0, 0, 0}, CnData(0, 0, 0, 8));
  // A type 5 channel whose link 5, set below, names the length channel in the same group.
  const int64_t mlsd = h.file.Add4("##CN", {length, 0, 0, 0, 0, 0, 0, 0}, CnData(5, 10, 1, 64));
  // Its data link names a channel of group 2, which is not read yet when group 1 is tied, so it
  // stays without a length channel.
  const int64_t mlsd_later = h.file.Add4("##CN", {mlsd, 0, 0, 0, 0, later_cn, 0, 0}, CnData(5, 10, 1, 64));
  h.file.SetLink4(mlsd, 5, length);
  // A type 1 channel whose data link names the flagged group, so it takes record id 7.
  const int64_t vlsd = h.file.Add4("##CN", {mlsd_later, 0, 0, 0, 0, vlsd_group, 0, 0}, CnData(1, 10, 1, 64));
  // A VLSD channel naming a group not flagged as a VLSD channel group: that
  // group's records are its own, not values.
  const int64_t plain_group = h.file.Add4("##CG", {0, 0, 0, 0, 0, 0}, CgData(9, 0, 0));
  h.file.SetLink4(vlsd_group, 0, plain_group);
  const int64_t unflagged = h.file.Add4("##CN", {vlsd, 0, 0, 0, 0, plain_group, 0, 0}, CnData(1, 10, 1, 64));
  // Group 1, with record id 1, heads the CG chain, and its channel chain starts at unflagged.
  const int64_t group = h.file.Add4("##CG", {vlsd_group, unflagged, 0, 0, 0, 0}, CgData(1, 0, 9));
  // Record id size 1.
  const int64_t dg = h.file.Add4("##DG", {0, group, 0, 0}, testutil::ByteWriter().U8(1).Zeros(7).bytes());
  h.file.SetLink4(h.hd, 0, dg);

  MemoryStreamBuf buffer(h.file.bytes());
  mdf::detail::SetStreamPosition(buffer, h.hd);
  Hd4Block header;
  header.Read(buffer);
  header.ReadMeasurementInfo(buffer);
  header.ReadEverythingButData(buffer);
  auto* vlsd_channel = dynamic_cast<mdf::detail::Cn4Block*>(header.Find(vlsd));
  auto* mlsd_channel = dynamic_cast<mdf::detail::Cn4Block*>(header.Find(mlsd));
  auto* mlsd_later_channel = dynamic_cast<mdf::detail::Cn4Block*>(header.Find(mlsd_later));
  ASSERT_NE(vlsd_channel, nullptr);
  ASSERT_NE(mlsd_channel, nullptr);
  ASSERT_NE(mlsd_later_channel, nullptr);
  EXPECT_EQ(vlsd_channel->VlsdRecordId(), 7u);
  auto* unflagged_channel = dynamic_cast<mdf::detail::Cn4Block*>(header.Find(unflagged));
  ASSERT_NE(unflagged_channel, nullptr);
  // A data link to an unflagged group leaves the record id at 0.
  EXPECT_EQ(unflagged_channel->VlsdRecordId(), 0u);
  EXPECT_EQ(mlsd_channel->LengthChannel(), header.Find(length));
  EXPECT_EQ(mlsd_later_channel->LengthChannel(), nullptr);
  EXPECT_EQ(mlsd_channel->VlsdRecordId(), 0u);
  EXPECT_EQ(header.Dg4List().size(), 1u);
  EXPECT_EQ(header.Find(later_cn)->BlockType(), "CN");
}

// Every channel names every attachment: resolving each link by a walk of the
// whole tree made such a file (a few MB) keep the reader busy for minutes.
TEST(Hd4Block, ManyReferenceLinksResolveThroughThePositionIndex) {
  constexpr size_t kAttachments = 400;
  constexpr size_t kChannels = 400;
  HeaderFile h;
  // AT fields: two 16-bit fields, 4 reserved bytes, 16 zero bytes and two 64-bit sizes, all zero.
  const std::vector<uint8_t> at_data = testutil::ByteWriter().U16(0).U16(0).Zeros(4).Zeros(16).U64(0).U64(0).bytes();
  std::vector<int64_t> attachments;
  int64_t previous = 0;
  for (size_t i = 0; i < kAttachments; ++i) {
    const int64_t at = h.file.Add4("##AT", {0, 0, 0, 0}, at_data);
    if (previous != 0) h.file.SetLink4(previous, 0, at);
    previous = at;
    attachments.push_back(at);
  }
  // Eight fixed CN links, then one link per attachment.
  std::vector<int64_t> cn_links(8, 0);
  cn_links.insert(cn_links.end(), attachments.begin(), attachments.end());
  int64_t next_channel = 0;
  for (size_t i = 0; i < kChannels; ++i) {
    // Each channel links to the one added before it, so the last channel added heads the chain.
    cn_links[0] = next_channel;
    next_channel = h.file.Add4("##CN", cn_links, CnData(0, 0, 0, 8, static_cast<uint16_t>(kAttachments)));
  }
  const int64_t group_comment = h.file.Add4("##TX", {}, Text("first"));
  const int64_t group = h.file.Add4("##CG", {0, next_channel, 0, 0, 0, group_comment}, CgData(0, 0, 1));
  const int64_t dg = h.file.Add4("##DG", {0, group, 0, 0}, testutil::ByteWriter().U8(0).Zeros(7).bytes());
  h.file.SetLink4(h.hd, 0, dg);
  // Link 3 heads the attachment chain.
  h.file.SetLink4(h.hd, 3, attachments.front());

  MemoryStreamBuf buffer(h.file.bytes());
  mdf::detail::SetStreamPosition(buffer, h.hd);
  Hd4Block header;
  header.Read(buffer);
  header.ReadMeasurementInfo(buffer);
  header.ReadEverythingButData(buffer);
  ASSERT_EQ(header.At4List().size(), kAttachments);
  auto* channel = dynamic_cast<mdf::detail::Cn4Block*>(header.Find(next_channel));
  ASSERT_NE(channel, nullptr);
  ASSERT_EQ(channel->AttachmentReferences().size(), kAttachments);
  EXPECT_EQ(channel->AttachmentReferences().back(), static_cast<const mdf::IAttachment*>(header.At4List().back().get()));
  // The index answers as the walk does, for blocks and for gaps.
  {
    // While this scope lives, FindReference answers from a position index. It must agree with Find
    // for blocks and for positions such as 8 and 0 that name none.
    const Hd4Block::PositionIndexScope index(header);
    for (const int64_t position :
         {h.hd, dg, group, group_comment, next_channel, attachments[7], int64_t{8}, int64_t{0}}) {
      EXPECT_EQ(header.FindReference(position), header.Find(position)) << position;
    }
  }
  // An edit after the read replaces the comment block: no index may still
  // answer the old one.
  ASSERT_NE(header.Find(group_comment), nullptr);
  auto* channel_group = header.Dg4List()[0]->Cg4List()[0].get();
  channel_group->Description("second");
  // No index scope is alive now, and the old comment position must answer null.
  EXPECT_EQ(header.FindReference(group_comment), nullptr);
}

// Texts of version-3 files in their code page: read as UTF-8, written back
// in the file's code page, replacements logged once per kind of text.
#include "mdf3/text3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "idblock.h"
#include "logcapture.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "mdf3/cc3block.h"
#include "mdf3/cg3block.h"
#include "mdf3/cn3block.h"
#include "mdf3/hd3block.h"
#include "mdf3/mdf3file.h"
#include "mdf3fixture.h"

using mdf::detail::Cc3Block;
using mdf::detail::Cn3Block;
using mdf::detail::Mdf3File;
using testutil::ByteWriter;
using testutil::Endian;
using testutil::MemoryStreamBuf;

namespace {

// One text in both forms: as ISO 8859-1 bytes and as UTF-8.
struct Text {
  // The text's bytes as an ISO 8859-1 file stores them, one byte per character.
  std::string latin1;
  // The same text as UTF-8, the form every reader and writer call in these tests hands out or
  // takes in.
  std::string utf8;
};

// Each text holds at least one character above 0x7F, so its two forms differ and a search of the
// written bytes can tell which form a file stored.
const Text kAuthor{"M\xfcller", u8"Müller"};
const Text kDepartment{"Stra\xdf" "e", u8"Straße"};
const Text kHeaderComment{"Pr\xfc" "fstand \xa7" "1", u8"Prüfstand §1"};
const Text kGroupComment{"Gruppe \xc4", u8"Gruppe Ä"};
const Text kShortName{"Temperatur_\xd6l_\xb0" "C", u8"Temperatur_Öl_°C"};
const Text kDescription{"\xb5s Messung", u8"µs Messung"};
const Text kDisplayName{"\xd6ltemperatur", u8"Öltemperatur"};
const Text kChannelComment{"Kommentar \xe9t\xe9", u8"Kommentar été"};
const Text kUnit{"\xb0" "C", u8"°C"};
const Text kTableText{"\xfc" "ber", u8"über"};
// This name is longer than the 32-byte short-name field, so the file keeps it in a TX block linked
// from the CN block's long-name link.
const Text kLongName{"L\xe4nge_des_Kanals_mit_mehr_als_32_Zeichen", u8"Länge_des_Kanals_mit_mehr_als_32_Zeichen"};
const Text kRangeUnit{"\xb5m", u8"µm"};
const Text kDefaultText{"unbekannt \xbf", u8"unbekannt ¿"};
const Text kRangeText{"niedrig \xbd", u8"niedrig ½"};

// Fields copied into the ID block: version text, version number and code page.
struct FileVersion {
  const char* text;
  uint16_t number;
  uint16_t code_page;
};

// Builds the CN block's fields after its links: a 32-byte short name, a 128-byte description, the
// start value, 8, and the links to the long-name and display-name TX blocks, with the other fields
// zero. The two channels use starts 0 and 8 inside the 2-byte record that the CG block declares.
ByteWriter CnFields(const std::string& name, const std::string& description, uint16_t start, uint32_t long_name,
                    uint32_t display_name) {
  ByteWriter data;
  data.U16(0).Text(name, 32).Text(description, 128).U16(start).U16(8).U16(0);
  data.U16(0).F64(0).F64(0).F64(0).U32(long_name).U32(display_name).U16(0);
  return data;
}

// A file of one data group, one channel group and two channels with a text
// table and a range table, every text stored as `utf8` says (the file's
// UTF-8 bytes or its ISO 8859-1 bytes). Headers before 3.20 end after the
// subject.
std::vector<uint8_t> TextFile(const FileVersion& version, bool utf8) {
  // Picks the byte form a text takes in the file. The expectations are always UTF-8, so a file
  // that stores ISO 8859-1 bytes checks that the reader converts them.
  const auto stored = [utf8](const Text& text) { return utf8 ? text.utf8 : text.latin1; };
  // Adds a TX block holding the text plus one zero byte (size + 1) and returns its offset for use
  // as a 32-bit link.
  const auto tx = [&](testutil::MdfFile& file, const Text& text) {
    const std::string bytes = stored(text);
    return static_cast<uint32_t>(file.Add3("TX", {}, testutil::TextBytes(bytes, bytes.size() + 1)));
  };
  testutil::IdFields id = mdf3test::Mdf3Id(Endian::Little);
  id.version = version.text;
  id.version_number = version.number;
  id.code_page = version.code_page;
  testutil::MdfFile file(id);
  // Only headers from 3.20 on carry the nanosecond stamp and the zone and clock fields, so the HD
  // space is 208 bytes instead of 164.
  const bool stamp = version.number >= 320;
  // Reserves the header's place right after the 64-byte ID block before any other block is added.
  // The finished HD block overwrites it at the end, once the data group's offset is known.
  file.Place(64, testutil::Zeros(stamp ? 208 : 164));
  const uint32_t header_comment = tx(file, kHeaderComment);

  ByteWriter table;
  // Text-table conversion with one pair: value 1.0 maps to kTableText. The unit field is 20 bytes
  // and the pair's text field 32 bytes.
  table.U16(0).F64(0).F64(0).Text(stored(kUnit), 20).U16(11).U16(1).F64(1.0).Text(stored(kTableText), 32);
  const auto table_at = static_cast<uint32_t>(file.Add3("CC", {}, table.bytes()));
  const uint32_t default_text = tx(file, kDefaultText);
  const uint32_t range_text = tx(file, kRangeText);
  ByteWriter range;
  // Text-range conversion with two entries. The first entry's text link is the default text. The
  // second covers 0 to 10 and links kRangeText, so ExpectTexts' 5.0 hits the range and 50.0 falls
  // back to the default.
  range.U16(0).F64(0).F64(0).Text(stored(kRangeUnit), 20).U16(12).U16(2);
  range.F64(0).F64(0).U32(default_text).F64(0).F64(10).U32(range_text);
  const auto range_at = static_cast<uint32_t>(file.Add3("CC", {}, range.bytes()));

  // The second channel is built before the first because the first CN block's link to the next
  // channel needs its offset.
  const uint32_t long_name = tx(file, kLongName);
  const auto second = static_cast<uint32_t>(
      file.Add3("CN", {0, range_at, 0, 0, 0}, CnFields("x", "", 8, long_name, 0).bytes()));
  const uint32_t display_name = tx(file, kDisplayName);
  const uint32_t channel_comment = tx(file, kChannelComment);
  // Its links are the next channel, the text-table conversion and the channel comment. The short
  // name and description are stored inline, and the display name comes through the TX link.
  const auto first = static_cast<uint32_t>(
      file.Add3("CN", {second, table_at, 0, 0, channel_comment},
                CnFields(stored(kShortName), stored(kDescription), 0, 0, display_name).bytes()));
  const uint32_t group_comment = tx(file, kGroupComment);
  ByteWriter cg;
  // Two channels and a 2-byte record, with the remaining fields zero.
  cg.U16(0).U16(2).U16(2).U32(0).U32(0);
  const auto cg_at = static_cast<uint32_t>(file.Add3("CG", {0, first, group_comment}, cg.bytes()));
  ByteWriter dg;
  dg.U16(1).U16(0).U32(0);
  // The DG block links the channel group. One is the only nonzero field.
  const auto dg_at = static_cast<uint32_t>(file.Add3("DG", {0, cg_at, 0, 0}, dg.bytes()));

  ByteWriter hd;
  // The date and time texts are the only start time a file before 3.20 has. Files from 3.20 on
  // also store the same instant in nanoseconds, so both layouts must yield the StartTime the first
  // test expects.
  hd.U16(1).Text("24:12:2019", 10).Text("18:30:05", 8).Text(stored(kAuthor), 32).Text(stored(kDepartment), 32);
  hd.Text("Proj", 32).Text("Subj", 32);
  if (stamp) hd.U64(1577212205000000000ULL).I16(0).U16(0).Text("", 32);
  // Overwrites the placeholder at offset 64 with the finished HD block, whose links point at the
  // data group and the header comment.
  file.Place(64, testutil::Block3("HD", {dg_at, header_comment, 0}, hd.bytes()));
  return file.bytes();
}

// Every text the file's tree hands out, as UTF-8.
void ExpectTexts(const mdf::IHeader& header, const std::vector<mdf::IDataGroup*>& groups) {
  EXPECT_EQ(header.Author(), kAuthor.utf8);
  EXPECT_EQ(header.Department(), kDepartment.utf8);
  EXPECT_EQ(header.Description(), kHeaderComment.utf8);
  ASSERT_EQ(groups.size(), 1u);
  const auto channel_groups = groups[0]->ChannelGroups();
  ASSERT_EQ(channel_groups.size(), 1u);
  EXPECT_EQ(channel_groups[0]->Description(), kGroupComment.utf8);
  const auto channels = channel_groups[0]->Channels();
  ASSERT_EQ(channels.size(), 2u);
  // Comment() is available only on the version-3 CN block, so the channel is cast. A reference
  // dynamic_cast throws std::bad_cast if the tree holds another type.
  const auto& first = dynamic_cast<const Cn3Block&>(*channels[0]);
  EXPECT_EQ(first.Name(), kShortName.utf8);
  EXPECT_EQ(first.Description(), kDescription.utf8);
  EXPECT_EQ(first.DisplayName(), kDisplayName.utf8);
  EXPECT_EQ(first.Comment(), kChannelComment.utf8);
  EXPECT_EQ(first.Unit(), kUnit.utf8);
  std::string text;
  ASSERT_NE(first.ChannelConversion(), nullptr);
  EXPECT_TRUE(first.ChannelConversion()->ConvertValueToText(1.0, text));
  EXPECT_EQ(text, kTableText.utf8);
  const auto& second = *channels[1];
  EXPECT_EQ(second.Name(), kLongName.utf8);
  EXPECT_EQ(second.Unit(), kRangeUnit.utf8);
  ASSERT_NE(second.ChannelConversion(), nullptr);
  // The same `text` string is reused. Each successful call overwrites it, so the two range lookups
  // are checked one after the other.
  EXPECT_TRUE(second.ChannelConversion()->ConvertValueRangeToText(5.0, text));
  EXPECT_EQ(text, kRangeText.utf8);
  EXPECT_TRUE(second.ChannelConversion()->ConvertValueRangeToText(50.0, text));
  EXPECT_EQ(text, kDefaultText.utf8);
}

// True when `part` occurs as one contiguous run of bytes anywhere in `bytes`.
bool Holds(const std::vector<uint8_t>& bytes, const std::string& part) {
  const std::vector<uint8_t> wanted(part.begin(), part.end());
  return std::search(bytes.begin(), bytes.end(), wanted.begin(), wanted.end()) != bytes.end();
}

// The ID block is read first and handed over to the file, which then reads the rest of the block
// tree, except sample data, from the same buffer.
std::unique_ptr<Mdf3File> ReadBack(MemoryStreamBuf& buffer) {
  auto id = std::make_unique<mdf::detail::IdBlock>();
  id->Read(buffer);
  auto file = std::make_unique<Mdf3File>(std::move(id));
  file->ReadEverythingButData(buffer);
  return file;
}

}  // namespace

// Files without a code page (before 3.30, or 0) and ISO 8859-1 files hand
// out their texts as UTF-8; a UTF-8 file hands them out as they stand.
TEST(Text3, TextsOfTheFileReadAsUtf8ByItsCodePage) {
  struct Case {
    FileVersion version;
    bool utf8;
    size_t logged;  // lines saying the code page is not converted
  };
  // 3.10 with code page 65001 still stores ISO 8859-1 bytes because it has no code page field.
  // Only the 3.30 code page 65001 case stores UTF-8 bytes, and only code page 1252 expects a log
  // line.
  const Case cases[] = {
      {{"3.00", 300, 0}, false, 0},
      {{"3.10", 310, 65001}, false, 0},  // no code page field before 3.30
      {{"2.10", 210, 0}, false, 0},
      {{"3.30", 330, 0}, false, 0},
      {{"3.30", 330, 28591}, false, 0},
      {{"3.30", 330, 65001}, true, 0},
      {{"3.30", 330, 1252}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version.text) + " code page " + std::to_string(c.version.code_page));
    // The capture is made anew for each case, so the counts below cover only this case's reading.
    testutil::MdfLogCapture log;
    mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(TextFile(c.version, c.utf8)));
    ASSERT_NE(reader.GetFile(), nullptr);
    ASSERT_TRUE(reader.ReadEverythingButData());
    ASSERT_NE(reader.HeaderOf(), nullptr);
    std::vector<mdf::IDataGroup*> groups;
    reader.GetFile()->DataGroups(groups);
    ExpectTexts(*reader.HeaderOf(), groups);
    // No zone before 3.20: the date and time fields are the start time in UTC.
    EXPECT_EQ(reader.HeaderOf()->StartTime(), 1577212205000000000ULL);
    EXPECT_EQ(log.Count("is not converted: the file's texts are read as ISO 8859-1."), c.logged);
    // The total must equal the one expected line, so any other warning while reading fails the
    // case.
    EXPECT_EQ(log.messages.size(), c.logged);
  }
}

// A file written with the texts read from one goes back in the written
// file's code page and reads back unchanged.
TEST(Text3, WriterStoresTheTextsInTheFilesCodePage) {
  struct Case {
    int minor;
    uint16_t code_page;
    bool utf8;
  };
  const Case cases[] = {{30, 0, false}, {30, 28591, false}, {30, 65001, true}, {10, 65001, false}, {0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("3." + std::to_string(c.minor) + " code page " + std::to_string(c.code_page));
    // Every case copies its texts from the same 3.00 file with ISO 8859-1 bytes. The values handed
    // to the writer are therefore the same UTF-8 strings whatever the written file's version and
    // code page.
    mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(TextFile({"3.00", 300, 0}, false)));
    ASSERT_TRUE(reader.ReadEverythingButData());
    std::vector<mdf::IDataGroup*> read_groups;
    reader.GetFile()->DataGroups(read_groups);
    const auto read_channels = read_groups.at(0)->ChannelGroups().at(0)->Channels();
    const auto& read_first = dynamic_cast<const Cn3Block&>(*read_channels.at(0));
    const auto& read_table = dynamic_cast<const Cc3Block&>(*read_first.ChannelConversion());
    const auto& read_range = dynamic_cast<const Cc3Block&>(*read_channels.at(1)->ChannelConversion());

    testutil::MdfLogCapture log;
    // The written file's minor version and code page decide the stored form. Of the cases, only
    // 3.30 with code page 65001 expects UTF-8 bytes, and 3.10 with that page expects ISO 8859-1.
    Mdf3File file;
    file.MinorVersion(c.minor);
    file.RequireIdBlock().CodePage(c.code_page);
    // Init takes the ID block, so it runs after the minor version and code page have been set on
    // it.
    file.RequireHd3Block().Init(file.RequireIdBlock());
    auto* header = file.Header();
    header->Author(reader.HeaderOf()->Author());
    header->Department(reader.HeaderOf()->Department());
    header->Description(reader.HeaderOf()->Description());
    auto* group = file.CreateDataGroup()->CreateChannelGroup();
    group->Description(read_groups[0]->ChannelGroups()[0]->Description());
    auto* first = group->CreateChannel();
    first->Name(read_first.Name());
    first->Description(read_first.Description());
    first->DisplayName(read_first.DisplayName());
    dynamic_cast<Cn3Block&>(*first).Comment(read_first.Comment());
    first->DataType(mdf::ChannelDataType::UnsignedIntegerLe);
    first->DataByteCount(1);
    first->Unit(read_first.Unit());
    // The new channel already has a version-3 conversion block, which is switched to a text table
    // and filled with the pairs read from the source file.
    auto& table = dynamic_cast<Cc3Block&>(*first->ChannelConversion());
    table.Code(mdf::detail::Cc3Code::TextTable);
    // The tables are copied whole, and their texts are already UTF-8 from the reader.
    table.TextTable() = read_table.TextTable();
    auto* second = group->CreateChannel();
    second->Name(read_channels[1]->Name());
    second->DataType(mdf::ChannelDataType::UnsignedIntegerLe);
    second->DataByteCount(1);
    second->Unit(read_channels[1]->Unit());
    auto& range = dynamic_cast<Cc3Block&>(*second->ChannelConversion());
    range.Code(mdf::detail::Cc3Code::TextRangeTable);
    range.RangeTable() = read_range.RangeTable();
    // The group is prepared before Write, as in every test here that writes a channel group.
    dynamic_cast<mdf::detail::Cg3Block&>(*group).PrepareGroupForWriting();

    MemoryStreamBuf buffer;
    ASSERT_TRUE(file.Write(buffer));
    // Every source character fits ISO 8859-1, so no case may log a replacement.
    EXPECT_TRUE(log.messages.empty());
    for (const Text* text : {&kAuthor, &kDepartment, &kHeaderComment, &kGroupComment, &kShortName, &kDescription,
                             &kDisplayName, &kChannelComment, &kUnit, &kTableText, &kLongName, &kRangeUnit,
                             &kDefaultText, &kRangeText}) {
      // Each of the fourteen texts must appear in the written bytes in the form the case expects.
      EXPECT_TRUE(Holds(buffer.bytes(), c.utf8 ? text->utf8 : text->latin1)) << text->utf8;
      // (The UTF-8 form of U+0080 to U+00BF holds the ISO 8859-1 byte.)
      if (!c.utf8) {
        EXPECT_FALSE(Holds(buffer.bytes(), text->utf8)) << text->utf8;
      }
    }

    // The written bytes are read back through a fresh buffer and must give the same UTF-8 texts as
    // the source file.
    MemoryStreamBuf copy(buffer.bytes());
    const auto back = ReadBack(copy);
    ASSERT_NE(back->Header(), nullptr);
    std::vector<mdf::IDataGroup*> groups;
    back->DataGroups(groups);
    ExpectTexts(*back->Header(), groups);
  }
}

// ISO 8859-1 holds no 'Ω', '€' or '→': each becomes '?', and each kind of
// text says so once for the file, however many texts and writes there are.
TEST(Text3, CharactersTheCodePageCannotHoldAreReplacedAndLoggedOncePerKind) {
  testutil::MdfLogCapture log;
  Mdf3File file;
  // Code page 0 is the one the expected log line below names as ISO 8859-1.
  file.RequireIdBlock().CodePage(0);
  auto* header = file.Header();
  header->Author(u8"Ω Ann");
  header->Project(u8"Ω Proj");
  header->Description(u8"→ header");
  auto* group = file.CreateDataGroup()->CreateChannelGroup();
  group->Description(u8"→ group");
  // Two channels repeat every channel text, so one message per kind shows that repeats are not
  // logged again.
  for (const char* name : {u8"Ω1", u8"Ω2"}) {
    auto* channel = group->CreateChannel();
    channel->Name(name);
    channel->DisplayName(u8"Ω display");
    // The ellipsis is outside ISO 8859-1 as well and reads back as "? description".
    channel->Description(u8"… description");
    dynamic_cast<Cn3Block&>(*channel).Comment(u8"→ channel");
    channel->DataType(mdf::ChannelDataType::UnsignedIntegerLe);
    channel->DataByteCount(1);
    channel->Unit(u8"€");
    auto& conversion = dynamic_cast<Cc3Block&>(*channel->ChannelConversion());
    conversion.Code(mdf::detail::Cc3Code::TextTable);
    // Both table texts begin with a character outside ISO 8859-1, so 2.0 converts back to "? 2".
    conversion.TextTable() = {{1.0, u8"≥ 1"}, {2.0, u8"≥ 2"}};
  }
  dynamic_cast<mdf::detail::Cg3Block&>(*group).PrepareGroupForWriting();

  MemoryStreamBuf buffer;
  ASSERT_TRUE(file.Write(buffer));
  ASSERT_TRUE(file.Write(buffer));  // the header's fields are written again
  // Each of the six kinds appears in exactly one message.
  for (const char* kind :
       {"names:", "descriptions:", "units:", "comments:", "header texts:", "conversion texts:"}) {
    EXPECT_EQ(log.Count(kind), 1u) << kind;
  }
  // The total of six rules out any further message from the second write.
  EXPECT_EQ(log.messages.size(), 6u);
  EXPECT_EQ(log.Count("ISO 8859-1, the file's code page, cannot hold every character of the names: they are "
                      "written with '?' in their place."),
            1u);

  MemoryStreamBuf copy(buffer.bytes());
  const auto back = ReadBack(copy);
  // A character becomes a single '?' whatever its UTF-8 length, so "Ω Ann" reads back as "? Ann".
  EXPECT_EQ(back->Header()->Author(), "? Ann");
  EXPECT_EQ(back->Header()->Description(), "? header");
  std::vector<mdf::IDataGroup*> groups;
  back->DataGroups(groups);
  const auto channels = groups.at(0)->ChannelGroups().at(0)->Channels();
  ASSERT_EQ(channels.size(), 2u);
  // The second channel shows that texts written after their kind was logged are still replaced.
  EXPECT_EQ(channels[1]->Name(), "?2");
  EXPECT_EQ(channels[1]->DisplayName(), "? display");
  EXPECT_EQ(channels[1]->Description(), "? description");
  EXPECT_EQ(channels[1]->Unit(), "?");
  EXPECT_EQ(dynamic_cast<const Cn3Block&>(*channels[1]).Comment(), "? channel");
  std::string text;
  EXPECT_TRUE(channels[1]->ChannelConversion()->ConvertValueToText(2.0, text));
  EXPECT_EQ(text, "? 2");
}

// A UTF-8 file's fixed text fields end before a character that does not fit
// whole: the field never holds half a character.
TEST(Text3, Utf8FieldsAreCutBetweenCharacters) {
  Mdf3File file;
  auto* group = file.CreateDataGroup()->CreateChannelGroup();
  auto* channel = group->CreateChannel();
  // The description field is 128 bytes. 127 'a' plus the two-byte é needs 129, so é is dropped
  // whole and the field keeps 127 'a'.
  channel->Description(std::string(127, 'a') + u8"é");
  channel->DataType(mdf::ChannelDataType::UnsignedIntegerLe);
  dynamic_cast<mdf::detail::Cg3Block&>(*group).PrepareGroupForWriting();
  MemoryStreamBuf buffer;
  ASSERT_TRUE(file.Write(buffer));
  MemoryStreamBuf copy(buffer.bytes());
  const auto back = ReadBack(copy);
  std::vector<mdf::IDataGroup*> groups;
  back->DataGroups(groups);
  // Reading back gives only the 127 'a', with no stray lead byte of é.
  EXPECT_EQ(groups.at(0)->ChannelGroups().at(0)->Channels().at(0)->Description(), std::string(127, 'a'));
}

// A long name's short form (31 bytes of the field) ends between characters:
// an ISO 8859-1 file stores it without a replacement.
TEST(Text3, ShortFormOfALongNameEndsBetweenCharacters) {
  testutil::MdfLogCapture log;
  Mdf3File file;
  file.RequireIdBlock().CodePage(0);
  auto* group = file.CreateDataGroup()->CreateChannelGroup();
  auto* channel = group->CreateChannel();
  // 30 'a' plus the two-byte é is 32 bytes, one more than the 31-byte short form, so the short
  // name ends at 30 bytes, before é.
  const std::string name = std::string(30, 'a') + u8"é_Länge";
  channel->Name(name);
  EXPECT_EQ(dynamic_cast<const Cn3Block&>(*channel).ShortName(), std::string(30, 'a'));
  channel->DataType(mdf::ChannelDataType::UnsignedIntegerLe);
  dynamic_cast<mdf::detail::Cg3Block&>(*group).PrepareGroupForWriting();
  MemoryStreamBuf buffer;
  ASSERT_TRUE(file.Write(buffer));
  // Nothing is logged: the cut falls before é, and é and ä both fit ISO 8859-1 in the long-name
  // text.
  EXPECT_TRUE(log.messages.empty());
  MemoryStreamBuf copy(buffer.bytes());
  const auto back = ReadBack(copy);
  std::vector<mdf::IDataGroup*> groups;
  back->DataGroups(groups);
  // The full name, including é and ä, comes back from the long-name TX block.
  EXPECT_EQ(groups.at(0)->ChannelGroups().at(0)->Channels().at(0)->Name(), name);
}

#include "reach_seeds.h"

#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "support/system_pages.h"

namespace fuzzseeds {

namespace {

namespace fs = std::filesystem;
using testutil::ByteWriter;
using testutil::MdfFile;

// The offsets of the identification's fields that mark an unfinished file.
constexpr size_t kFileIdOffset = 0;
constexpr size_t kStandardFlagsOffset = 60;
const char kUnfinishedId[] = "UnFinMF ";

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes Zeroed(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  bytes.resize((bytes.size() + 8) / 8 * 8, 0);
  return bytes;
}

// A finished version-4 file made unfinished: the identification and the
// flags that tell the reader what to repair.
Bytes Unfinished(Bytes bytes, uint16_t flags) {
  if (bytes.size() < 64) return bytes;
  for (size_t i = 0; i < 8; ++i) bytes[kFileIdOffset + i] = static_cast<uint8_t>(kUnfinishedId[i]);
  bytes[kStandardFlagsOffset] = static_cast<uint8_t>(flags);
  bytes[kStandardFlagsOffset + 1] = static_cast<uint8_t>(flags >> 8);
  return bytes;
}

std::string Hex(uint16_t value) {
  static const char digits[] = "0123456789abcdef";
  return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

int64_t Tx(MdfFile& file, const std::string& text) { return file.Add4("##TX", {}, Zeroed(text)); }
int64_t Md(MdfFile& file, const std::string& xml) { return file.Add4("##MD", {}, Zeroed(xml)); }

struct Cn {
  std::string name;
  uint8_t type = 0;       // 2 master, 1 VLSD
  uint8_t data_type = 0;  // 0 unsigned, 4 float, 10 bytes
  uint32_t byte_offset = 0;
  uint32_t bit_count = 8;
  uint32_t flags = 0;  // 0x02: an invalidation bit
  uint32_t invalid_bit = 0;
  int64_t conversion = 0;
  int64_t data = 0;         // signal data or VLSD channel group
  int64_t composition = 0;  // CA or nested CN
  int64_t comment = 0;
};

int64_t AddCn(MdfFile& file, const Cn& cn) {
  ByteWriter data;
  data.U8(cn.type).U8(cn.type == 2 ? 1 : 0).U8(cn.data_type).U8(0).U32(cn.byte_offset).U32(cn.bit_count);
  data.U32(cn.flags).U32(cn.invalid_bit).U8(0).U8(0).U16(0);
  for (int i = 0; i < 6; ++i) data.F64(0.0);
  return file.Add4("##CN", {0, cn.composition, Tx(file, cn.name), 0, cn.conversion, cn.data, 0, cn.comment},
                   data.bytes());
}

// The channels chained; answers the first.
int64_t AddChannels(MdfFile& file, const std::vector<Cn>& channels, std::vector<int64_t>* positions = nullptr) {
  int64_t first = 0;
  int64_t previous = 0;
  for (const Cn& cn : channels) {
    const int64_t at = AddCn(file, cn);
    if (positions != nullptr) positions->push_back(at);
    if (previous == 0) {
      first = at;
    } else {
      file.SetLink4(previous, 0, at);
    }
    previous = at;
  }
  return first;
}

// CG data: record id, cycles, flags, path separator, data and invalidation
// bytes (for a VLSD group these two hold the 64-bit size of its values).
Bytes CgData(uint64_t record_id, uint64_t cycles, uint16_t flags, uint32_t data_bytes, uint32_t invalid_bytes) {
  ByteWriter data;
  data.U64(record_id).U64(cycles).U16(flags).U16('.').Zeros(4).U32(data_bytes).U32(invalid_bytes);
  return data.bytes();
}

// `more`: further XML inside the header's comment.
int64_t AddHeader(MdfFile& file, const std::string& more = "") {
  ByteWriter hd;
  hd.U64(1685620800000000000ull).I16(60).I16(0).U8(2).U8(0).U8(0).U8(0).F64(0).F64(0);
  const int64_t at = file.Add4("##HD", {0, 0, 0, 0, 0, 0}, hd.bytes());
  file.SetLink4(at, 5, Md(file, "<HDcomment><TX>reach</TX><common_properties><tree name=\"Device\">"
                                "<e name=\"serial number\">00C0FFEE</e><e name=\"session\">7</e><e name=\"split\">1</e>"
                                "</tree></common_properties>" + more + "</HDcomment>"));
  ByteWriter fh;
  fh.U64(1685620800000000000ull).I16(0).I16(0).U8(2).Zeros(3);
  file.SetLink4(at, 1, file.Add4("##FH", {0, Md(file, "<FHcomment><TX>logger</TX><tool_id>QZ</tool_id>"
                                                     "<tool_vendor></tool_vendor><tool_version>2</tool_version>"
                                                     "</FHcomment>")},
                                 fh.bytes()));
  return at;
}

void RecordId(ByteWriter& out, uint8_t size, uint64_t id) {
  for (uint8_t i = 0; i < size; ++i) out.U8(static_cast<uint8_t>(id >> (8 * i)));
}

// Where the last DT block of an unfinished file ends.
// kUnknownId: a whole record of an id no channel group has.
enum class Cut { kNone, kInRecord, kInRecordId, kInVlsdLength, kUnknownId };

struct RecordedShape {
  uint16_t flags = 0;  // unfinished when not 0
  uint8_t id_size = 1;
  bool vlsd_group = true;  // CAN payloads in a VLSD channel group, else in an SD block
  Cut cut = Cut::kNone;
  uint8_t payload_type = 10;  // 10 bytes; 11 MIME samples, which library users read as VLSD values
  bool last_without_data = false;  // the last data group's data link left 0
};

// A bus log of two data groups: a finished CAN group, then the last data
// group with record ids, holding a CAN group whose payloads are VLSD values,
// the VLSD channel group of those values (or an SD block) and a LIN group,
// their records interleaved in a DT block at the end of the file. An
// unfinished file's writer left the counts and the DT length unwritten as
// its flags say, and the file may end part way into a record.
Bytes RecordedBusLog(const RecordedShape& shape) {
  testutil::IdFields id;
  id.version = "4.11";
  id.version_number = 411;
  id.program = "QZ";
  if (shape.flags != 0) {
    id.file_id = kUnfinishedId;
    id.standard_flags = shape.flags;
  }
  MdfFile file(id);
  const int64_t hd = AddHeader(file);
  const bool counts_left = (shape.flags & 0x01) != 0;
  const bool vlsd_size_left = (shape.flags & 0x60) != 0;

  // The finished first group.
  ByteWriter first_records;
  for (int i = 0; i < 2; ++i) first_records.F64(0.25 * i).U32(0x700 + i).U8(8).U64(0x0102030405060708ull * (i + 1));
  const int64_t first_cg = file.Add4("##CG", {0, AddChannels(file, {{"Timestamp", 2, 4, 0, 64},
                                                                     {"CAN_DataFrame.ID", 0, 0, 8, 32},
                                                                     {"CAN_DataFrame.DLC", 0, 0, 12, 8},
                                                                     {"CAN_DataFrame.DataBytes", 0, 10, 13, 64}}),
                                              0, 0, 0, 0},
                                     CgData(0, 2, 0, 21, 0));
  const int64_t first_dg = file.Add4("##DG", {0, first_cg, file.Add4("##DT", {}, first_records.bytes()), 0},
                                     testutil::Zeros(8));
  file.SetLink4(hd, 0, first_dg);

  // The last group's records.
  constexpr int kFrames = 4;
  ByteWriter records;
  ByteWriter signal_data;
  uint64_t vlsd_bytes = 0;
  for (int i = 0; i < kFrames; ++i) {
    const uint32_t length = static_cast<uint32_t>(i + 1) * 2;
    RecordId(records, shape.id_size, 1);
    records.F64(1.0 + 0.5 * i).U32(0x100 + i).U8(static_cast<uint8_t>(length)).U64(signal_data.size());
    signal_data.U32(length);
    for (uint32_t b = 0; b < length; ++b) signal_data.U8(static_cast<uint8_t>(0x10 * i + b));
    if (shape.vlsd_group) {
      RecordId(records, shape.id_size, 2);
      records.U32(length);
      for (uint32_t b = 0; b < length; ++b) records.U8(static_cast<uint8_t>(0x10 * i + b));
      vlsd_bytes += 4 + length;
    }
    RecordId(records, shape.id_size, 3);
    records.F64(1.25 + 0.5 * i).U8(static_cast<uint8_t>(0x20 + i)).U8(2).U64(0xA0B0 + i);
  }
  switch (shape.cut) {
    case Cut::kNone:
      break;
    case Cut::kInRecord:
      RecordId(records, shape.id_size, 1);
      records.F64(9.0).U16(0x1FF);
      break;
    case Cut::kInRecordId:
      records.U8(1);  // the first byte of a wider id
      break;
    case Cut::kInVlsdLength:
      RecordId(records, shape.id_size, 2);
      records.U16(5);
      break;
    case Cut::kUnknownId:
      RecordId(records, shape.id_size, 9);
      records.Zeros(21);
      break;
  }

  const int64_t sd = shape.vlsd_group ? 0 : file.Add4("##SD", {}, signal_data.bytes());
  const uint64_t vlsd_cycles = counts_left ? 0 : kFrames;
  const uint64_t vlsd_size = vlsd_size_left ? 0 : vlsd_bytes;
  const int64_t vlsd_cg =
      shape.vlsd_group ? file.Add4("##CG", {0, 0, 0, 0, 0, 0},
                                   CgData(2, vlsd_cycles, 0x1, static_cast<uint32_t>(vlsd_size),
                                          static_cast<uint32_t>(vlsd_size >> 32)))
                       : 0;
  const int64_t payloads = shape.vlsd_group ? vlsd_cg : sd;
  const int64_t can_cg = file.Add4(
      "##CG", {0, AddChannels(file, {{"Timestamp", 2, 4, 0, 64},
                                    {"CAN_DataFrame.ID", 0, 0, 8, 32},
                                    {"CAN_DataFrame.DLC", 0, 0, 12, 8},
                                    {"CAN_DataFrame.DataBytes", 1, shape.payload_type, 13, 64, 0, 0, 0, payloads}}),
               Tx(file, "CAN"), 0, 0, 0},
      CgData(1, counts_left ? 0 : kFrames, 0, 21, 0));
  const int64_t lin_cg = file.Add4("##CG", {0, AddChannels(file, {{"Timestamp", 2, 4, 0, 64},
                                                                   {"LIN_Frame.ID", 0, 0, 8, 8},
                                                                   {"LIN_Frame.DataLength", 0, 0, 9, 8},
                                                                   {"LIN_Frame.DataBytes", 0, 10, 10, 64}}),
                                            Tx(file, "LIN"), 0, 0, 0},
                                   CgData(3, counts_left ? 0 : kFrames, 0, 18, 0));
  file.SetLink4(can_cg, 0, shape.vlsd_group ? vlsd_cg : lin_cg);
  if (shape.vlsd_group) file.SetLink4(vlsd_cg, 0, lin_cg);
  ByteWriter dg_data;
  dg_data.U8(shape.id_size).Zeros(7);
  const int64_t last_dg = file.Add4("##DG", {0, can_cg, 0, 0}, dg_data.bytes());
  file.SetLink4(first_dg, 0, last_dg);
  // The open DT block ends the file; an unfinished writer left its length
  // at the empty block's.
  const int64_t dt = file.Add4("##DT", {}, records.bytes());
  if ((shape.flags & 0x04) != 0) file.Place(dt + 8, ByteWriter().U64(24).bytes());
  if (!shape.last_without_data) file.SetLink4(last_dg, 2, dt);
  return file.bytes();
}

// The identification of a QZ logger's MDF 4.11 file.
testutil::IdFields QzId411() {
  testutil::IdFields id;
  id.version = "4.11";
  id.version_number = 411;
  id.program = "QZ";
  return id;
}

// A CAN group of `frames` 21-byte records (time, identifier, DLC, eight
// payload bytes) under `record_id`.
int64_t CanGroupBlock(MdfFile& file, uint64_t record_id, uint64_t frames) {
  return file.Add4("##CG", {0, AddChannels(file, {{"Timestamp", 2, 4, 0, 64},
                                                 {"CAN_DataFrame.ID", 0, 0, 8, 32},
                                                 {"CAN_DataFrame.DLC", 0, 0, 12, 8},
                                                 {"CAN_DataFrame.DataBytes", 0, 10, 13, 64}}),
                            0, 0, 0, 0},
                   CgData(record_id, frames, 0, 21, 0));
}

// The page the read buffer keeps in a process that acts as a system of
// `acted` bytes a page (0: none): the system's own where they are larger,
// and never below the 4 KiB a fill reads by.
size_t KeptPage(size_t acted) {
  const size_t system = static_cast<size_t>(system_page_size());
  const size_t page = acted > system ? acted : system;
  return page > 4096 ? page : 4096;
}

// A bus log whose first data group holds a channel group the converter
// only counts (a time and 248 bytes a record), read before any CAN
// message: its records lie in `counted` DT blocks of four records (two or
// three), listed in file order, each at the start of a page with blocks of
// the tree after it (the list and the data group; the channel group and its
// time; the samples channel), so that the block tree's read keeps each
// page and each holds data that the counted group's read reads over. The
// second block lies `apart` pages after the first, zeros between that no
// read keeps, the third on the page after the second. A CAN group's data
// group, its DT block at the start of its page and its blocks after it,
// lies on the page after the first (`can_between`), else after the last:
// kept as well, its data read only after the counted group's, when its
// feed is made. Pages are those the read buffer keeps: `page_bytes`.
Bytes CountedBesideTree(size_t page_bytes, int counted, int apart, bool can_between) {
  constexpr uint32_t kRecordBytes = 256;
  constexpr int kRecords = 4;
  MdfFile file(QzId411());
  const int64_t hd = AddHeader(file);
  const auto to_page = [&file, page_bytes](size_t page) {
    file.Append(testutil::Zeros(page * page_bytes - file.bytes().size()));
  };
  int record = 0;
  const auto dt = [&file, &record] {
    ByteWriter bytes;
    for (int end = record + kRecords; record < end; ++record) {
      bytes.F64(0.001 * record);
      for (uint32_t b = 8; b < kRecordBytes; ++b) bytes.U8(static_cast<uint8_t>(record + b));
    }
    return file.Add4("##DT", {}, bytes.bytes());
  };
  const auto can_group = [&file] {
    constexpr int kFrames = 4;
    ByteWriter frames;
    for (int i = 0; i < kFrames; ++i) frames.F64(0.5 * i).U32(0x300 + i).U8(8).U64(0x1111111111111111ull * (i + 1));
    const int64_t can = file.Add4("##DT", {}, frames.bytes());
    return file.Add4("##DG", {0, CanGroupBlock(file, 0, kFrames), can, 0}, testutil::Zeros(8));
  };

  size_t page = 1;
  to_page(page);
  std::vector<int64_t> blocks{dt()};
  std::vector<uint64_t> offsets;
  for (int i = 0; i < counted; ++i) offsets.push_back(uint64_t{kRecords} * kRecordBytes * static_cast<uint64_t>(i));
  const int64_t list = file.Add4("##DL", std::vector<int64_t>(static_cast<size_t>(counted) + 1, 0),
                                 testutil::DlData(static_cast<uint32_t>(counted), offsets));
  const int64_t counted_dg = file.Add4("##DG", {0, 0, list, 0}, testutil::Zeros(8));
  file.SetLink4(hd, 0, counted_dg);
  int64_t can_dg = 0;
  if (can_between) {
    to_page(page + 1);
    can_dg = can_group();
  }
  page += static_cast<size_t>(apart);
  to_page(page);
  blocks.push_back(dt());
  const int64_t time = AddCn(file, {"time", 2, 4, 0, 64});
  const int64_t cg = file.Add4("##CG", {0, time, Tx(file, "counted"), 0, 0, 0},
                               CgData(0, static_cast<uint64_t>(counted) * kRecords, 0, kRecordBytes, 0));
  file.SetLink4(counted_dg, 1, cg);
  if (counted > 2) {
    to_page(++page);
    blocks.push_back(dt());
  }
  file.SetLink4(time, 0, AddCn(file, {"samples", 0, 10, 8, 8 * 248}));
  for (size_t i = 0; i < blocks.size(); ++i) file.SetLink4(list, i + 1, blocks[i]);
  if (!can_between) {
    to_page(++page);
    can_dg = can_group();
  }
  file.SetLink4(counted_dg, 0, can_dg);
  return file.bytes();
}

// A bus log whose one data group holds two CAN groups (record ids 1 and 2),
// their records in turn, every time of group 1 after all of group 2's: read
// in time order, group 1's records wait in their queue, past what the fuzz
// build lets the queues hold in memory.
Bytes FarApartGroups() {
  MdfFile file(QzId411());
  const int64_t hd = AddHeader(file);
  constexpr int kFrames = 100;
  ByteWriter records;
  for (int i = 0; i < kFrames; ++i) {
    for (uint8_t group = 1; group <= 2; ++group) {
      RecordId(records, 1, group);
      records.F64((group == 1 ? 100.0 : 0.0) + 0.01 * i).U32(0x100u * group + static_cast<uint32_t>(i)).U8(8);
      records.U64(0x0101010101010101ull * static_cast<uint64_t>(i));
    }
  }
  const int64_t first = CanGroupBlock(file, 1, kFrames);
  file.SetLink4(first, 0, CanGroupBlock(file, 2, kFrames));
  ByteWriter dg_data;
  dg_data.U8(1).Zeros(7);
  file.SetLink4(hd, 0, file.Add4("##DG", {0, first, file.Add4("##DT", {}, records.bytes()), 0}, dg_data.bytes()));
  return file.bytes();
}

// A bus log of one CAN group whose times are shuffled: the fuzz build's sort
// spills it in more runs than it merges at once, so they are merged in
// passes first.
Bytes ShuffledGroup() {
  MdfFile file(QzId411());
  const int64_t hd = AddHeader(file);
  constexpr int kFrames = 400;
  ByteWriter records;
  for (int i = 0; i < kFrames; ++i) {
    // Every time twice, so that ties across runs keep the record order.
    records.F64(0.01 * ((i * 173) % (kFrames / 2))).U32(0x100u + static_cast<uint32_t>(i)).U8(8);
    records.U64(0x0101010101010101ull * static_cast<uint64_t>(i));
  }
  const int64_t group = CanGroupBlock(file, 0, kFrames);
  ByteWriter dg_data;
  dg_data.U8(0).Zeros(7);
  file.SetLink4(hd, 0, file.Add4("##DG", {0, group, file.Add4("##DT", {}, records.bytes()), 0}, dg_data.bytes()));
  return file.bytes();
}

// A version-4 tree of what viewers and library users reach beyond the
// samples: a channel group whose sample reduction keeps its invalidation
// bytes apart (RV and RI in a DL list), an array channel with a text
// conversion and a CA block whose size, quantity, axis and conversion links
// name the file's groups, channels and conversions; nested channel
// hierarchies with elements; events whose scopes name a channel group, a
// channel, a conversion and a text; an embedded attachment.
// Units (a UNIT-SPEC element) and constants, as a header comment may hold them.
const char kUnitSpecXml[] =
    "<UNIT-SPEC><PHYSICAL-DIMENSIONS><PHYSICAL-DIMENSION ID=\"len\"><SHORT-NAME>length</SHORT-NAME>"
    "<DESC xml:lang=\"en\">metres</DESC><DESC>Meter</DESC></PHYSICAL-DIMENSION></PHYSICAL-DIMENSIONS>"
    "<UNITGROUPS><UNITGROUP><SHORT-NAME>metric</SHORT-NAME><UNIT-REFS><UNIT-REF ID-REF=\"mm\"/>"
    "<UNIT-REF ID-REF=\"m\"/></UNIT-REFS></UNITGROUP></UNITGROUPS>"
    "<UNITS><UNIT ID=\"mm\"><SHORT-NAME>mm</SHORT-NAME><DISPLAY-NAME>millimetre</DISPLAY-NAME>"
    "<PHYSICAL-DIMENSION-REF ID-REF=\"len\"/><DESC xml:lang=\"de\">Millimeter</DESC></UNIT>"
    "<UNIT ID=\"m\"><SHORT-NAME>m</SHORT-NAME></UNIT></UNITS></UNIT-SPEC>"
    "<constants><const name=\"g\">9.81</const><const name=\"pi\">3.14</const></constants>";
// A channel comment with a formula, alternative names and properties.
const char kChannelXml[] =
    "<CNcomment><TX>value</TX><formula>X*2</formula><names><name>v</name><display>Value</display>"
    "<description>the value</description><vendor>QZ</vendor><name>w</name><description>second</description>"
    "</names><common_properties><e name=\"gain\" unit=\"dB\" desc=\"amplifier\">3</e><tree name=\"cal\">"
    "<e name=\"k\" unit_ref=\"mm\">1</e><tree name=\"inner\"><e name=\"z\">0</e></tree></tree>"
    "</common_properties></CNcomment>";

Bytes TreeFile() {
  testutil::IdFields id;
  id.program = "QZ";
  MdfFile file(id);
  const int64_t hd = AddHeader(file, kUnitSpecXml);
  constexpr int kRecords = 4;
  constexpr uint32_t kDataBytes = 13;

  ByteWriter linear;
  linear.U8(1).U8(0).U16(0).U16(0).U16(2).F64(0).F64(0).F64(0.5).F64(2.0);
  const int64_t axis_cc = file.Add4("##CC", {Tx(file, "axis"), Tx(file, "mm"), 0, 0}, linear.bytes());
  ByteWriter to_text;
  to_text.U8(7).U8(0).U16(0).U16(3).U16(2).F64(0).F64(0).F64(0).F64(1);
  const int64_t text_cc = file.Add4(
      "##CC", {Tx(file, "state"), 0, 0, 0, Tx(file, "off"), Tx(file, "on"), Tx(file, "other")}, to_text.bytes());

  const int64_t dg = file.Add4("##DG", {0, 0, 0, 0}, testutil::Zeros(8));
  const int64_t cg = file.Add4("##CG", {0, 0, Tx(file, "acquisition"), 0, 0, 0}, CgData(0, kRecords, 0, kDataBytes, 1));
  file.SetLink4(hd, 0, dg);
  file.SetLink4(dg, 1, cg);
  std::vector<int64_t> cn;
  file.SetLink4(cg, 1, AddChannels(file, {{"time", 2, 4, 0, 64},
                                         {"value", 0, 0, 8, 16, 0x02, 0, axis_cc, 0, 0, Md(file, kChannelXml)},
                                         {"states", 0, 0, 10, 8, 0x02, 1, text_cc}},
                                   &cn));

  // One dimension of three values, each one byte after the last; every link
  // group the flags call for (size, input, output, comparison, axis
  // conversion, axis).
  constexpr uint32_t kAllLinks = 0x1F;
  ByteWriter ca;
  ca.U8(0).U8(0).U16(1).U32(kAllLinks).I32(1).U32(1).U64(3);
  const int64_t name_tx = Tx(file, "array");
  const int64_t ca_at = file.Add4("##CA", {0, dg, cg, cn[1], dg, cg, cn[0], 0, 0, cn[2], text_cc, 0, name_tx,
                                          axis_cc, dg, cg, cn[0]},
                                  ca.bytes());
  file.SetLink4(ca_at, 11, ca_at);  // the comparison quantity's group link names the array itself
  file.SetLink4(cn[2], 1, ca_at);

  // Reduction: mean, minimum and maximum of two intervals, the data bytes
  // in an RV block, the invalidation bytes in an RI block.
  constexpr uint64_t kReduced = 2;
  ByteWriter rv;
  ByteWriter ri;
  for (uint64_t i = 0; i < 3 * kReduced; ++i) {
    rv.F64(0.5 * static_cast<double>(i)).U16(static_cast<uint16_t>(100 + i)).U8(0).U8(1).U8(static_cast<uint8_t>(i));
    ri.U8(static_cast<uint8_t>(i % 4));
  }
  ByteWriter dl;
  dl.U8(0).Zeros(3).U32(2).U64(0).U64(rv.size());
  const int64_t reduction = file.Add4("##DL", {0, file.Add4("##RV", {}, rv.bytes()), file.Add4("##RI", {}, ri.bytes())},
                                      dl.bytes());
  ByteWriter sr;
  sr.U64(kReduced).F64(1.0).U8(1).U8(0x01).Zeros(6);
  file.SetLink4(cg, 4, file.Add4("##SR", {0, reduction}, sr.bytes()));

  ByteWriter records;
  for (int r = 0; r < kRecords; ++r) {
    records.F64(0.5 * r).U16(static_cast<uint16_t>(40 * r)).U8(static_cast<uint8_t>(r % 2)).U8(1).U8(2);
    records.U8(static_cast<uint8_t>(r == 2 ? 0x03 : 0x00));
  }
  file.SetLink4(dg, 2, file.Add4("##DT", {}, records.bytes()));

  // Attachment, embedded and plain.
  const std::string text = "calibration notes";
  ByteWriter at;
  at.U16(0x1).U16(0).Zeros(4).Zeros(16).U64(text.size()).U64(text.size()).Text(text, text.size());
  const int64_t attachment = file.Add4("##AT", {0, Tx(file, "notes.txt"), Tx(file, "text/plain"), 0}, at.bytes());
  file.SetLink4(hd, 3, attachment);

  // Hierarchy: a root with one element and a nested child of two, and a
  // sibling without elements.
  const auto ch_data = [](uint32_t elements, uint8_t type) {
    ByteWriter data;
    data.U32(elements).U8(type).Zeros(3);
    return data.bytes();
  };
  const int64_t child = file.Add4("##CH", {0, 0, Tx(file, "signals"), 0, dg, cg, cn[0], dg, cg, cn[2]}, ch_data(2, 3));
  const int64_t sibling = file.Add4("##CH", {0, 0, Tx(file, "empty"), Md(file, "<CHcomment><TX>none</TX></CHcomment>")},
                                    ch_data(0, 0));
  const int64_t root = file.Add4("##CH", {sibling, child, Tx(file, "device"), 0, dg, cg, cn[1]}, ch_data(1, 1));
  file.SetLink4(hd, 2, root);

  // Events: the first scopes a channel group and a channel and names the
  // attachment; the second, of the first as parent and range, scopes a
  // conversion and a text and has a group name.
  const auto ev_data = [](uint8_t type, uint8_t range, uint8_t flags, uint32_t scopes, uint16_t attachments) {
    ByteWriter data;
    data.U8(type).U8(1).U8(range).U8(2).U8(flags).Zeros(3).U32(scopes).U16(attachments).U16(0).I64(5).F64(0.1);
    return data.bytes();
  };
  const int64_t second = file.Add4("##EV", {0, 0, 0, Tx(file, "stop"), Md(file, "<EVcomment><TX>end</TX></EVcomment>"),
                                            text_cc, name_tx, Tx(file, "group")},
                                   ev_data(1, 2, 0x03, 2, 0));
  const int64_t first = file.Add4("##EV", {second, 0, 0, Tx(file, "start"), 0, cg, cn[1], attachment},
                                  ev_data(0, 1, 0x01, 2, 1));
  file.SetLink4(second, 1, first);
  file.SetLink4(second, 2, first);
  file.SetLink4(hd, 4, first);
  return file.bytes();
}

// The bytes with zero bytes after them up to the first size the converter
// target reads as one input whose output base another run holds locked.
Bytes LockedSize(Bytes bytes) {
  while (bytes.size() % 16 != 0 || bytes.size() / 64 % 8 != 7) bytes.push_back(0);
  return bytes;
}

// The bytes with zero bytes after them up to the size the converter target
// reads as one input, converted with a read of the whole file, during which
// call kind `call` (1 create ... 7 lock) of the output side (or the input
// side) fails after `succeeding` calls of its kind.
Bytes FailingCallSize(Bytes bytes, int call, bool input_side, int succeeding) {
  size_t size = 16384;
  while (size / 512 % 8 != static_cast<size_t>(call) || (size / 4096 % 2 != 0) != input_side ||
         size / 8192 % 4 != static_cast<size_t>(succeeding)) {
    size += 512;
  }
  if (bytes.size() < size) bytes.resize(size, 0);
  return bytes;
}

// How the converter target runs an input, as its size picks it.
struct ConverterRun {
  int mode = 0;            // size / 4 % 4: alone, named twice, in a folder, with a sub-folder
  bool leftovers = false;  // in a folder, its output folder holds what earlier runs left
  bool busy = false;       // another run holds the output base's lock
  int call = -1;           // the kind of call that fails (size / 512 % 8), or none
  bool input_side = false;
  int succeeding = 0;      // calls of that kind that succeed first
  bool keeping = false;    // read through a buffer that keeps the block tree's pages
};

// The bytes with zero bytes after them up to the first size the converter
// target runs as `run` says, with passwords.
Bytes ConverterSize(Bytes bytes, const ConverterRun& run) {
  size_t size = run.call >= 0 && bytes.size() < 16384 ? 16384 : bytes.size();
  const auto fits = [&run](size_t n) {
    const size_t passwords = n / 16 % 4;
    if (n / 4 % 4 != static_cast<size_t>(run.mode) || passwords == 3 || (passwords == 1) != run.leftovers ||
        (n / 64 % 8 == 7) != run.busy || (run.keeping && (n % 4 != 3 || n / 256 % 2 != 0))) {
      return false;
    }
    if (n < 16384) return run.call < 0;
    if (run.call < 0) return n / 512 % 8 == 0;
    return n / 512 % 8 == static_cast<size_t>(run.call) && (n / 4096 % 2 != 0) == run.input_side &&
           n / 8192 % 4 == static_cast<size_t>(run.succeeding);
  };
  while (!fits(size)) ++size;
  bytes.resize(size, 0);
  return bytes;
}

// Seeds of the block tree's pages kept in pages of `page` bytes (the
// seeds' comments in fuzz/reach/converter say what each takes). A run of
// the fuzz build is 64 KiB: one of 64 KiB pages is a page alone, whole at
// once, so that no gathering is cut short there.
void KeptPageSeeds(const std::string& target, size_t page, const SeedWriter& write) {
  constexpr ConverterRun kKeeping{0, false, false, -1, false, 0, true};
  constexpr size_t kRunBytes = 65536;
  const size_t run = page < kRunBytes ? kRunBytes / page : 1;
  write(target, "counted_beside_tree_given_way.mf4", ConverterSize(CountedBesideTree(page, 3, 2, true), kKeeping));
  // Pages read over in a run shorter than the shortest that goes back
  // cheaply (a quarter of a whole one) wait until the read ends: the
  // counted group's two pages, with the pages between that no read keeps,
  // span a quarter run and a page, which the CAN group's page after them,
  // still kept, ends.
  if (run > 1) {
    write(target, "counted_beside_tree_passed_early.mf4",
          ConverterSize(CountedBesideTree(page, 2, run / 4 > 1 ? static_cast<int>(run / 4) : 1, false), kKeeping));
  }
  const int apart = run > 1 ? static_cast<int>(run) - 1 : 1;
  write(target, "counted_beside_tree_passed_run.mf4",
        ConverterSize(CountedBesideTree(page, 2, apart, false), kKeeping));
}

struct RegexSeed {
  const char* name;
  char flags;
  std::string pattern;
  std::string text;
};

}  // namespace

void ReachSeeds(const fs::path& corpus, const SeedWriter& write) {
  const char* const whole_file_targets[] = {"mdf_reader", "bus_log", "converter", "library_reads"};
  const auto to_all = [&](const std::string& name, const Bytes& bytes) {
    for (const char* target : whole_file_targets) write(target, name, bytes);
  };

  // Recorded bus logs, finished and unfinished, cut at each place a record
  // can be cut.
  to_all("recorded_vlsd_group.mf4", RecordedBusLog({}));
  to_all("recorded_signal_data_id2.mf4", RecordedBusLog({0, 2, false, Cut::kNone}));
  for (const uint16_t flags : {0x01, 0x04, 0x05, 0x20, 0x40, 0x65}) {
    to_all("unfinished_f" + Hex(flags) + "_cut_record.mf4", RecordedBusLog({flags, 1, true, Cut::kInRecord}));
  }
  to_all("unfinished_f65_whole.mf4", RecordedBusLog({0x65, 1, true, Cut::kNone}));
  to_all("unfinished_f65_cut_record_id.mf4", RecordedBusLog({0x65, 2, true, Cut::kInRecordId}));
  to_all("unfinished_f65_cut_vlsd_length.mf4", RecordedBusLog({0x65, 4, true, Cut::kInVlsdLength}));
  to_all("unfinished_f05_signal_data_id8.mf4", RecordedBusLog({0x05, 8, false, Cut::kInRecord}));
  to_all("unfinished_f7f_unknown_id.mf4", RecordedBusLog({0x7F, 1, true, Cut::kUnknownId}));
  to_all("unfinished_f05_no_last_data.mf4", RecordedBusLog({0x05, 1, true, Cut::kNone, 10, true}));
  write("converter", "recorded_vlsd_group_locked.mf4", LockedSize(RecordedBusLog({})));
  for (const char* target : {"bus_log", "converter"}) write(target, "far_apart_groups_queued.mf4", FarApartGroups());
  for (const char* target : {"bus_log", "converter"}) write(target, "sort_merged_in_passes.mf4", ShuffledGroup());
  // A log with CAN and LIN lines while each kind of file-system call fails,
  // first or second (the writes of the lines third and fourth, the folder's
  // sync third), and the input's close and removal.
  static const char* const kCalls[] = {"", "create", "write", "close", "rename", "sync", "remove", "lock"};
  write("converter", "recorded_vlsd_group_fails_write3.mf4", FailingCallSize(RecordedBusLog({}), 2, false, 2));
  write("converter", "recorded_vlsd_group_fails_write4.mf4", FailingCallSize(RecordedBusLog({}), 2, false, 3));
  write("converter", "recorded_vlsd_group_fails_sync3.mf4", FailingCallSize(RecordedBusLog({}), 5, false, 2));
  for (int call = 1; call <= 7; ++call) {
    for (const int succeeding : {0, 1}) {
      write("converter", "recorded_vlsd_group_fails_" + std::string(kCalls[call]) + std::to_string(succeeding + 1) + ".mf4",
            FailingCallSize(RecordedBusLog({}), call, false, succeeding));
    }
  }
  // A log with CAN lines alone: its empty LIN file is removed, and that fails.
  write("converter", "can_native_fixed64_fails_remove1.mf4",
        FailingCallSize(ReadFile(corpus / "converter" / "can_native_fixed64_v411.mf4"), 6, false, 0));
  for (const int call : {3, 6}) {
    write("converter", "recorded_vlsd_group_fails_input_" + std::string(kCalls[call]) + ".mf4",
          FailingCallSize(RecordedBusLog({}), call, true, 0));
  }
  // The clean-up of what earlier runs left in a walked folder's output
  // folder: alone, beside a live run's lock, in a walk with a sub-folder, and
  // while its lock, a removal or the input folder's listing fails.
  const std::pair<const char*, ConverterRun> runs[] = {
      {"leftovers", {2, true}},
      {"leftovers_busy", {2, true, true}},
      {"leftovers_nested", {3, true}},
      {"leftovers_fails_lock2", {2, true, false, 7, false, 1}},
      {"leftovers_fails_remove3", {2, true, false, 6, false, 2}},
      {"leftovers_fails_input_list", {2, true, false, 4, true, 0}},
      // The input side failing to open, to give a status or an identity,
      // or to list a folder (the sub-folder), alone and in a folder.
      {"fails_input_open", {0, false, false, 1, true, 0}},
      {"folder_fails_input_open", {2, false, false, 1, true, 0}},
      {"fails_input_stat", {0, false, false, 2, true, 0}},
      {"folder_fails_input_stat3", {2, false, false, 2, true, 2}},
      {"nested_fails_input_list2", {3, false, false, 4, true, 1}},
      {"fails_input_identify1", {0, false, false, 7, true, 0}},
      {"fails_input_identify2", {0, false, false, 7, true, 1}},
      // The input removed by another run before its status, its identity,
      // its open, its removal (in a folder), or before the run's first
      // status and its open (alone).
      {"folder_vanishes1", {2, false, false, 5, true, 0}},
      {"folder_vanishes2", {2, false, false, 5, true, 1}},
      {"folder_vanishes3", {2, false, false, 5, true, 2}},
      {"folder_vanishes4", {2, false, false, 5, true, 3}},
      {"vanishes1", {0, false, false, 5, true, 0}},
      {"vanishes4", {0, false, false, 5, true, 3}},
  };
  for (const auto& [name, run] : runs) {
    write("converter", "recorded_vlsd_group_" + std::string(name) + ".mf4", ConverterSize(RecordedBusLog({}), run));
  }
  // The block tree's kept pages that hold data: giving way to a reader,
  // and given back as the data's read reads them over, the gathering cut
  // short by a page the read skips and a whole run of them; in pages of the
  // system, and in those of the targets that act as systems of 16 and 64
  // KiB pages.
  KeptPageSeeds("converter", KeptPage(0), write);
  KeptPageSeeds("converter_pages16k", KeptPage(16384), write);
  KeptPageSeeds("converter_pages64k", KeptPage(65536), write);
  for (const char* target : {"library_reads", "mdf_reader"}) {
    write(target, "recorded_vlsd_group_mime.mf4", RecordedBusLog({0, 1, true, Cut::kNone, 11}));
    write(target, "unfinished_f65_vlsd_group_mime.mf4", RecordedBusLog({0x65, 2, true, Cut::kInVlsdLength, 11}));
  }

  // The version-4 seeds of the reader made unfinished.
  for (const auto& entry : fs::directory_iterator(corpus / "mdf_reader")) {
    const Bytes bytes = ReadFile(entry.path());
    const std::string stem = entry.path().stem().string();
    if (entry.path().extension() != ".mf4" || stem.rfind("unfinished", 0) == 0 || stem.rfind("recorded", 0) == 0 ||
        stem.rfind("tree", 0) == 0) {
      continue;
    }
    for (const uint16_t flags : {0x05, 0x65}) {
      to_all("unfinished_f" + Hex(flags) + "_" + stem + ".mf4", Unfinished(bytes, flags));
    }
  }

  const Bytes tree = TreeFile();
  to_all("tree_events_hierarchy_array.mf4", tree);
  to_all("tree_unfinished_f05.mf4", Unfinished(tree, 0x05));
  for (const char* target : {"channel", "channel_rows"}) write(target, "tree_events_hierarchy_array.mf4", tree);

  const std::string header_xml = std::string("<HDcomment><TX>units</TX>") + kUnitSpecXml + "</HDcomment>";
  write("metadata", "header_units.xml", Bytes(header_xml.begin(), header_xml.end()));
  write("metadata", "alternative_names.xml", Bytes(kChannelXml, kChannelXml + sizeof kChannelXml - 1));

  const RegexSeed regexes[] = {
      {"posix_classes", 2, "[[:alpha:]_][[:alnum:]]*[[:space:][:punct:]]+[^[:digit:][:cntrl:]]{2}[[:xdigit:]]",
       "name_1 ;; Ab7f x9 \t[]"},
      {"unicode_properties", 0, "\\p{Lu}\\p{Ll}+\\s\\p{Greek}+\\P{Nd}\\p{Han}|\\p{Zs}\\p{Sc}\\p{Cyrillic}",
       "Alpha \xce\xb1\xce\xb2x\xe4\xb8\xad \xe2\x82\xac\xd0\x96"},
  };
  for (const RegexSeed& seed : regexes) {
    const std::string input = std::string(1, seed.flags) + seed.pattern + std::string(1, '\0') + seed.text;
    write("regex", seed.name, Bytes(input.begin(), input.end()));
  }
}

}  // namespace fuzzseeds

// Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/:
// small valid inputs made with the tests' builders, and inputs cut from the
// shared sample files (containers, bus logs). Run by hand after a change of
// a target's input layout; the output is committed.
//   fuzz_seeds FUZZ_CORPUS_DIR SHARED_FIXTURES_DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "../container_layers.h"
#include "app/crafted_bus_logs.h"
#include "common/container_builder.h"
#include "common/lzss_encoder.h"
#include "common/mdf_builder.h"
#include "md5.h"
#include "large_data_seeds.h"
#include "reach_seeds.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Root folder of all seed output, set once from the first argument in main before any writer runs.
// Every Write joins a target folder beneath it, so each target ends up with its own directory of
// seeds.
fs::path g_corpus;

// Creates the target folder and any missing parents on every call; an existing folder is left as
// it is. The file is opened in binary mode and truncated, so running again replaces a seed of the
// same name instead of adding a copy.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = g_corpus / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The text's bytes are written as they are, with no terminating NUL. Zeroed is the helper that
// adds one.
void WriteText(const std::string& target, const std::string& name, const std::string& text) {
  Write(target, name, Bytes(text.begin(), text.end()));
}

// Reads the whole file as raw bytes. A path that cannot be opened yields an empty vector, because
// the stream starts in a failed state. The extra parentheses keep the declaration from being
// parsed as a function.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Text blocks of the container format hold NUL-terminated strings, so one zero byte is appended.
// For example, "abc" becomes the 4 bytes a, b, c, 0.
Bytes Zeroed(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// Fields separated by NUL bytes.
std::string Joined(const std::vector<std::string>& fields) {
  // A separator goes only between fields, never after the last one. For example, {"a", "b", ""}
  // gives "a\0b\0", and an empty list gives an empty string.
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) joined.push_back('\0');
    joined += fields[i];
  }
  return joined;
}

// Header comment with nested property trees, typed and read-only elements and an escaped
// ampersand. It is the XML of the 4.20 builder file and is also written on its own as
// metadata/hd.xml.
const char kHdXml[] =
    "<HDcomment><TX>bus log</TX><time_source>local PC reference time</time_source>"
    "<common_properties><tree name=\"Device Information\"><e name=\"serial number\">0000F00D</e>"
    "<e name=\"firmware version\" type=\"string\">01.02.03</e></tree>"
    "<tree name=\"Logging\"><e name=\"session\">3</e><e name=\"split\">1</e></tree>"
    "<e name=\"comment\" ro=\"true\" unit=\"s\">x &amp; y</e></common_properties></HDcomment>";
// File-history comment with one empty element. Every builder file links it from HD link 5, and it
// is also written as metadata/fh.xml.
const char kFhXml[] =
    "<FHcomment><TX>created</TX><tool_id>QZ</tool_id><tool_vendor></tool_vendor>"
    "<tool_version>1.0</tool_version><user_name>logger</user_name></FHcomment>";

// Version 4: ID, HD whose first link is an MD comment and whose second is a
// TX text (the layout the comment target reads), plus a second MD.
Bytes Mdf4File(const std::string& version, uint16_t number, const std::string& xml) {
  testutil::IdFields id;
  id.version = version;
  id.version_number = number;
  testutil::MdfFile file(id);
  // The HD block is added with six zero links and 32 zero data bytes. The blocks it points to are
  // added after it, so their offsets are known only then and the links are patched afterwards.
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0}, testutil::Zeros(32));
  const int64_t md = file.Add4("##MD", {}, Zeroed(xml));
  const int64_t tx = file.Add4("##TX", {}, Zeroed("plain text"));
  const int64_t fh = file.Add4("##MD", {}, Zeroed(kFhXml));
  file.SetLink4(hd, 0, md);
  file.SetLink4(hd, 1, tx);
  // Link 5 carries the file-history MD block, so the file holds two MD blocks that the comment
  // target can reach.
  file.SetLink4(hd, 5, fh);
  return file.bytes();
}

// The byte-order field is 1 for big-endian and 0 for little-endian. The endian member tells the
// builder which order to use for every number it writes.
testutil::IdFields Mdf3Id(testutil::Endian endian) {
  testutil::IdFields id;
  id.version = "3.30";
  id.version_number = 330;
  id.byte_order = endian == testutil::Endian::Big ? 1 : 0;
  id.endian = endian;
  return id;
}

Bytes Mdf3File(testutil::Endian endian) {
  testutil::MdfFile file(Mdf3Id(endian));
  // HD: its first link points to the TX block that follows (4 + 4 + 6 bytes).
  const int64_t hd = file.Add3("HD", {0, 0, 0}, testutil::Zeros(20));
  const int64_t tx = file.Add3("TX", {}, Zeroed("version 3 comment"));
  // Version-3 links are 32 bits wide, so the 64-bit offset the builder returns is narrowed before
  // it is stored.
  file.SetLink3(hd, 0, static_cast<uint32_t>(tx));
  return file.bytes();
}

void MdfSeeds(const fs::path& fixtures) {
  // The five builder files go to both the block target and the comment target. They cover versions
  // 4.20, 4.11 and 4.10 with XML and plain-text comments, and version 3.30 in both byte orders.
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"builder_v420.mf4", Mdf4File("4.20", 420, kHdXml)},
      {"builder_v411.mf4", Mdf4File("4.11", 411, "<CNcomment><TX>speed</TX><linker_name>s</linker_name></CNcomment>")},
      {"builder_v410_text.mf4", Mdf4File("4.10", 410, "plain text comment")},
      {"builder_v330_le.mdf", Mdf3File(testutil::Endian::Little)},
      {"builder_v330_be.mdf", Mdf3File(testutil::Endian::Big)},
  };
  for (const auto& [name, bytes] : files) {
    Write("mdf_block", name, bytes);
    Write("mdf_comment", name, bytes);
  }
  for (const char* folder : {"mdf", "conversion"}) {
    // Each sample .mf4 in the mdf and conversion fixture folders is copied whole to both targets.
    // Its MD blocks are then cut out as separate metadata seeds.
    for (const auto& entry : fs::directory_iterator(fixtures / folder)) {
      if (entry.path().extension() != ".mf4") continue;
      const Bytes bytes = ReadFile(entry.path());
      Write("mdf_block", entry.path().filename().string(), bytes);
      Write("mdf_comment", entry.path().filename().string(), bytes);
      // The XML of every MD block of the sample file.
      int index = 0;
      // Version-4 blocks start at 8-byte aligned offsets, so only those offsets are probed. The
      // bound guarantees that the 24-byte block header can be read.
      for (size_t at = 0; at + 24 <= bytes.size(); at += 8) {
        if (bytes[at] != '#' || bytes[at + 1] != '#' || bytes[at + 2] != 'M' || bytes[at + 3] != 'D') continue;
        uint64_t length = 0;
        // The block length is the little-endian 64-bit value at byte 8 of the header. It is
        // assembled from the highest byte down; for example, a first byte of 0x40 with seven zero
        // bytes after it gives 64.
        for (int i = 7; i >= 0; --i) length = length << 8 | bytes[at + 8 + i];
        // A length below the header size, or one that runs past the end of the file, is skipped. A
        // "##MD" match inside other data is still taken if its length passes both checks.
        if (length < 24 || at + length > bytes.size()) continue;
        // MD blocks have no links, so the XML starts right after the 24-byte header. For example,
        // a block of length 64 yields 40 bytes before trimming.
        std::string xml(bytes.begin() + static_cast<int64_t>(at + 24), bytes.begin() + static_cast<int64_t>(at + length));
        // The text is cut at its first NUL, which drops the zero padding up to the next 8-byte
        // boundary.
        xml.resize(xml.find('\0') == std::string::npos ? xml.size() : xml.find('\0'));
        // The index restarts at 0 for each sample file, so the names run <stem>_md0.xml,
        // <stem>_md1.xml and so on, in file order.
        WriteText("metadata", entry.path().stem().string() + "_md" + std::to_string(index++) + ".xml", xml);
      }
    }
  }
  WriteText("metadata", "hd.xml", kHdXml);
  WriteText("metadata", "fh.xml", kFhXml);
  // Handwritten XML that the samples lack: an XML declaration, a CDATA section, an XML comment,
  // nested trees with character references and a list, and a DTD that declares an entity.
  WriteText("metadata", "declaration.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<CNcomment><TX><![CDATA[a<b]]></TX>"
            "<names><name>n</name></names><!-- note --></CNcomment>");
  WriteText("metadata", "nested_tree.xml",
            "<HDcomment><common_properties><tree name=\"a\"><tree name=\"b\"><e name=\"c\">&#x41;&lt;</e>"
            "</tree></tree><list name=\"l\"><li>1</li></list></common_properties></HDcomment>");
  WriteText("metadata", "entity.xml", "<!DOCTYPE a [<!ENTITY e \"text\">]><a><TX>&e;</TX></a>");
}

// Links of a version-4 block start right after its 24-byte header and are little-endian. For
// example, link 2 of the block at 64 is read from bytes 104 to 111. An offset whose 8 bytes fall
// outside the file yields 0, which callers take as the end of a chain.
uint64_t Link4(const Bytes& file, uint64_t block, size_t index) {
  const uint64_t at = block + 24 + 8 * index;
  if (at + 8 > file.size()) return 0;
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | file[at + static_cast<uint64_t>(i)];
  return value;
}

Bytes Deflated(const Bytes& data) {
  // The output buffer starts at zlib's worst-case bound, and compress2 writes a zlib-wrapped
  // stream at level 9. The buffer is then shrunk to the size actually produced.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// DZ data is laid out as the two-character original block type, the zip type, a reserved byte, the
// parameter, the original length, the compressed length and then the deflated bytes. The parameter
// is divided by only when the zip type is 1, so type 0 with parameter 0 never divides by zero.
Bytes DzData(const Bytes& payload, uint8_t zip_type, uint32_t parameter) {
  Bytes stored = payload;
  if (zip_type == 1) {  // transposition: byte j of every record together
    // With 96 bytes and a record size of 8 there are 12 records, and byte j of record r moves to
    // j*12 + r. Any bytes after the last whole record keep their place, because stored starts as a
    // copy of the payload.
    const size_t records = payload.size() / parameter;
    for (size_t r = 0; r < records; ++r) {
      for (size_t j = 0; j < parameter; ++j) stored[j * records + r] = payload[r * parameter + j];
    }
  }
  const Bytes zipped = Deflated(stored);
  testutil::ByteWriter data;
  data.Text("DT", 2).U8(zip_type).U8(0).U32(parameter).U64(payload.size()).U64(zipped.size()).Bytes(zipped);
  return data.bytes();
}

// The block at 64 owns data blocks at its links: DT, DL of two DT, HL over a
// DL of DZ, DZ transposed, SD, DV.
void DataSeeds(const fs::path& fixtures) {
  Bytes records;
  // 96 bytes that follow i*7 mod 13, a pattern of values from 0 to 12 that compresses to something
  // other than a run.
  for (int i = 0; i < 96; ++i) records.push_back(static_cast<uint8_t>(i * 7 % 13));
  testutil::MdfFile file;
  const int64_t owner = file.Add4("##DG", {0, 0, 0, 0, 0, 0}, testutil::Zeros(8));
  const int64_t dt = file.Add4("##DT", {}, records);
  // A 40-byte DT made from the first 40 record bytes, sized to match the equal length that the DL
  // declares.
  const int64_t dt2 = file.Add4("##DT", {}, Bytes(records.begin(), records.begin() + 40));
  testutil::ByteWriter dl_equal;
  // DL data: flags 1, three reserved bytes, a count of 2 and one common length of 40. Its two data
  // links both point at the same DT block.
  dl_equal.U8(1).Zeros(3).U32(2).U64(40);
  const int64_t dl = file.Add4("##DL", {0, dt2, dt2}, dl_equal.bytes());
  const int64_t dz = file.Add4("##DZ", {}, DzData(records, 0, 0));
  const int64_t dz_t = file.Add4("##DZ", {}, DzData(records, 1, 8));
  testutil::ByteWriter dl_offsets;
  // With flags 0 the DL lists one start offset per block instead of a common length. The offsets 0
  // and 96 match the 96 bytes each DZ block inflates to.
  dl_offsets.U8(0).Zeros(3).U32(2).U64(0).U64(96);
  const int64_t dl_dz = file.Add4("##DL", {0, dz, dz_t}, dl_offsets.bytes());
  testutil::ByteWriter hl_data;
  // HL data: a 16-bit value 1, an 8-bit value 1 and five zero bytes. Its single link leads to the
  // DL of the two DZ blocks.
  hl_data.U16(1).U8(1).Zeros(5);
  const int64_t hl = file.Add4("##HL", {dl_dz}, hl_data.bytes());
  // A single length-prefixed value: a 32-bit length of 3, then "abc".
  const int64_t sd = file.Add4("##SD", {}, Bytes{3, 0, 0, 0, 'a', 'b', 'c'});
  const int64_t dv = file.Add4("##DV", {}, records);
  const int64_t links[] = {dt, dl, hl, dz_t, sd, dv};
  // Links 0 to 5 of the owner take the data blocks in the order of this array.
  for (size_t i = 0; i < 6; ++i) file.SetLink4(owner, i, links[i]);
  Write("data", "builder_lists.mf4", file.bytes());

  // The sample files with the data links of their data groups put into the
  // block at 64 (their HD), so that the data target starts at real data.
  for (const char* folder : {"mdf", "conversion"}) {
    for (const auto& entry : fs::directory_iterator(fixtures / folder)) {
      if (entry.path().extension() != ".mf4") continue;
      Bytes bytes = ReadFile(entry.path());
      // The loop may write six 8-byte links starting at byte 88. The file must therefore hold at
      // least 64 + 24 + 48 = 136 bytes.
      if (bytes.size() < 64 + 24 + 48) continue;
      size_t slot = 0;
      // Walks the data-group chain from HD link 0 through each group's link 0, and stops at a zero
      // link or after six groups. Link4 returns 0 out of range, so a broken chain also ends the
      // walk.
      for (uint64_t dg = Link4(bytes, 64, 0); dg != 0 && slot < 6; dg = Link4(bytes, dg, 0)) {
        const uint64_t data_link = Link4(bytes, dg, 2);
        // Link 2 of a data group is its data block. That link is stored little-endian into HD link
        // slot number slot, overwriting HD's own links; for example, the second group's data link
        // lands in bytes 96 to 103.
        for (int i = 0; i < 8; ++i) bytes[64 + 24 + 8 * slot + i] = static_cast<uint8_t>(data_link >> (8 * i));
        ++slot;
      }
      // Sample files without any data group are not written.
      if (slot > 0) Write("data", entry.path().filename().string(), bytes);
    }
  }
}

// A CC block of the type with its values into the file; refs: texts of TX
// references ("" for a zero link, "CC" for a nested linear conversion).
int64_t AddConversion(testutil::MdfFile& file, uint8_t type, const std::vector<double>& values,
                      const std::vector<std::string>& refs, bool with_extras) {
  testutil::ByteWriter data;
  // CC data: the type, a precision of 3, flags of 3 with extras and 0 without, the reference count
  // and the value count. The physical range -10 to 1000 follows, then the values.
  data.U8(type).U8(3).U16(with_extras ? 3 : 0).U16(static_cast<uint16_t>(refs.size()));
  data.U16(static_cast<uint16_t>(values.size())).F64(-10.0).F64(1000.0);
  for (const double value : values) data.F64(value);
  // Four fixed links (name, unit, comment, inverse) plus one per reference. All of them start at
  // zero, so the block's size is fixed before the blocks they point to are added.
  std::vector<int64_t> links(4 + refs.size(), 0);
  const int64_t cc = file.Add4("##CC", links, data.bytes());
  for (size_t i = 0; i < refs.size(); ++i) {
    // An empty reference text stays a zero link. This is how a conversion gets a missing reference
    // or a missing default.
    if (refs[i].empty()) continue;
    int64_t ref = 0;
    if (refs[i] == "CC") {
      testutil::ByteWriter linear;
      // The nested conversion is linear with values 1.5 and 2.0, so a raw 4 becomes 1.5 + 2.0 * 4
      // = 9.5.
      linear.U8(1).U8(0).U16(0).U16(0).U16(2).F64(0).F64(0).F64(1.5).F64(2.0);
      ref = file.Add4("##CC", {0, 0, 0, 0}, linear.bytes());
    } else {
      ref = file.Add4("##TX", {}, Zeroed(refs[i]));
    }
    file.SetLink4(cc, 4 + i, ref);
  }
  // The extras fill the four fixed links in order: a name TX, a unit TX, an MD comment and an
  // inverse CC. The inverse is linear with offset -0.75 and factor 0.5.
  if (with_extras) {
    file.SetLink4(cc, 0, file.Add4("##TX", {}, Zeroed("conversion")));
    file.SetLink4(cc, 1, file.Add4("##TX", {}, Zeroed("km/h")));
    file.SetLink4(cc, 2, file.Add4("##MD", {}, Zeroed("<CCcomment><TX>to km/h</TX></CCcomment>")));
    testutil::ByteWriter inverse;
    inverse.U8(1).U8(0).U16(0).U16(0).U16(2).F64(0).F64(0).F64(-0.75).F64(0.5);
    file.SetLink4(cc, 3, file.Add4("##CC", {0, 0, 0, 0}, inverse.bytes()));
  }
  return cc;
}

// A CC block at 64.
Bytes ConversionFile(uint8_t type, const std::vector<double>& values, const std::vector<std::string>& refs,
                     bool with_extras) {
  testutil::MdfFile file;
  AddConversion(file, type, values, refs, with_extras);
  return file.bytes();
}

struct ConversionSeed {
  const char* name;
  uint8_t type;
  std::vector<double> values;
  std::vector<std::string> refs;
};

const std::vector<ConversionSeed>& ConversionKinds() {
  // Built once on the first call and shared by ConversionSeeds and ConvertedChannelsFile. Entries
  // that are pairs or triples hold their values flat: for example, value_to_value maps 0 to 0, 10
  // to 100 and 20 to 150, and range_to_value ends with the default -1.
  static const std::vector<ConversionSeed> kinds = {
      {"identity", 0, {}, {}},
      {"linear", 1, {1.5, 0.5}, {}},
      {"rational", 2, {0, 1, 2, 0, 0, 1}, {}},
      {"algebraic", 3, {}, {"X*2+sin(X)"}},
      {"value_to_value_interpolated", 4, {0, 0, 10, 100, 20, 150}, {}},
      {"value_to_value", 5, {0, 0, 10, 100, 20, 150}, {}},
      {"range_to_value", 6, {0, 9, 1, 10, 19, 2, -1}, {}},
      {"value_to_text", 7, {1, 2, 3}, {"one", "two", "CC", "default"}},
      {"range_to_text", 8, {0, 9, 10, 19}, {"low", "high", ""}},
      {"text_to_value", 9, {1, 2, -1}, {"on", "off"}},
      {"text_to_text", 10, {}, {"a", "A", "b", "", "unchanged"}},
      {"bitfield_text", 11, {1, 6}, {"CC", "CC"}},
  };
  return kinds;
}

void ConversionSeeds() {
  // One file per kind, without extras, so each file holds nothing but that CC block and its
  // references.
  for (const ConversionSeed& seed : ConversionKinds()) {
    Write("conversion", std::string(seed.name) + ".mf4", ConversionFile(seed.type, seed.values, seed.refs, false));
  }
  // The only conversion file whose flags, name, unit, comment and inverse are all set.
  Write("conversion", "linear_with_unit_comment_inverse.mf4", ConversionFile(1, {1.5, 0.5}, {}, true));

  testutil::MdfFile si;
  // SI data of bytes 2, 2 and 1 followed by five zero bytes. Its three links get a name, a path
  // and an MD comment.
  const int64_t at = si.Add4("##SI", {0, 0, 0}, Bytes{2, 2, 1, 0, 0, 0, 0, 0});
  si.SetLink4(at, 0, si.Add4("##TX", {}, Zeroed("CAN1")));
  si.SetLink4(at, 1, si.Add4("##TX", {}, Zeroed("bus/can1")));
  si.SetLink4(at, 2, si.Add4("##MD", {}, Zeroed("<SIcomment><TX>source</TX></SIcomment>")));
  Write("conversion", "source_information.mf4", si.bytes());
}

// Builds the 72 bytes of version-4 channel data. In order: type, sync type, data type, bit offset,
// byte offset, bit count, flags, invalidation bit position, precision 2, a reserved byte and a
// zero attachment count, then six doubles. Of those doubles only the first two are set, to 0 and
// 100.
Bytes CnData(uint8_t type, uint8_t sync, uint8_t data_type, uint8_t bit_offset, uint32_t byte_offset,
             uint32_t bit_count, uint32_t flags = 0, uint32_t invalid_position = 0) {
  testutil::ByteWriter data;
  data.U8(type).U8(sync).U8(data_type).U8(bit_offset).U32(byte_offset).U32(bit_count);
  data.U32(flags).U32(invalid_position).U8(2).U8(0).U16(0);
  for (int i = 0; i < 6; ++i) data.F64(i < 2 ? i * 100.0 : 0.0);
  return data.bytes();
}

// Header at 64 -> DG -> CG -> CN chain: time, bit-packed integer with a
// linear conversion, fixed text, VLSD bytes in an SD block, a CAN-open date,
// an integer array (CA), a structure with a nested channel; one record in a
// DT block.
Bytes ChannelFile() {
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0}, testutil::Zeros(32));
  const int64_t dg = file.Add4("##DG", {0, 0, 0, 0}, testutil::Zeros(8));
  testutil::ByteWriter cg_data;
  // CG data: record ID 0, one cycle, flags 0, '/' as the path separator, four reserved bytes, 48
  // data bytes and 1 invalidation byte. Each record is therefore 49 bytes, the length built below.
  cg_data.U64(0).U64(1).U16(0).U16('/').Zeros(4).U32(48).U32(1);
  const int64_t cg = file.Add4("##CG", {0, 0, 0, 0, 0, 0}, cg_data.bytes());
  file.SetLink4(hd, 0, dg);
  file.SetLink4(dg, 1, cg);

  testutil::ByteWriter linear;
  // Linear with offset -40 and factor 0.5, so a raw 100 becomes 10. The "packed" channel uses it.
  linear.U8(1).U8(0).U16(0).U16(0).U16(2).F64(0).F64(0).F64(-40).F64(0.5);
  const int64_t cc = file.Add4("##CC", {0, 0, 0, 0}, linear.bytes());
  const int64_t si = file.Add4("##SI", {0, 0, 0}, Bytes{2, 2, 0, 0, 0, 0, 0, 0});
  testutil::ByteWriter sd;
  // Three length-prefixed values: "abc" at offset 0, an empty value at offset 7 and "hello" at
  // offset 11.
  sd.U32(3).Text("abc", 3).U32(0).U32(5).Text("hello", 5);
  const int64_t sd_block = file.Add4("##SD", {}, sd.bytes());
  testutil::ByteWriter ca;
  // An array of one dimension with 3 elements and a byte offset base of 2. The elements of the
  // 16-bit "array" channel at byte 33 would start at 33, 35 and 37, inside the 48 data bytes.
  ca.U8(0).U8(0).U16(1).U32(0).I32(2).U32(0).U64(3);
  const int64_t ca_block = file.Add4("##CA", {0}, ca.bytes());

  struct Channel {
    const char* name;
    Bytes data;
    int64_t cc = 0, si = 0, composition = 0, signal = 0;
  };
  // The member channel of "structure": an 8-bit integer at byte 44. It is linked as that channel's
  // composition, not placed in the CG chain.
  const int64_t nested = file.Add4("##CN", {0, 0, 0, 0, 0, 0, 0, 0}, CnData(0, 0, 0, 0, 44, 8));
  file.SetLink4(nested, 2, file.Add4("##TX", {}, Zeroed("member")));
  // Byte layout of the 48 data bytes: time 0 to 7, packed from bit 3 of byte 8 over 12 bits, text
  // 10 to 17, VLSD offset 18 to 25, date 26 to 32, array from 33, structure 44 to 47.
  const std::vector<Channel> channels = {
      {"time", CnData(2, 1, 4, 0, 0, 64), 0, si, 0, 0},
      {"packed", CnData(0, 0, 0, 3, 8, 12, 0x02, 0), cc, 0, 0, 0},
      {"text", CnData(0, 0, 7, 0, 10, 64), 0, 0, 0, 0},
      {"vlsd", CnData(1, 0, 10, 0, 18, 64), 0, 0, 0, sd_block},
      {"date", CnData(0, 0, 16, 0, 26, 56), 0, 0, 0, 0},
      {"array", CnData(0, 0, 0, 0, 33, 16), 0, 0, ca_block, 0},
      {"structure", CnData(0, 0, 10, 0, 44, 32), 0, 0, nested, 0},
  };
  int64_t previous = 0;
  for (const Channel& channel : channels) {
    const int64_t name = file.Add4("##TX", {}, Zeroed(channel.name));
    // Version-4 CN links in order: next, composition, name, source, conversion, data, and two zero
    // links.
    const int64_t cn = file.Add4("##CN", {0, channel.composition, name, channel.si, channel.cc, channel.signal, 0, 0},
                                 channel.data);
    // The first channel hangs from CG link 1. Each later one is chained through link 0 of the
    // channel before it, so the file order is the list order.
    if (previous == 0) {
      file.SetLink4(cg, 1, cn);
    } else {
      file.SetLink4(previous, 0, cn);
    }
    previous = cn;
  }
  Bytes record;
  // i*37+11, cut to one byte, gives varied bytes for every channel to decode.
  for (int i = 0; i < 49; ++i) record.push_back(static_cast<uint8_t>(i * 37 + 11));
  record[18] = 0;  // VLSD offset 0 into the signal data
  // Clears the other seven bytes of the 8-byte VLSD offset at bytes 18 to 25. The value then
  // selects "abc" instead of pointing far past the SD block.
  for (int i = 19; i < 26; ++i) record[i] = 0;
  file.SetLink4(dg, 2, file.Add4("##DT", {}, record));
  // The channel target takes its record from the end of the input.
  file.Append(record);
  return file.bytes();
}

void ChannelSeeds(const fs::path& fixtures) {
  // Four targets get the same inputs: the builder file plus every sample .mf4 of both fixture
  // folders.
  for (const char* target : {"channel", "channel_rows", "mdf_reader", "library_reads"}) {
    Write(target, "builder_channels.mf4", ChannelFile());
    for (const char* folder : {"mdf", "conversion"}) {
      for (const auto& entry : fs::directory_iterator(fixtures / folder)) {
        if (entry.path().extension() == ".mf4") Write(target, entry.path().filename().string(), ReadFile(entry.path()));
      }
    }
  }
}

// Version 3, either byte order: HD at 64 -> DG -> CG -> channels with
// linear, table, formula and value-to-text conversions, an extension and a
// dependency; the record at the end.
Bytes Mdf3ChannelFile(testutil::Endian endian) {
  testutil::MdfFile file(Mdf3Id(endian));
  using testutil::ByteWriter;
  // Version-3 links are 32-bit. The builder returns 64-bit offsets, which are narrowed here at
  // each use.
  const auto u32 = [](int64_t v) { return static_cast<uint32_t>(v); };
  const int64_t hd = file.Add3("HD", {0, 0, 0}, ByteWriter(endian).U16(1).Text("14:12:2026", 10).Text("10:00:00", 8)
                                                     .Text("author", 32).Text("org", 32).Text("project", 32)
                                                     .Text("subject", 32).bytes());
  // DG data: one channel group, no record IDs and four reserved bytes.
  const int64_t dg = file.Add3("DG", {0, 0, 0, 0}, ByteWriter(endian).U16(1).U16(0).U32(0).bytes());
  // Records are 16 bytes, because the last channel ends at bit 96 + 32 = 128. There is one record.
  const int64_t cg = file.Add3("CG", {0, 0, 0}, ByteWriter(endian).U16(0).U16(4).U16(16).U32(1).U32(0).bytes());
  file.SetLink3(hd, 0, u32(dg));
  file.SetLink3(dg, 1, u32(cg));
  // Shared head of every version-3 CC: range-valid 1, range 0 to 100, a 20-character unit and the
  // conversion type. Each caller appends the parameter count and the parameters.
  const auto cc_head = [&](uint16_t type) {
    ByteWriter cc(endian);
    cc.U16(1).F64(0).F64(100).Text("unit", 20).U16(type);
    return cc;
  };
  const int64_t linear = file.Add3("CC", {}, cc_head(0).U16(2).F64(3.0).F64(0.5).bytes());
  // Table of two pairs, raw 0 to 10 and raw 4 to 50.
  const int64_t table = file.Add3("CC", {}, cc_head(1).U16(2).F64(0).F64(10).F64(4).F64(50).bytes());
  const int64_t formula = file.Add3("CC", {}, cc_head(10).U16(12).Text(" x*2+1 ", 12).bytes());
  // Value-to-text: each entry is a double followed by a 32-character text.
  const int64_t text = file.Add3("CC", {}, cc_head(11).U16(2).F64(1.0).Text("one", 32).F64(2.0).Text("two", 32).bytes());
  const int64_t ce = file.Add3("CE", {}, ByteWriter(endian).U16(19).U32(0x123).U32(2).Text("Msg", 36).Text("Ecu", 36).bytes());
  // Dependency of type 1 on one channel, named by the offsets of this DG and CG and a zero third
  // value.
  const int64_t cd = file.Add3("CD", {}, ByteWriter(endian).U16(1).U16(1).U32(u32(dg)).U32(u32(cg)).U32(0).bytes());
  struct Channel {
    uint16_t type, offset, bits, data_type;
    int64_t cc, ce, cd;
  };
  // Bit offsets 0, 64, 76, 80 and 96: a 64-bit master, then a 12-bit channel with the linear
  // conversion and the extension, a 4-bit one with the table and the dependency, a 16-bit one with
  // the formula, and a 32-bit one with the text table.
  const Channel channels[] = {
      {1, 0, 64, 3, 0, 0, 0}, {0, 64, 12, 0, linear, ce, 0}, {0, 76, 4, 1, table, 0, cd},
      {0, 80, 16, 0, formula, 0, 0}, {0, 96, 32, 7, text, 0, 0},
  };
  int64_t previous = 0;
  for (const Channel& c : channels) {
    const int64_t comment = file.Add3("TX", {}, testutil::TextBytes("comment", 8));
    ByteWriter data(endian);
    // Version-3 CN data: type, 32-character name, 128-character description, start bit, bit count
    // and data type. Then range-valid 1, range -10 to 300, rate 0.01, two zero 32-bit values and a
    // zero 16-bit value.
    data.U16(c.type).Text("signal", 32).Text("description", 128).U16(c.offset).U16(c.bits).U16(c.data_type);
    data.U16(1).F64(-10).F64(300).F64(0.01).U32(0).U32(0).U16(0);
    // Version-3 CN links in order: next, conversion, extension, dependency and comment TX.
    const int64_t cn = file.Add3("CN", {0, u32(c.cc), u32(c.ce), u32(c.cd), u32(comment)}, data.bytes());
    if (previous == 0) {
      file.SetLink3(cg, 1, u32(cn));
    } else {
      file.SetLink3(previous, 0, u32(cn));
    }
    previous = cn;
  }
  Bytes record;
  for (int i = 0; i < 16; ++i) record.push_back(static_cast<uint8_t>(i * 29 + 3));
  // The 16 record bytes are appended raw, with no block header, and DG link 3 points at them.
  file.SetLink3(dg, 3, u32(file.Append(record)));
  return file.bytes();
}

// Header at 64 -> DG -> CG of a time channel and one channel per conversion
// kind, four records in a DT block: every kind of conversion is applied to
// sample values. The text conversions sit on text channels, the others on
// unsigned, signed or float channels.
Bytes ConvertedChannelsFile() {
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0}, testutil::Zeros(32));
  const int64_t dg = file.Add4("##DG", {0, 0, 0, 0}, testutil::Zeros(8));
  const std::vector<ConversionSeed>& kinds = ConversionKinds();
  // 8 bytes of time plus 8 bytes per kind. With the twelve kinds listed that is 8 * 13 = 104 bytes
  // per record.
  const auto record_size = static_cast<uint32_t>(8 * (1 + kinds.size()));
  constexpr int kRecords = 4;
  testutil::ByteWriter cg_data;
  cg_data.U64(0).U64(kRecords).U16(0).U16('/').Zeros(4).U32(record_size).U32(0);
  const int64_t cg = file.Add4("##CG", {0, 0, 0, 0, 0, 0}, cg_data.bytes());
  file.SetLink4(hd, 0, dg);
  file.SetLink4(dg, 1, cg);
  const int64_t time_name = file.Add4("##TX", {}, Zeroed("time"));
  int64_t previous = file.Add4("##CN", {0, 0, time_name, 0, 0, 0, 0, 0}, CnData(2, 1, 4, 0, 0, 64));
  file.SetLink4(cg, 1, previous);
  // Data types: 0 unsigned, 2 signed, 4 float, 6 text.
  std::vector<uint8_t> data_types;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const uint8_t type = kinds[i].type;
    // Text-to-value and text-to-text get text channels, range_to_value a signed one. Linear,
    // rational, algebraic and range_to_text get floats; the rest are unsigned. For example,
    // value_to_text (7) is unsigned and range_to_text (8) is float.
    const uint8_t data_type = type == 9 || type == 10 ? 6 : type == 6 ? 2 : type == 1 || type == 2 || type == 3 || type == 8 ? 4 : 0;
    data_types.push_back(data_type);
    // Only index 1 gets the extras, which is linear in the order of ConversionKinds.
    const int64_t cc = AddConversion(file, type, kinds[i].values, kinds[i].refs, i == 1);
    const int64_t name = file.Add4("##TX", {}, Zeroed(kinds[i].name));
    const int64_t cn = file.Add4("##CN", {0, 0, name, 0, cc, 0, 0, 0},
                                 CnData(0, 0, data_type, 0, static_cast<uint32_t>(8 * (i + 1)), 64));
    file.SetLink4(previous, 0, cn);
    previous = cn;
  }
  // The four texts match the references of the text conversions, "on" and "off" of text_to_value
  // and "a" and "b" of text_to_text. Each is padded to 8 bytes.
  const char* texts[kRecords] = {"on", "off", "a", "b"};
  testutil::ByteWriter records;
  // Records 0 to 3 hold floats -1, 1.5, 4 and 6.5, signed values -3, 4, 11 and 18, and unsigned 0,
  // 5, 10 and 15. The signed channel's ranges 0 to 9 and 10 to 19 thus see -3 below both, 4 in the
  // first, and 11 and 18 in the second.
  for (int r = 0; r < kRecords; ++r) {
    records.F64(r * 0.1);
    for (const uint8_t data_type : data_types) {
      if (data_type == 6) {
        records.Text(texts[r], 8);
      } else if (data_type == 4) {
        records.F64(r * 2.5 - 1.0);
      } else if (data_type == 2) {
        records.I64(r * 7 - 3);
      } else {
        records.U64(static_cast<uint64_t>(r) * 5);
      }
    }
  }
  file.SetLink4(dg, 2, file.Add4("##DT", {}, records.bytes()));
  return file.bytes();
}

// Version 3, either byte order, the whole tree a reader walks: the header
// with its comment and program block, a data group with a trigger, a channel
// group with a sample reduction, channels carrying every version-3
// conversion kind, extensions of both kinds and a dependency, three records.
Bytes Mdf3WholeFile(testutil::Endian endian) {
  using testutil::ByteWriter;
  testutil::MdfFile file(Mdf3Id(endian));
  const auto u32 = [](int64_t v) { return static_cast<uint32_t>(v); };
  // Reserves the 208 bytes of the header so that later blocks land after it: 16 bytes of block
  // head and three links, plus 192 data bytes. Its links name the data group, which exists only at
  // the end.
  file.Place(64, testutil::Zeros(208));  // the header, written last
  const int64_t comment = file.Add3("TX", {}, testutil::TextBytes("bench run", 10));
  const int64_t program = file.Add3("PR", {}, testutil::TextBytes("tool data", 9));
  const int64_t trigger_text = file.Add3("TX", {}, testutil::TextBytes("trigger", 8));
  // Two triggers of three doubles each: 0.1, 0, 0.5 and 0.2, 1, 0.
  const int64_t trigger =
      file.Add3("TR", {u32(trigger_text)}, ByteWriter(endian).U16(2).F64(0.1).F64(0).F64(0.5).F64(0.2).F64(1).F64(0).bytes());

  const auto cc_head = [&](uint16_t code, uint16_t count) {
    ByteWriter cc(endian);
    cc.U16(1).F64(0).F64(100).Text("unit", 20).U16(code).U16(count);
    return cc;
  };
  const int64_t low = file.Add3("TX", {}, testutil::TextBytes("low", 4));
  const int64_t high = file.Add3("TX", {}, testutil::TextBytes("high", 5));
  // Thirteen conversions with their own parameter counts: linear 2, both tables two pairs,
  // polynomial and rational 6, the two 7-parameter kinds, a formula text and two text tables. The
  // last three codes carry no parameters.
  const std::vector<int64_t> conversions = {
      file.Add3("CC", {}, cc_head(0, 2).F64(3.0).F64(0.5).bytes()),
      file.Add3("CC", {}, cc_head(1, 2).F64(0).F64(10).F64(100).F64(50).bytes()),
      file.Add3("CC", {}, cc_head(2, 2).F64(0).F64(10).F64(100).F64(50).bytes()),
      file.Add3("CC", {}, cc_head(6, 6).F64(1).F64(2).F64(3).F64(4).F64(5).F64(6).bytes()),
      file.Add3("CC", {}, cc_head(7, 7).F64(1).F64(2).F64(3).F64(0).F64(1).F64(2).F64(3).bytes()),
      file.Add3("CC", {}, cc_head(8, 7).F64(1).F64(2).F64(3).F64(0).F64(1).F64(2).F64(3).bytes()),
      file.Add3("CC", {}, cc_head(9, 6).F64(0).F64(1).F64(2).F64(0).F64(0).F64(1).bytes()),
      file.Add3("CC", {}, cc_head(10, 12).Text(" x*2+1 ", 12).bytes()),
      file.Add3("CC", {}, cc_head(11, 2).F64(1.0).Text("one", 32).F64(2.0).Text("two", 32).bytes()),
      file.Add3("CC", {}, cc_head(12, 3).F64(0).F64(0).U32(0).F64(0).F64(9).U32(u32(low)).F64(10).F64(99).U32(u32(high))
                              .bytes()),
      file.Add3("CC", {}, cc_head(132, 0).bytes()),
      file.Add3("CC", {}, cc_head(133, 0).bytes()),
      file.Add3("CC", {}, cc_head(65535, 0).bytes()),
  };
  const int64_t can = file.Add3("CE", {}, ByteWriter(endian).U16(19).U32(0x123).U32(2).Text("Msg", 36).Text("Ecu", 36).bytes());
  // The second extension kind: type 2 with 7, address 0x4000, an 80-character module text and a
  // 32-character ECU text.
  const int64_t dim = file.Add3("CE", {}, ByteWriter(endian).U16(2).U16(7).U32(0x4000).Text("module", 80).Text("Ecu", 32).bytes());

  // 8 bytes of master plus 2 bytes per conversion channel: 8 + 2 * 13 = 34 bytes.
  const uint16_t record_size = static_cast<uint16_t>(8 + 2 * conversions.size());
  constexpr uint32_t kRecords = 3;
  ByteWriter reduced(endian);
  // One reduced record in three parts, each a double and thirteen 16-bit values of 10*part + i. It
  // is appended raw and reached through link 1 of the SR block.
  for (int part = 0; part < 3; ++part) {  // mean, minimum, maximum
    reduced.F64(0.1 * part);
    for (size_t i = 0; i < conversions.size(); ++i) reduced.U16(static_cast<uint16_t>(10 * part + i));
  }
  const int64_t reduced_at = file.Append(reduced.bytes());
  const int64_t sr = file.Add3("SR", {0, u32(reduced_at)}, ByteWriter(endian).U32(1).F64(1.0).bytes());
  // 14 channels (the master plus one per conversion), 34-byte records, 3 records, and the SR
  // block's offset in the last field.
  const int64_t cg = file.Add3("CG", {0, 0, 0},
                               ByteWriter(endian).U16(0).U16(static_cast<uint16_t>(1 + conversions.size()))
                                   .U16(record_size).U32(kRecords).U32(u32(sr)).bytes());
  // DG links: next, first CG, trigger, and data, which is patched after the records are appended.
  const int64_t dg = file.Add3("DG", {0, u32(cg), u32(trigger), 0}, ByteWriter(endian).U16(1).U16(0).U32(0).bytes());
  // Added after the DG and CG because it names their offsets.
  const int64_t dependency =
      file.Add3("CD", {}, ByteWriter(endian).U16(1).U16(1).U32(u32(dg)).U32(u32(cg)).U32(0).bytes());

  const auto channel = [&](uint16_t type, const std::string& name, uint16_t start, uint16_t bits, uint16_t data_type) {
    ByteWriter data(endian);
    data.U16(type).Text(name, 32).Text("description", 128).U16(start).U16(bits).U16(data_type);
    data.U16(1).F64(-10).F64(300).F64(0.01).U32(0).U32(0).U16(0);
    return data.bytes();
  };
  int64_t first = file.Add3("CN", {0, 0, 0, 0, 0}, channel(1, "t", 0, 64, 3));
  int64_t previous = first;
  for (size_t i = 0; i < conversions.size(); ++i) {
    // Only the first two conversion channels get extensions, CE type 19 and then type 2. Only the
    // third gets the dependency.
    const int64_t extension = i == 0 ? can : i == 1 ? dim : 0;
    const int64_t depends = i == 2 ? dependency : 0;
    const int64_t text = file.Add3("TX", {}, testutil::TextBytes("signal " + std::to_string(i), 10));
    const int64_t cn = file.Add3("CN", {0, u32(conversions[i]), u32(extension), u32(depends), u32(text)},
                                 channel(0, "signal" + std::to_string(i), static_cast<uint16_t>(64 + 16 * i), 16, 0));
    file.SetLink3(previous, 0, u32(cn));
    previous = cn;
  }
  file.SetLink3(cg, 1, u32(first));
  ByteWriter records(endian);
  for (uint32_t r = 0; r < kRecords; ++r) {
    records.F64(0.1 * r);
    // Value r*5 + i. For example, record 2 of channel 3 holds 13.
    for (size_t i = 0; i < conversions.size(); ++i) records.U16(static_cast<uint16_t>(r * 5 + i));
  }
  file.SetLink3(dg, 3, u32(file.Append(records.bytes())));

  ByteWriter hd(endian);
  hd.U16(1).Text("24:12:2019", 10).Text("18:30:05", 8).Text("Ann", 32).Text("Org", 32).Text("Proj", 32);
  // After the four texts come a 64-bit value, a 16-bit signed 1, a zero 16-bit value and an empty
  // 32-character text.
  hd.Text("Subj", 32).U64(1577212205000000000ULL).I16(1).U16(0).Text("", 32);
  // Overwrites the reserved 208 bytes with the full header, linking the data group, the comment TX
  // and the PR block.
  file.Place(64, testutil::Block3("HD", {u32(dg), u32(comment), u32(program)}, hd.bytes(), endian));
  return file.bytes();
}

// Version 4 with what only library users read: two embedded attachments
// (plain with a checksum, deflated), a channel group with a sample
// reduction, and a VLSD channel of MIME samples in an SD block.
Bytes LibraryFile() {
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0}, testutil::Zeros(32));
  const std::string text = "attachment payload, attachment payload, attachment payload";
  const Bytes payload(text.begin(), text.end());
  mdf::detail::Md5 md5;
  md5.Update(payload.data(), payload.size());
  // The MD5 digest of the plain payload becomes the checksum of the uncompressed attachment.
  const auto digest = md5.Final();
  const Bytes md5_bytes(digest.begin(), digest.end());
  const Bytes deflated = Deflated(payload);
  // AT data: flags, a zero 16-bit value, four reserved bytes, the 16-byte checksum, the original
  // size, the embedded size, then the embedded bytes.
  const auto at_data = [](uint16_t flags, const Bytes& checksum, uint64_t original, const Bytes& embedded) {
    testutil::ByteWriter data;
    data.U16(flags).U16(0).Zeros(4).Bytes(checksum).U64(original).U64(embedded.size()).Bytes(embedded);
    return data.bytes();
  };
  const int64_t name = file.Add4("##TX", {}, Zeroed("trace.txt"));
  const int64_t type = file.Add4("##TX", {}, Zeroed("text/plain"));
  // Flags 0x3 mark the attachment as embedded and compressed. It carries the deflated payload with
  // an all-zero checksum field.
  const int64_t zipped = file.Add4("##AT", {0, name, type, 0}, at_data(0x3, testutil::Zeros(16), payload.size(), deflated));
  // Flags 0x5 mark it as embedded with a valid checksum. HD link 3 reaches this block first, and
  // its link 0 leads on to the compressed one.
  const int64_t plain = file.Add4("##AT", {zipped, name, type, 0}, at_data(0x5, md5_bytes, payload.size(), payload));
  file.SetLink4(hd, 3, plain);

  const int64_t dg = file.Add4("##DG", {0, 0, 0, 0}, testutil::Zeros(8));
  constexpr int kRecords = 4;
  testutil::ByteWriter cg_data;
  // Four records of 16 bytes: an 8-byte time and an 8-byte offset into the SD block.
  cg_data.U64(0).U64(kRecords).U16(0).U16('/').Zeros(4).U32(16).U32(0);
  const int64_t cg = file.Add4("##CG", {0, 0, 0, 0, 0, 0}, cg_data.bytes());
  file.SetLink4(hd, 0, dg);
  file.SetLink4(dg, 1, cg);
  testutil::ByteWriter sd;
  testutil::ByteWriter records;
  for (int r = 0; r < kRecords; ++r) {
    const std::string value = "mime " + std::to_string(r);
    // The offset is taken before the value is appended. Each "mime r" is 6 bytes after a 4-byte
    // length, so the offsets run 0, 10, 20, 30.
    records.F64(r * 0.5).U64(sd.size());
    sd.U32(static_cast<uint32_t>(value.size())).Text(value, value.size());
  }
  const int64_t sd_block = file.Add4("##SD", {}, sd.bytes());
  const int64_t mime_name = file.Add4("##TX", {}, Zeroed("mime"));
  const int64_t mime = file.Add4("##CN", {0, 0, mime_name, 0, 0, sd_block, 0, 0}, CnData(1, 0, 11, 0, 8, 64));
  const int64_t time_name = file.Add4("##TX", {}, Zeroed("time"));
  // The time channel is added last so its next link can name the mime channel. CG link 1 then
  // starts the chain at time.
  const int64_t time = file.Add4("##CN", {mime, 0, time_name, 0, 0, 0, 0, 0}, CnData(2, 1, 4, 0, 0, 64));
  file.SetLink4(cg, 1, time);
  file.SetLink4(dg, 2, file.Add4("##DT", {}, records.bytes()));
  Bytes reduced;
  // 96 bytes: two reduced records in three parts of one 16-byte record each.
  for (int i = 0; i < 2 * 3 * 16; ++i) reduced.push_back(static_cast<uint8_t>(i));
  const int64_t rd = file.Add4("##RD", {}, reduced);
  testutil::ByteWriter sr;
  // SR data: a 64-bit count of 2, an interval of 1.0, bytes 1 and 0, and six reserved bytes. CG
  // link 4 holds it.
  sr.U64(2).F64(1.0).U8(1).U8(0).Zeros(6);
  file.SetLink4(cg, 4, file.Add4("##SR", {0, rd}, sr.bytes()));
  return file.bytes();
}

// The whole-file targets: MDF files of either version whose trees reach
// what the samples of the fixtures do not.
void WholeFileSeeds() {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"builder_v330_le_whole.mdf", Mdf3WholeFile(testutil::Endian::Little)},
      {"builder_v330_be_whole.mdf", Mdf3WholeFile(testutil::Endian::Big)},
      {"builder_converted_channels.mf4", ConvertedChannelsFile()},
      {"builder_library.mf4", LibraryFile()},
  };
  // All four files go to five targets.
  for (const char* target : {"mdf_reader", "bus_log", "library_reads", "converter", "mdf_block"}) {
    for (const auto& [name, bytes] : files) Write(target, name, bytes);
  }
  for (const auto& [name, bytes] : files) {
    // Byte 8 is the first character of the version text in the ID block. Only the version-4 files
    // go to the channel target; all four go to channel_rows.
    if (bytes[8] == '4') Write("channel", name, bytes);
    Write("channel_rows", name, bytes);
  }
}

// The bus-log target: small logs on which the streamed messages once
// parted from the observers'.
void CraftedBusLogSeeds() {
  for (const apptest::CraftedLog& crafted : apptest::CraftedLogs())
    Write("bus_log", crafted.name, apptest::CraftedLogBytes(crafted));
}

// A compressed container of a handful of bytes that decodes to far more:
// one literal, then back-references of the longest count.
Bytes ExpandingContainer() {
  constexpr int kWindowBits = 15;
  constexpr int kLookaheadBits = 14;
  Bytes out = testutil::Header(0, 0, GENERIC_FILE_COMPRESSED);
  // Two big-endian parameters follow the header: the lookahead bits (14) and the window size 1 <<
  // 15 = 32768.
  testutil::PutBe32(out, kLookaheadBits);
  testutil::PutBe32(out, 1u << kWindowBits);
  testutil::BitWriter bits;
  bits.Literal('x');
  // Each reference is given 1 and the lookahead maximum 1 << 14 = 16384. The output grows by that
  // count per reference while the input adds only a few bytes each.
  for (int i = 0; i < 64; ++i) bits.Reference(1, 1u << kLookaheadBits, kWindowBits, kLookaheadBits);
  out.insert(out.end(), bits.bytes().begin(), bits.bytes().end());
  return out;
}

Bytes WithSerial(Bytes container, uint32_t serial) {
  // Stores the serial big-endian in bytes 16 to 19 of the container. For example, 0x01020304
  // becomes 01 02 03 04.
  for (int i = 0; i < 4; ++i) container[16 + i] = static_cast<uint8_t>(serial >> (24 - 8 * i));
  return container;
}

Bytes Encrypted(const Bytes& plain, uint32_t serial) {
  // The password comes from the serial, and the rounds are kSeedRounds, the count the fuzz targets
  // run.
  return testutil::Encrypted(plain, fuzzutil::SeedPassword(serial), fuzzutil::kSeedRounds, serial);
}

// The converter on single input files: bus logs plain and inside containers
// nested every way, refused files, and containers that fail.
void ConverterSeeds(const fs::path& fixtures) {
  for (const char* folder : {"mdf", "conversion"}) {
    for (const auto& entry : fs::directory_iterator(fixtures / folder)) {
      if (entry.path().extension() == ".mf4") Write("converter", entry.path().filename().string(), ReadFile(entry.path()));
    }
  }
  const Bytes log = ReadFile(fixtures / "containers" / "payloads" / "buslog.mf4");
  // Window 12 and lookahead 6 with a correct footer. It is used alone and as the inner layer of
  // the nested seeds.
  const Bytes compressed = testutil::Compressed(log, 12, 6, testutil::Footer::right);
  const uint32_t own = fuzzutil::kOwnKeySerial;
  const std::vector<std::pair<std::string, Bytes>> seeds = {
      {"buslog.mf4", log},
      {"buslog.w12l6.mfc", compressed},
      {"buslog.w8l4.mfc", testutil::Compressed(log, 8, 4, testutil::Footer::none)},
      {"buslog.badcrc.mfc", testutil::Compressed(log, 10, 4, testutil::Footer::wrong)},
      {"buslog.default.mfe", Encrypted(log, 0x0000F00D)},
      {"buslog.own.mfe", Encrypted(log, own)},
      {"buslog.enc-comp.mfe", Encrypted(WithSerial(compressed, own), own)},
      {"buslog.comp-enc.mfc", testutil::Compressed(Encrypted(log, own), 12, 6, testutil::Footer::right)},
      {"buslog.comp-comp.mfc", testutil::Compressed(compressed, 10, 5, testutil::Footer::none)},
      {"example-a.w13l9.mfc",
       testutil::Compressed(ReadFile(fixtures / "conversion" / "example-a.mf4"), 13, 9, testutil::Footer::right)},
      {"expanding.w15l14.mfc", ExpandingContainer()},
  };
  for (const auto& [name, bytes] : seeds) Write("converter", name, bytes);
}

void ContainerSeeds(const fs::path& fixtures) {
  for (const auto& entry : fs::directory_iterator(fixtures / "containers")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".mfc" && ext != ".mfe") continue;
    const Bytes bytes = ReadFile(entry.path());
    // Encrypted fixtures asking for more rounds than the target runs are
    // made again from their payloads below.
    if (ext == ".mfe" && bytes.size() >= 36 && fuzzutil::ReadBe32(bytes.data() + 32) > fuzzutil::kSeedRounds) continue;
    Write("container", entry.path().filename().string(), bytes);
    // Only compressed containers become LZSS seeds, and they need the 28 bytes that hold the two
    // stream parameters.
    if (ext != ".mfc" || bytes.size() < 28) continue;
    // The LZSS target takes window and lookahead bits from its first bytes.
    const uint32_t lookahead = uint32_t{bytes[20]} << 24 | uint32_t{bytes[21]} << 16 | uint32_t{bytes[22]} << 8 | bytes[23];
    const uint32_t window = uint32_t{bytes[24]} << 24 | uint32_t{bytes[25]} << 16 | uint32_t{bytes[26]} << 8 | bytes[27];
    int window_bits = 0;
    while ((uint32_t{1} << window_bits) < window) ++window_bits;
    // Accepts 4 to 15 window bits and a lookahead of at least 3 but below the window bits. For
    // example, w12 l6 passes and w8 l8 does not.
    if (window_bits < 4 || window_bits > 15 || lookahead < 3 || static_cast<int>(lookahead) >= window_bits) continue;
    // The first two bytes store the parameters less their minimums, so w12 l6 becomes 8 and 3.
    // Three fixed bytes follow.
    Bytes seed = {static_cast<uint8_t>(window_bits - 4), static_cast<uint8_t>(lookahead - 3), 16, 0x12, 0x34};
    // When byte 13 is 1 the last four bytes are left out of the copied stream.
    const size_t end = bytes[13] == 1 ? bytes.size() - 4 : bytes.size();
    seed.insert(seed.end(), bytes.begin() + 28, bytes.begin() + static_cast<int64_t>(end));
    Write("lzss", entry.path().stem().string() + ".lzss", seed);
  }
  const fs::path payloads = fixtures / "containers" / "payloads";
  const uint32_t own = fuzzutil::kOwnKeySerial;
  const Bytes log = ReadFile(payloads / "buslog.mf4");
  Bytes bad_tag = Encrypted(log, own);
  // Flipping one bit of the last byte keeps the container's shape but makes the tag fail.
  bad_tag.back() ^= 1;
  const std::vector<std::pair<std::string, Bytes>> encrypted = {
      {"buslog.mf4.mfe", Encrypted(log, 0x0000F00D)},
      {"random.bin.mfe", Encrypted(ReadFile(payloads / "random.bin"), own)},
      {"runs.bin.mfe", Encrypted(ReadFile(payloads / "runs.bin"), 0x0000F00D)},
      {"buslog.mf4.enc-comp.mfe", Encrypted(WithSerial(testutil::Compressed(log, 12, 6, testutil::Footer::right), own), own)},
      {"buslog.mf4.badtag.mfe", bad_tag},
      {"expanding.w15l14.mfc", ExpandingContainer()},
  };
  for (const auto& [name, bytes] : encrypted) Write("container", name, bytes);

  // Short builder-made streams: overlapping copies, the smallest and largest
  // parameters.
  const std::string text = "abcabcabcabcabcabcaaaaaaaaaaaaaaaaxyzxyz";
  const Bytes data(text.begin(), text.end());
  const int params[][2] = {{4, 3}, {8, 4}, {12, 6}, {15, 14}};
  for (const auto& [window_bits, lookahead_bits] : params) {
    // Same two-byte parameter form as the fixture-derived seeds, with three different fixed bytes.
    // The text mixes repeats that overlap their copy source with one long run of 'a'.
    Bytes seed = {static_cast<uint8_t>(window_bits - 4), static_cast<uint8_t>(lookahead_bits - 3), 1, 0, 7};
    const Bytes bits = testutil::LzssEncode(data, window_bits, lookahead_bits);
    seed.insert(seed.end(), bits.begin(), bits.end());
    Write("lzss", "builder_w" + std::to_string(window_bits) + "l" + std::to_string(lookahead_bits) + ".lzss", seed);
  }
}

void TextSeeds(const fs::path& fixtures) {
  const Bytes passwords = ReadFile(fixtures / "containers" / "passwords.json");
  Write("password", "fixtures_passwords.json", passwords);
  // One line with spaces around the separators, a lowercase key and an empty value.
  WriteText("password", "one_line.json", "{\"default\":\"pw\",\"00A1B2C3\" : \"with space\" ,\"abc\":\"\"}");
  // The value of "default" is never closed and the brace is missing.
  WriteText("password", "unclosed.json", "{\n  \"default\": \"open\n  \"0000F00D\": \"x\"\n");
  // Repeated keys, keys that differ only in case, and empty keys.
  WriteText("password", "duplicates.json",
            "{\n  \"default\": \"first\",\n  \"default\": \"second\",\n  \"00A1B2C3\": \"a\", \"00a1b2c3\": \"b\",\n"
            "  \"\": \"empty key\", \"\": \"\"\n}\n");

  // flags byte, pattern, NUL, text
  struct RegexSeed {
    const char* name;
    char flags;
    std::string pattern;
    std::string text;
  };
  const RegexSeed regexes[] = {
      {"groups", 0, "(a|b)*c(d+)?", "xxababcddd abc"},
      {"classes", 2, "[a-f\\d]+\\s*[^x-z]\\w\\W\\S", "DEAD beef 0x12 z"},
      {"anchors", 4, "^\\s*\"(default|[a-fA-F\\d]*)\"\\s*:\\s*\"(.*?)\"\\s*,?\\s*$", "\"default\": \"pw\",\n\"12\":\"x\"\n"},
      {"dot_newline", 1, "a.{2,5}?b|.+", "a\n\nb\nab"},
      {"utf8", 2, "[äöü]+(ß|SS)\\.\\*", "ÄÖÜß.* und mehr"},
      {"nested", 0, "((((a)b)c)d)|(e(f(g)))+", "abcdefgefg"},
  };
  for (const RegexSeed& seed : regexes) {
    // Each seed is one flags byte, the pattern, a NUL and then the subject text.
    WriteText("regex", seed.name, std::string(1, seed.flags) + seed.pattern + std::string(1, '\0') + seed.text);
  }

  const std::vector<std::pair<std::string, std::vector<std::string>>> argvs = {
      {"inputs", {"in1.mf4", "folder", "-d", "--verbosity", "3"}},
      {"options", {"-b", "0x100", "--password-file=pw.json", "-O", "out", "--non-int", "a.mf4"}},
      {"help", {"--help", "-v", "-X", "--buffer", "1KB"}},
      {"errors", {"--verbosity", "x", "--unknown", "-Q", "-b", "--", "-d", "!bad", "--output-directory"}},
      {"grouped", {"-dXv", "-b16", "--input-files", "a", "b", "-p", "!p"}},
  };
  // Each argument list is one NUL-separated string, without a program name.
  for (const auto& [name, fields] : argvs) WriteText("cli", name, Joined(fields));

  // root, NUL, path
  const std::vector<std::pair<std::string, std::vector<std::string>>> paths = {
      {"relative", {"/data/in/", "logs/2024//day1/file.tar.mf4"}},
      {"absolute", {"/", "/tmp/../x/./y.mfe"}},
      {"backslashes", {"C:/", "dir\\sub\\name."}},
      {"dots", {"/r/", ".."}},
      {"no_root", {"", "name.mf4/"}},
  };
  // Root and path are separated by one NUL. The no_root seed therefore starts with that NUL.
  for (const auto& [name, fields] : paths) WriteText("path", name, Joined(fields));
}

}  // namespace

int main(int argc, char** argv) {
  // Anything other than exactly two arguments prints the usage and exits with 2, before anything
  // is written.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FUZZ_CORPUS_DIR SHARED_FIXTURES_DIR\n", argv[0]);
    return 2;
  }
  g_corpus = argv[1];
  const fs::path fixtures = argv[2];
  MdfSeeds(fixtures);
  DataSeeds(fixtures);
  ConversionSeeds();
  ChannelSeeds(fixtures);
  Write("mdf3_channel", "builder_le.mdf", Mdf3ChannelFile(testutil::Endian::Little));
  Write("mdf3_channel", "builder_be.mdf", Mdf3ChannelFile(testutil::Endian::Big));
  ContainerSeeds(fixtures);
  ConverterSeeds(fixtures);
  WholeFileSeeds();
  TextSeeds(fixtures);
  CraftedBusLogSeeds();
  // Adapter with the signature the other seed files take. Their seeds go through the same Write,
  // under the same corpus root.
  const fuzzseeds::SeedWriter write = [](const std::string& target, const std::string& name, const Bytes& bytes) {
    Write(target, name, bytes);
  };
  // Also gets the corpus root itself, besides the writer.
  fuzzseeds::ReachSeeds(g_corpus, write);
  fuzzseeds::LargeDataSeeds(write);
  return 0;
}

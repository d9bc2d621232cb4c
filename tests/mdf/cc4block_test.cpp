/*
 * Builds MDF4 conversion blocks in memory and checks how Cc4Block reads, converts, lists and
 * writes them. Each test lays out TX, MD and CC blocks with MdfFile and the helpers below,
 * positions a MemoryStreamBuf at a CC block, and calls Read, which pulls in the linked name, unit,
 * comment, inverse and reference blocks as one tree. Other tests fill a block through its setters,
 * Write it, then read it back from the written bytes. The failure tests cover link cycles, a value
 * count larger than the data, heavily shared references and very deep nesting, each of which must
 * end the read with a known error or stay bounded.
 */
#include "mdf4/cc4block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "common/mdf_manifest.h"
#include "common/test_files.h"
#include "mdf4/md4block.h"
#include "visitedguard.h"

using mdf::ConversionType;
using mdf::detail::Cc4Block;
using testutil::ByteWriter;
using testutil::MemoryStreamBuf;

namespace {

// Fields of a CC data section in the order CcData writes them; the value count is not a field
// because CcData takes it from values.size().
struct CcFields {
  uint8_t type = 0;
  uint8_t precision = 0;
  uint16_t flags = 0;
  uint16_t ref_count = 0;
  std::vector<double> values;
  double min = 0.0;
  double max = 0.0;
};

// Layout produced: type (1 byte), precision (1), flags (2), reference count (2), value count (2),
// min and max (8 each), then one 8-byte double per value. Two values give 8 + 16 + 16 = 40 bytes.
std::vector<uint8_t> CcData(const CcFields& fields) {
  ByteWriter data;
  data.U8(fields.type).U8(fields.precision).U16(fields.flags).U16(fields.ref_count);
  // Because the count comes from the vector, this helper cannot make a count that disagrees with
  // the values; the oversized-count test writes its bytes with ByteWriter directly for that
  // reason.
  data.U16(static_cast<uint16_t>(fields.values.size())).F64(fields.min).F64(fields.max);
  for (const double value : fields.values) data.F64(value);
  return data.bytes();
}

// Adds a TX block sized one byte past the text and returns its file position, which the tests pass
// as a link value.
int64_t AddText(testutil::MdfFile& file, const std::string& text) {
  return file.Add4("##TX", {}, testutil::TextBytes(text, text.size() + 1));
}

// Links 0-3 zero, then the references.
std::vector<int64_t> RefLinks(const std::vector<int64_t>& refs) {
  // The four fixed links are name, unit, comment and inverse, in the order the first test passes
  // them, so reference links start at link index 4.
  std::vector<int64_t> links = {0, 0, 0, 0};
  links.insert(links.end(), refs.begin(), refs.end());
  return links;
}

// Seeks before reading because Read starts at the current stream position; used where the length
// Read returns is not checked.
void ReadAt(Cc4Block& block, MemoryStreamBuf& buffer, int64_t at) {
  mdf::detail::SetStreamPosition(buffer, at);
  block.Read(buffer);
}

// Linear search that answers the first row with that label, or nullptr when none has it.
const mdf::PropertyItem* Row(const mdf::PropertyItemList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return &row;
  }
  return nullptr;
}

}  // namespace

// A linear CC with all four fixed links set: reading it must also read the name and unit texts,
// the MD comment and a second CC as its inverse.
TEST(Cc4Block, ReadsFieldsAndLinkedBlocks) {
  testutil::MdfFile file;
  const int64_t name = AddText(file, "ticks");
  const int64_t unit = AddText(file, "s");
  const int64_t comment = file.Add4("##MD", {}, testutil::TextBytes("<CCcomment><TX>to seconds</TX></CCcomment>", 48));
  CcFields inverse_fields;
  inverse_fields.type = 1;
  inverse_fields.values = {0.0, 1e6};
  const int64_t inverse = file.Add4("##CC", {0, 0, 0, 0}, CcData(inverse_fields));
  CcFields fields;
  fields.type = 1;
  fields.precision = 3;
  fields.flags = 0x3;
  fields.values = {0.5, 1e-6};
  fields.min = -1.0;
  fields.max = 2.0;
  const int64_t at = file.Add4("##CC", {name, unit, comment, inverse}, CcData(fields));
  MemoryStreamBuf buffer(file.bytes());

  Cc4Block block;
  mdf::detail::SetStreamPosition(buffer, at);
  // Length is the 24-byte header, 4 links × 8 = 32, the 24 fixed data bytes and 2 values × 8 = 16,
  // so 96.
  EXPECT_EQ(block.Read(buffer), 24u + 32u + 24u + 16u);
  EXPECT_EQ(block.BlockType(), "CC");
  EXPECT_EQ(block.Name(), "ticks");
  EXPECT_EQ(block.Unit(), "s");
  EXPECT_TRUE(block.IsUnitValid());
  // The description is the text inside the TX element of the MD block's XML, not the raw XML.
  EXPECT_EQ(block.Description(), "to seconds");
  EXPECT_EQ(block.Type(), ConversionType::Linear);
  EXPECT_EQ(block.Decimals(), 3);
  // Flags 0x3 sets both the decimal and range bits, which is why the Flags row below reads
  // "Decimal,Range".
  EXPECT_TRUE(block.IsDecimalUsed());
  ASSERT_TRUE(block.Range().has_value());
  EXPECT_EQ(block.Range()->first, -1.0);
  EXPECT_EQ(block.Range()->second, 2.0);
  EXPECT_EQ(block.NofValues(), 2);
  EXPECT_EQ(block.Parameter(1), 1e-6);
  ASSERT_NE(block.Inverse(), nullptr);
  EXPECT_EQ(block.Inverse()->Parameter(1), 1e6);
  // Find looks a file position up in the tree built by Read, so it returns the same object as
  // Inverse and UnitBlock.
  EXPECT_EQ(block.Find(inverse), dynamic_cast<const mdf::detail::MdfBlock*>(block.Inverse()));
  EXPECT_EQ(block.Find(unit), block.UnitBlock());

  double value = 0.0;
  // Parameter 0 is the offset and parameter 1 the factor: 0.5 + 1e-6 × 1000000 = 1.5.
  EXPECT_TRUE(block.Convert(uint64_t{1000000}, value));
  EXPECT_DOUBLE_EQ(value, 1.5);

  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  EXPECT_EQ(Row(rows, "Conversion Type")->value, "Linear");
  EXPECT_EQ(Row(rows, "Flags")->value, "Decimal,Range");
  EXPECT_EQ(Row(rows, "Inverse CC")->LinkValue(), static_cast<uint64_t>(inverse));
  // The unit link is a plain TX block, and its row carries no description.
  EXPECT_EQ(Row(rows, "Unit TX/MD")->description, "");
  EXPECT_EQ(Row(rows, "Value 1")->value, "1e-06");
}

// Values written as 64-bit integers and read with ParameterUint keep every bit; an all-ones mask
// would not survive as a double.
TEST(Cc4Block, BitfieldMasksAreIntegers) {
  testutil::MdfFile file;
  ByteWriter data;
  data.U8(11).U8(0).U16(0).U16(0).U16(2).F64(0).F64(0).U64(0x0F).U64(0xFFFFFFFFFFFFFFFFull);
  const int64_t at = file.Add4("##CC", {0, 0, 0, 0}, data.bytes());
  MemoryStreamBuf buffer(file.bytes());
  Cc4Block block;
  ReadAt(block, buffer, at);
  EXPECT_EQ(block.ParameterUint(0), 0x0Fu);
  EXPECT_EQ(block.ParameterUint(1), 0xFFFFFFFFFFFFFFFFull);
}

// A value-to-text table whose second reference is a nested linear
// conversion (factor 10) and whose default is a text.
TEST(Cc4Block, ValueToTextTreeWithNestedConversion) {
  // Value-to-text table: values {1, 2} map to references 0 and 1, and reference 2 is the default
  // used when no value matches.
  testutil::MdfFile file;
  const int64_t one = AddText(file, "one");
  CcFields linear;
  linear.type = 1;
  linear.values = {0.0, 10.0};
  const int64_t nested = file.Add4("##CC", {0, 0, 0, 0}, CcData(linear));
  const int64_t other = AddText(file, "other");
  CcFields table;
  table.type = 7;
  table.ref_count = 3;
  table.values = {1.0, 2.0};
  const int64_t at = file.Add4("##CC", RefLinks({one, nested, other}), CcData(table));
  MemoryStreamBuf buffer(file.bytes());
  Cc4Block block;
  ReadAt(block, buffer, at);

  std::string text;
  // 1.0 matches the first value and gives the TX text of reference 0.
  EXPECT_TRUE(block.Convert(1.0, text));
  EXPECT_EQ(text, "one");
  // 2 selects reference 1, which is the nested linear CC, so 2 becomes 0 + 10 × 2 = 20 and is then
  // turned into text.
  EXPECT_TRUE(block.Convert(uint64_t{2}, text));
  std::string twenty;
  mdf::detail::Cc4Block expected;
  // A NoConversion block formats 20.0 the same way the nested path does, so the test compares
  // against it instead of a fixed number string.
  expected.Type(ConversionType::NoConversion);
  ASSERT_TRUE(expected.Convert(20.0, twenty));
  EXPECT_EQ(text, twenty);
  // 3.0 matches no value and falls to the default text "other".
  EXPECT_TRUE(block.Convert(3.0, text));
  EXPECT_EQ(text, "other");

  EXPECT_EQ(block.Reference(0), "one");
  // Reference(i) gives text only for TX links; a CC link and an index past the list both give "Not
  // TX".
  EXPECT_EQ(block.Reference(1), "Not TX");
  EXPECT_EQ(block.Reference(5), "Not TX");
  EXPECT_NE(block.Find(nested), nullptr);

  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  EXPECT_EQ(Row(rows, "Reference Link CC")->LinkValue(), static_cast<uint64_t>(nested));
  EXPECT_EQ(Row(rows, "Conversion Type")->value, "Value to Text");
}

// The reference count drives the size of References; indices without a link become nullptr entries
// instead of failing the read.
TEST(Cc4Block, ReferenceCountBeyondTheLinksGivesEmptyEntries) {
  testutil::MdfFile file;
  const int64_t one = AddText(file, "one");
  CcFields table;
  table.type = 7;
  table.ref_count = 3;  // only one reference link is present
  table.values = {1.0, 2.0};
  const int64_t at = file.Add4("##CC", RefLinks({one}), CcData(table));
  MemoryStreamBuf buffer(file.bytes());
  Cc4Block block;
  ReadAt(block, buffer, at);
  ASSERT_EQ(block.References().size(), 3u);
  EXPECT_EQ(block.References()[1], nullptr);
  EXPECT_EQ(block.NofReferences(), 3);

  // The empty default gives an empty text and success.
  std::string text = "old";
  // 7.0 matches neither value, so the default entry, index 2, is chosen; it is null and the result
  // is an empty text with success.
  EXPECT_TRUE(block.Convert(7.0, text));
  EXPECT_EQ(text, "");
}

// One range from 0 to 10 mapped to "low", plus a default; converting exactly 10.0 shows where the
// upper bound falls for each channel data type.
TEST(Cc4Block, ValueRangeToTextBoundsByChannelType) {
  Cc4Block block;
  block.Type(ConversionType::ValueRangeToText);
  block.Reference(0, "low");
  block.Reference(1, "default");
  block.Parameter(0, 0.0);
  block.Parameter(1, 10.0);
  // The table bound comes from the file's value count.
  MemoryStreamBuf out(testutil::MdfFile().bytes());
  // Writing and reading back makes Read rebuild the table from the value count stored in the file.
  block.Write(out);
  MemoryStreamBuf in(out.bytes());
  struct Case {
    uint8_t data_type;
    const char* text;
  };
  for (const Case& c : {Case{0, "low"}, Case{4, "default"}, Case{7, "default"}}) {
    Cc4Block read;
    // The channel data type is set before Read, and for type 0 the value 10.0 counts as inside the
    // range, while types 4 and 7 send it to the default.
    read.SetChannelDataType(c.data_type);
    ReadAt(read, in, block.Index());
    std::string text;
    EXPECT_TRUE(read.Convert(10.0, text));
    EXPECT_EQ(text, c.text) << int(c.data_type);
  }
}

// Text-to-value keys "on" and "off" map to parameters 0 and 1, and parameter 2 is the value for
// any other text, so "dim" gives -1. Text-to-text references come in key/result pairs with a final
// default, so "x" gives "?".
TEST(Cc4Block, TextToValueAndTextToText) {
  Cc4Block to_value;
  to_value.Type(ConversionType::TextToValue);
  to_value.Reference(0, "on");
  to_value.Reference(1, "off");
  to_value.Parameter(0, 1.0);
  to_value.Parameter(1, 0.0);
  to_value.Parameter(2, -1.0);
  MemoryStreamBuf out(testutil::MdfFile().bytes());
  to_value.Write(out);

  Cc4Block to_text;
  to_text.Type(ConversionType::TextToText);
  const char* texts[] = {"a", "A", "b", "B", "?"};
  for (uint16_t i = 0; i < 5; ++i) to_text.Reference(i, texts[i]);
  // Both blocks are written into one buffer and later read back at their own Index.
  to_text.Write(out);

  MemoryStreamBuf in(out.bytes());
  Cc4Block value_block;
  ReadAt(value_block, in, to_value.Index());
  struct ValueCase {
    const char* text;
    double value;
  };
  for (const auto& c : {ValueCase{"on", 1.0}, ValueCase{"off", 0.0}, ValueCase{"dim", -1.0}}) {
    double value = 99.0;
    EXPECT_TRUE(value_block.ConvertTextToValue(c.text, value));
    EXPECT_EQ(value, c.value) << c.text;
  }

  Cc4Block text_block;
  ReadAt(text_block, in, to_text.Index());
  struct TextCase {
    const char* in;
    const char* out;
  };
  for (const auto& c : {TextCase{"a", "A"}, TextCase{"b", "B"}, TextCase{"x", "?"}}) {
    std::string text;
    EXPECT_TRUE(text_block.ConvertTextToText(c.in, text));
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// A text-to-value block whose first key link is 0, and a text-to-text block whose default link is
// 0.
TEST(Cc4Block, EmptyReferencesMakeTextLookUpsFail) {
  testutil::MdfFile file;
  const int64_t off = AddText(file, "off");
  CcFields to_value;
  to_value.type = 9;
  to_value.ref_count = 2;
  to_value.values = {1.0, 0.0, -1.0};
  const int64_t value_at = file.Add4("##CC", RefLinks({0, off}), CcData(to_value));
  const int64_t a = AddText(file, "a");
  CcFields to_text;
  to_text.type = 10;
  to_text.ref_count = 5;
  const int64_t text_at = file.Add4("##CC", RefLinks({a, a, a, a, 0}), CcData(to_text));
  MemoryStreamBuf buffer(file.bytes());

  Cc4Block value_block;
  ReadAt(value_block, buffer, value_at);
  double value = 5.0;
  // With one empty key the lookup fails even for "off", which is present, and the output keeps its
  // old value.
  EXPECT_FALSE(value_block.ConvertTextToValue("off", value));
  EXPECT_EQ(value, 5.0);

  Cc4Block text_block;
  ReadAt(text_block, buffer, text_at);
  std::string text = "kept";
  // An unmatched text has no default to fall back on, so the call fails and leaves the output as
  // it was.
  EXPECT_FALSE(text_block.ConvertTextToText("zzz", text));
  EXPECT_EQ(text, "kept");
  // "a" matches the first pair's key, and its result link is the same TX, so the output is "a".
  EXPECT_TRUE(text_block.ConvertTextToText("a", text));
  EXPECT_EQ(text, "a");
}

// A new block reports 17 decimals and no valid unit.
TEST(Cc4Block, AccessorRules) {
  Cc4Block block;
  EXPECT_EQ(block.Decimals(), 17);
  EXPECT_FALSE(block.IsUnitValid());
  // Equal bounds do not switch the range on.
  block.Range(3.0, 3.0);
  EXPECT_FALSE(block.Range().has_value());
  block.Range(1.0, 2.0);
  block.Range(5.0, 5.0);  // never clears the flag
  ASSERT_TRUE(block.Range().has_value());
  EXPECT_EQ(block.Range()->first, 5.0);

  // The unit setter keeps plain text as given and reduces a CCunit XML fragment to the text of its
  // TX element.
  block.Unit("km/h");
  EXPECT_EQ(block.Unit(), "km/h");
  block.Unit("<CCunit><TX>mm</TX></CCunit>");
  EXPECT_EQ(block.Unit(), "mm");

  // The formula is stored as reference 0, so each setter is seen through the other getter.
  block.Formula("X*2");
  EXPECT_EQ(block.Formula(), "X*2");
  EXPECT_EQ(block.Reference(0), "X*2");
  block.Reference(0, "X*3");
  EXPECT_EQ(block.Formula(), "X*3");

  block.Description("speed");
  EXPECT_EQ(block.Description(), "speed");
}

// A value-to-text block with one value and two texts, written into an empty MDF4 image and
// compared byte for byte with a hand-built file.
TEST(Cc4Block, WritesGoldenBytesOnce) {
  Cc4Block block;
  block.Type(ConversionType::ValueToText);
  block.Name("state");
  block.Parameter(0, 1.0);
  block.Reference(0, "on");
  block.Reference(1, "off");
  MemoryStreamBuf out(testutil::MdfFile().bytes());
  const uint64_t length = block.Write(out);
  // 24 header bytes, 6 links × 8 = 48, and 32 data bytes (24 fixed plus one value) give 104 = 8 ×
  // 13.
  EXPECT_EQ(length, 8u * (2 + 1 + 10));

  testutil::MdfFile expected;
  // The expected file places the name and the two reference texts before the CC, so Write must
  // emit linked TX blocks first and the CC last.
  const int64_t name = AddText(expected, "state");
  const int64_t on = AddText(expected, "on");
  const int64_t off = AddText(expected, "off");
  CcFields fields;
  fields.type = 7;
  fields.ref_count = 2;
  fields.values = {1.0};
  const int64_t at = expected.Add4("##CC", {name, 0, 0, 0, on, off}, CcData(fields));
  EXPECT_EQ(block.Index(), at);
  EXPECT_EQ(out.bytes(), expected.bytes());

  // A second Write gives the same length and leaves the bytes unchanged, so an already written
  // block is not appended again.
  EXPECT_EQ(block.Write(out), length);
  EXPECT_EQ(out.bytes(), expected.bytes());
}

// Three cycles: the inverse link (index 3) to itself, the first reference link (index 4) to
// itself, and the child's reference back to its parent. Each must throw runtime_error with
// kBlockCycleText.
TEST(Cc4Block, CyclesAndAbsurdSizesFail) {
  struct Case {
    const char* what;
    bool inverse_to_self;
    bool reference_to_self;
    bool nested_to_parent;
  };
  for (const auto& c : {Case{"inverse", true, false, false}, Case{"reference", false, true, false},
                        Case{"nested", false, false, true}}) {
    testutil::MdfFile file;
    CcFields nested;
    nested.type = 7;
    nested.ref_count = 1;
    const int64_t child = file.Add4("##CC", RefLinks({0}), CcData(nested));
    CcFields table;
    table.type = 7;
    table.ref_count = 1;
    const int64_t at = file.Add4("##CC", RefLinks({child}), CcData(table));
    if (c.inverse_to_self) file.SetLink4(at, 3, at);
    if (c.reference_to_self) file.SetLink4(at, 4, at);
    if (c.nested_to_parent) file.SetLink4(child, 4, at);
    MemoryStreamBuf buffer(file.bytes());
    Cc4Block block;
    mdf::detail::SetStreamPosition(buffer, at);
    try {
      block.Read(buffer);
      ADD_FAILURE() << c.what;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), mdf::detail::kBlockCycleText) << c.what;
    }
  }

  // A value count that the block cannot hold.
  testutil::MdfFile file;
  ByteWriter data;
  // The value count says 0xFFFF, but only one 8-byte value follows, so the read must fail with
  // ios_base::failure.
  data.U8(5).U8(0).U16(0).U16(0).U16(0xFFFF).F64(0).F64(0).F64(1.0);
  const int64_t at = file.Add4("##CC", {0, 0, 0, 0}, data.bytes());
  MemoryStreamBuf buffer(file.bytes());
  Cc4Block block;
  mdf::detail::SetStreamPosition(buffer, at);
  EXPECT_THROW(block.Read(buffer), std::ios_base::failure);
}

// Compares every CC block listed in the sample manifests with what Read gives; only one is
// expected across all samples, and its two values are checked directly.
TEST(Cc4Block, SampleFilesReadAsListed) {
  int checked = 0;
  for (const auto& name : testutil::SampleFileNames()) {
    MemoryStreamBuf buffer(testutil::ReadFileBytes(testutil::DataFile("mdf/" + name + ".mf4")));
    for (const auto& listed : testutil::ManifestBlocks(name + ".md", "##CC")) {
      SCOPED_TRACE(name + " at " + std::to_string(listed.offset));
      Cc4Block block;
      ReadAt(block, buffer, listed.offset);
      EXPECT_EQ(block.BlockLength(), listed.Number("length"));
      EXPECT_EQ(block.LinkCount(), listed.Number("links"));
      EXPECT_EQ(static_cast<uint64_t>(block.Type()), listed.Number("cc_type"));
      EXPECT_EQ(block.NofReferences(), listed.Number("ref_count"));
      EXPECT_EQ(block.NofValues(), listed.Number("val_count"));
      EXPECT_EQ(listed.Field("vals"), "[0.0, 1e-06]");
      EXPECT_EQ(block.Parameter(0), 0.0);
      EXPECT_EQ(block.Parameter(1), 1e-06);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 1);
}

// Each level of shared references would multiply the reads: a block that
// the tree reaches again is read once and shared.
TEST(Cc4Block, SharedReferencesAreReadOnce) {
  // Three levels of tables, each with 64 references to the block below, would mean 64 × 64 × 64 =
  // 262144 reads if each link were read separately; the read must succeed with every reference
  // being the same object.
  testutil::MdfFile file;
  const int64_t text = AddText(file, "t");
  int64_t below = text;
  for (int level = 0; level < 3; ++level) {
    CcFields table;
    table.type = 7;
    table.ref_count = 64;
    below = file.Add4("##CC", RefLinks(std::vector<int64_t>(64, below)), CcData(table));
  }
  MemoryStreamBuf buffer(file.bytes());
  Cc4Block block;
  mdf::detail::SetStreamPosition(buffer, below);
  EXPECT_EQ(testutil::FailureText([&] { block.Read(buffer); }), "(no failure)");
  ASSERT_EQ(block.References().size(), 64u);
  for (const auto& reference : block.References()) EXPECT_EQ(reference, block.References().front());
  std::string value;
  // Every path down the three levels ends at the one text "t", so 5.0 converts to it.
  EXPECT_TRUE(block.ConvertValueToText(5.0, value));
  EXPECT_EQ(value, "t");

  // One level of sharing stays within bounds.
  testutil::MdfFile small;
  // One level of sharing, four references to one text, must still read and resolve.
  const int64_t shared = AddText(small, "t");
  CcFields table;
  table.type = 7;
  table.ref_count = 4;
  const int64_t at = small.Add4("##CC", RefLinks({shared, shared, shared, shared}), CcData(table));
  MemoryStreamBuf small_buffer(small.bytes());
  Cc4Block ok;
  ReadAt(ok, small_buffer, at);
  EXPECT_EQ(ok.Reference(3), "t");
}

// Nested blocks are read by recursion: a file that nests conversions (or
// channel compositions, which share the same bound) deeper than any real tree
// ends the read with an error instead of exhausting the stack.
TEST(Cc4Block, DeepNestingEndsTheReadWithAnError) {
  // 100000 CCs, each naming the one before as its inverse; reading the top recurses once per level
  // and must stop with the nesting error.
  testutil::MdfFile file;
  CcFields linear;
  linear.type = 1;
  linear.values = {0.0, 1.0};
  int64_t top = 0;
  for (int level = 0; level < 100000; ++level) top = file.Add4("##CC", {0, 0, 0, top}, CcData(linear));
  MemoryStreamBuf buffer(file.bytes());
  Cc4Block block;
  mdf::detail::SetStreamPosition(buffer, top);
  EXPECT_EQ(testutil::FailureText([&] { block.Read(buffer); }), "The block tree is nested too deep.");

  // A tree of ordinary depth still reads.
  testutil::MdfFile shallow;
  int64_t at = 0;
  // A chain of 20 inverse links stays below the depth limit.
  for (int level = 0; level < 20; ++level) at = shallow.Add4("##CC", {0, 0, 0, at}, CcData(linear));
  MemoryStreamBuf shallow_buffer(shallow.bytes());
  Cc4Block ok;
  ReadAt(ok, shallow_buffer, at);
  EXPECT_NE(ok.Inverse(), nullptr);
}

/*
 * Tests the PropertyTag record: its defaults and deep copies, how its text value turns into a
 * boolean and its data-type text into the PropertyDataType enum, and how ReadPropertyTag and
 * WritePropertyTag move it to and from XML elements. The read tests parse a string with the
 * Expat-backed XML file and read the first child of the root element. The write tests build a bare
 * XmlNode parent and look at the elements written under it. The round-trip test writes a tree of
 * tags and reads it back.
 */
#include "mdf/propertytag.h"

#include <gtest/gtest.h>

#include "mdf/ixmlfile.h"
#include "xmlnode.h"

using mdf::PropertyDataType;
using mdf::PropertyTag;

namespace {

// Parses `xml` and reads the root element's first child into a fresh tag. A parse failure is
// recorded by EXPECT_TRUE but does not stop the test. A document with no child elements returns
// the default tag, so the caller's checks fail on default values rather than crashing.
PropertyTag ReadFirst(const std::string& xml) {
  auto doc = mdf::MakeXmlFile("Expat");
  EXPECT_TRUE(doc->ParseString(xml)) << xml;
  PropertyTag tag;
  mdf::IXmlNodeList children;
  doc->GetChildList(children);
  if (!children.empty()) mdf::ReadPropertyTag(*children[0], tag);
  return tag;
}

}  // namespace

// A default tag has creator_index -1, which the write test below treats as "not set" and leaves
// unwritten. Copying copies the children by value, so renaming a child of the copy leaves the
// original's child as "child".
TEST(PropertyTag, DefaultsAndCopiesAreDeep) {
  PropertyTag tag;
  EXPECT_EQ(tag.creator_index, -1);
  EXPECT_FALSE(tag.read_only);
  EXPECT_TRUE(tag.name.empty() && tag.value.empty() && tag.children.empty());
  PropertyTag child;
  child.name = "child";
  tag.children.push_back(child);
  PropertyTag copy = tag;
  copy.children[0].name = "changed";
  EXPECT_EQ(tag.children[0].name, "child");
}

TEST(PropertyTag, BooleanValue) {
  struct Case {
    const char* value;
    bool flag;
  };
  // The cases show that only the leading character decides the boolean. "1abc" is true because it
  // starts with '1', while " 1" is false because it starts with a space. "on" is false here,
  // unlike the ro attribute below. Setting the text never changes it: Value() returns the text
  // exactly as it was stored.
  const Case cases[] = {{"1abc", true}, {"true", true}, {"T", true},  {"yes", true},
                        {"Y", true},    {"", false},    {"0", false}, {"on", false},
                        {" 1", false},  {"false", false}};
  for (const auto& c : cases) {
    PropertyTag tag;
    tag.Value(c.value);
    EXPECT_EQ(tag.Value<bool>(), c.flag) << c.value;
    EXPECT_EQ(tag.Value(), c.value);
  }
  // Setting a bool stores the words "true" and "false", not "1" and "0".
  PropertyTag tag;
  tag.Value(true);
  EXPECT_EQ(tag.Value(), "true");
  tag.Value(false);
  EXPECT_EQ(tag.Value(), "false");
}

TEST(PropertyTag, DataTypeTexts) {
  // Index i of this table is the text for enum value i. Each value written with DataType() is read
  // back as the same index.
  const char* const texts[] = {"string", "decimal", "integer", "float",
                               "boolean", "date", "time", "dateTime"};
  for (int index = 0; index <= 7; ++index) {
    PropertyTag tag;
    tag.DataType(static_cast<PropertyDataType>(index));
    EXPECT_EQ(tag.data_type, texts[index]);
    EXPECT_EQ(static_cast<int>(tag.DataType()), index);
  }
  PropertyTag tag;
  // A value past the last enumerator (8) is written as "string". On read, the text is matched
  // without regard to case ("DATETIME"), and an unknown or empty text falls back to AsString.
  tag.DataType(static_cast<PropertyDataType>(8));
  EXPECT_EQ(tag.data_type, "string");
  tag.data_type = "DATETIME";
  EXPECT_EQ(tag.DataType(), PropertyDataType::AsDateTime);
  tag.data_type = "unknown";
  EXPECT_EQ(tag.DataType(), PropertyDataType::AsString);
  tag.data_type = "";
  EXPECT_EQ(tag.DataType(), PropertyDataType::AsString);
}

TEST(PropertyTag, ReadsEveryAttribute) {
  // The attribute NAME is found although it is written in capitals. Its padded value ' speed ' and
  // the element text ' 12.5 ' are both trimmed. xml:lang fills language, and ro='ON' is accepted
  // in upper case.
  const PropertyTag tag = ReadFirst(
      "<common_properties><e NAME=' speed ' desc='d' ci='7' type='float' xml:lang='en' ro='ON' "
      "unit='km/h' unit_ref='u1'> 12.5 </e></common_properties>");
  EXPECT_EQ(tag.name, "speed");
  EXPECT_EQ(tag.description, "d");
  EXPECT_EQ(tag.creator_index, 7);
  EXPECT_EQ(tag.data_type, "float");
  EXPECT_EQ(tag.language, "en");
  EXPECT_TRUE(tag.read_only);
  EXPECT_EQ(tag.unit, "km/h");
  EXPECT_EQ(tag.unit_ref, "u1");
  EXPECT_EQ(tag.value, "12.5");
}

TEST(PropertyTag, CreatorIndexAndReadOnlyFlag) {
  struct Case {
    const char* attributes;
    int creator_index;
    bool read_only;
  };
  // An absent ci keeps -1, but a ci that is not a number still counts as present and reads as 0.
  // Unlike Value<bool>, the ro attribute accepts "on" in any case, along with 1, true and Yes. 0,
  // off and no read as false.
  const Case cases[] = {
      {"", -1, false},          {"ci='7'", 7, false},     {"ci='x'", 0, false},
      {"ro='ON'", -1, true},    {"ro='on'", -1, true},    {"ro='1'", -1, true},
      {"ro='true'", -1, true},  {"ro='Yes'", -1, true},   {"ro='0'", -1, false},
      {"ro='off'", -1, false},  {"ro='no'", -1, false},
  };
  for (const auto& c : cases) {
    const PropertyTag tag =
        ReadFirst(std::string("<c><e name='a' ") + c.attributes + ">v</e></c>");
    EXPECT_EQ(tag.creator_index, c.creator_index) << c.attributes;
    EXPECT_EQ(tag.read_only, c.read_only) << c.attributes;
  }
}

TEST(PropertyTag, NestedTreesKeepDocumentOrder) {
  // Only e and tree elements become children, matched regardless of case (the E element counts).
  // The skip element is dropped. The nested tree keeps its own child, and the order of the
  // children is the order in the document.
  const PropertyTag tag = ReadFirst(
      "<c><tree name='top'><e name='a'>1</e><skip>x</skip>"
      "<tree name='inner'><e name='b'>2</e></tree><E name='c'>3</E></tree></c>");
  ASSERT_EQ(tag.children.size(), 3u);
  EXPECT_EQ(tag.children[0].name, "a");
  EXPECT_EQ(tag.children[1].name, "inner");
  ASSERT_EQ(tag.children[1].children.size(), 1u);
  EXPECT_EQ(tag.children[1].children[0].Value(), "2");
  EXPECT_EQ(tag.children[2].name, "c");
}

TEST(PropertyTag, WriteKeepsExistingAttributesAndReplacesText) {
  // The existing element's name "X" matches the tag's "x" without regard to case, so no second
  // element is added. Its name and desc attributes keep their old values ("X", "old"), and only
  // the text is replaced, becoming "5".
  mdf::XmlNode parent("common_properties");
  mdf::IXmlNode& old = parent.AppendChild("e");
  old.SetAttribute("name", "X");
  old.SetAttribute("desc", "old");
  old.SetValue("4");
  PropertyTag tag;
  tag.name = "x";
  tag.description = "new";
  tag.Value("5");
  mdf::WritePropertyTag(tag, parent);
  mdf::IXmlNodeList children;
  parent.GetChildList(children);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]->Attribute("name", ""), "X");
  EXPECT_EQ(children[0]->Attribute("desc", ""), "old");
  EXPECT_EQ(children[0]->Text(), "5");
}

TEST(PropertyTag, WriteSkipsNamelessRecordsAndUnsetAttributes) {
  mdf::XmlNode parent("common_properties");
  // A tag with an empty name writes nothing at all.
  mdf::WritePropertyTag(PropertyTag{}, parent);
  mdf::IXmlNodeList children;
  parent.GetChildList(children);
  EXPECT_TRUE(children.empty());

  // read_only true is written as "true", and creator_index 0 is written because only -1 counts as
  // unset. Empty desc and unit are not written, so the lookups return the supplied default "none".
  PropertyTag tag;
  tag.name = "a";
  tag.read_only = true;
  tag.creator_index = 0;
  mdf::WritePropertyTag(tag, parent);
  const mdf::IXmlNode* e = parent.FindChild("e");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Attribute("ro", ""), "true");
  EXPECT_EQ(e->Attribute("ci", ""), "0");
  EXPECT_EQ(e->Attribute("desc", "none"), "none");
  EXPECT_EQ(e->Attribute("unit", "none"), "none");

  // With creator_index back at -1 and read_only false, neither ci nor ro is written for element b.
  tag.name = "b";
  tag.creator_index = -1;
  tag.read_only = false;
  mdf::WritePropertyTag(tag, parent);
  const mdf::IXmlNode* b = parent.FindChild("e", "name", "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Attribute("ci", "none"), "none");
  EXPECT_EQ(b->Attribute("ro", "none"), "none");
}

TEST(PropertyTag, WriteThenReadRoundTrip) {
  // A tag with children is written as a tree element, and its unit is not written even though one
  // is set. Each child carries a value, a data type, a language and a unit_ref, and all of them
  // must come back in order. AsInteger returns as the text "integer".
  PropertyTag tree;
  tree.name = "Device";
  tree.description = "the logger";
  tree.unit = "not written for a tree";
  for (const char* name : {"serial number", "session", "split"}) {
    PropertyTag child;
    child.name = name;
    child.Value(std::string("v-") + name);
    child.DataType(PropertyDataType::AsInteger);
    child.language = "en";
    child.unit_ref = "r";
    tree.children.push_back(child);
  }
  mdf::XmlNode parent("common_properties");
  mdf::WritePropertyTag(tree, parent);
  const mdf::IXmlNode* written = parent.FindChild("tree");
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->Attribute("unit", "none"), "none");
  PropertyTag read;
  mdf::ReadPropertyTag(*written, read);
  EXPECT_EQ(read.name, "Device");
  EXPECT_EQ(read.description, "the logger");
  ASSERT_EQ(read.children.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.children[i].name, tree.children[i].name);
    EXPECT_EQ(read.children[i].value, tree.children[i].value);
    EXPECT_EQ(read.children[i].data_type, "integer");
    EXPECT_EQ(read.children[i].language, "en");
    EXPECT_EQ(read.children[i].unit_ref, "r");
  }
}

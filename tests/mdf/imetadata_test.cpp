/*
 * Tests the text members of IMetaData, all of which work through the XmlBody getter and setter
 * pair. Getters parse the body and answer from the parsed tree. Setters parse, change the tree and
 * store it back indented and without an XML declaration. When the body does not parse, getters
 * answer from the elements read before the error. Setters then log "XML parser error." and leave
 * the text as it was.
 */
#include "mdf/imetadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "logcapture.h"

namespace {

// The metadata members work only through XmlBody, so any implementation
// serves; the block class has tests of its own.
class TextMetaData : public mdf::IMetaData {
 public:
  // Holds the body as a plain string, so each test sees exactly what the setters stored.
  explicit TextMetaData(std::string xml) : xml_(std::move(xml)) {}
  int64_t Index() const override { return 0; }
  std::string BlockType() const override { return "MD"; }
  void XmlBody(const std::string& xml) override { xml_ = xml; }
  std::string XmlBody() const override { return xml_; }

 private:
  std::string xml_;
};

// The tool_id value has spaces around it, which ElementText must trim, and tool_vendor is empty.
const char* const kFileHistory =
    "<FHcomment xmlns=\"http://www.asam.net/mdf/v4\"><TX>logger</TX>"
    "<tool_id> QZ </tool_id><tool_vendor></tool_vendor>"
    "<tool_version>1.0</tool_version></FHcomment>";

// A tree with three e children followed by a direct e, used to check nesting and the order of
// PropertyTags.
const char* const kHeader =
    "<HDcomment>\n"
    " <TX>fixture</TX>\n"
    " <common_properties>\n"
    "  <tree name=\"Device\">\n"
    "   <e name=\"serial number\">00A1B204</e>\n"
    "   <e name=\"session\">2</e>\n"
    "   <e name=\"split\">5</e>\n"
    "  </tree>\n"
    "  <e name=\"logger\">fixture writer</e>\n"
    " </common_properties>\n"
    "</HDcomment>";

}  // namespace

// Tags match regardless of case, and a missing element answers "" just as an empty one does.
TEST(IMetaData, FileHistoryElements) {
  TextMetaData md(kFileHistory);
  EXPECT_EQ(md.ElementText("tool_id"), "QZ");
  EXPECT_EQ(md.ElementText("TOOL_ID"), "QZ");
  EXPECT_EQ(md.ElementText("tool_vendor"), "");
  EXPECT_EQ(md.ElementText("tool_version"), "1.0");
  EXPECT_EQ(md.ElementText("user_name"), "");
}

// A prefix on the stored element is ignored when matching, but a prefix in the asked name is kept,
// so "ho:tool_id" finds nothing.
TEST(IMetaData, ElementTagsMatchNamespacePrefixOneWay) {
  TextMetaData prefixed("<FHcomment xmlns:ho='x'><ho:tool_id>QZ</ho:tool_id></FHcomment>");
  EXPECT_EQ(prefixed.ElementText("tool_id"), "QZ");
  TextMetaData bare("<FHcomment xmlns:ho='x'><tool_id>QZ</tool_id></FHcomment>");
  EXPECT_EQ(bare.ElementText("ho:tool_id"), "");
}

TEST(IMetaData, ElementTextSetterAppendsAndStoresWithoutDeclaration) {
  TextMetaData md("<?xml version='1.0'?><FHcomment><TX>abc</TX></FHcomment>");
  // A missing element is appended at the end of the root, and the & is escaped on storing; the
  // declaration of the original is dropped.
  md.ElementText("tool_version", "1.2 & more");
  EXPECT_EQ(md.XmlBody(),
            "<FHcomment>\n"
            "  <TX>abc</TX>\n"
            "  <tool_version>1.2 &amp; more</tool_version>\n"
            "</FHcomment>\n");
  md.ElementText("tx", "new");  // replaces the text of the existing element
  EXPECT_EQ(md.ElementText("TX"), "new");
  EXPECT_EQ(md.ElementText("tool_version"), "1.2 & more");
}

// ElementNumber reads the leading number after trimming, so "  2.5s " gives 2.5. Text with no
// number, and a missing element, both give 0.0.
TEST(IMetaData, Numbers) {
  TextMetaData md("<EVcomment><timeout>  2.5s </timeout><bad>abc</bad></EVcomment>");
  EXPECT_DOUBLE_EQ(md.ElementNumber("timeout"), 2.5);
  EXPECT_EQ(md.ElementNumber("bad"), 0.0);
  EXPECT_EQ(md.ElementNumber("missing"), 0.0);

  const std::pair<double, const char*> written[] = {
      {M_PI, "3.14159"}, {1234567.0, "1.23457e+06"}, {0.0000001, "1e-07"}, {-2.0, "-2"}};
  for (const auto& [number, text] : written) {
    md.ElementNumber("timeout", number);
    EXPECT_EQ(md.ElementText("timeout"), text);
  }
}

TEST(IMetaData, InitMetaData) {
  testutil::MdfLogCapture log;
  TextMetaData empty("");
  // An empty body gets a new root with an empty TX child and logs nothing.
  empty.InitMetaData("CNcomment");
  EXPECT_EQ(empty.XmlBody(), "<CNcomment>\n  <TX/>\n</CNcomment>\n");
  EXPECT_TRUE(log.messages.empty());

  TextMetaData existing("<old><x>1</x><tx>keep</tx></old>");
  // An existing root is renamed to the given tag, and its children, including a lowercase tx, are
  // kept without a new TX being added.
  existing.InitMetaData("CGcomment");
  EXPECT_EQ(existing.XmlBody(), "<CGcomment>\n  <x>1</x>\n  <tx>keep</tx>\n</CGcomment>\n");
}

TEST(IMetaData, EmptyTextAnswersNothingAndStaysEmpty) {
  testutil::MdfLogCapture log;
  TextMetaData md("");
  // The empty body fails to parse, so the setter logs one parser error and stores nothing.
  md.ElementText("TX", "abc");
  EXPECT_EQ(md.XmlBody(), "");
  EXPECT_EQ(log.Count("XML parser error.  Line: "), 1u);
  EXPECT_EQ(md.ElementText("TX"), "");
  mdf::PropertyTag tag;
  tag.name = "a";
  md.PropertyTags({tag});
  EXPECT_EQ(md.XmlBody(), "");
  EXPECT_TRUE(md.PropertyTags().empty());
  EXPECT_TRUE(md.ElementTags().empty());
}

TEST(IMetaData, TextThatDoesNotParseIsNeverLostBySetters) {
  // Plain text (a TX comment read through this interface) and malformed XML
  // with a partial tree: the setters leave the text as it is.
  const char* const texts[] = {
      "a plain comment with <b>bold</b> words",
      "<HDcomment><TX>first</TX><tool_id>QZ</tool_id><broken</HDcomment>",
  };
  for (const char* text : texts) {
    testutil::MdfLogCapture log;
    TextMetaData md(text);
    md.ElementText("TX", "replaced");
    md.ElementNumber("timeout", 1.0);
    md.InitMetaData("HDcomment");
    mdf::PropertyTag tag;
    tag.name = "x";
    md.PropertyTagOf(tag);
    md.PropertyTags({tag});
    EXPECT_EQ(md.XmlBody(), text);
    // Each of the five setter calls above fails to parse and logs once, so every text yields
    // exactly five errors.
    EXPECT_EQ(log.Count("XML parser error."), 5u);
  }
}

// The parser stops at "<broken", but TX, tool_id and the common property read before that point
// are still answered.
TEST(IMetaData, MalformedXmlAnswersTheElementsReadBeforeTheError) {
  testutil::MdfLogCapture log;
  TextMetaData md(
      "<HDcomment><TX>first</TX><common_properties><e name='a'>1</e></common_properties>"
      "<tool_id>QZ</tool_id><broken</HDcomment>");
  EXPECT_EQ(md.ElementText("TX"), "first");
  EXPECT_EQ(md.ElementText("tool_id"), "QZ");
  ASSERT_EQ(md.PropertyTags().size(), 1u);
  EXPECT_EQ(md.PropertyTagOf("a").value, "1");
  // Text that is not XML at all yields nothing from either getter.
  TextMetaData plain("tool_id QZ");
  EXPECT_EQ(plain.ElementText("tool_id"), "");
  EXPECT_EQ(plain.ElementNumber("tool_id"), 0.0);
}

TEST(IMetaData, HeaderTreeProperties) {
  TextMetaData md(kHeader);
  // A tree becomes a tag whose children are its e elements, and a direct e becomes a tag with a
  // value, kept in document order.
  const mdf::PropertyTagList tags = md.PropertyTags();
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].name, "Device");
  ASSERT_EQ(tags[0].children.size(), 3u);
  // The converter looks for its entries among the children by exact name.
  EXPECT_EQ(tags[0].children[0].name, "serial number");
  EXPECT_EQ(tags[0].children[0].Value(), "00A1B204");
  EXPECT_EQ(tags[0].children[1].name, "session");
  EXPECT_EQ(tags[0].children[1].Value(), "2");
  EXPECT_EQ(tags[0].children[2].name, "split");
  EXPECT_EQ(tags[0].children[2].Value(), "5");
  EXPECT_EQ(tags[1].name, "logger");
  EXPECT_TRUE(tags[1].children.empty());
  EXPECT_EQ(tags[1].Value(), "fixture writer");

  // PropertyTagOf compares names ignoring case, and finds direct children only.
  EXPECT_EQ(md.PropertyTagOf("device").children.size(), 3u);
  EXPECT_EQ(md.PropertyTagOf("LOGGER").Value(), "fixture writer");
  // A name found only inside a tree is not found, and the empty answer has an empty name and
  // creator_index -1.
  EXPECT_EQ(md.PropertyTagOf("session").name, "");
  EXPECT_EQ(md.PropertyTagOf("session").creator_index, -1);
}

TEST(IMetaData, PropertyTagOfPrefersTreeAndPropertyTagsSkipsOthers) {
  TextMetaData md(
      "<HDcomment><common_properties>"
      "<e name='author'>me</e>"
      "<e name='b'>e-value</e>"
      "<TX>not a property</TX>"
      "<tree name='B'><e name='c'>1</e><e name='d'>2</e></tree>"
      "</common_properties></HDcomment>");
  EXPECT_EQ(md.PropertyTagOf("Author").Value(), "me");
  // "b" matches both the e named "b" and the tree named "B" ignoring case, and the tree is
  // returned. PropertyTags keeps both entries but skips the TX element.
  const mdf::PropertyTag b = md.PropertyTagOf("b");
  EXPECT_EQ(b.name, "B");
  ASSERT_EQ(b.children.size(), 2u);
  const mdf::PropertyTagList tags = md.PropertyTags();
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].name, "author");
  EXPECT_EQ(tags[1].name, "b");
  EXPECT_EQ(tags[2].name, "B");
  EXPECT_EQ(tags[2].children[0].name, "c");
  EXPECT_EQ(tags[2].children[1].name, "d");
}

TEST(IMetaData, PropertySettersWriteUnderCommonProperties) {
  TextMetaData md("<HDcomment><TX>t</TX></HDcomment>");
  mdf::PropertyTag serial;
  serial.name = "serial number";
  serial.Value("00A1B204");
  mdf::PropertyTag device;
  device.name = "Device";
  device.children.push_back(serial);
  mdf::PropertyTag author;
  author.name = "author";
  author.Value("me");
  // The setter creates common_properties after the existing TX, writes trees as tree elements with
  // a name attribute, and writes attributes in single quotes.
  md.PropertyTags({device, author});
  EXPECT_EQ(md.XmlBody(),
            "<HDcomment>\n"
            "  <TX>t</TX>\n"
            "  <common_properties>\n"
            "    <tree name='Device'>\n"
            "      <e name='serial number'>00A1B204</e>\n"
            "    </tree>\n"
            "    <e name='author'>me</e>\n"
            "  </common_properties>\n"
            "</HDcomment>\n");
  author.Value("you");
  // The e already named "author" gets the new value in place, so the list still has two tags and
  // the tree is untouched.
  md.PropertyTagOf(author);  // the existing element is reused
  const mdf::PropertyTagList tags = md.PropertyTags();
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[1].Value(), "you");
  EXPECT_EQ(tags[0].children.at(0).Value(), "00A1B204");
}

TEST(IMetaData, ElementTagsListsLeafChildrenOfTheRoot) {
  TextMetaData md(
      "<FHcomment><TX> text </TX><common_properties/><tool_id>QZ</tool_id>"
      "<names><name>x</name></names></FHcomment>");
  // Only root children without child elements are listed: names is skipped because it has a child,
  // while the empty common_properties is kept. TX is trimmed to "text".
  const mdf::PropertyTagList tags = md.ElementTags();
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].name, "TX");
  EXPECT_EQ(tags[0].Value(), "text");
  EXPECT_EQ(tags[1].name, "common_properties");
  EXPECT_EQ(tags[1].Value(), "");
  EXPECT_EQ(tags[2].name, "tool_id");
}

TEST(IMetaData, DeeplyNestedTreesStopAtTheParserLimit) {
  std::string xml = "<HDcomment><common_properties>";
  for (int i = 0; i < 100000; ++i) xml += "<tree name='t'>";
  for (int i = 0; i < 100000; ++i) xml += "</tree>";
  xml += "</common_properties></HDcomment>";
  testutil::MdfLogCapture log;
  TextMetaData md(xml);
  // The parser stops past its depth limit and logs once, and PropertyTags returns the part of the
  // tree read before that point.
  const mdf::PropertyTagList tags = md.PropertyTags();
  ASSERT_EQ(tags.size(), 1u);
  size_t depth = 1;
  // Follows the first child down the chain to count how many levels were kept.
  for (const mdf::PropertyTag* tag = &tags[0]; !tag->children.empty(); tag = &tag->children[0]) ++depth;
  EXPECT_LT(depth, 256u);
  EXPECT_EQ(log.Count("nested deeper than 256"), 1u);
  // The setter fails to parse, so the 100000-level text must be stored unchanged.
  md.PropertyTagOf(tags[0]);  // the text does not parse, so it stays
  EXPECT_EQ(md.XmlBody(), xml);
}

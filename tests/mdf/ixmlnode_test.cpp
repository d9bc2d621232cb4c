/*
 * Tests XmlNode through the IXmlNode interface. It covers tag and attribute matching, how children
 * are added, found and deleted, how attribute values convert to the type of the default, and how
 * nodes are written. Tag matching ignores case and drops the prefix of the stored tag up to its
 * first colon, and FindChild, AppendUniqueChild and DeleteChild by tag all follow that rule.
 */
#include "mdf/ixmlnode.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "xmlnode.h"

using mdf::IXmlNode;
using mdf::IXmlNodeList;
using mdf::XmlNode;

namespace {

// Writes one node into a string. Each level indents by two spaces, and children are written one
// level deeper than their parent.
std::string Written(const IXmlNode& node, int level = 0) {
  std::ostringstream out;
  node.WriteNode(out, level);
  return out.str();
}

}  // namespace

TEST(IXmlNode, TagIsTrimmedAtConstruction) {
  // Spaces and the newline are trimmed from the tag when the node is built.
  XmlNode node("  TX \n");
  EXPECT_EQ(node.Tag(), "TX");
}

TEST(IXmlNode, FindChildMatchesCaseAndNamespacePrefix) {
  struct Case {
    const char* element_tag;
    const char* asked;
    bool found;
  };
  const Case cases[] = {
      {"TX", "TX", true},
      {"TX", "tx", true},
      {"tx", "TX", true},
      {"ho:UNIT-SPEC", "UNIT-SPEC", true},
      {"ho:UNIT-SPEC", "unit-spec", true},
      {"ho:UNIT-SPEC", "ho:unit-spec", true},
      {"UNIT-SPEC", "ho:UNIT-SPEC", false},  // a prefix in the asked name stays
      {"TXT", "TX", false},
      {"TX", "TXT", false},
      {"a:b:TX", "b:TX", true},  // only the first colon splits
      {"a:b:TX", "TX", false},
  };
  for (const auto& c : cases) {
    XmlNode parent("root");
    parent.AppendChild(c.element_tag);
    const IXmlNode* child = parent.FindChild(c.asked);
    EXPECT_EQ(child != nullptr, c.found) << c.element_tag << " asked as " << c.asked;
  }
}

TEST(IXmlNode, FindChildTakesTheFirstMatchInDocumentOrder) {
  XmlNode parent("root");
  // "x:TX" comes first and matches "TX", so the second child is never reached.
  parent.AppendChild("x:TX").SetValue("first");
  parent.AppendChild("TX").SetValue("second");
  ASSERT_NE(parent.FindChild("TX"), nullptr);
  EXPECT_EQ(parent.FindChild("TX")->Value(), "first");
}

TEST(IXmlNode, FindChildByAttributeIgnoresCaseOfKeyAndValue) {
  XmlNode parent("common_properties");
  parent.AppendChild("e").SetAttribute("name", "author");
  parent.AppendChild("tree").SetAttribute("NAME", "Device");
  // The tag, the attribute key and the attribute value are all compared ignoring case, so "NAME"
  // and "device" still match.
  EXPECT_NE(parent.FindChild("e", "name", "AUTHOR"), nullptr);
  EXPECT_NE(parent.FindChild("tree", "name", "device"), nullptr);
  EXPECT_EQ(parent.FindChild("e", "name", "device"), nullptr);
  EXPECT_EQ(parent.FindChild("e", "desc", "author"), nullptr);
}

TEST(IXmlNode, AppendUniqueChildReusesTheMatchingChild) {
  XmlNode parent("root");
  IXmlNode& first = parent.AppendUniqueChild("TX");
  IXmlNode& second = parent.AppendUniqueChild("tx");
  EXPECT_EQ(&first, &second);

  // A child with the same tag and attribute value, ignoring case, is returned instead of a new one
  // being added. The stored spelling stays as first given.
  IXmlNode& e1 = parent.AppendUniqueChild("e", "name", "a");
  IXmlNode& e2 = parent.AppendUniqueChild("E", "name", "A");
  IXmlNode& e3 = parent.AppendUniqueChild("e", "name", "b");
  EXPECT_EQ(&e1, &e2);
  EXPECT_NE(&e1, &e3);
  EXPECT_EQ(e3.Attribute("name", ""), "b");

  IXmlNodeList children;
  parent.GetChildList(children);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0]->Tag(), "TX");
  EXPECT_EQ(children[1]->Tag(), "e");
  EXPECT_EQ(children[2]->Tag(), "e");
}

TEST(IXmlNode, GetChildListAppendsToTheCallersList) {
  XmlNode parent("root");
  parent.AppendChild("a");
  XmlNode other("x");
  IXmlNodeList children{&other};
  // The list is not cleared first, so the entry already there stays ahead of the child.
  parent.GetChildList(children);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0], &other);
  EXPECT_EQ(children[1]->Tag(), "a");
}

TEST(IXmlNode, SetAttributeNeverOverwritesTheSameKey) {
  XmlNode node("e");
  node.SetAttribute("name", "first");
  node.SetAttribute("name", "second");
  // A second value for the same exact key is ignored, not stored.
  EXPECT_EQ(node.Attribute("name", ""), "first");
  // A key differing in case is another attribute: the exact key is read.
  node.SetAttribute("Name", "other");
  EXPECT_EQ(node.Attribute("name", ""), "first");
  EXPECT_EQ(node.Attribute("Name", ""), "other");
  // "NAME" is spelled like neither key, yet the lookup still finds a value.
  EXPECT_EQ(node.Attribute("NAME", "").empty(), false);
}

TEST(IXmlNode, SetAttributeFormatsIntegersAndBooleans) {
  XmlNode node("e");
  node.SetAttribute("ci", -12);
  node.SetAttribute("ro", true);
  node.SetAttribute("off", false);
  // The uint8_t is written as the number 7, not as a character, and booleans are written as "true"
  // and "false".
  node.SetAttribute("byte", static_cast<uint8_t>(7));
  EXPECT_EQ(node.Attribute("ci", ""), "-12");
  EXPECT_EQ(node.Attribute("ro", ""), "true");
  EXPECT_EQ(node.Attribute("off", ""), "false");
  EXPECT_EQ(node.Attribute("byte", ""), "7");
}

TEST(IXmlNode, AttributeConvertsToTheDefaultsType) {
  struct Case {
    const char* value;
    bool as_bool;
    int as_int;
  };
  const Case cases[] = {
      {"on", true, 0},     {"ON", true, 0},      {"1", true, 1},
      {"Yes", true, 0},    {"TRUE", true, 0},    {"t", true, 0},
      {" y ", true, 0},    {"0", false, 0},      {"no", false, 0},
      {"off", false, 0},   {"", false, 0},       {"7", false, 7},
      {" -3 ", false, -3}, {"12abc", false, 12}, {"x", false, 0},
      {"99999999999", false, INT_MAX},           {"-99999999999", false, INT_MIN},
  };
  for (const auto& c : cases) {
    XmlNode node("e");
    node.SetAttribute("v", c.value);
    // The type of the default selects the conversion. For bool, "on", "1", "yes", "true", "t" and
    // "y" count as true, ignoring case and surrounding spaces. For int, leading digits are read
    // ("12abc" gives 12), values out of range clamp to INT_MAX or INT_MIN, and text with no number
    // gives 0.
    EXPECT_EQ(node.Attribute("v", !c.as_bool), c.as_bool) << c.value;
    // The key "V" finds the value stored under "v".
    EXPECT_EQ(node.Attribute("V", -1), c.as_int) << c.value;
  }
  XmlNode node("e");
  node.SetAttribute("name", "  spaced  ");
  EXPECT_EQ(node.Attribute("name", ""), "spaced");
  // A found string value is trimmed, but a default is returned exactly as given.
  EXPECT_EQ(node.Attribute("missing", " def "), " def ");  // default untouched
  EXPECT_EQ(node.Attribute("missing", -1), -1);
  EXPECT_TRUE(node.Attribute("missing", true));
}

TEST(IXmlNode, ValueIsTrimmedTextIsNot) {
  XmlNode node("TX");
  node.SetValue("  abc \n");
  // Value trims the stored text, while Text returns it untouched.
  EXPECT_EQ(node.Value(), "abc");
  EXPECT_EQ(node.Text(), "  abc \n");
  node.SetValue(true);
  EXPECT_EQ(node.Text(), "true");
  node.SetValue(false);
  EXPECT_EQ(node.Text(), "false");
}

TEST(IXmlNode, DeleteChildByTagAndByElement) {
  XmlNode parent("root");
  parent.AppendChild("TX");
  IXmlNode& keep = parent.AppendChild("a");
  parent.AppendChild("ns:tx");
  IXmlNode& drop = parent.AppendChild("b");
  // Deleting by tag follows the matching rule, so both "TX" and "ns:tx" are removed. Deleting by
  // pointer removes only that node.
  parent.DeleteChild("TX");
  parent.DeleteChild(&drop);
  IXmlNodeList children;
  parent.GetChildList(children);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], &keep);
}

TEST(IXmlNode, WriteNodeEscapesAndIndents) {
  XmlNode empty("e");
  empty.SetAttribute("name", "a&b");
  // A node with no text or children is self-closed, and attribute values are written in single
  // quotes with & escaped.
  EXPECT_EQ(Written(empty), "<e name='a&amp;b'/>\n");

  XmlNode text("TX");
  text.SetValue("1 < 2 & \"q\" 'a' >");
  // All five special characters in text are escaped, and level 1 adds two spaces of indent.
  EXPECT_EQ(Written(text, 1), "  <TX>1 &lt; 2 &amp; &quot;q&quot; &apos;a&apos; &gt;</TX>\n");

  XmlNode parent("HDcomment");
  // A node with children is written without its own text.
  parent.SetValue("dropped because there are children");
  parent.AppendChild("TX").SetValue("abc");
  parent.AppendChild("common_properties").AppendChild("e");
  EXPECT_EQ(Written(parent),
            "<HDcomment>\n"
            "  <TX>abc</TX>\n"
            "  <common_properties>\n"
            "    <e/>\n"
            "  </common_properties>\n"
            "</HDcomment>\n");
}

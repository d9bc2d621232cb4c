/*
 * Tests the Expat-backed XML document made by MakeXmlFile. It checks how the document parses
 * strings and files into a node tree, reads the XML declaration, and looks up children, attributes
 * and properties. Each parse starts from defaults. Malformed input logs one error with line and
 * column and keeps the nodes read before the error. Nesting depth, external entities and entity
 * expansion are limited. A "FileWriter" document refuses any parse.
 */
#include "expatxml.h"

#include <gtest/gtest.h>

#include <string>

#include "common/test_files.h"
#include "logcapture.h"
#include "mdf/ixmlfile.h"

using mdf::IXmlNode;
using mdf::IXmlNodeList;

namespace {

// Builds depth opening "<a>" tags followed by as many closing tags, for example depth 2 gives
// "<a><a></a></a>".
std::string Nested(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "<a>";
  for (size_t i = 0; i < depth; ++i) text += "</a>";
  return text;
}

}  // namespace

TEST(ExpatXml, ParsesElementsTextAndAttributes) {
  auto doc = mdf::MakeXmlFile("Expat");
  ASSERT_TRUE(doc->ParseString(
      "<HDcomment xmlns='http://www.asam.net/mdf/v4'>\n"
      "  <TX>abc</TX>\n"
      "  <common_properties><e name=' author ' ro='true'>x &amp; y</e></common_properties>\n"
      "</HDcomment>"));
  const IXmlNode* root = doc->RootNode();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Tag(), "HDcomment");
  // The namespace declaration is readable as a plain attribute.
  EXPECT_EQ(root->Attribute("xmlns", ""), "http://www.asam.net/mdf/v4");
  // Character data between children stays in the parent's text.
  EXPECT_EQ(root->Text(), "\n  \n  \n");
  IXmlNodeList children;
  doc->GetChildList(children);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]->Tag(), "TX");
  EXPECT_EQ(children[0]->Text(), "abc");
  const IXmlNode* e = children[1]->FindChild("e");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Text(), "x & y");
  // The attribute value is returned with the surrounding spaces trimmed.
  EXPECT_EQ(e->Attribute("name", ""), "author");
  // With a bool default, the text "true" is converted to true.
  EXPECT_TRUE(e->Attribute("ro", false));
  // Property finds the TX child even though the asked key is lower case. An absent key yields the
  // given default.
  EXPECT_EQ(doc->Property("tx", "none"), "abc");
  EXPECT_EQ(doc->Property("tool_id", "none"), "none");
}

TEST(ExpatXml, DeclarationReplacesTheDefaults) {
  struct Case {
    const char* text;
    const char* version;
    const char* encoding;
    bool standalone;
  };
  const Case cases[] = {
      {"<a/>", "1.0", "UTF-8", true},
      {"<?xml version='1.0' encoding='ISO-8859-1' standalone='no'?><a/>", "1.0", "ISO-8859-1", false},
      {"<?xml version='1.0' standalone='yes'?><a/>", "1.0", "UTF-8", true},
      {"<?xml version='1.0' encoding='utf-8'?><a/>", "1.0", "utf-8", true},
  };
  for (const auto& c : cases) {
    auto doc = mdf::MakeXmlFile("Expat");
    ASSERT_TRUE(doc->ParseString(c.text)) << c.text;
    EXPECT_EQ(doc->Version(), c.version) << c.text;
    EXPECT_EQ(doc->Encoding(), c.encoding) << c.text;
    EXPECT_EQ(doc->Standalone(), c.standalone) << c.text;
    // A second parse starts from the defaults again.
    ASSERT_TRUE(doc->ParseString("<b/>"));
    EXPECT_EQ(doc->Encoding(), "UTF-8");
    EXPECT_TRUE(doc->Standalone());
    EXPECT_EQ(doc->RootNode()->Tag(), "b");
  }
}

TEST(ExpatXml, MalformedTextIsLoggedAndKeepsThePartRead) {
  struct Case {
    const char* text;
    const char* kept_child;  // child of the root read before the error
    int line;
  };
  const Case cases[] = {
      {"<a><TX>abc</TX><b</a>", "TX", 1},
      {"<a>\n<TX>abc</TX>\n<tool_id>QZ</tool_id>\n<broken attr=></broken></a>", "tool_id", 4},
      {"<a><TX>abc</TX>", "TX", 1},            // ends unfinished
      {"<a><TX>abc</TX></a><b/>", "TX", 1},    // a second root
  };
  for (const auto& c : cases) {
    testutil::MdfLogCapture log;
    auto doc = mdf::MakeXmlFile("Expat");
    EXPECT_FALSE(doc->ParseString(c.text)) << c.text;
    ASSERT_EQ(log.messages.size(), 1u) << c.text;
    // The message starts with the line and column, then ", Error: ". It ends with ", File: " and
    // nothing after it, because a string parse has no file name.
    const std::string prefix = "XML parser error.  Line: " + std::to_string(c.line) + ", Column: ";
    EXPECT_EQ(log.messages[0].rfind(prefix, 0), 0u) << log.messages[0];
    EXPECT_NE(log.messages[0].find(", Error: "), std::string::npos);
    EXPECT_EQ(log.messages[0].substr(log.messages[0].size() - 8), ", File: ");
    EXPECT_EQ(log.severities[0], mdf::MdfLogSeverity::Error);
    // Nodes completed before the error stay in the tree.
    EXPECT_NE(doc->FindChild(c.kept_child), nullptr) << c.text;
  }
}

TEST(ExpatXml, EmptyAndPlainTextDoNotParse) {
  for (const char* text : {"", "just a comment", "   "}) {
    testutil::MdfLogCapture log;
    auto doc = mdf::MakeXmlFile("Expat");
    EXPECT_FALSE(doc->ParseString(text));
    EXPECT_EQ(doc->RootNode(), nullptr);
    // Input with no element fails and leaves no root.
    EXPECT_EQ(log.Count("XML parser error.  Line: 1"), 1u) << text;
  }
}

TEST(ExpatXml, NestingIsBounded) {
  {
    auto doc = mdf::MakeXmlFile("Expat");
    // Exactly kMaxDepth levels still parse. One more level, or far more, stops the parse with one
    // log line naming 256.
    EXPECT_TRUE(doc->ParseString(Nested(mdf::ExpatXml::kMaxDepth)));
  }
  for (size_t depth : {mdf::ExpatXml::kMaxDepth + 1, size_t{100000}}) {
    testutil::MdfLogCapture log;
    auto doc = mdf::MakeXmlFile("Expat");
    EXPECT_FALSE(doc->ParseString(Nested(depth))) << depth;
    EXPECT_EQ(log.Count("nested deeper than 256"), 1u);
    // The levels read before the stop are kept and can be written.
    ASSERT_NE(doc->RootNode(), nullptr);
    EXPECT_FALSE(doc->WriteString(true).empty());
  }
}

TEST(ExpatXml, NeverLoadsExternalEntities) {
  testutil::TempDir dir;
  testutil::WriteFileText(dir.file("secret.txt"), "SECRET");
  // The entity refers to a file holding "SECRET". The written tree must not contain that text.
  const std::string text = "<!DOCTYPE a [<!ENTITY x SYSTEM 'file://" + dir.file("secret.txt") +
                           "'>]><a><TX>&x;</TX></a>";
  testutil::MdfLogCapture log;
  auto doc = mdf::MakeXmlFile("Expat");
  doc->ParseString(text);
  EXPECT_EQ(doc->WriteString(true).find("SECRET"), std::string::npos);
}

TEST(ExpatXml, ParseFileReadsWholeFilesAndRefusesTruncatedOnes) {
  testutil::TempDir dir;
  std::string big = "<?xml version='1.0' encoding='UTF-8'?>\n<root>\n";
  for (int i = 0; i < 200; ++i) big += "  <e name='n" + std::to_string(i) + "'>value</e>\n";
  big += "</root>\n";
  ASSERT_GT(big.size(), 3000u);  // several 1024-byte chunks
  testutil::WriteFileText(dir.file("whole.xml"), big);
  // Cutting the last 9 characters removes "\n</root>\n", so the root is never closed.
  testutil::WriteFileText(dir.file("cut.xml"), big.substr(0, big.size() - 9));

  auto doc = mdf::MakeXmlFile("Expat");
  doc->FileName(dir.file("whole.xml"));
  ASSERT_TRUE(doc->ParseFile());
  IXmlNodeList children;
  doc->GetChildList(children);
  EXPECT_EQ(children.size(), 200u);

  testutil::MdfLogCapture log;
  doc->FileName(dir.file("cut.xml"));
  EXPECT_FALSE(doc->ParseFile());
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_NE(log.messages[0].find("XML parser error."), std::string::npos);
  // A file parse names the file in the error message.
  EXPECT_NE(log.messages[0].find("cut.xml"), std::string::npos);

  doc->FileName(dir.file("missing.xml"));
  EXPECT_FALSE(doc->ParseFile());
  // A missing file fails without adding a log message.
  EXPECT_EQ(log.messages.size(), 1u);  // a missing file is not logged
}

TEST(ExpatXml, FileWriterDocumentsNeverParse) {
  // The "FileWriter" type is matched ignoring case, and any other type name gives a document that
  // parses.
  for (const char* type : {"FileWriter", "filewriter", "FILEWRITER", "fIlEwRiTeR"}) {
    auto doc = mdf::MakeXmlFile(type);
    EXPECT_FALSE(doc->ParseString("<a/>")) << type;
    EXPECT_FALSE(doc->ParseFile()) << type;
    EXPECT_EQ(doc->RootNode(), nullptr);
  }
  auto doc = mdf::MakeXmlFile("anything else");
  EXPECT_TRUE(doc->ParseString("<a/>"));
}

TEST(ExpatXml, RefusesEntityAmplification) {
  // Each of l1 to l9 holds ten references to the level below. Since l0 is 30 characters, l9 would
  // expand to 30 × 10^9 characters.
  std::string text = "<!DOCTYPE a [<!ENTITY l0 'lollollollollollollollollollol'>";
  for (int i = 1; i <= 9; ++i) {
    text += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) text += "&l" + std::to_string(i - 1) + ";";
    text += "'>";
  }
  text += "]><a>&l9;</a>";
  testutil::MdfLogCapture log;
  auto doc = mdf::MakeXmlFile("Expat");
  EXPECT_FALSE(doc->ParseString(text));
  EXPECT_EQ(log.Count("XML parser error."), 1u);
  ASSERT_NE(doc->RootNode(), nullptr);
  // The parse is refused, and the root text stays under 64 MiB.
  EXPECT_LT(doc->RootNode()->Text().size(), size_t{64} << 20);
}

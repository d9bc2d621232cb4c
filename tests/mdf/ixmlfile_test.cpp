/*
 * Tests the XML document returned by MakeXmlFile for the "FileWriter" and "Expat" names: root
 * naming, writing with and without the declaration, round trips, Reset, and writing and parsing
 * files. Written text must parse back to the same tree, and a file written with UTF-8 encoding
 * begins with the UTF-8 signature.
 */
#include "mdf/ixmlfile.h"

#include <gtest/gtest.h>

#include "common/test_files.h"
#include "logcapture.h"

TEST(IXmlFile, RootNameRenamesOrCreatesTheRoot) {
  auto doc = mdf::MakeXmlFile("FileWriter");
  // Before a root exists, FindChild on the document answers nullptr.
  EXPECT_EQ(doc->FindChild("TX"), nullptr);
  mdf::IXmlNode& root = doc->RootName("CNcomment");
  root.AppendChild("TX");
  // RootName returns the same root node when called again, renaming it and keeping its TX child,
  // which FindChild then finds ignoring case.
  mdf::IXmlNode& renamed = doc->RootName(" HDcomment ");
  EXPECT_EQ(&root, &renamed);
  EXPECT_EQ(renamed.Tag(), " HDcomment ");  // taken as given, untrimmed
  EXPECT_NE(doc->FindChild("tx"), nullptr);
}

TEST(IXmlFile, WriteDocumentWithAndWithoutDeclaration) {
  auto doc = mdf::MakeXmlFile("FileWriter");
  // With no root, the declaration-free form is empty, while the full form is the declaration line
  // alone.
  EXPECT_EQ(doc->WriteString(true), "");
  EXPECT_EQ(doc->WriteString(false), "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n");

  doc->RootName("HDcomment").AppendChild("TX").SetValue("a<b");
  doc->StyleSheet("mdf.xsl");
  EXPECT_EQ(doc->WriteString(false),
            "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n"
            "<?xml-stylesheet type='text/xsl' href='mdf.xsl'?>\n"
            "<HDcomment>\n  <TX>a&lt;b</TX>\n</HDcomment>\n");
  EXPECT_EQ(doc->WriteString(true), "<HDcomment>\n  <TX>a&lt;b</TX>\n</HDcomment>\n");
}

TEST(IXmlFile, WrittenTextParsesBackToTheSameTree) {
  auto doc = mdf::MakeXmlFile("Expat");
  ASSERT_TRUE(doc->ParseString(
      "<HDcomment><TX>x &amp; 'y' &lt;z&gt;</TX><common_properties>"
      "<tree name='D&amp;d'><e name='s'>1</e></tree></common_properties></HDcomment>"));
  // Entities are decoded on parsing and escaped again on writing, so a second write must equal the
  // first.
  const std::string once = doc->WriteString(true);
  auto again = mdf::MakeXmlFile("Expat");
  ASSERT_TRUE(again->ParseString(once));
  EXPECT_EQ(again->WriteString(true), once);
  EXPECT_EQ(again->Property("TX", ""), "x & 'y' <z>");
}

TEST(IXmlFile, ResetKeepsFileNameAndStyleSheet) {
  auto doc = mdf::MakeXmlFile("Expat");
  doc->FileName("/tmp/x.xml");
  doc->StyleSheet("s.xsl");
  ASSERT_TRUE(doc->ParseString("<?xml version='1.1' encoding='ASCII' standalone='no'?><a/>"));
  // Reset drops the root and restores the declaration defaults 1.0, UTF-8 and standalone, but
  // keeps the file name and the stylesheet.
  doc->Reset();
  EXPECT_EQ(doc->RootNode(), nullptr);
  EXPECT_EQ(doc->Version(), "1.0");
  EXPECT_EQ(doc->Encoding(), "UTF-8");
  EXPECT_TRUE(doc->Standalone());
  EXPECT_EQ(doc->FileName(), "/tmp/x.xml");
  EXPECT_EQ(doc->StyleSheet(), "s.xsl");
  EXPECT_EQ(doc->FileNameWithoutPath(), "x.xml");
}

TEST(IXmlFile, WriteFile) {
  testutil::TempDir dir;
  testutil::MdfLogCapture log;
  auto doc = mdf::MakeXmlFile("FileWriter");
  EXPECT_FALSE(doc->WriteFile());
  EXPECT_EQ(log.Count("No file name defined"), 1u);

  doc->FileName(dir.file("no/such/folder/a.xml"));
  EXPECT_FALSE(doc->WriteFile());
  // A missing folder makes opening fail, and the log names the full path.
  EXPECT_EQ(log.Count("Couldn't open file for writing. File: " + dir.file("no/such/folder/a.xml")), 1u);

  doc->FileName(dir.file("a.xml"));
  doc->RootName("a");
  testutil::WriteFileText(dir.file("a.xml"), "longer old content that must go away");
  // The older, longer content must be replaced completely rather than overwritten in part.
  ASSERT_TRUE(doc->WriteFile());
  EXPECT_EQ(testutil::ReadFileText(dir.file("a.xml")),
            "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n<a/>\n");

  // The signature is written only for UTF-8; a parsed file reads back.
  auto parsed = mdf::MakeXmlFile("Expat");
  parsed->FileName(dir.file("a.xml"));
  EXPECT_TRUE(parsed->ParseFile());
  EXPECT_EQ(parsed->RootNode()->Tag(), "a");
}

/*
 * Tests how a comment block turns its text into property rows for display, with ListProperties
 * appending to a list the caller passes in. Each case pairs a comment shape with its expected
 * rows. Both lists are rendered to a single text, so a mismatch shows the full listing. The cases
 * cover plain text, unparsable XML, a lone TX element, the fixed order of named elements, common
 * properties with nested trees, constants, alternative names and unit specifications.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "logcapture.h"
#include "mdf4/md4block.h"

using mdf::PropertyItem;
using mdf::PropertyItemList;
using mdf::PropertyKind;
using mdf::detail::Md4Block;

namespace {

// One row per line: "kind|label|value|description", so a failure shows the
// whole listing.
std::string Render(const PropertyItemList& rows) {
  std::ostringstream out;
  for (const auto& row : rows) {
    // The kind is printed as its integer value, so row kinds are compared as well as texts.
    out << static_cast<int>(row.kind) << '|' << row.label << '|' << row.value << '|' << row.description << '\n';
  }
  return out.str();
}

// Blank and heading rows carry no value or description; in the expected rows each section opens
// with kBlank followed by a heading.
const PropertyItem kBlank("", "", "", PropertyKind::Blank);
PropertyItem Heading(const char* text) { return {text, "", "", PropertyKind::Heading}; }

struct Case {
  const char* name;
  std::string text;
  PropertyItemList rows;
};

// Wraps a body in the CNcomment root that every XML case uses.
std::string Xml(const std::string& body) { return "<CNcomment>" + body + "</CNcomment>"; }

// Fifty characters, ten over the display limit, so the Comment row shows 40 of them and " ...".
const std::string kLongTx(50, 'x');

// Rows given with two strings have an empty description, and a third string adds one. A root with
// only a non-empty TX yields just the Comment row. When the root has children beyond a lone TX,
// even empty sections, the rows open with a blank row, the Meta Data heading and the Comment row.
std::vector<Case> Cases() {
  // An e row's label puts unit, or else unit_ref, in brackets, and its value and desc are trimmed.
  // Trees follow all the e rows, and a nested tree comes after its parent's rows. In names, a new
  // name or the section's end flushes the held row, and vendor and description join as "V:D". A
  // unit keeps its last SHORT-NAME, descriptions get their xml:lang as a prefix, and a unit's
  // description starts with "Ref: ".
  return {
      {"plain text is one trimmed row", "  a plain comment \n", {{"Comment", "a plain comment"}}},
      {"empty plain text still lists its row", "", {{"Comment", ""}}},
      {"unparsable XML shows the whole text", "<CNcomment><TX>open</CNcomment>",
       {{"Comment", "<CNcomment><TX>open</CNcomment>"}}},
      {"a lone TX shows the short display text", Xml("<TX>" + kLongTx + "</TX>"),
       {{"Comment", std::string(40, 'x') + " ..."}}},
      {"a lone empty TX lists nothing", Xml("<TX>  </TX>"), {}},
      {"a root without children lists nothing", "<CNcomment/>", {}},
      {"named elements in their fixed order, empty ones left out",
       Xml("<tool_id> QZ </tool_id><tool_vendor></tool_vendor><TX>note</TX><protocol>CAN</protocol>"
           "<time_source>local PC</time_source><user_name>u</user_name><tool_version>1</tool_version>"
           "<pre_trigger_interval>2</pre_trigger_interval><post_trigger_interval>3</post_trigger_interval>"
           "<formula>x*2</formula><timeout>9</timeout><path>/a</path><bus>b</bus>"),
       {kBlank, Heading("Meta Data"), {"Comment", "note"}, {"Time Source", "local PC"}, {"Tool ID", "QZ"},
        {"Tool Version", "1"}, {"User Name", "u"}, {"Pre-Trigger Interval", "2"}, {"Post-Trigger Interval", "3"},
        {"Formula", "x*2"}, {"Timeout", "9"}, {"Path", "/a"}, {"Bus", "b"}, {"Protocol", "CAN"}}},
      {"named elements match ignoring case and prefix", Xml("<ho:tx>note</ho:tx><TOOL_ID>QZ</TOOL_ID>"),
       {kBlank, Heading("Meta Data"), {"Comment", "note"}, {"Tool ID", "QZ"}}},
      {"all e rows come before the trees, units in the label",
       Xml("<TX>c</TX><common_properties>"
           "<tree name='t1'><e name='inner'>1</e><tree name='t2'><e name='deep' unit_ref='u9'>2</e></tree></tree>"
           "<e name='p1' unit='km' unit_ref='u1' desc=' the distance '> 12 </e>"
           "<e name='p2' unit_ref='u1'>x</e><e name='p3'>y</e>"
           "<tree name='empty'/></common_properties>"),
       {kBlank, Heading("Meta Data"), {"Comment", "c"}, kBlank, Heading("Properties"),
        {"p1 [km]", "12", "the distance"}, {"p2 [u1]", "x"}, {"p3", "y"}, kBlank, Heading("t1"), {"inner", "1"},
        kBlank, Heading("t2"), {"deep [u9]", "2"}}},
      {"sections without children add nothing",
       Xml("<TX>c</TX><common_properties/><constants/><UNIT-SPEC/><names/>"),
       {kBlank, Heading("Meta Data"), {"Comment", "c"}}},
      {"constants list every child by its name attribute",
       Xml("<TX>c</TX><constants><const name='pi'> 3.14 </const><other name='e'>2.7</other></constants>"),
       {kBlank, Heading("Meta Data"), {"Comment", "c"}, kBlank, Heading("Constants"), {"pi", "3.14"},
        {"e", "2.7"}}},
      {"alternative names: a new name flushes the one held",
       Xml("<TX>c</TX><names><name>A</name><display>X</display><name>B</name><vendor>V</vendor>"
           "<description>D</description><other>ignored</other></names>"),
       {kBlank, Heading("Meta Data"), {"Comment", "c"}, kBlank, Heading("Alternative Names"), {"A", "X", ""},
        {"B", "", "V:D"}}},
      {"alternative names compare their tags exactly",
       Xml("<TX>c</TX><names><NAME>A</NAME><name>B</name><Display>X</Display><description>D1</description>"
           "<description>D2</description></names>"),
       {kBlank, Heading("Meta Data"), {"Comment", "c"}, kBlank, Heading("Alternative Names"), {"B", "", "D2"}}},
      {"unit sections",
       Xml("<TX>c</TX><UNIT-SPEC>"
           "<PHYSICAL-DIMENSIONS><PHYSICAL-DIMENSION ID='len'><SHORT-NAME>Length</SHORT-NAME>"
           "<DESC xml:lang='en'>distance</DESC><DESC>Strecke</DESC></PHYSICAL-DIMENSION></PHYSICAL-DIMENSIONS>"
           "<UNITGROUPS><UNITGROUP><SHORT-NAME>metric</SHORT-NAME><UNIT-REFS><UNIT-REF ID-REF='m'/>"
           "<UNIT-REF ID-REF='km'/></UNIT-REFS></UNITGROUP></UNITGROUPS>"
           "<UNITS><UNIT ID='km'><SHORT-NAME>a</SHORT-NAME><SHORT-NAME>kilometre</SHORT-NAME>"
           "<DISPLAY-NAME>km</DISPLAY-NAME><PHYSICAL-DIMENSION-REF ID-REF='len'/><DESC xml:lang='de'>Kilometer</DESC>"
           "</UNIT><UNIT><SHORT-NAME>bare</SHORT-NAME></UNIT></UNITS>"
           "<UNITS/></UNIT-SPEC>"),
       {kBlank, Heading("Meta Data"), {"Comment", "c"}, kBlank, Heading("Physical Dimensions"),
        {"Length", "len", "en:distance, Strecke"}, kBlank, Heading("Unit Groups"), {"Unit Group", "metric", "m, km"},
        kBlank, Heading("Units"), {"kilometre", "km", "Ref: len, de:Kilometer"}, {"bare", "", "Ref: "}}},
  };
}

// Each case starts from an empty list, so the rendered rows must match exactly.
TEST(Md4BlockProperties, RowsOfEachCommentShape) {
  testutil::MdfLogCapture log;  // the unparsable case logs the parser's message
  for (const auto& c : Cases()) {
    Md4Block block(c.text);
    PropertyItemList rows;
    block.ListProperties(rows);
    EXPECT_EQ(Render(rows), Render(c.rows)) << c.name;
  }
}

// ListProperties appends after the rows already present and leaves them unchanged.
TEST(Md4BlockProperties, AppendsToTheRowsAlreadyThere) {
  Md4Block block("plain");
  PropertyItemList rows{{"Earlier", "row"}};
  block.ListProperties(rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "Earlier");
  EXPECT_EQ(rows[1].label, "Comment");
}

}  // namespace

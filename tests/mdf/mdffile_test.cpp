/*
 * Checks how the MdfFile base splits its version text into main and minor numbers and how it
 * derives a name from the file name. It does so through a subclass whose only real state is the
 * version string; every other override returns a fixed empty, null, true or false answer.
 */
#include "mdf/mdffile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logcapture.h"

namespace {

// The version texts and names of the file object's base; the rest of the
// object is answered by the version-specific implementations.
class VersionOnlyFile : public mdf::MdfFile {
 public:
  explicit VersionOnlyFile(std::string version) : version_(std::move(version)) {}
  void Attachments(std::vector<mdf::IAttachment*>&) const override {}
  void DataGroups(std::vector<mdf::IDataGroup*>&) const override {}
  std::string Version() const override { return version_; }
  void MinorVersion(int) override {}
  using MdfFile::MinorVersion;
  void ProgramId(const std::string&) override {}
  std::string ProgramId() const override { return {}; }
  mdf::IHeader* Header() const override { return nullptr; }
  mdf::IDataGroup* CreateDataGroup() override { return nullptr; }
  bool IsMdf4() const override { return true; }
  void ReadHeader(std::streambuf&) override {}
  void ReadMeasurementInfo(std::streambuf&) override {}
  void ReadEverythingButData(std::streambuf&) override {}
  bool Write(std::streambuf&) override { return false; }
  void SetFinalized(bool, std::streambuf&, uint16_t, uint16_t) override {}
  bool IsFinalized(uint16_t&, uint16_t&) const override { return true; }
  mdf::IDataGroup* FindParentDataGroup(const mdf::IChannel&) const override { return nullptr; }

 private:
  std::string version_;
};

}  // namespace

TEST(MdfFile, MainAndMinorVersion) {
  struct Case {
    const char* version;
    int main, minor;
    size_t log_lines;
  };
  // Each case gives the expected main, minor and log-line count: "4.1x" still yields 4 and 1
  // without a log line, "4" yields 4 and 0 with one line, "" yields 0 and 0 with two lines, and
  // "x.11" keeps the minor 11 while logging one line.
  const Case cases[] = {{"4.20", 4, 20, 0}, {"3.30", 3, 30, 0}, {"4.1x", 4, 1, 0}, {"4", 4, 0, 1},
                        {"", 0, 0, 2},      {"x.11", 0, 11, 1}, {"4.", 4, 0, 1}};
  for (const Case& c : cases) {
    testutil::MdfLogCapture log;
    const VersionOnlyFile file(c.version);
    EXPECT_EQ(file.MainVersion(), c.main) << c.version;
    EXPECT_EQ(file.MinorVersion(), c.minor) << c.version;
    EXPECT_EQ(log.messages.size(), c.log_lines) << c.version;
  }
}

TEST(MdfFile, NameIsTheStemOfTheFileNameUnlessSet) {
  VersionOnlyFile file("4.20");
  file.FileName("/data/logs/run 1.mf4");
  EXPECT_EQ(file.FileName(), "/data/logs/run 1.mf4");
  EXPECT_EQ(file.Name(), "run 1");
  // A second file name leaves the name as the first one's stem.
  file.FileName("/other/second.mf4");
  EXPECT_EQ(file.Name(), "run 1");

  VersionOnlyFile named("4.20");
  named.Name("mine");
  named.FileName("/x/y.mf4");
  EXPECT_EQ(named.Name(), "mine");
  VersionOnlyFile empty("4.20");
  empty.FileName("");
  EXPECT_EQ(empty.Name(), "");
}

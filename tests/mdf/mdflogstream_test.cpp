/*
 * Exercises the log stream: MDF_ERROR and MDF_DEBUG build a message from streamed values and hand
 * it to two process-wide callbacks, one taking a source location and one taking an origin string.
 * Either callback may be empty or may throw. The fixture records what each callback receives and
 * clears both after every test. The last tests cover the small system wrappers for
 * case-insensitive compare, file open, tell and seek, and error text.
 */
#include "mdf/mdflogstream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/test_files.h"

namespace {

using mdf::MdfLogSeverity;
using mdf::MdfLogStream;

// Shared record for both callbacks: the primary leaves origin empty and the secondary leaves
// location default-built.
struct Received {
  MdfLocation location;
  MdfLogSeverity severity;
  std::string origin;
  std::string text;
};

class MdfLogStreamTest : public ::testing::Test {
 protected:
  // The callbacks capture this fixture, so they must be cleared before it is destroyed, or a later
  // message would reach a dead object.
  void TearDown() override {
    MdfLogStream::SetLogCallback({});
    MdfLogStream::SetLogCallback2({});
  }
  void CapturePrimary() {
    MdfLogStream::SetLogCallback([this](const MdfLocation& location, MdfLogSeverity severity, const std::string& text) {
      primary.push_back({location, severity, "", text});
    });
  }
  void CaptureSecondary() {
    MdfLogStream::SetLogCallback2([this](MdfLogSeverity severity, const std::string& origin, const std::string& text) {
      secondary.push_back({{}, severity, origin, text});
    });
  }
  std::vector<Received> primary;
  std::vector<Received> secondary;
};

void RaiseError(int value) { MDF_ERROR() << "Value " << value << " and " << 2.5; }

TEST_F(MdfLogStreamTest, PrimaryReceivesLocationSeverityAndText) {
  CapturePrimary();
  RaiseError(42);
  // With nothing streamed, the primary still gets a Debug message with empty text.
  MDF_DEBUG();
  ASSERT_EQ(primary.size(), 2u);
  EXPECT_EQ(primary[0].severity, MdfLogSeverity::Error);
  EXPECT_EQ(primary[0].text, "Value 42 and 2.5");
  EXPECT_EQ(primary[0].location.function, "RaiseError");
  EXPECT_EQ(primary[0].location.column, 0);
  EXPECT_GT(primary[0].location.line, 0);
  EXPECT_NE(primary[0].location.file.find("mdflogstream_test.cpp"), std::string::npos);
  EXPECT_EQ(primary[1].severity, MdfLogSeverity::Debug);
  EXPECT_EQ(primary[1].text, "");
}

TEST_F(MdfLogStreamTest, SecondaryReceivesOriginFileAndFunction) {
  CaptureSecondary();
  RaiseError(1);
  ASSERT_EQ(secondary.size(), 1u);
  EXPECT_EQ(secondary[0].severity, MdfLogSeverity::Error);
  // The origin is the source file path, a colon and the function name.
  EXPECT_EQ(secondary[0].origin, std::string(__FILE__) + ":RaiseError");
  EXPECT_EQ(secondary[0].text, "Value 1 and 2.5");
}

TEST_F(MdfLogStreamTest, EmptyCallbacksDropMessages) {
  RaiseError(1);  // nothing set: dropped silently
  CapturePrimary();
  CaptureSecondary();
  MdfLogStream::SetLogCallback({});
  // Both an empty function object and nullptr clear a callback.
  MdfLogStream::SetLogCallback2(nullptr);
  RaiseError(2);
  EXPECT_TRUE(primary.empty());
  EXPECT_TRUE(secondary.empty());
}

TEST_F(MdfLogStreamTest, ThrowingCallbackIsContained) {
  MdfLogStream::SetLogCallback(
      [](const MdfLocation&, MdfLogSeverity, const std::string&) { throw std::runtime_error("boom"); });
  CaptureSecondary();
  // An exception from the primary callback neither escapes the macro nor keeps the secondary from
  // being called.
  EXPECT_NO_THROW(RaiseError(3));
  ASSERT_EQ(secondary.size(), 1u);  // the secondary still gets it

  MdfLogStream::SetLogCallback2([](MdfLogSeverity, const std::string&, const std::string&) { throw 7; });
  EXPECT_NO_THROW(RaiseError(4));
}

void PlainFunctionCallback(const MdfLocation&, MdfLogSeverity severity, const std::string& text) {
  static_cast<void>(severity);
  static_cast<void>(text);
}

TEST_F(MdfLogStreamTest, PlainFunctionPointerCanBeStored) {
  MdfLogStream::SetLogCallback(&PlainFunctionCallback);
  EXPECT_NO_THROW(RaiseError(5));
}

TEST(MdfSystemWrappers, CompareNoCase) {
  EXPECT_EQ(mdf::CompareNoCase("FileWriter", "filewriter"), 0);
  EXPECT_LT(mdf::CompareNoCase("abc", "ABD"), 0);
  EXPECT_EQ(mdf::CompareNoCaseN("HDcomment", "hdCOMMENTx", 9), 0);
  EXPECT_NE(mdf::CompareNoCaseN("HDcomment", "hdCOMMENTx", 10), 0);
}

TEST(MdfSystemWrappers, FileOpenTellSeek) {
  testutil::TempDir dir;
  // Preset to a non-null value so the check below shows that a failed open writes nullptr; the
  // result is the errno code.
  std::FILE* file = reinterpret_cast<std::FILE*>(1);
  EXPECT_EQ(mdf::FileOpen(&file, dir.file("missing").c_str(), "rb"), ENOENT);
  EXPECT_EQ(file, nullptr);

  testutil::WriteFileText(dir.file("data"), "0123456789");
  ASSERT_EQ(mdf::FileOpen(&file, dir.file("data").c_str(), "rb"), 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(mdf::FileSeek(file, 4, SEEK_SET), 0);
  EXPECT_EQ(mdf::FileTell(file), 4);
  EXPECT_EQ(std::fgetc(file), '4');
  std::fclose(file);
}

TEST(MdfSystemWrappers, StrErrorCopiesTheText) {
  char buffer[128];
  EXPECT_EQ(mdf::StrError(ENOENT, buffer, sizeof(buffer)), buffer);
  EXPECT_STREQ(buffer, std::strerror(ENOENT));
  // Four bytes hold three characters and the terminator, so the copied text is cut to length 3.
  char tiny[4];
  mdf::StrError(ENOENT, tiny, sizeof(tiny));
  EXPECT_EQ(std::strlen(tiny), 3u);
}

}  // namespace

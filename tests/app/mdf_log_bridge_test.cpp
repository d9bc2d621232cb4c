/*
 * Tests how mdf_log_bridge turns a library message's severity and location into one line in the
 * app's log. Each case gets a fresh LogCapture, so it sees only its own output. The tests check
 * three things: which severities are dropped or mapped to which level, that the capture's
 * threshold filters lines, and that install_mdf_log_bridge routes the library's MDF_WARNING stream
 * through the bridge.
 */
#include "app/mdf_log_bridge.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "mdf/mdflogstream.h"

namespace {

TEST(MdfLogBridge, SeveritiesMapToLevels) {
  struct Case {
    mdf::MdfLogSeverity severity;
    int level;  // 0: dropped
  };
  const Case cases[] = {
      {mdf::MdfLogSeverity::Trace, 0},    {mdf::MdfLogSeverity::Debug, 0},
      {mdf::MdfLogSeverity::Info, 3},     {mdf::MdfLogSeverity::Notice, 3},
      {mdf::MdfLogSeverity::Warning, 4},  {mdf::MdfLogSeverity::Error, 5},
      {mdf::MdfLogSeverity::Critical, 5}, {mdf::MdfLogSeverity::Alert, 5},
      {mdf::MdfLogSeverity::Emergency, 6}, {static_cast<mdf::MdfLogSeverity>(9), 0},
      {static_cast<mdf::MdfLogSeverity>(255), 0},
  };
  for (const Case& c : cases) {
    // Made inside the loop at the most verbose threshold, so each case starts empty and only the
    // mapping decides whether a line appears.
    apptest::LogCapture log(LOG_VERBOSE);
    mdf_log_bridge(MdfLocation{12, 0, "/src/mdf/dg4block.cpp", "Read"}, c.severity, "text");
    SCOPED_TRACE(static_cast<int>(c.severity));
    if (c.level == 0) {
      EXPECT_TRUE(log.lines.empty());
    } else {
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.levels[0], c.level);
      EXPECT_EQ(log.lines[0], "Read@dg4block.cpp:12 text");
    }
  }
}

TEST(MdfLogBridge, BelowTheThresholdNothingIsWritten) {
  apptest::LogCapture log(LOG_ERROR);
  mdf_log_bridge(MdfLocation{1, 0, "a.cpp", "F"}, mdf::MdfLogSeverity::Warning, "dropped");
  EXPECT_TRUE(log.lines.empty());
  mdf_log_bridge(MdfLocation{1, 0, "a.cpp", "F"}, mdf::MdfLogSeverity::Error, "kept");
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(MdfLogBridge, InstalledBridgeReceivesLibraryMessages) {
  apptest::LogCapture log(LOG_INFO);
  install_mdf_log_bridge();
  MDF_WARNING() << "Block chain " << 3;
  // Resets the callback before any ASSERT can return early, so the bridge is never left installed
  // for later tests.
  mdf::MdfLogStream::SetLogCallback(mdf::MdfLogCallback());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.levels[0], LOG_WARNING);
  EXPECT_NE(log.lines[0].find("@mdf_log_bridge_test.cpp:"), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[0].find(" Block chain 3"), std::string::npos);
}

}  // namespace

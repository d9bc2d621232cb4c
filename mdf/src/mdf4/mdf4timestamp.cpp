/*
 * Converts the 13-byte MDF 4 time record between the stream, interface timestamps and display
 * text. SetTime fills the four fields from a raw UTC value or from a UTC, local or time-zone
 * timestamp, and TimeKind reads the kind back from the flags. Read remembers where the record lay
 * so that Write can put it back at the same position. A record that was never read is written at
 * the current position, which it then keeps. ToText and ListProperties only format the stored
 * fields.
 */
#include "mdf4/mdf4timestamp.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace mdf::detail {

namespace {

// Offsets are stored in minutes, so kNsPerMinute (60 000 000 000) turns them into nanoseconds for
// ToText.
constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kNsPerMinute = 60 * kNsPerSecond;

}  // namespace

void Mdf4Timestamp::SetTime(uint64_t utc_ns) {
  time_ = utc_ns;
  timezone_offset_ = 0;
  dst_offset_ = 0;
  flags_ = 0;
}

void Mdf4Timestamp::SetTime(const ITimestamp& timestamp) {
  time_ = timestamp.TimeNs();
  if (dynamic_cast<const UtcTimestamp*>(&timestamp) != nullptr) {
    timezone_offset_ = 0;
    dst_offset_ = 0;
    flags_ = 0;
  } else if (dynamic_cast<const LocalTimestamp*>(&timestamp) != nullptr) {
    // A local time is stored as such; its offsets describe the machine, not
    // the record.
    timezone_offset_ = 0;
    dst_offset_ = 0;
    flags_ = TimeFlag::LocalTime;
  } else if (dynamic_cast<const TimezoneTimestamp*>(&timestamp) != nullptr) {
    timezone_offset_ = timestamp.TimezoneOffsetMin();
    dst_offset_ = timestamp.DstOffsetMin();
    flags_ = TimeFlag::OffsetsValid;
  } else {
    throw std::runtime_error("Unknown timestamp type");
  }
}

int Mdf4Timestamp::TimeKind() const {
  // OffsetsValid is tested first, so a record carrying both flags reports UtcWithOffsets, not
  // Local.
  if ((flags_ & TimeFlag::OffsetsValid) != 0) return MdfTimeKind::UtcWithOffsets;
  if ((flags_ & TimeFlag::LocalTime) != 0) return MdfTimeKind::Local;
  return MdfTimeKind::Utc;
}

uint64_t Mdf4Timestamp::Read(std::streambuf& buffer) {
  file_position_ = GetStreamPosition(buffer);
  ReadNumber(buffer, time_);
  ReadNumber(buffer, timezone_offset_);
  ReadNumber(buffer, dst_offset_);
  ReadNumber(buffer, flags_);
  // The size is fixed at 8 + 2 + 2 + 1 bytes; the counts returned by ReadNumber are not added up.
  return 13;
}

uint64_t Mdf4Timestamp::Write(std::streambuf& buffer) {
  // A position of zero or below means the record has no place in the file yet.
  if (file_position_ <= 0) {
    file_position_ = GetStreamPosition(buffer);
  } else {
    SetStreamPosition(buffer, file_position_);
  }
  WriteNumber(buffer, time_);
  WriteNumber(buffer, timezone_offset_);
  WriteNumber(buffer, dst_offset_);
  WriteNumber(buffer, flags_);
  return 13;
}

std::string Mdf4Timestamp::ToText() const {
  // 128-bit so that a stored time beyond the signed range or an extreme
  // offset cannot overflow; the result is then clamped to what time_t takes.
  const __int128 shifted = static_cast<__int128>(timezone_offset_ + dst_offset_) * kNsPerMinute +
                           static_cast<__int128>(time_);
  // Example: time_ 1 500 000 000 with offsets 60 and 60 gives shifted 7 201 500 000 000 ns and
  // seconds 7201, printed as 1970-01-01 02:00:01.
  const __int128 seconds = shifted / kNsPerSecond;
  std::ostringstream text;
  text.imbue(std::locale::classic());
  std::tm broken_down{};
  const auto clock = static_cast<std::time_t>(seconds);
  // When the seconds do not fit time_t or gmtime_r fails, the date part is left out and the text
  // starts with " + ".
  if (static_cast<__int128>(clock) == seconds && gmtime_r(&clock, &broken_down) != nullptr) {
    text << std::put_time(&broken_down, "%Y-%m-%d %H:%M:%S");
  }
  // The fraction comes from the unshifted time; offsets are whole minutes, so for a non-negative
  // shift it matches the fraction of the shifted time.
  text << " + " << (time_ % static_cast<uint64_t>(kNsPerSecond)) << " ns";
  if ((flags_ & TimeFlag::OffsetsValid) != 0) {
    text << "[GMT";
    // Hours are minutes / 60, truncated: an offset of 90 prints GMT+1.
    if (timezone_offset_ >= 0) text << "+" << timezone_offset_ / 60;
    text << ", ";
    if (dst_offset_ >= 1) {
      text << "DST+" << dst_offset_ / 60 << "h]";
    } else {
      text << "no DST]";
    }
  } else if ((flags_ & TimeFlag::LocalTime) != 0) {
    text << " [Local]";
  }
  return text.str();
}

void Mdf4Timestamp::ListProperties(PropertyItemList& dest) const {
  dest.emplace_back("ISO Time", ToText());
  dest.emplace_back("TZ Offset [min]", std::to_string(timezone_offset_));
  dest.emplace_back("DST Offset [min]", std::to_string(dst_offset_));
  // Example: flags 0x03 give "Local,Offset" and flags 0 give "UTC,No Offset".
  std::string flags = (flags_ & TimeFlag::LocalTime) != 0 ? "Local" : "UTC";
  flags += ",";
  flags += (flags_ & TimeFlag::OffsetsValid) != 0 ? "Offset" : "No Offset";
  dest.emplace_back("Time Flags", flags);
}

}  // namespace mdf::detail

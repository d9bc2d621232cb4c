// Text and number conversions of the MDF library: hex display texts,
// trimming of fixed-width fields, numbers with decimals and unit, and the
// ISO 8859-1 / UTF-16 / UTF-8 conversions of channel texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdf {

// "0x" and upper-case hex digits without leading zeros ("0x0", "0xFF").
std::string HexText(const uint64_t& value);
// A link, the file position of a block, as HexText for the display rows.
std::string LinkHex(int64_t link);
// Removes leading and trailing ASCII white space (the "C" locale's isspace).
void Trim(std::string& text);
// A number with at most `decimals` (max 20) decimals, trailing zeros removed
// unless `fixed`, followed by " unit" when unit is not empty. NaN and
// infinities are written as "nan", "inf", "-inf".
std::string FixedDoubleText(double value, uint8_t decimals, bool fixed, const std::string& unit);
std::vector<uint8_t> TextToBytes(const std::string& text);
std::string Latin1ToUtf8(const std::string& latin1);
// The inverse for texts written into version-3 files: code points above
// U+00FF and malformed bytes become '?', and *replaced (when given) is set.
std::string Utf8ToLatin1(const std::string& utf8, bool* replaced = nullptr);
// Wide texts hold one UTF-16 code unit per element. Malformed input throws
// std::range_error.
std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);
// UTF-16 code units from raw bytes (little or big endian), up to a zero unit
// or the last whole unit of `size` bytes, as UTF-8. Malformed input throws
// std::range_error.
std::string Utf16BytesToUtf8(const uint8_t* data, size_t size, bool little_endian);

}  // namespace mdf

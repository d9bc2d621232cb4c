/*
 * Converts numbers and texts for display and storage: hex links, trimmed fields, numbers with
 * decimals and a unit, and texts between Latin-1, UTF-8 and UTF-16 units held in wide strings.
 * Latin-1 is converted by hand. The UTF-16 routes all go through one standard codecvt converter,
 * so input it rejects throws std::range_error from WideToUtf8, Utf8ToWide and Utf16BytesToUtf8
 * alike.
 */
#include "textconv.h"

#include <cmath>
#include <codecvt>
#include <cstdio>
#include <locale>

namespace mdf {

namespace {

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Output longer than the 200-byte buffer is cut to 199 characters, and an snprintf error gives an
// empty text.
std::string FormatDouble(const char* format, double value) {
  char buffer[200];
  const int length = std::snprintf(buffer, sizeof(buffer), format, value);
  if (length < 0) return {};
  return std::string(buffer, static_cast<size_t>(length) < sizeof(buffer) ? length : sizeof(buffer) - 1);
}

// The standard facet is deprecated but still the library's reference for
// which UTF-8 / UTF-16 sequences are accepted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
using Utf16Converter = std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t>;
#pragma GCC diagnostic pop

}  // namespace

std::string HexText(const uint64_t& value) {
  char buffer[24];
  std::snprintf(buffer, sizeof(buffer), "0x%llX", static_cast<unsigned long long>(value));
  return buffer;
}

std::string LinkHex(int64_t link) { return HexText(static_cast<uint64_t>(link)); }

void Trim(std::string& text) {
  size_t first = 0;
  while (first < text.size() && IsAsciiSpace(text[first])) ++first;
  size_t last = text.size();
  while (last > first && IsAsciiSpace(text[last - 1])) --last;
  // In place: every name and text block of a tree passes through here.
  text.erase(last);
  // Trailing space is erased before leading space, so `last` still indexes the unshifted text.
  text.erase(0, first);
}

// Example: 2.5 with 3 decimals, not fixed, unit "V": "%.3f" gives "2.500", the trailing zeros go,
// and the result is "2.5 V".
std::string FixedDoubleText(double value, uint8_t decimals, bool fixed, const std::string& unit) {
  const unsigned digits = decimals > 20 ? 20 : decimals;
  std::string text;
  // Integral texts come from "%.0f" rather than a cast to an integer type, so
  // that NaN, infinities and huge values never meet an undefined conversion.
  if (digits == 0) {
    // Zero decimals never pads, and floor(value + 0.5) rounds halves upward: 2.5 gives "3" and
    // -2.5 gives "-2".
    fixed = false;
    text = FormatDouble("%.0f", std::floor(value + 0.5));
  } else if (!fixed && std::isfinite(value) && std::fabs(value) < 9.2233720368547758e18 &&
             value == std::trunc(value)) {
    // An integral value that needs no padding prints without a point, so 3.0 with 2 decimals gives
    // "3".
    text = FormatDouble("%.0f", value);
  } else {
    char format[16];
    std::snprintf(format, sizeof(format), "%%.%uf", digits);
    text = FormatDouble(format, value);
  }
  // Texts longer than digits + 6 fall back to %G: 1e12 with 2 decimals prints 13 digits, more than
  // 8, and becomes "1E+12".
  if (text.size() > digits + 6) text = FormatDouble("%G", value);

  const size_t point = text.find('.');
  // Padding or stripping happens only for a point without an exponent; a %G text such as "1.5E+20"
  // is kept as it is.
  if (point != std::string::npos && text.find('E') == std::string::npos) {
    if (fixed) {
      while (text.size() - point - 1 < digits) text.push_back('0');
    } else {
      while (!text.empty() && text.back() == '0') text.pop_back();
    }
  }
  // A point left bare by stripping goes too: "12.000" becomes "12".
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!unit.empty()) {
    text += ' ';
    text += unit;
  }
  return text;
}

std::vector<uint8_t> TextToBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (const char c : latin1) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      // Each byte from 0x80 up becomes two bytes: 0xE9 gives 0xC3 0xA9.
      utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return utf8;
}

std::string Utf8ToLatin1(const std::string& utf8, bool* replaced) {
  std::string latin1;
  latin1.reserve(utf8.size());
  const auto continuation = [](uint8_t byte) { return (byte & 0xC0) == 0x80; };
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    if (lead < 0x80) {
      latin1.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Only leads 0xC2 and 0xC3 followed by a continuation byte encode U+0080 to U+00FF; the lead's
    // low two bits become the top bits, so 0xC3 0xA9 gives 0xE9.
    const bool two_bytes = (lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() &&
                           continuation(static_cast<uint8_t>(utf8[i + 1]));
    if (two_bytes) {
      latin1.push_back(static_cast<char>(((lead & 0x03) << 6) | (static_cast<uint8_t>(utf8[i + 1]) & 0x3F)));
      i += 2;
      continue;
    }
    // One '?' for the whole sequence of a code point Latin-1 cannot hold.
    latin1.push_back('?');
    if (replaced != nullptr) *replaced = true;
    ++i;
    while (i < utf8.size() && continuation(static_cast<uint8_t>(utf8[i]))) ++i;
  }
  return latin1;
}

std::string WideToUtf8(const std::wstring& wide) {
  std::u16string units;
  units.reserve(wide.size());
  // Each wide element is cut to its low 16 bits to make one UTF-16 unit; the converter then
  // combines surrogate pairs into one code point.
  for (const wchar_t unit : wide) units.push_back(static_cast<char16_t>(static_cast<uint32_t>(unit) & 0xFFFF));
  Utf16Converter converter;
  return converter.to_bytes(units);
}

std::string Utf16BytesToUtf8(const uint8_t* data, size_t size, bool little_endian) {
  std::wstring wide;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const auto unit =
        static_cast<uint16_t>(little_endian ? data[i] | (data[i + 1] << 8) : (data[i] << 8) | data[i + 1]);
    if (unit == 0) break;
    wide.push_back(static_cast<wchar_t>(unit));
  }
  return WideToUtf8(wide);
}

std::wstring Utf8ToWide(const std::string& utf8) {
  Utf16Converter converter;
  const std::u16string units = converter.from_bytes(utf8);
  std::wstring wide;
  wide.reserve(units.size());
  // One wide element per UTF-16 unit, so a code point above U+FFFF takes two elements.
  for (const char16_t unit : units) wide.push_back(static_cast<wchar_t>(unit));
  return wide;
}

}  // namespace mdf

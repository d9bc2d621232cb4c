// The texts of a version-3 file in its code page. The library hands out
// UTF-8; a file stores its texts in UTF-8 when its ID block gives code page
// 65001 (from version 3.30 on, the first with a code page field) and in
// ISO 8859-1 otherwise: an older file, code page 0 (none given) or a code
// page the library does not convert (logged when the header is read).
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>

namespace mdf::detail {

class MdfBlock;

// What a text names, for the one log line per kind that says characters
// were replaced.
enum class Text3Kind : uint8_t { Name, Description, Unit, Comment, HeaderText, ConversionText };
constexpr unsigned kText3KindCount = 6;

// The code page of the file the block belongs to (through its parents up to
// the ID block): 65001 for UTF-8 texts, 0 when the file gives none.
uint16_t CodePageOf(const MdfBlock& block);
// The file's bytes of a text as UTF-8.
std::string DecodeText3(const MdfBlock& block, const std::string& bytes);
// A UTF-8 text as the file stores it. A character the code page cannot hold
// becomes '?', logged once per kind of text for the file.
std::string EncodeText3(const MdfBlock& block, const std::string& utf8, Text3Kind kind);
// A fixed n-byte text field (ReadText / WriteText) in the file's code page.
// A UTF-8 text is cut before a character that does not fit whole.
uint64_t ReadText3(const MdfBlock& block, std::streambuf& buffer, std::string& text, uint64_t n);
uint64_t WriteText3(const MdfBlock& block, std::streambuf& buffer, const std::string& text, uint64_t n,
                    Text3Kind kind);

}  // namespace mdf::detail

/*
 * Converts version-3 texts between the file's code page and the UTF-8 the library hands out.
 * CodePageOf walks from a block up through its parents to the ID block, and every other function
 * uses it to decide whether the bytes pass through unchanged (UTF-8) or are converted through ISO
 * 8859-1. Encoding logs characters replaced by '?' once per kind of text through the header block.
 * A fixed-width UTF-8 field is cut back to a character boundary before WriteText writes its n
 * bytes.
 */
#include "mdf3/text3.h"

#include "idblock.h"
#include "mdf/mdflogstream.h"
#include "mdf3/hd3block.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

constexpr uint16_t kUtf8 = 65001;
constexpr uint16_t kFirstVersionWithCodePage = 330;

const char* KindText(Text3Kind kind) {
  switch (kind) {
    case Text3Kind::Name:
      return "names";
    case Text3Kind::Description:
      return "descriptions";
    case Text3Kind::Unit:
      return "units";
    case Text3Kind::Comment:
      return "comments";
    case Text3Kind::HeaderText:
      return "header texts";
    case Text3Kind::ConversionText:
      return "conversion texts";
  }
  return "texts";
}

bool IsUtf8(const MdfBlock& block) { return CodePageOf(block) == kUtf8; }

}  // namespace

uint16_t CodePageOf(const MdfBlock& block) {
  for (const MdfBlock* at = &block; at != nullptr; at = at->Parent()) {
    if (const auto* id = dynamic_cast<const IdBlock*>(at); id != nullptr) {
      // A file older than version 330 has no code page field, so it counts as 0 and its texts are
      // treated as ISO 8859-1.
      return id->VersionNumber() >= kFirstVersionWithCodePage ? id->CodePage() : 0;
    }
  }
  // A block with no ID block among its parents, such as one not yet in a file's tree, gets 0, so
  // its texts go through ISO 8859-1 as well.
  return 0;
}

std::string DecodeText3(const MdfBlock& block, const std::string& bytes) {
  return IsUtf8(block) ? bytes : Latin1ToUtf8(bytes);
}

std::string EncodeText3(const MdfBlock& block, const std::string& utf8, Text3Kind kind) {
  if (IsUtf8(block)) return utf8;
  bool replaced = false;
  std::string latin1 = Utf8ToLatin1(utf8, &replaced);
  if (replaced) {
    // The header remembers the kinds already logged; a block outside a
    // file's tree logs each time.
    auto* header = dynamic_cast<Hd3Block*>(block.FindHdParent());
    if (header == nullptr || header->FirstReplacement(kind)) {
      MDF_WARNING() << "ISO 8859-1, the file's code page, cannot hold every character of the " << KindText(kind)
                    << ": they are written with '?' in their place.";
    }
  }
  return latin1;
}

uint64_t ReadText3(const MdfBlock& block, std::streambuf& buffer, std::string& text, uint64_t n) {
  const uint64_t bytes = ReadText(buffer, text, n);
  if (!IsUtf8(block)) text = Latin1ToUtf8(text);
  return bytes;
}

uint64_t WriteText3(const MdfBlock& block, std::streambuf& buffer, const std::string& text, uint64_t n,
                    Text3Kind kind) {
  std::string stored = EncodeText3(block, text, kind);
  // Only UTF-8 needs the cut: in ISO 8859-1 every character is one byte.
  if (stored.size() > n && IsUtf8(block)) {
    // Steps back from byte n over continuation bytes (10xxxxxx) until a lead byte starts the cut.
    // For example, n = 4 on "ab€" (61 62 E2 82 AC) finds AC and then 82, stops at E2 at index 2,
    // and keeps "ab".
    size_t cut = n;
    while (cut > 0 && (static_cast<uint8_t>(stored[cut]) & 0xC0) == 0x80) --cut;
    stored.resize(cut);
  }
  return WriteText(buffer, stored, n);
}

}  // namespace mdf::detail

// An XML document: declaration settings, a file name and one root element.
// Metadata blocks parse their text into one of these for every access.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "mdf/ixmlnode.h"

namespace mdf {

class IXmlFile {
 public:
  IXmlFile() = default;
  virtual ~IXmlFile() = default;

  IXmlFile(const IXmlFile&) = delete;
  IXmlFile& operator=(const IXmlFile&) = delete;

  // Only a parsing document overrides these two; the base cannot parse.
  virtual bool ParseFile();
  virtual bool ParseString(const std::string& input);
  // Drops the tree and restores the declaration defaults; the file name and
  // style sheet stay.
  virtual void Reset();
  virtual bool WriteFile();
  virtual std::unique_ptr<IXmlNode> NewChild(const std::string& tag) const;

  // Renames an existing root (the tag is taken as given) or creates one.
  IXmlNode& RootName(const std::string& tag);
  IXmlNode* RootNode() { return root_node_.get(); }
  const IXmlNode* RootNode() const { return root_node_.get(); }

  const IXmlNode* FindChild(const std::string& tag) const;
  void GetChildList(IXmlNodeList& child_list) const;

  // Trimmed text of the root's first child matching the tag, or the default.
  std::string Property(const std::string& tag, const std::string& def) const;

  void WriteDocument(std::ostream& dest, bool skip_header) const;
  std::string WriteString(bool skip_header) const;

  void FileName(const std::string& filename) { filename_ = filename; }
  const std::string& FileName() const { return filename_; }
  std::string FileNameWithoutPath() const;

  const std::string& Version() const { return version_; }
  const std::string& Encoding() const { return encoding_; }
  bool Standalone() const { return standalone_; }
  void StyleSheet(const std::string& style_sheet) { style_sheet_ = style_sheet; }
  const std::string& StyleSheet() const { return style_sheet_; }

 protected:
  std::string filename_;
  std::string version_ = "1.0";
  std::string encoding_ = "UTF-8";
  std::string style_sheet_;
  bool standalone_ = true;
  std::unique_ptr<IXmlNode> root_node_;
};

// "FileWriter" (any case) gives a write-only document; anything else a
// document that parses with Expat.
std::unique_ptr<IXmlFile> MakeXmlFile(const std::string& type);

}  // namespace mdf

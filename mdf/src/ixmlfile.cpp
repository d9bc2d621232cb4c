/*
 * Base XML document. It owns the root node, writes it behind an XML header to a string or a file,
 * and forwards child lookups to the root. Parsing answers false at this level, and MakeXmlFile
 * picks the concrete document type by name.
 */
#include "mdf/ixmlfile.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "expatxml.h"
#include "mdf/mdflogstream.h"
#include "writexml.h"
#include "xmlnode.h"

namespace mdf {

bool IXmlFile::ParseFile() { return false; }

bool IXmlFile::ParseString(const std::string&) { return false; }

// Drops the whole tree and restores the header defaults.
void IXmlFile::Reset() {
  root_node_.reset();
  version_ = "1.0";
  encoding_ = "UTF-8";
  standalone_ = true;
}

bool IXmlFile::WriteFile() {
  // Failures are logged and answered with false rather than thrown.
  if (filename_.empty()) {
    MDF_ERROR() << "No file name defined";
    return false;
  }
  try {
    std::ofstream file(filename_, std::ios_base::out | std::ios_base::trunc |
                                      std::ios_base::binary);
    if (!file.is_open()) {
      MDF_ERROR() << "Couldn't open file for writing. File: " << filename_;
      return false;
    }
    // The encoding is compared without case, so "utf-8" also gets this three-byte prefix.
    if (CompareNoCase(encoding_, "UTF-8") == 0) {
      file << "\xEF\xBB\xBF";
    }
    WriteDocument(file, false);
    file.close();
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to write the file. Error: " << err.what()
                << ", File: " << filename_;
    return false;
  }
  return true;
}

std::unique_ptr<IXmlNode> IXmlFile::NewChild(const std::string& tag) const {
  return std::make_unique<XmlNode>(tag);
}

// An existing root is only renamed and keeps its children, attributes and value.
IXmlNode& IXmlFile::RootName(const std::string& tag) {
  if (root_node_) {
    root_node_->Tag(tag);
  } else {
    root_node_ = NewChild(tag);
  }
  return *root_node_;
}

// Looks only at the root's direct children; an empty document gives null.
const IXmlNode* IXmlFile::FindChild(const std::string& tag) const {
  return root_node_ ? root_node_->FindChild(tag) : nullptr;
}

void IXmlFile::GetChildList(IXmlNodeList& child_list) const {
  if (root_node_) {
    root_node_->GetChildList(child_list);
  }
}

std::string IXmlFile::Property(const std::string& tag,
                               const std::string& def) const {
  const IXmlNode* node = FindChild(tag);
  return node != nullptr ? node->Value() : def;
}

void IXmlFile::WriteDocument(std::ostream& dest, bool skip_header) const {
  if (!skip_header) {
    // Header attributes use single quotes, and the style-sheet line follows only when one is set.
    dest << "<?xml version='" << version_ << "' encoding='" << encoding_ << "'";
    if (standalone_) {
      dest << " standalone='yes'";
    }
    dest << "?>\n";
    if (!style_sheet_.empty()) {
      dest << "<?xml-stylesheet type='text/xsl' href='" << style_sheet_
           << "'?>\n";
    }
  }
  if (root_node_) {
    root_node_->WriteNode(dest, 0);
  }
}

std::string IXmlFile::WriteString(bool skip_header) const {
  std::ostringstream dest;
  WriteDocument(dest, skip_header);
  return dest.str();
}

std::string IXmlFile::FileNameWithoutPath() const {
  try {
    // Example: "logs/a.xml" gives "a.xml"; a path that throws is logged and gives an empty text.
    return std::filesystem::path(filename_).filename().string();
  } catch (const std::exception& err) {
    MDF_ERROR() << "Invalid path. File: " << filename_
                << ", Error: " << err.what();
  }
  return {};
}

std::unique_ptr<IXmlFile> MakeXmlFile(const std::string& type) {
  // Only "FileWriter", in any case, gives WriteXml; every other name, including "Expat", gives
  // ExpatXml.
  if (CompareNoCase(type, "FileWriter") == 0) {
    return std::make_unique<WriteXml>();
  }
  return std::make_unique<ExpatXml>();
}

}  // namespace mdf

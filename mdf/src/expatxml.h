// A document that parses XML text or files with Expat.
#pragma once

#include <expat.h>

#include <cstddef>
#include <deque>
#include <exception>
#include <string>

#include "mdf/ixmlfile.h"

namespace mdf {

class ExpatXml : public IXmlFile {
 public:
  // Elements nested deeper than this stop the parse: the tree is walked,
  // written and destroyed recursively, and the text comes from the file.
  static constexpr size_t kMaxDepth = 256;

  ExpatXml() = default;
  ~ExpatXml() override = default;

  bool ParseFile() override;
  bool ParseString(const std::string& input) override;
  void Reset() override;

 private:
  // The elements open at the current point of the parse, innermost last.
  std::deque<IXmlNode*> node_stack_;
  XML_Parser parser_ = nullptr;
  // Exceptions must not unwind through Expat's C frames: a handler keeps
  // the first one and stops the parser, and the parse rethrows it once the
  // parser is freed.
  std::exception_ptr handler_error_;

  XML_Parser CreateParser();
  void FreeParser();
  void LogParserError() const;
  void RethrowHandlerError();

  static void StartElement(void* user, const XML_Char* name, const XML_Char** attributes);
  static void EndElement(void* user, const XML_Char* name);
  static void CharacterData(void* user, const XML_Char* text, int length);
  static void XmlDeclaration(void* user, const XML_Char* version,
                             const XML_Char* encoding, int standalone);
  void OnStartElement(const XML_Char* name, const XML_Char** attributes);
};

}  // namespace mdf

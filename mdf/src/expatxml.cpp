/*
 * Builds an XML node tree from a string or a file by driving an Expat parser whose static
 * callbacks get the object back through the parser's user data. Each parse calls Reset, creates
 * and configures the parser, feeds it the text, and frees the parser before returning. While the
 * parse runs, node_stack_ holds the open elements: a start tag makes a node, attaches it to the
 * innermost open element (or makes it the root) and pushes it, an end tag pops it, and character
 * data is appended to the innermost node's value. Exceptions thrown inside callbacks are stored
 * and rethrown only after the parser is freed.
 */
#include "expatxml.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <new>

#include "mdf/mdflogstream.h"

namespace mdf {

void ExpatXml::Reset() {
  IXmlFile::Reset();
  // The stack holds raw pointers to nodes of the tree, so it is emptied together with the rest of
  // the document state.
  node_stack_.clear();
}

XML_Parser ExpatXml::CreateParser() {
  parser_ = XML_ParserCreate("UTF-8");
  if (parser_ == nullptr) {
    throw std::bad_alloc();
  }
  // The callbacks cast this pointer back to ExpatXml, so the object must outlive the parser.
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, StartElement, EndElement);
  XML_SetCharacterDataHandler(parser_, CharacterData);
  XML_SetXmlDeclHandler(parser_, XmlDeclaration);
  // No external entity handler is set, so Expat never loads external
  // entities or DTDs.
  return parser_;
}

// Can be called more than once; the second call only clears the stack again.
void ExpatXml::FreeParser() {
  if (parser_ != nullptr) {
    XML_ParserFree(parser_);
    parser_ = nullptr;
  }
  // An aborted parse can leave elements on the stack; they must not carry over into the next
  // parse.
  node_stack_.clear();
}

// Reads the position and error code from the live parser, so it must run before FreeParser.
void ExpatXml::LogParserError() const {
  MDF_ERROR() << "XML parser error.  Line: " << XML_GetCurrentLineNumber(parser_)
              << ", Column: " << XML_GetCurrentColumnNumber(parser_)
              << ", Error: " << XML_ErrorString(XML_GetErrorCode(parser_))
              << ", File: " << filename_;
}

// The parser is freed on every path, including the exception path, before a stored callback
// exception is rethrown.
bool ExpatXml::ParseString(const std::string& input) {
  Reset();
  CreateParser();
  bool ok = true;
  try {
    // XML_Parse takes an int length: feed very long texts in pieces.
    size_t offset = 0;
    // A do/while so that even empty input gets one final call, in which Expat reports the missing
    // root element. With INT_MAX = 2147483647, an input of 3000000000 bytes is fed as 2147483647
    // bytes and then 852516353 bytes, and only the second piece is flagged last.
    do {
      const size_t piece = std::min<size_t>(input.size() - offset, INT_MAX);
      const bool last = offset + piece == input.size();
      if (XML_Parse(parser_, input.data() + offset, static_cast<int>(piece),
                    last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
        ok = false;
        break;
      }
      offset += piece;
    } while (offset < input.size());
    // A failure caused by a callback exception is rethrown below, not logged as a parser error.
    if (!ok && !handler_error_) {
      LogParserError();
    }
  } catch (...) {
    FreeParser();
    throw;
  }
  FreeParser();
  RethrowHandlerError();
  return ok;
}

// Returns false without logging when the file cannot be opened; the file is read in 1024-byte
// pieces that are never flagged final.
bool ExpatXml::ParseFile() {
  Reset();
  std::FILE* file = nullptr;
  if (FileOpen(&file, filename_.c_str(), "r") != 0 || file == nullptr) {
    return false;
  }
  CreateParser();
  bool ok = true;
  char buffer[1024];
  while (ok) {
    const size_t count = std::fread(buffer, 1, sizeof(buffer), file);
    // Zero bytes means either end of file or a read error; the feof test below tells the two
    // apart.
    if (count == 0) {
      break;
    }
    if (XML_Parse(parser_, buffer, static_cast<int>(count), XML_FALSE) !=
        XML_STATUS_OK) {
      ok = false;
    }
  }
  // The loop stopped without a parse error but not at end of file, so the read failed part way
  // through.
  if (ok && !std::feof(file)) {
    MDF_ERROR() << "XML file error.  Error: Not entire file was read. File: "
                << filename_;
    ok = false;
  } else if (ok && XML_Parse(parser_, buffer, 0, XML_TRUE) != XML_STATUS_OK) {
    // The closing call reports a document that ends unfinished.
    ok = false;
  }
  // The read-error branch leaves Expat with no error code, so only real parser errors are logged
  // here.
  if (!ok && parser_ != nullptr && XML_GetErrorCode(parser_) != XML_ERROR_NONE &&
      !handler_error_) {
    LogParserError();
  }
  std::fclose(file);
  FreeParser();
  RethrowHandlerError();
  return ok;
}

// Exceptions must not pass through Expat's frames, so any exception is stored and the parser is
// stopped without the option to resume.
void ExpatXml::StartElement(void* user, const XML_Char* name,
                            const XML_Char** attributes) {
  auto* document = static_cast<ExpatXml*>(user);
  try {
    document->OnStartElement(name, attributes);
  } catch (...) {
    document->handler_error_ = std::current_exception();
    XML_StopParser(document->parser_, XML_FALSE);
  }
}

void ExpatXml::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
  // Stopping sets no handler_error_, so the parse then fails with Expat's abort error and that
  // error is logged as a parser error.
  if (node_stack_.size() >= kMaxDepth) {
    MDF_ERROR() << "XML elements nested deeper than " << kMaxDepth
                << " levels. Line: " << XML_GetCurrentLineNumber(parser_)
                << ", File: " << filename_;
    XML_StopParser(parser_, XML_FALSE);
    return;
  }
  auto node = NewChild(name != nullptr ? name : "");
  // Expat passes attributes as a null-terminated list of name/value pairs; the loop also stops at
  // a name that has no value.
  for (size_t i = 0; attributes != nullptr && attributes[i] != nullptr &&
                     attributes[i + 1] != nullptr;
       i += 2) {
    node->SetAttribute(attributes[i], std::string(attributes[i + 1]));
  }
  // The raw pointer is taken before ownership moves into the tree, and it stays valid while the
  // tree holds the node.
  IXmlNode* added = node.get();
  // The first element becomes the root; every later element is appended to the innermost open one.
  if (!root_node_) {
    root_node_ = std::move(node);
  } else if (!node_stack_.empty()) {
    node_stack_.back()->AppendChild(std::move(node));
  } else {
    // A second top-level element: Expat refuses it before it gets here.
    return;
  }
  node_stack_.push_back(added);
}

void ExpatXml::EndElement(void* user, const XML_Char*) {
  auto* document = static_cast<ExpatXml*>(user);
  // Guarded because a start tag refused above pushes nothing.
  if (!document->node_stack_.empty()) {
    document->node_stack_.pop_back();
  }
}

// Expat's text is not null-terminated and one run of text can arrive in several calls, so pieces
// are appended. Text that lies between child elements also goes to the parent's value, and
// embedded zero bytes are dropped.
void ExpatXml::CharacterData(void* user, const XML_Char* text, int length) {
  auto* document = static_cast<ExpatXml*>(user);
  if (document->node_stack_.empty() || text == nullptr || length <= 0) {
    return;
  }
  try {
    std::string& value = document->node_stack_.back()->value_;
    for (int i = 0; i < length; ++i) {
      if (text[i] != '\0') {
        value.push_back(text[i]);
      }
    }
  } catch (...) {
    document->handler_error_ = std::current_exception();
    XML_StopParser(document->parser_, XML_FALSE);
  }
}

void ExpatXml::XmlDeclaration(void* user, const XML_Char* version,
                              const XML_Char* encoding, int standalone) {
  auto* document = static_cast<ExpatXml*>(user);
  try {
    // Expat passes null for a declaration field that is absent, so the previous value is kept in
    // that case.
    if (version != nullptr) {
      document->version_ = version;
    }
    if (encoding != nullptr) {
      document->encoding_ = encoding;
    }
    document->standalone_ = standalone != 0;
  } catch (...) {
    document->handler_error_ = std::current_exception();
    XML_StopParser(document->parser_, XML_FALSE);
  }
}

// The member is cleared before the rethrow so the object can be parsed again.
void ExpatXml::RethrowHandlerError() {
  if (handler_error_) {
    std::exception_ptr error = handler_error_;
    handler_error_ = nullptr;
    std::rethrow_exception(error);
  }
}

}  // namespace mdf

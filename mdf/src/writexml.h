// A document that is only built up and written; it cannot parse.
#pragma once

#include "mdf/ixmlfile.h"

namespace mdf {

class WriteXml : public IXmlFile {
 public:
  WriteXml() = default;
  ~WriteXml() override = default;
};

}  // namespace mdf

// XML metadata: the input as the XML text of an MD block, through every
// query of the metadata interface, then parsed by the XML layer and written
// back, and the written text parsed again.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "mdf/imetadata.h"
#include "mdf/ixmlfile.h"
#include "mdf4/md4block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  fuzzutil::Guarded([&] {
    mdf::detail::Md4Block block;
    block.XmlBody(xml);
    (void)block.DisplayText();
    (void)block.ElementText("TX");
    (void)block.ElementNumber("session");
    (void)block.PropertyTagOf("serial number");
    (void)block.PropertyTags();
    (void)block.ElementTags();
  });
  fuzzutil::Guarded([&] {
    auto document = mdf::MakeXmlFile("Expat");
    if (!document->ParseString(xml)) return;
    const std::string written = document->WriteString(false);
    auto again = mdf::MakeXmlFile("Expat");
    again->ParseString(written);
  });
  return 0;
}

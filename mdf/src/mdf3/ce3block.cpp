/*
 * Reads an MDF 3 source block: the extension type picks either the DIM fields or the CAN fields.
 * Any other type leaves every field as it was and answers only the header and type bytes.
 */
#include "mdf3/ce3block.h"

#include "mdf3/text3.h"

namespace mdf::detail {

uint64_t Ce3Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader3(buffer);
  bytes += ReadNumber(buffer, type_);
  if (type_ == kDim) {
    bytes += ReadNumber(buffer, module_);
    bytes += ReadNumber(buffer, address_);
    bytes += ReadText3(*this, buffer, description_, 80);
    bytes += ReadText3(*this, buffer, ecu_id_, 32);
  } else if (type_ == kCan) {
    bytes += ReadNumber(buffer, can_id_);
    bytes += ReadNumber(buffer, can_index_);
    bytes += ReadText3(*this, buffer, message_name_, 36);
    bytes += ReadText3(*this, buffer, sender_name_, 36);
  }
  return bytes;
}

}  // namespace mdf::detail

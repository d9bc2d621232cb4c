// MDF 3 "CE": where a channel's signal comes from, a DIM (ECU) address or a
// CAN message. Read only; nothing in the library builds one anew.
#pragma once

#include <cstdint>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class Ce3Block : public MdfBlock {
 public:
  static constexpr uint16_t kDim = 2;
  static constexpr uint16_t kCan = 19;

  uint64_t Read(std::streambuf& buffer) override;

  [[nodiscard]] uint16_t ExtensionType() const { return type_; }
  [[nodiscard]] uint16_t ModuleNumber() const { return module_; }
  [[nodiscard]] uint32_t Address() const { return address_; }
  [[nodiscard]] const std::string& Description() const { return description_; }
  [[nodiscard]] const std::string& EcuId() const { return ecu_id_; }
  [[nodiscard]] uint32_t CanId() const { return can_id_; }
  [[nodiscard]] uint32_t CanIndex() const { return can_index_; }
  [[nodiscard]] const std::string& MessageName() const { return message_name_; }
  [[nodiscard]] const std::string& SenderName() const { return sender_name_; }

 private:
  uint16_t type_ = 0;
  uint16_t module_ = 0;
  uint32_t address_ = 0;
  std::string description_;
  std::string ecu_id_;
  uint32_t can_id_ = 0;
  uint32_t can_index_ = 0;
  std::string message_name_;
  std::string sender_name_;
};

}  // namespace mdf::detail

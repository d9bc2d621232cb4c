// Public interface of a source information: where the values of a channel or
// a channel group come from (an ECU, a bus, a tool, ...).
#pragma once

#include <cstdint>
#include <string>

#include "mdf/iblock.h"

namespace mdf {

class IMetaData;

enum class SourceType : uint8_t {
  Other = 0,
  Ecu = 1,
  Bus = 2,
  IoDevice = 3,
  Tool = 4,
  User = 5,
};

enum class BusType : uint8_t {
  None = 0,
  Other = 1,
  Can = 2,
  Lin = 3,
  Most = 4,
  FlexRay = 5,
  Kline = 6,
  Ethernet = 7,
  Usb = 8,
};

namespace SiFlag {
constexpr uint8_t Simulated = 0x01;
}  // namespace SiFlag

class ISourceInformation : public IBlock {
 public:
  ~ISourceInformation() override = default;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual const std::string& Name() const = 0;

  virtual void Path(const std::string& path) = 0;
  [[nodiscard]] virtual const std::string& Path() const = 0;

  // The "TX" element of the metadata comment; "" without one.
  virtual void Description(const std::string& description) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;

  virtual void SourceType(mdf::SourceType type) = 0;
  [[nodiscard]] virtual mdf::SourceType SourceType() const = 0;

  virtual void BusType(mdf::BusType type) = 0;
  [[nodiscard]] virtual mdf::BusType BusType() const = 0;

  virtual void Flags(uint8_t flags) = 0;
  [[nodiscard]] virtual uint8_t Flags() const = 0;

  [[nodiscard]] virtual IMetaData* CreateMetaData() = 0;
  [[nodiscard]] virtual const IMetaData* MetaData() const = 0;
};

}  // namespace mdf

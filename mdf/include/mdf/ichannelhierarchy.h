// Public interface of a channel-hierarchy node: a named tree of channels for
// display and navigation. Each node holds child nodes and element references
// (data group, channel group, channel).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IChannel;
class IChannelGroup;
class IDataGroup;
class IMetaData;

// One element of a node; any of the three may be null. None is owned.
struct ElementLink {
  const IDataGroup* data_group = nullptr;
  const IChannelGroup* channel_group = nullptr;
  const IChannel* channel = nullptr;
};

class IChannelHierarchy : public IBlock {
 public:
  ~IChannelHierarchy() override = default;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual const std::string& Name() const = 0;

  // The hierarchy type number of the MDF standard, kept as a number.
  virtual void Type(uint8_t type) = 0;
  [[nodiscard]] virtual uint8_t Type() const = 0;

  // Replaces the comment: an MD block when the text starts with '<', else a
  // TX block.
  virtual void Description(const std::string& description) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;

  [[nodiscard]] virtual IMetaData* CreateMetaData() = 0;
  [[nodiscard]] virtual const IMetaData* MetaData() const = 0;

  virtual void AddElementLink(const ElementLink& element) = 0;
  [[nodiscard]] virtual const std::vector<ElementLink>& ElementLinks() const = 0;

  // A new child node, owned by this node.
  [[nodiscard]] virtual IChannelHierarchy* CreateChannelHierarchy() = 0;
  [[nodiscard]] virtual std::vector<IChannelHierarchy*> ChannelHierarchies() const = 0;
};

}  // namespace mdf

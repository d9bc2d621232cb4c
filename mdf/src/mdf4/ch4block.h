// ##CH: one node of a channel hierarchy. A node owns its child nodes; its
// element references (data group, channel group, channel) are resolved once
// the whole file has been read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannelhierarchy.h"
#include "mdfblock.h"
#include "visitedguard.h"

namespace mdf::detail {

class Ch4Block : public MdfBlock, public IChannelHierarchy {
 public:
  using ChildList = std::vector<std::unique_ptr<Ch4Block>>;

  Ch4Block();
  ~Ch4Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  // The children depth first, then this node and its comment.
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  void ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const override;
  // Reads the node with its whole subtree; element references stay
  // unresolved.
  uint64_t Read(std::streambuf& buffer) override;
  // Writes the node once; afterwards only children added later.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] const IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  [[nodiscard]] const std::string& Name() const override { return name_; }
  void Name(const std::string& name) override { name_ = name; }
  void Type(uint8_t type) override { type_ = type; }
  [[nodiscard]] uint8_t Type() const override { return type_; }
  [[nodiscard]] std::string Description() const override { return CommentText(); }
  void Description(const std::string& description) override { AssignMdComment(description); }
  void AddElementLink(const ElementLink& element) override { element_list_.push_back(element); }
  [[nodiscard]] const std::vector<ElementLink>& ElementLinks() const override { return element_list_; }
  [[nodiscard]] IChannelHierarchy* CreateChannelHierarchy() override;
  [[nodiscard]] std::vector<IChannelHierarchy*> ChannelHierarchies() const override;

  // Looks the element links up with `tree`'s Find (the header), for this
  // node and its children.
  void ResolveReferences(const MdfBlock& tree);

  [[nodiscard]] uint32_t NofElements() const { return nof_elements_; }
  [[nodiscard]] const ChildList& Children() const { return child_list_; }

  // Reads the node and its subtree; every node of the tree goes through
  // the one guard of the walk.
  void ReadTree(std::streambuf& buffer, VisitedGuard& guard);

 private:
  uint32_t nof_elements_ = 0;
  uint8_t type_ = 0;
  std::string name_;
  ChildList child_list_;
  std::vector<ElementLink> element_list_;
};

// Chain reading of hierarchy nodes shares the walk's guard with the subtree.
void ReadChainMember(Ch4Block& block, std::streambuf& buffer, VisitedGuard& guard);

}  // namespace mdf::detail

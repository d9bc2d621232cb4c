/*
 * Tests DataListBlock, the base for blocks that link to data: it reads DL, HL and LD lists below
 * an owner, sums payload sizes, copies payload in list order, finds blocks by position, and
 * rejects cycles and damaged lists. Owner stands in for the data group: link 0 is its data link,
 * and ReadChildBlocks builds the tree under it. CopyAll and Positions reduce a tree to its payload
 * bytes and the file positions of its data blocks, so each case compares plain vectors. The later
 * tests write DL, HL and LD blocks and block chains, then read them back to check what reached the
 * file.
 */
#include "datalistblock.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "common/test_files.h"
#include "mdf4/dl4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hl4block.h"
#include "mdf4/ld4block.h"
#include "visitedguard.h"

namespace {

using mdf::detail::DataBlock;
using mdf::detail::DataListBlock;
using mdf::detail::Dl4Block;
using mdf::detail::Dt4Block;
using mdf::detail::Dz4Block;
using mdf::detail::Hl4Block;
using mdf::detail::Ld4Block;
using mdf::detail::MdfBlock;
using testutil::MemoryStreamBuf;
using Bytes = std::vector<uint8_t>;

// Each value repeats three times, i/3 + seed: size 6 with seed 1 gives 1,1,1,2,2,2. Different
// seeds keep different blocks apart.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i / 3 + seed);
  return bytes;
}

// Joins the parts in the order given, giving the payload expected from a list of blocks.
Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A data-group stand-in: a block whose link 0 is its data link.
class Owner : public DataListBlock {
 public:
  Owner() { block_id_ = "##DG"; }
  // Reads the header and links, then the tree below link 0. Only the header byte count is
  // returned, so the children add nothing to it.
  uint64_t Read(std::streambuf& buffer) override {
    const uint64_t bytes = ReadHeader4(buffer);
    ReadChildBlocks(buffer, 0);
    return bytes;
  }
  using DataListBlock::link_list_;
};

std::unique_ptr<Owner> ReadOwner(MemoryStreamBuf& buffer, int64_t at) {
  auto owner = std::make_unique<Owner>();
  mdf::detail::SetStreamPosition(buffer, at);
  owner->Read(buffer);
  return owner;
}

// Sizes the buffer from DataSize and checks that the copy filled it exactly, so a size that
// disagrees with the bytes copied fails here.
Bytes CopyAll(MemoryStreamBuf& buffer, const DataListBlock& list) {
  Bytes out(list.DataSize());
  uint64_t index = 0;
  list.CopyPayloadToBuffer(buffer, out, index);
  EXPECT_EQ(index, out.size());
  return out;
}

// GetDataBlockList flattens the tree to its data blocks in list order, and only their file
// positions are compared.
std::vector<int64_t> Positions(const DataListBlock& list) {
  std::vector<DataBlock*> blocks;
  list.GetDataBlockList(blocks);
  std::vector<int64_t> positions;
  for (const DataBlock* block : blocks) positions.push_back(block->FilePosition());
  return positions;
}

TEST(DataList, HlListMixingPlainAndCompressedBlocksYieldsTheOriginalBytes) {
  const Bytes a = Pattern(500, 1), b = Pattern(1200, 2), c = Pattern(840, 3), d = Pattern(77, 4);
  testutil::MdfFile file;
  const int64_t dt = file.Add4("##DT", {}, a);
  const int64_t dz = file.Add4("##DZ", {}, testutil::DzOf(b));
  // The DZ built with the extra argument 84 is the transposed one, and its 840 bytes are 10 × 84.
  const int64_t dz_transposed = file.Add4("##DZ", {}, testutil::DzOf(c, 84));
  const int64_t dt_last = file.Add4("##DT", {}, d);
  // dl2 continues the chain with one block. Its offset 2540 = 500 + 1200 + 840 is where d starts
  // in the whole payload.
  const int64_t dl2 = file.Add4("##DL", {0, dt_last}, testutil::DlData(1, {1700 + 840}));
  // dl1 links to dl2 first, then to three data blocks whose starts in the whole payload are 0, 500
  // and 1700 = 500 + 1200.
  const int64_t dl1 = file.Add4("##DL", {dl2, dt, dz, dz_transposed}, testutil::DlData(3, {0, 500, 1700}));
  // The owner reaches the data only through this HL, whose flags and type are both 1.
  const int64_t hl = file.Add4("##HL", {dl1}, testutil::HlData(1, 1));
  const int64_t dg = file.Add4("##DG", {hl}, {});
  MemoryStreamBuf buffer(file.bytes());

  auto owner = ReadOwner(buffer, dg);
  ASSERT_EQ(owner->DataBlockList().size(), 1u);
  const auto* list = dynamic_cast<Hl4Block*>(owner->DataBlockList()[0].get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Flags(), 1);
  EXPECT_EQ(list->Type(), 1);
  EXPECT_EQ(list->DataBlockList().size(), 2u);  // the DL chain

  // DataSize adds the sizes through the HL, both DLs and the DZ blocks using their original sizes:
  // 500 + 1200 + 840 + 77 = 2617.
  EXPECT_EQ(owner->DataSize(), 500u + 1200 + 840 + 77);
  EXPECT_EQ(CopyAll(buffer, *owner), Concat({a, b, c, d}));
  EXPECT_EQ(Positions(*owner), (std::vector<int64_t>{dt, dz, dz_transposed, dt_last}));
  // Find searches the whole tree, including the list blocks and the owner itself. A position one
  // byte into a block matches nothing.
  EXPECT_EQ(owner->Find(dz_transposed)->FilePosition(), dz_transposed);
  EXPECT_EQ(owner->Find(dl2)->BlockType(), "DL");
  EXPECT_EQ(owner->Find(dg), owner.get());
  EXPECT_EQ(owner->Find(dg + 1), nullptr);

  // Nothing of the payload is held after a copy; ClearData drops what was loaded.
  std::vector<DataBlock*> blocks;
  owner->GetDataBlockList(blocks);
  blocks[0]->LoadData(buffer);
  blocks[2]->LoadData(buffer);
  EXPECT_EQ(blocks[2]->Data(), c);
  // ClearData reaches every data block in the tree, not just the owner's direct children.
  owner->ClearData();
  EXPECT_TRUE(blocks[0]->Data().empty());
  EXPECT_TRUE(blocks[2]->Data().empty());
}

TEST(DataList, DlChainBecomesChildrenInChainOrder) {
  testutil::MdfFile file;
  std::vector<int64_t> dts;
  // Payload sizes 10 to 15, so each block differs and the total is easy to check.
  for (uint8_t i = 0; i < 6; ++i) dts.push_back(file.Add4("##DT", {}, Pattern(10 + i, i)));
  // The chain is built from its end, so each DL can link to a next DL that is already placed.
  const int64_t dl3 = file.Add4("##DL", {0, dts[4], dts[5]}, testutil::DlData(2, {0, 0}));
  const int64_t dl2 = file.Add4("##DL", {dl3, dts[2], dts[3]}, testutil::DlData(2, {0, 0}));
  const int64_t dl1 = file.Add4("##DL", {dl2, dts[0], dts[1]}, testutil::DlData(2, {0, 0}));
  const int64_t dg = file.Add4("##DG", {dl1}, {});
  MemoryStreamBuf buffer(file.bytes());

  auto owner = ReadOwner(buffer, dg);
  // Each DL of the chain becomes a direct child of the owner, in chain order, not nested inside
  // the previous DL.
  EXPECT_EQ(owner->DataBlockList().size(), 3u);
  EXPECT_EQ(Positions(*owner), dts);
  // 10 + 11 + 12 + 13 + 14 + 15 = 75.
  EXPECT_EQ(owner->DataSize(), 10u + 11 + 12 + 13 + 14 + 15);

  // Children are read once.
  owner->ReadChildBlocks(buffer, 0);
  EXPECT_EQ(owner->DataBlockList().size(), 3u);
}

TEST(DataList, DlFieldsFollowTheFlags) {
  testutil::MdfFile file;
  const int64_t dt = file.Add4("##DT", {}, Pattern(8, 0));
  const int64_t equal = file.Add4("##DL", {0, dt}, testutil::DlData(1, {}, 1, 8));
  const int64_t offsets = file.Add4("##DL", {0, dt, 0, 0}, testutil::DlData(3, {0, 8, 16}));
  const int64_t sparse = file.Add4("##DL", {0, dt, 0, 0, dt}, testutil::DlData(4, {0, 8, 16, 24}));
  // More blocks counted than linked: only the links there are are followed.
  const int64_t overcounted = file.Add4("##DL", {0, dt},
                                        testutil::ByteWriter().U8(1).Zeros(3).U32(100000).U64(8).bytes());
  MemoryStreamBuf buffer(file.bytes());

  Dl4Block a;
  mdf::detail::SetStreamPosition(buffer, equal);
  // Header 24, two links 16, and 16 for flags, count and the equal length. With the equal flag set
  // there are no offsets.
  EXPECT_EQ(a.Read(buffer), 24u + 16 + 16);
  EXPECT_EQ(a.EqualLength(), 8u);
  EXPECT_TRUE(a.Offsets().empty());

  Dl4Block b;
  mdf::detail::SetStreamPosition(buffer, offsets);
  // Header 24, four links 32, flags and count 8, three offsets 24. The two zero links add no
  // child, so only one block is listed.
  EXPECT_EQ(b.Read(buffer), 24u + 32 + 8 + 24);
  EXPECT_EQ(b.Offsets(), (std::vector<uint64_t>{0, 8, 16}));
  EXPECT_EQ(b.DataBlockList().size(), 1u);

  Dl4Block c;
  mdf::detail::SetStreamPosition(buffer, sparse);
  c.Read(buffer);
  // NofBlocks reports the stored count of 4 even though only two non-zero links were listed.
  EXPECT_EQ(c.NofBlocks(), 4u);
  EXPECT_EQ(c.DataBlockList().size(), 2u);

  Dl4Block d;
  mdf::detail::SetStreamPosition(buffer, overcounted);
  d.Read(buffer);
  // The count says 100000, but only the one link present is followed.
  EXPECT_EQ(d.NofBlocks(), 100000u);
  EXPECT_EQ(d.DataBlockList().size(), 1u);
}

TEST(DataList, ListCountsBeyondTheBlockAreRefused) {
  // Each block claims more than its length holds: 0xFFFFFFFF DL offsets with none stored, three DL
  // bytes where more are needed, LD flags 3 with 1000 time values, seven LD offsets with none
  // stored, and four HL bytes.
  struct Case {
    const char* what;
    Bytes block;
  } const cases[] = {
      {"DL offsets beyond the block",
       testutil::Block4("##DL", {0}, testutil::ByteWriter().U8(0).Zeros(3).U32(0xFFFFFFFF).bytes())},
      {"DL fields cut short", testutil::Block4("##DL", {0}, Bytes{0, 0, 0})},
      {"LD time values beyond the block",
       testutil::Block4("##LD", {0}, testutil::ByteWriter().U32(3).U32(1000).U64(4).bytes())},
      {"LD offsets beyond the block", testutil::Block4("##LD", {0}, testutil::ByteWriter().U32(0).U32(7).bytes())},
      {"HL fields cut short", testutil::Block4("##HL", {0}, Bytes{0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    MemoryStreamBuf buffer(c.block);
    std::unique_ptr<MdfBlock> block;
    // The third byte of the block id chooses the class: "##DL", "##LD" or "##HL".
    if (c.block[2] == 'D') block = std::make_unique<Dl4Block>();
    if (c.block[2] == 'L') block = std::make_unique<Ld4Block>();
    if (c.block[2] == 'H') block = std::make_unique<Hl4Block>();
    // Any failure passes; the message text is not compared.
    EXPECT_NE(testutil::FailureText([&] { block->Read(buffer); }), "(no failure)") << c.what;
  }
}

TEST(DataList, CyclesEndWithAnError) {
  // Every cycle ends with this same message, whichever list type closes the loop.
  const std::string cycle = mdf::detail::kBlockCycleText;
  struct Case {
    const char* what;
    std::function<int64_t(testutil::MdfFile&)> build;  // answers the owner
    std::string failure;
  };
  const Case cases[] = {
      {"DL chain back to its first block",
       [](testutil::MdfFile& file) {
         const int64_t dl1 = file.Add4("##DL", {0}, testutil::DlData(0, {}));
         const int64_t dl2 = file.Add4("##DL", {dl1}, testutil::DlData(0, {}));
         // SetLink4 rewrites a link after both blocks exist, so dl1 can point forward to dl2 and
         // close the loop.
         file.SetLink4(dl1, 0, dl2);
         return file.Add4("##DG", {dl1}, {});
       },
       cycle},
      {"DL pointing at itself",
       [](testutil::MdfFile& file) {
         const int64_t dl = file.Add4("##DL", {0}, testutil::DlData(0, {}));
         file.SetLink4(dl, 0, dl);
         return file.Add4("##DG", {dl}, {});
       },
       cycle},
      {"LD chain back to its first block",
       [](testutil::MdfFile& file) {
         const Bytes fields = testutil::ByteWriter().U32(1).U32(0).U64(0).bytes();
         const int64_t ld1 = file.Add4("##LD", {0}, fields);
         const int64_t ld2 = file.Add4("##LD", {ld1}, fields);
         file.SetLink4(ld1, 0, ld2);
         return file.Add4("##DG", {ld1}, {});
       },
       cycle},
      {"DL chain back to the owner",
       [](testutil::MdfFile& file) {
         const int64_t dl = file.Add4("##DL", {0}, testutil::DlData(0, {}));
         const int64_t dg = file.Add4("##DG", {dl}, {});
         // The DL links back to the owner itself, so the owner's own position counts as part of
         // the walk.
         file.SetLink4(dl, 0, dg);
         return dg;
       },
       cycle},
      {"HL pointing at itself",
       [](testutil::MdfFile& file) {
         const int64_t hl = file.Add4("##HL", {0}, testutil::HlData());
         // An HL that links to itself is reported with the HL message rather than the cycle text.
         file.SetLink4(hl, 0, hl);
         return file.Add4("##DG", {hl}, {});
       },
       "An HL block must point to a DL block."},
      {"HL pointing at an HL",
       [](testutil::MdfFile& file) {
         const int64_t inner = file.Add4("##HL", {0}, testutil::HlData());
         const int64_t outer = file.Add4("##HL", {inner}, testutil::HlData());
         return file.Add4("##DG", {outer}, {});
       },
       "An HL block must point to a DL block."},
      {"HL pointing at a data block",
       [](testutil::MdfFile& file) {
         const int64_t dt = file.Add4("##DT", {}, Pattern(4, 0));
         const int64_t hl = file.Add4("##HL", {dt}, testutil::HlData());
         return file.Add4("##DG", {hl}, {});
       },
       "An HL block must point to a DL block."},
      {"DL under HL back to the HL",
       [](testutil::MdfFile& file) {
         const int64_t dl = file.Add4("##DL", {0}, testutil::DlData(0, {}));
         const int64_t hl = file.Add4("##HL", {dl}, testutil::HlData());
         // The DL under the HL links back up to the HL, a loop that crosses list types.
         file.SetLink4(dl, 0, hl);
         return file.Add4("##DG", {hl}, {});
       },
       cycle},
  };
  for (const Case& c : cases) {
    testutil::MdfFile file;
    const int64_t owner_at = c.build(file);
    MemoryStreamBuf buffer(file.bytes());
    Owner owner;
    mdf::detail::SetStreamPosition(buffer, owner_at);
    EXPECT_EQ(testutil::FailureText([&] { owner.Read(buffer); }), c.failure) << c.what;
  }
}

// A list keeps its plain blocks by position, but each is read and checked as
// an object would be when the list is read: damage fails the read then, not
// later, and blocks that are no plain data are kept as they were.
TEST(DataList, ListedBlocksAreCheckedWhenTheListIsRead) {
  struct Case {
    const char* what;
    // Adds the blocks the DL lists after a good DT block; answers their links.
    std::function<std::vector<int64_t>(testutil::MdfFile&)> build;
    std::string failure;
    Bytes payload;  // of the whole list when the read succeeds
    uint64_t objects;  // block objects held below the owner
  };
  const Case cases[] = {
      {"a DT block running past the end of the file",
       [](testutil::MdfFile& file) {
         const int64_t dt = file.Add4("##DT", {}, Pattern(16, 9));
         // Overwrites the length field at offset 8 with 24 + 4096, far past the 16 payload bytes
         // and past the end of the file.
         file.Place(dt + 8, testutil::ByteWriter().U64(24 + 4096).bytes());
         return std::vector<int64_t>{dt};
       },
       "Invalid number of bytes read: iostream error", {}, 0},
      {"a DT block whose links pass its length",
       [](testutil::MdfFile& file) {
         const int64_t dt = file.Add4("##DT", {}, Pattern(16, 9));
         // Sets the link count at offset 16 to 3. Three links need 24 + 24 = 48 bytes, but the
         // length is 24 + 16 = 40.
         file.Place(dt + 16, testutil::ByteWriter().U64(3).bytes());
         return std::vector<int64_t>{dt};
       },
       "Link count exceeds the block length", {}, 0},
      {"a link to a text block and a zero link",
       [](testutil::MdfFile& file) {
         const int64_t tx = file.Add4("##TX", {}, testutil::TextBytes("x", 8));
         const int64_t dt = file.Add4("##DT", {}, Pattern(5, 7));
         // The TX block and the zero link add no payload. Both DT blocks are kept by position, so
         // the DL is the only object held.
         return std::vector<int64_t>{tx, 0, dt};
       },
       "(no failure)", Concat({Pattern(8, 1), Pattern(5, 7)}), 1},
      {"a DT block with a link of its own, a DZ block and an SD block",
       [](testutil::MdfFile& file) {
         const int64_t linked = file.Add4("##DT", {0}, Pattern(6, 3));
         const int64_t dz = file.Add4("##DZ", {}, testutil::DzOf(Pattern(40, 4)));
         const int64_t sd = file.Add4("##SD", {}, Pattern(3, 5));
         return std::vector<int64_t>{linked, dz, sd};
       },
       "(no failure)", Concat({Pattern(8, 1), Pattern(6, 3), Pattern(40, 4), Pattern(3, 5)}), 2},
      {"DZ blocks of a transposed DT and of an SD block, of an unknown block type and with room after the stream",
       [](testutil::MdfFile& file) {
         const int64_t transposed = file.Add4("##DZ", {}, testutil::DzOf(Pattern(40, 4), 8));
         const int64_t sd = file.Add4("##DZ", {}, testutil::DzOf(Pattern(9, 5), 0, "SD"));
         const int64_t unknown = file.Add4("##DZ", {}, testutil::DzOf(Pattern(7, 6), 0, "XY"));
         // The roomy DZ has 8 zero bytes after its compressed stream, inside the block length, and
         // still gives its 11 original bytes.
         const int64_t roomy = file.Add4("##DZ", {}, Concat({testutil::DzOf(Pattern(11, 7)), Bytes(8, 0)}));
         return std::vector<int64_t>{transposed, sd, unknown, roomy};
       },
       "(no failure)", Concat({Pattern(8, 1), Pattern(40, 4), Pattern(9, 5), Pattern(7, 6), Pattern(11, 7)}), 3},
  };
  for (const Case& c : cases) {
    testutil::MdfFile file;
    std::vector<int64_t> links = {0, file.Add4("##DT", {}, Pattern(8, 1))};
    for (int64_t link : c.build(file)) links.push_back(link);
    const auto count = static_cast<uint32_t>(links.size() - 1);
    const int64_t dl = file.Add4("##DL", links, testutil::DlData(count, std::vector<uint64_t>(count, 0)));
    const int64_t dg = file.Add4("##DG", {dl}, {});
    MemoryStreamBuf buffer(file.bytes());
    Owner owner;
    mdf::detail::SetStreamPosition(buffer, dg);
    EXPECT_EQ(testutil::FailureText([&] { owner.Read(buffer); }), c.failure) << c.what;
    if (c.failure != "(no failure)") continue;
    // The DL and the blocks kept as objects.
    EXPECT_EQ(owner.BlocksHeld(), c.objects) << c.what;
    EXPECT_EQ(CopyAll(buffer, owner), c.payload) << c.what;
    // Asked for as objects, every data block in list order.
    std::vector<int64_t> expected;
    for (size_t i = 1; i < links.size(); ++i) {
      // The third byte of the id is 'T' only for "##TX" here, so every non-zero link except the
      // text block is expected as a data block.
      if (links[i] > 0 && file.bytes()[static_cast<size_t>(links[i]) + 2] != 'T') expected.push_back(links[i]);
    }
    EXPECT_EQ(Positions(owner), expected) << c.what;
    // After GetDataBlockList, every listed data block is held as an object, in addition to the DL.
    EXPECT_EQ(owner.BlocksHeld(), 1 + expected.size()) << c.what;
    EXPECT_EQ(CopyAll(buffer, owner), c.payload) << c.what;
    // A block made from what the list held answers as one read from the file.
    std::vector<DataBlock*> blocks;
    owner.GetDataBlockList(blocks);
    for (const DataBlock* block : blocks) {
      // For DZ entries the block is read directly from the file. Each DZ object is then compared
      // field by field with that fresh read; other types are skipped.
      Dz4Block read;
      mdf::detail::SetStreamPosition(buffer, block->FilePosition());
      if (block->BlockType() == "DZ") read.Read(buffer);
      const auto* made = dynamic_cast<const Dz4Block*>(block);
      if (made == nullptr) continue;
      EXPECT_EQ(made->BlockId(), read.BlockId()) << c.what;
      EXPECT_EQ(made->BlockLength(), read.BlockLength()) << c.what;
      EXPECT_EQ(made->LinkCount(), read.LinkCount()) << c.what;
      EXPECT_EQ(made->DataPosition(), read.DataPosition()) << c.what;
      EXPECT_EQ(made->OrigBlockType(), read.OrigBlockType()) << c.what;
      EXPECT_EQ(made->Type(), read.Type()) << c.what;
      EXPECT_EQ(made->Parameter(), read.Parameter()) << c.what;
      EXPECT_EQ(made->DataSize(), read.DataSize()) << c.what;
      EXPECT_EQ(made->CompressedLength(), read.CompressedLength()) << c.what;
    }
  }
}

// A walk over a list goes on in order when the list makes objects of its
// blocks half way (a link found by Find while records are read).
TEST(DataList, WalkGoesOnWhenTheListMakesItsObjects) {
  testutil::MdfFile file;
  std::vector<int64_t> links = {0};
  for (uint8_t i = 0; i < 9; ++i) {
    // Blocks 2 and 6 are DZ and the rest are DT, so a walk meets both kinds. Sizes 10 to 18 follow
    // list order.
    links.push_back(i % 4 == 2 ? file.Add4("##DZ", {}, testutil::DzOf(Pattern(10 + i, i)))
                               : file.Add4("##DT", {}, Pattern(10 + i, i)));
  }
  // A zero link after the third data block must be skipped by the walk.
  links.insert(links.begin() + 4, 0);
  const int64_t dl = file.Add4("##DL", links, testutil::DlData(10, std::vector<uint64_t>(10, 0)));
  const int64_t dg = file.Add4("##DG", {dl}, {});
  MemoryStreamBuf buffer(file.bytes());
  // made_at picks the record after which Find forces the list to make its objects: 0 never does,
  // and 9 does so after the last record.
  for (size_t made_at = 0; made_at <= 9; ++made_at) {
    auto owner = ReadOwner(buffer, dg);
    mdf::detail::DataBlockWalk walk(*owner);
    std::vector<int64_t> seen;
    mdf::detail::ListedBlock block;
    while (walk.Next(block)) {
      seen.push_back(block.position);
      // Sizes rise by one per block, so each record shows the walk is still in order after the
      // objects were made.
      EXPECT_EQ(block.size, 10 + seen.size() - 1) << made_at;
      if (seen.size() == made_at) EXPECT_NE(owner->Find(links.back()), nullptr);
    }
    std::vector<int64_t> expected;
    for (int64_t link : links) {
      if (link > 0 && link != dl) expected.push_back(link);
    }
    EXPECT_EQ(seen, expected) << made_at;
  }
}

TEST(DataList, UnknownOrMissingLinksReadNothing) {
  testutil::MdfFile file;
  const int64_t hl = file.Add4("##HL", {0}, testutil::HlData());
  const int64_t tx = file.Add4("##TX", {}, testutil::TextBytes("x", 8));
  const int64_t with_hl = file.Add4("##DG", {hl}, {});
  const int64_t with_tx = file.Add4("##DG", {tx}, {});
  const int64_t without = file.Add4("##DG", {0}, {});
  const int64_t no_links = file.Add4("##DG", {}, {});
  MemoryStreamBuf buffer(file.bytes());

  auto owner = ReadOwner(buffer, with_hl);
  ASSERT_EQ(owner->DataBlockList().size(), 1u);
  // An HL with a zero link holds no lists and gives no payload.
  EXPECT_TRUE(dynamic_cast<DataListBlock&>(*owner->DataBlockList()[0]).DataBlockList().empty());
  EXPECT_EQ(owner->DataSize(), 0u);
  // A text link, a zero link and no links at all each leave the owner without children.
  for (int64_t at : {with_tx, without, no_links}) EXPECT_TRUE(ReadOwner(buffer, at)->DataBlockList().empty());
}

TEST(DataList, SummedSizesAreChecked) {
  testutil::MdfFile file;
  const int64_t dt = file.Add4("##DT", {}, Pattern(8, 0));
  const int64_t dl = file.Add4("##DL", {0, dt, dt}, testutil::DlData(2, {0, 0}));
  const int64_t dg = file.Add4("##DG", {dl}, {});
  MemoryStreamBuf buffer(file.bytes());
  auto owner = ReadOwner(buffer, dg);
  // Lengths a file cannot hold, as a later change in memory might leave them.
  for (auto* block : [&] {
         std::vector<DataBlock*> blocks;
         owner->GetDataBlockList(blocks);
         return blocks;
       }()) {
    // Two data sizes of UINT64_MAX/2 + 76 add up to more than UINT64_MAX, so DataSize must fail
    // instead of wrapping to a small total.
    block->SetBlockLength(UINT64_MAX / 2 + 100);
  }
  EXPECT_EQ(testutil::FailureText([&] { (void)owner->DataSize(); }), "Size or offset out of range");
}

TEST(DataList, ContainsRdBlockLooksThroughListsAndDzBlocks) {
  struct Case {
    const char* type;
    bool dz;
    bool expected;
  } const cases[] = {{"RD", false, true}, {"DT", false, false}, {"RD", true, true}, {"DT", true, false}};
  for (const Case& c : cases) {
    testutil::MdfFile file;
    const Bytes payload = Pattern(16, 0);
    // The payload is either a plain block of the given type or a DZ whose original block type is
    // that type.
    const int64_t data = c.dz ? file.Add4("##DZ", {}, testutil::DzOf(payload, 0, c.type))
                              : file.Add4(std::string("##") + c.type, {}, payload);
    const int64_t dl = file.Add4("##DL", {0, data}, testutil::DlData(1, {0}));
    const int64_t hl = file.Add4("##HL", {dl}, testutil::HlData());
    const int64_t direct = file.Add4("##DG", {data}, {});
    const int64_t nested = file.Add4("##DG", {hl}, {});
    MemoryStreamBuf buffer(file.bytes());
    // Both paths must agree: the DG link straight to the data, and the DG through HL and then DL.
    EXPECT_EQ(ReadOwner(buffer, direct)->ContainsRdBlock(), c.expected) << c.type << c.dz;
    EXPECT_EQ(ReadOwner(buffer, nested)->ContainsRdBlock(), c.expected) << c.type << c.dz;
  }
}

TEST(DataList, LdReadsItsListsAndDataBlocksOnly) {
  testutil::MdfFile file;
  const int64_t dv1 = file.Add4("##DV", {}, Pattern(12, 1));
  const int64_t dv2 = file.Add4("##DV", {}, Pattern(20, 2));
  const int64_t di = file.Add4("##DI", {}, Pattern(3, 3));
  testutil::ByteWriter fields;
  // Flags 0x80000002 | 0x8 ask for time values, distance values and invalidation links, with count
  // 2. Then come sample offsets 0 and 10, time values 100 and 200, and distance values 7 and 8.
  fields.U32(0x80000002 | 0x8).U32(2).U64(0).U64(10).U64(100).U64(200).U64(7).U64(8);
  // The DI links come after the DV links. Positions and the payload include only the two DV
  // blocks.
  const int64_t ld = file.Add4("##LD", {0, dv1, dv2, di, di}, fields.bytes());
  const int64_t dg = file.Add4("##DG", {ld}, {});
  MemoryStreamBuf buffer(file.bytes());

  auto owner = ReadOwner(buffer, dg);
  const auto& list = dynamic_cast<const Ld4Block&>(*owner->DataBlockList()[0]);
  EXPECT_EQ(list.NofBlocks(), 2u);
  EXPECT_EQ(list.SampleOffsets(), (std::vector<uint64_t>{0, 10}));
  EXPECT_EQ(list.TimeValues(), (std::vector<uint64_t>{100, 200}));
  EXPECT_TRUE(list.AngleValues().empty());
  EXPECT_EQ(list.DistanceValues(), (std::vector<uint64_t>{7, 8}));
  EXPECT_EQ(Positions(*owner), (std::vector<int64_t>{dv1, dv2}));
  EXPECT_EQ(CopyAll(buffer, *owner), Concat({Pattern(12, 1), Pattern(20, 2)}));
}

TEST(DataList, LdListsOfTheFixtureFile) {
  MemoryStreamBuf buffer(testutil::ReadFileBytes(testutil::DataFile("mdf/can_lin_v420.mf4")));
  struct Case {
    int64_t ld;
    int64_t dv;
    uint64_t samples;
    uint64_t size;
  } const cases[] = {{0x520, 0x1c0, 10, 840}, {0x5f8, 0x558, 6, 132}};
  for (const Case& c : cases) {
    Owner owner;
    owner.link_list_ = {c.ld};
    owner.ReadChildBlocks(buffer, 0);
    const auto& list = dynamic_cast<const Ld4Block&>(*owner.DataBlockList().at(0));
    EXPECT_EQ(list.Flags(), 1u);
    EXPECT_EQ(list.EqualSampleCount(), c.samples);
    EXPECT_EQ(Positions(owner), std::vector<int64_t>{c.dv});
    EXPECT_EQ(owner.DataSize(), c.size);
  }
}

// ---- writing ---------------------------------------------------------------

std::unique_ptr<Dt4Block> NewDt(const Bytes& payload) {
  auto block = std::make_unique<Dt4Block>();
  block->SetData(payload);
  return block;
}

TEST(DataListWrite, DlWithTwoChildrenRoundTrips) {
  MemoryStreamBuf buffer(Bytes(64, 0));
  Dl4Block dl;
  dl.DataBlockList().push_back(NewDt(Pattern(30, 1)));
  dl.DataBlockList().push_back(NewDt(Pattern(40, 2)));
  // SetOffset gives block 1 its start in the whole payload: 30, the size of block 0.
  dl.SetOffset(1, 30);
  // The DL lands at 64, the end of the existing bytes. 72 = 24 header + 24 for next and two data
  // links + 8 for flags and count + 16 for two offsets.
  EXPECT_EQ(dl.Write(buffer), 72u);
  EXPECT_EQ(dl.BlockLength(), 72u);
  EXPECT_EQ(dl.FilePosition(), 64);

  Owner owner;
  owner.link_list_ = {dl.FilePosition()};
  owner.ReadChildBlocks(buffer, 0);
  const auto& back = dynamic_cast<const Dl4Block&>(*owner.DataBlockList().at(0));
  EXPECT_EQ(back.NofBlocks(), 2u);
  EXPECT_EQ(back.Offsets(), (std::vector<uint64_t>{0, 30}));
  EXPECT_EQ(CopyAll(buffer, owner), Concat({Pattern(30, 1), Pattern(40, 2)}));

  // Written blocks are not written again; a written list has no room for
  // links to children added later.
  const size_t before = buffer.bytes().size();
  EXPECT_EQ(dl.Write(buffer), 72u);
  EXPECT_EQ(buffer.bytes().size(), before);
  dl.DataBlockList().push_back(NewDt(Pattern(5, 3)));
  EXPECT_EQ(testutil::FailureText([&] { dl.Write(buffer); }), "index is out of bounds");
}

TEST(DataListWrite, DlValueListsAndEqualLength) {
  MemoryStreamBuf buffer(Bytes(8, 0));
  Dl4Block dl;
  dl.DataBlockList().push_back(NewDt(Pattern(8, 1)));
  dl.SetEqualLength(8);
  dl.SetTimeValue(0, 1234);
  dl.SetDistanceValue(0, 99);
  EXPECT_EQ(dl.Flags(), Dl4Block::kEqualLength | Dl4Block::kTimeValues | Dl4Block::kDistanceValues);
  // 24 header + 16 for next and one data link + 8 for flags and count + 8 equal length + 8 time
  // value + 8 distance value = 72.
  EXPECT_EQ(dl.Write(buffer), 24u + 16 + 8 + 8 + 8 + 8);

  // The value lists are written but not read back.
  MemoryStreamBuf copy(buffer.bytes());
  Dl4Block back;
  mdf::detail::SetStreamPosition(copy, dl.FilePosition());
  back.Read(copy);
  EXPECT_EQ(back.EqualLength(), 8u);
  EXPECT_EQ(back.TimeValue(0), 0u);
  const Bytes& bytes = buffer.bytes();
  const size_t fields = static_cast<size_t>(dl.FilePosition()) + 40;
  // The fields start 40 bytes into the block, after the header and two links. The flags byte 0x0B
  // is the three flags set above, followed by count 1, equal length 8, time 1234 and distance 99.
  EXPECT_EQ(testutil::ByteWriter().U8(0x0B).Zeros(3).U32(1).U64(8).U64(1234).U64(99).bytes(),
            Bytes(bytes.begin() + fields, bytes.begin() + fields + 32));
}

TEST(DataListWrite, HlDlDzRoundTrip) {
  const Bytes a = Pattern(3000, 1), b = Pattern(2000, 2);
  MemoryStreamBuf buffer(Bytes(64, 0));
  Hl4Block hl;
  hl.Type(1);
  auto dl = std::make_unique<Dl4Block>();
  for (const Bytes* payload : {&a, &b}) {
    auto dz = std::make_unique<Dz4Block>();
    dz->Type(1);
    dz->Parameter(20);
    ASSERT_TRUE(dz->SetData(*payload));
    dl->DataBlockList().push_back(std::move(dz));
  }
  hl.DataBlockList().push_back(std::move(dl));
  // The returned 40 is the HL alone: 24 header, 8 for its DL link and 8 for its fields. The DL and
  // DZ blocks still reach the file, as the read back shows.
  EXPECT_EQ(hl.Write(buffer), 40u);
  EXPECT_EQ(hl.BlockLength(), 40u);

  Owner owner;
  owner.link_list_ = {hl.FilePosition()};
  owner.ReadChildBlocks(buffer, 0);
  EXPECT_EQ(owner.DataSize(), 5000u);
  EXPECT_EQ(CopyAll(buffer, owner), Concat({a, b}));
}

TEST(DataListWrite, LdWritesHeaderAndLinksOnly) {
  MemoryStreamBuf buffer(Bytes(8, 0));
  Ld4Block ld;
  ld.SetBlockId("##LD");
  ld.Links() = {0, 0};
  ld.SetBlockLength(40);
  // Write places the 40 bytes of header and two links after the 8 existing bytes, so the buffer
  // grows to 48.
  EXPECT_EQ(ld.Write(buffer), 40u);
  EXPECT_EQ(buffer.bytes().size(), 48u);

  Ld4Block back;
  mdf::detail::SetStreamPosition(buffer, 8);
  // ReadHeader4 returns the header and link bytes only, here the 40 just written.
  EXPECT_EQ(back.ReadHeader4(buffer), 40u);
  EXPECT_EQ(back.BlockId(), "##LD");
  EXPECT_EQ(back.Links(), (std::vector<int64_t>{0, 0}));
}

// A block already in the file is passed to Write only in modes 1 (when
// last) and 2; its own Write then leaves the file alone, but the chain link
// to it is set again.
TEST(WriteBlockChain, ModesChooseWhatIsWritten) {
  struct Case {
    int mode;
    bool first_written;
    bool owner_linked;
  } const cases[] = {{0, true, false}, {0, false, true}, {1, true, false}, {2, true, true}};
  for (const Case& c : cases) {
    MemoryStreamBuf buffer(Bytes(8, 0));
    Owner owner;
    owner.Links() = {0};
    std::vector<std::unique_ptr<Dl4Block>> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(std::make_unique<Dl4Block>());
    if (c.first_written) blocks[0]->Write(buffer);

    mdf::detail::WriteBlockChain(owner, buffer, blocks, 0, c.mode);
    for (const auto& block : blocks) EXPECT_GT(block->FilePosition(), 0) << c.mode;
    // Whatever the mode, each block's link 0 points at the next block in the vector.
    EXPECT_EQ(blocks[0]->Link(0), blocks[1]->FilePosition()) << c.mode;
    EXPECT_EQ(blocks[1]->Link(0), blocks[2]->FilePosition()) << c.mode;
    EXPECT_EQ(owner.Link(0), c.owner_linked ? blocks[0]->FilePosition() : 0) << c.mode;

    // The links reached the file too.
    for (size_t i = 0; i < 2; ++i) {
      Dl4Block back;
      mdf::detail::SetStreamPosition(buffer, blocks[i]->FilePosition());
      back.Read(buffer);
      EXPECT_EQ(back.Link(0), blocks[i + 1]->FilePosition()) << c.mode;
    }
  }
}

}  // namespace

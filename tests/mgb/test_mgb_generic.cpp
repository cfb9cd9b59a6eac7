// Generic MGB builder: a 2568 build traced block by block, two chip enables paired, the division and
// PBlk rules, refusals and the summary.
#include "MGBDefine.h"
#include "MgbRecords.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

using namespace mgbtest;


// Reads the i-th big-endian 16-bit entry of a list that starts at byte offset of rec. Nothing is
// bounds-checked, so offset + 2 * i + 1 must lie inside rec.
uint16_t Entry(std::span<const uint8_t> rec, uint32_t offset, uint32_t i) { return mgb::GetBE16(rec.data() + offset + 2 * i); }



// With plane shift 1, each listed block is rounded down to an even number and duplicates are
// dropped: 1, 3, 5 and 7 fold into 0, 2, 4 and 6, 101 into 100, 2049 into 2048, and 4095 into
// 4094. That leaves the eight blocks the summary reports as "Sys + bad block".
TEST(MGBDefine, WorkedExample2568) {
    Blocks list{0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 2049, 2050, 4094, 4095};
    std::ostringstream log;
    MGBDefine b(1, 8192, 256, 4096, 1, &list, &log, 1900, 1, 0);
    EXPECT_EQ(list, (Blocks{0, 2, 4, 6, 100, 2048, 2050, 4094}));
    EXPECT_EQ(b.GetStride(), 2);
    // 1913 is the 1900 data blocks plus the 13 reserved blocks named in the summary.
    EXPECT_EQ(b.GetMapLength(), 1913u);
    ASSERT_TRUE(b.IsBuilt()) << b.GetErrorText();
    EXPECT_EQ(b.GetErrorCode(), 0);
    EXPECT_EQ(b.GetTotalDivision(), 3);
    // One D0 record of 7264 bytes is followed by Dx records of 2004 bytes each. Three divisions
    // give two Dx records, so DxTables holds 2 × 2004 = 4008 bytes.
    EXPECT_EQ(b.GetD0TabSize(), 7264);
    EXPECT_EQ(b.GetDxTabSize(), 2004);
    EXPECT_EQ(b.DxTables().size(), 4008u);
    EXPECT_EQ(b.GetPBlkSetCnt(), 20);
    // Spare pairs number 2048 - (8 listed + 1913 mapped + 3 division blocks) = 124, split as MinEQ
    // 26 plus surplus 98. All of it goes to the queue.
    EXPECT_EQ(b.GetMinEQ(), 26);
    EXPECT_EQ(b.GetSurplus(), 98);
    EXPECT_EQ(b.GetSurplusMovedToEQ(), 98);

    auto d0 = b.D0Table();
    // Blocks are handed out in stride-2 order, skipping listed ones: division blocks 8, 10, 12,
    // then the queue 14 … 262 without 100 (124 blocks), then the map. Byte 1089 holds 123 here,
    // one less than the queue length.
    EXPECT_EQ(Entries(d0, 4, 34), (Blocks{8, 10, 12}));
    EXPECT_EQ(Entries(d0, 208, 220), Range(14, 262, 2, {100}));
    EXPECT_EQ(d0[1089], 123);
    // Range ends are inclusive: 264 … 310 are the 24 map entries kept in D0 itself.
    EXPECT_EQ(Entries(d0, 7176, 24), Range(264, 310, 2));
    auto dx = b.DxTables();
    // The map is split 24 in D0, 1000 in the first Dx and 889 in the second, for 24 + 1000 + 889 =
    // 1913. The first Dx skips the listed blocks 2048 and 2050.
    const Blocks dx1 = Entries(dx, 4, 1000), dx2 = Entries(dx.subspan(2004), 4, 1000);
    ASSERT_EQ(dx1.size(), 1000u);
    EXPECT_EQ(dx1.front(), 312);
    EXPECT_EQ(dx1, Range(312, 2314, 2, {2048, 2050}));
    EXPECT_EQ(dx2.size(), 889u);
    EXPECT_EQ(Entry(dx.subspan(2004), 4, 888), dx2.back());
    // Entries past the last mapped one keep the 0xFFFF fill.
    EXPECT_EQ(Entry(dx.subspan(2004), 4, 889), 0xFFFF);
    EXPECT_EQ(b.GetMappedCnt(), 1913u);

    EXPECT_EQ(b.GetTotalMappingBlk(), 1900);
    std::string summary;
    b.GetMGBSummary(summary);
    EXPECT_EQ(summary,
              "  Plane type             :Two\n"
              "  Total Block            :4096\n"
              "  Total Division         :3\n"
              "  Sys + bad block        :8\n"
              "  Min Empty Queue        :26\n"
              "  Surplus Blk(mov to EQ) :98\n"
              "  Total mapping block    :1900\n"
              "  Reserved block Cnt     :13\n");
}

// Two chip enables of one plane: the queue pairs blocks of both chip enables. The map needs one more
// pair than the first chip enable holds, so the walk stops at the middle and the build is refused.
TEST(MGBDefine, PairingExample) {
    Blocks list{0, 1, 1026, 1029};
    std::ostringstream log;
    // Two chip enables of 1024 blocks each; the listed 1026 and 1029 lie on the second one.
    MGBDefine b(2, 2048, 128, 2048, 0, &list, &log, 1900, 1, 0);
    EXPECT_EQ(b.GetMapLength(), 1913u);
    EXPECT_EQ(b.GetTotalDivision(), 3);
    EXPECT_EQ(b.GetMinEQ(), 8);
    auto d0 = b.D0Table();
    EXPECT_EQ(Entries(d0, 4, 34), (Blocks{2, 3, 4}));
    const Blocks queue = Entries(d0, 208, 220);
    EXPECT_EQ(queue.size(), 128u);
    EXPECT_EQ(Blocks(queue.begin(), queue.begin() + 6), (Blocks{5, 1030, 7, 1031, 8, 1032}));
    EXPECT_FALSE(b.IsBuilt());
    EXPECT_EQ(b.GetErrorCode(), 4);
    // The 1018 pairs give 2036 blocks. Less the 128 queue entries, that leaves 1908 for the map,
    // five short of 1913, so code 4 follows.
    EXPECT_EQ(b.GetMappedCnt(), 2 * 1018u - 128); // pairs (5, 1030) and 7 … 1023
    EXPECT_NE(log.str().find("pairing walk reached the second chip enable at block 1024"), std::string::npos);
}

// A queue of odd length ends on an even slot; the block it took must not start the map again.
TEST(MGBDefine, PairingWalkNeverReusesTheLastQueueBlock) {
    // The queue takes all 131 spare blocks, an odd count, so the walk ends halfway through a pair.
    Blocks list{2047}; // spare = 2048 - (1 + 1913 + 3) = 131
    MGBDefine b(2, 2048, 128, 2048, 0, &list, nullptr, 1900, 1, 0);
    ASSERT_EQ(b.GetMinEQ() + b.GetSurplus(), 131);
    const Blocks queue = Entries(b.D0Table(), 208, 220);
    const Blocks map = Entries(b.D0Table(), 1816, 24);
    ASSERT_EQ(queue.size(), 131u);
    ASSERT_FALSE(map.empty());
    // If the map reused the block the queue's last slot took, one block would appear in both
    // lists.
    EXPECT_NE(map.front(), queue.back());
}

TEST(MGBDefine, PairingWalkStopsAtTheSecondChipEnable) {
    Blocks list;
    std::ostringstream log;
    // Enough spare blocks by count, but the pairs run out at the middle of the flash.
    for (uint16_t b = 2148; b < 2748; ++b) list.push_back(b);
    // The 600 listed blocks sit past the middle, so the second chip enable runs short of partners
    // even though the spare count alone would suffice.
    MGBDefine b(2, 2048, 128, 4096, 0, &list, &log, 3000, 1, 0);
    EXPECT_FALSE(b.IsBuilt());
    EXPECT_EQ(b.GetErrorCode(), 4);
    EXPECT_EQ(b.GetErrorText(), "  Max Mapping Blk aren't enough.  ");
    EXPECT_NE(log.str().find("pairing walk reached the second chip enable"), std::string::npos);
    // Even on refusal, no Dx entry written may name a block beyond the 4096 that exist.
    for (uint16_t e : Entries(b.DxTables(), 4, 1000)) EXPECT_LT(e, 4096);
}

TEST(MGBDefine, DivisionCount) {
    struct Case { uint32_t n, d, divisions; };
    // Cases near each multiple of the division size show where one more division is needed. A
    // count of 0 still yields one division.
    for (Case c : {Case{1000, 1000, 2}, {1007, 1000, 2}, {1008, 1000, 3}, {8008, 1000, 9}, {807, 800, 2},
                   {808, 800, 3}, {2408, 800, 4}, {4008, 500, 10}, {908, 900, 3}, {907, 900, 2}, {0, 500, 1}})
        EXPECT_EQ(mgb::DivisionCount(c.n, c.d), c.divisions) << c.n << "/" << c.d;
}

TEST(MGBDefine, PBlkSetCountShortfall) {
    // Geometry 2568, one plane: spare = blocks - (list + 113 + 2) for 100 data blocks.
    struct Case { uint32_t blocks; uint8_t pblk; bool built; uint8_t pblkAfter; uint16_t minEq; const char* text; };
    // Spare = blocks - 115 here: 20 keeps 10 sets and MinEQ 16, which is 10 + 4 + 2. At 15 the set
    // count drops to 9 and MinEQ to 15. At 11 or below zero the build is refused, and the text
    // then has no padding spaces.
    for (Case c : {Case{135, 10, true, 10, 16, ""}, {130, 10, true, 9, 15, ""},
                   {126, 10, false, 10, 11, "Max Mapping Blk aren't enough."},
                   {100, 10, false, 10, 0, "Max Mapping Blk aren't enough."}}) {
        Blocks list;
        MGBDefine b(1, 8192, 256, c.blocks, 0, &list, nullptr, 100, 1, c.pblk);
        EXPECT_EQ(b.IsBuilt(), c.built) << c.blocks;
        EXPECT_EQ(b.GetErrorText(), c.text) << c.blocks;
        if (c.built) {
            EXPECT_EQ(b.GetPBlkSetCnt(), c.pblkAfter);
            EXPECT_EQ(b.GetMinEQ(), c.minEq);
        } else {
            EXPECT_EQ(b.GetErrorCode(), 4);
            // A refused build leaves no D0 record at all.
            EXPECT_TRUE(b.D0Table().empty());
        }
    }
    // 1282 with its default of 5: below 8 spare blocks it fails.
    Blocks list;
    // With the default of 5 sets, MinEQ is 5 + 1 + 2 = 8. Seven spare blocks therefore fail, and
    // eight are just enough.
    MGBDefine shortFlash(1, 2048, 128, 113 + 2 + 7, 0, &list, nullptr, 100, 1, 0);
    EXPECT_EQ(shortFlash.GetErrorText(), "Max Mapping Blk aren't enough.");
    MGBDefine enough(1, 2048, 128, 113 + 2 + 8, 0, &list, nullptr, 100, 1, 0);
    EXPECT_TRUE(enough.IsBuilt()) << enough.GetErrorText();
}

TEST(MGBDefine, QueueHoldsAtMost220) {
    Blocks list;
    // 4096 blocks for 1000 data blocks leave far more spare than the queue holds. The rest is not
    // queued, so only 220 - MinEQ of the surplus moves.
    MGBDefine b(1, 8192, 256, 4096, 0, &list, nullptr, 1000, 1, 0);
    ASSERT_TRUE(b.IsBuilt());
    EXPECT_EQ(Entries(b.D0Table(), 208, 220).size(), 220u);
    EXPECT_EQ(b.D0Table()[1089], 218);
    EXPECT_EQ(b.GetSurplusMovedToEQ(), 220 - b.GetMinEQ());
}

TEST(MGBDefine, UnsupportedGeometry) {
    // The map length is still data plus reserved blocks when the geometry is refused: 17 reserved
    // for the first two geometries and none for the last.
    for (auto [page, ppb, reserved] : {std::tuple{4096, 384, 17}, {16384, 192, 17}, {2048, 64, 0}}) {
        Blocks list;
        MGBDefine b(1, uint16_t(page), uint16_t(ppb), 4096, 0, &list, nullptr, 100, 1, 0);
        EXPECT_EQ(b.GetErrorCode(), 3);
        EXPECT_EQ(b.GetErrorText(), "  Flash type no support.  ");
        EXPECT_EQ(b.GetMapLength(), 100u + reserved);
        EXPECT_TRUE(b.D0Table().empty());
    }
}

// Inputs the records cannot hold are refused with code 4 and a line in the flow log.
TEST(MGBDefine, Refusals) {
    struct Case { uint32_t blocks; uint8_t shift; uint8_t mode; uint16_t data; const char* reason; };
    // The causes are, in order: too many divisions for the 34-entry division list, a block count
    // past 16 bits, mode 3 with shift 0 giving a stride of 0, and a plane shift of 3.
    for (Case c : {Case{65535, 0, 1, 40000, "divisions exceed the 34"}, {65536, 0, 1, 1000, "above 65535"},
                   {4096, 0, 3, 1000, "stride of 0"}, {4096, 3, 1, 100, "plane shift 3"}}) {
        Blocks list{7};
        std::ostringstream log;
        MGBDefine b(1, 2048, 128, c.blocks, c.shift, &list, &log, c.data, c.mode, 0);
        EXPECT_FALSE(b.IsBuilt());
        EXPECT_EQ(b.GetErrorCode(), 4);
        EXPECT_EQ(b.GetErrorText(), "  Max Mapping Blk aren't enough.  ");
        EXPECT_NE(log.str().find(c.reason), std::string::npos) << log.str();
    }
}

TEST(MGBDefine, DxRecordsBeyond64KiB) {
    Blocks list;
    // 1284: Dx records of 4004 bytes; 36,013 entries need 20 divisions.
    MGBDefine b(1, 4096, 128, 40000, 0, &list, nullptr, 36000, 1, 0);
    ASSERT_TRUE(b.IsBuilt()) << b.GetErrorText();
    ASSERT_EQ(b.GetTotalDivision(), 20);
    auto dx = b.DxTables();
    ASSERT_EQ(dx.size(), 19u * 4004);
    // The 18th record starts at 17 × 4004 = 68068 bytes, past what a 16-bit offset can hold. Each
    // record holds 2000 entries.
    const auto rec18 = dx.subspan(68068, 4004);
    EXPECT_EQ(std::string(rec18.begin(), rec18.begin() + 4), "ROUQ");
    // The 18th record continues where the 17th stopped.
    EXPECT_EQ(Entry(rec18, 4, 0), Entry(dx.subspan(64064), 4, 1999) + 1);
}

TEST(MGBDefine, ListLogAndNormalisation) {
    struct Case { uint8_t shift, mode; Blocks in, out; };
    // Shift 2 rounds down to a multiple of 4, so 9, 10 and 11 all become 8. Mode 3 with shift 1
    // turns {1030, 7} into {6, 7, 1030} rather than folding 7 into 6. Duplicates are removed and
    // the list comes back sorted.
    for (const Case& c : {Case{1, 1, {5, 4}, {4}}, {2, 1, {11, 9, 10}, {8}}, {1, 3, {1030, 7}, {6, 7, 1030}},
                          {0, 1, {9, 3, 9}, {3, 9}}}) {
        Blocks list = c.in;
        MGBDefine b(1, 8192, 256, 4096, c.shift, &list, nullptr, 100, c.mode, 0);
        EXPECT_EQ(list, c.out);
    }
    Blocks list{0x1a, 0x3};
    std::ostringstream log;
    MGBDefine b(1, 8192, 256, 4096, 0, &list, &log, 100, 1, 0);
    // The count is written in decimal, then each block in hex, right-aligned to width 10, in
    // ascending order. The stream is left in hex afterwards.
    EXPECT_EQ(log.str(), "Mark Blk Addr : \nBlock count :2\n         3\n        1a\n");
    EXPECT_TRUE(log.flags() & std::ios::hex);

    Blocks empty;
    std::ostringstream emptyLog;
    MGBDefine e(1, 8192, 256, 4096, 2, &empty, &emptyLog, 100, 1, 0);
    // With an empty list no hex line is written and the stream stays in decimal.
    EXPECT_EQ(emptyLog.str(), "Mark Blk Addr : \nBlock count :0\n");
    EXPECT_TRUE(emptyLog.flags() & std::ios::dec);
    // With nothing listed, the first division block is block 0.
    EXPECT_EQ(Entry(e.D0Table(), 4, 0), 0);
    std::string summary;
    // GetMGBSummary also returns the summary text, and it reports plane type Two for shift 2 as
    // well.
    EXPECT_NE(e.GetMGBSummary(summary).find("  Plane type             :Two\n"), std::string::npos);
}

} // namespace

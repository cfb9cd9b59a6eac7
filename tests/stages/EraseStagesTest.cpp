/*
 * Tests the erase stages of the flow against a simulated flash drive. Each test builds a StageRig,
 * runs the flow through kToErase, and writes marker pages into chosen blocks. It then runs a stage
 * by code (26, 27 or 28) or calls EraseAfterMPPass. It checks which blocks still hold the marker,
 * along with the bad-block lists, the result code and the drive's command journal. DataPage and
 * Programmed share the 0x5A marker, so a block counts as kept only while the first page of that
 * block still starts with it.
 */
#include "StageRig.h"

#include "Classes/AFMI.h"

using stagetest::StageRig;

namespace {

// Every test passes this list to rig.Run and requires -1 before it touches the drive, so each
// stage under test starts from the same prepared flow.
const std::vector<int> kToErase = {0, 3, 4, 6, 7, 9, 10, 12, 14, 15, 16};

// Page 0 of a block is addressed as block << 8, so block 10 gives address 0xA00. Callers pass
// pageBytes 16384 for the parts whose pages are that large.
gw::sim::FlashPageImage DataPage(uint32_t block, uint32_t pageBytes = 8192)
{
    gw::sim::FlashPageImage page;
    page.address = block << 8;
    page.data.assign(pageBytes, 0x5A);
    page.spare.fill(0x11);
    return page;
}

bool Programmed(StageRig& rig, uint32_t ce, uint32_t block)
{
    // Reads page 0 through the same block << 8 address that DataPage wrote.
    const std::vector<uint8_t> page = rig.Drive().ReadFlashPage(ce, block << 8);
    // An empty read, or any first byte other than 0x5A, counts as erased.
    return !page.empty() && page[0] == 0x5A;
}

TEST(EraseBlock, AnEmptyOriginalListErasesEveryBlockInPlainRuns)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    ASSERT_TRUE(rig.WritePage(DataPage(10)));
    // Starting the journal after the write makes Commands count only what stage 26 sends.
    rig.Drive().StartJournal();
    ASSERT_TRUE(rig.Do(26)) << rig.flow->strErrorInfo;
    // The log text is matched as the stage spells it. An empty original list selects this message.
    EXPECT_NE(rig.Log().find("Force Earse"), std::string::npos);
    EXPECT_FALSE(Programmed(rig, 0, 10));
    EXPECT_EQ(rig.Commands("Erase"), 40u);   // 4,000 blocks in runs of 100
    // One SetFMC comes before the erase runs and one after, matching the RequestFMC and
    // RestoringFMCAfterACleanErase fault rows below.
    EXPECT_EQ(rig.Commands("SetFMC"), 2u);
}

TEST(EraseBlock, ListedBlocksStayAndFailedBlocksJoinTheOriginalListOnce)
{
    // Erases of blocks 20 and 33 are made to fail in the simulated drive.
    StageRig rig("EraseFailBlocks=20,33");
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    for (uint32_t b : {10u, 11u}) ASSERT_TRUE(rig.WritePage(DataPage(b)));
    // Block 33 is already listed, so it is kept rather than erased and never reports a failure.
    // That is why only block 20 reaches EraseBadBlkList.
    rig.flow->gstProcData.OrgBadBlkList = {10, 33};
    ASSERT_TRUE(rig.Do(26)) << rig.flow->strErrorInfo;
    EXPECT_NE(rig.Log().find("Full Earse"), std::string::npos);
    EXPECT_TRUE(Programmed(rig, 0, 10));
    EXPECT_FALSE(Programmed(rig, 0, 11));
    EXPECT_EQ(rig.flow->gstProcData.EraseBadBlkList, std::vector<uint16_t>{20});
    // The failed block is merged into ascending order and 33 is not added a second time.
    EXPECT_EQ(rig.flow->gstProcData.OrgBadBlkList, (std::vector<uint16_t>{10, 20, 33}));
}

// The faults string is appended to "FailCommands=" to make one drive command fail. The code field
// is the strResultCode that stage 26 must leave.
struct EraseFaultRow {
    const char* name;
    std::string faults;
    std::string code;
};

class EraseBlockFault : public ::testing::TestWithParam<EraseFaultRow> {};

TEST_P(EraseBlockFault, FailsWithItsCode)
{
    StageRig rig("FailCommands=" + GetParam().faults);
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    // The stage must return false and also set the expected result code.
    EXPECT_FALSE(rig.Do(26));
    EXPECT_EQ(rig.flow->strResultCode, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Faults, EraseBlockFault,
                         ::testing::Values(
                             // bring-up's Normal setting was the first FMC command
                             EraseFaultRow{"RequestFMC", "SetFMC@1x3", "29"},
                             EraseFaultRow{"RestoringFMCAfterACleanErase", "SetFMC@2x3", "29"},
                             EraseFaultRow{"Erase", "Erase@3x3", "2D"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two chip enables of 1,024 blocks of a TLC-flagged part of cell type 1.
std::vector<gw::sim::FlashPartSpec> TLCParts()
{
    // blockCountLog2 10 gives 1,024 blocks for each chip enable, so the two chip enables hold
    // blocks 0 to 2047.
    return stagetest::PartsPlus("SIM-T8K-2CE-1K", 0x43, "30T", [](gw::sim::FlashPartSpec& part) {
        part.blockCountLog2 = 10;
        part.fakeBlocks = 0;
        part.cellType = 1;
        part.tlcFlag = 1;
        part.ceCount = 2;
    });
}

TEST(EraseSlcMlc, TheTLCFlagKeepsEveryFourthBlockAndBlockFourIsAppendedAgain)
{
    StageRig rig("", "SIM-T8K-2CE-1K", TLCParts());
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    for (uint32_t b : {4u, 7u, 8u, 200u, 203u}) ASSERT_TRUE(rig.WritePage(DataPage(b)));
    rig.Drive().StartJournal();
    ASSERT_TRUE(rig.Do(27)) << rig.flow->strErrorInfo;
    // With the TLC flag set, the log reports an SLC region of 180 blocks.
    EXPECT_NE(rig.Log().find("Slc blk size 180\n"), std::string::npos);
    EXPECT_TRUE(Programmed(rig, 0, 7));
    // Block 203 satisfies 203 % 4 == 3, the same as block 7, so both keep their marker. Blocks 4,
    // 8 and 200 do not.
    EXPECT_TRUE(Programmed(rig, 0, 203));   // in the device region
    EXPECT_FALSE(Programmed(rig, 0, 4));
    EXPECT_FALSE(Programmed(rig, 0, 8));
    EXPECT_FALSE(Programmed(rig, 0, 200));
    const std::vector<uint16_t>& org = rig.flow->gstProcData.OrgBadBlkList;
    // 2,048 blocks with one in four kept gives 512 entries (3, 7, …, 2047), plus block 4. The list
    // is ascending, so block 4 sits at index 1 even though its page was erased.
    ASSERT_EQ(org.size(), 512u + 1);
    EXPECT_EQ(org[0], 3);
    EXPECT_EQ(org[1], 4);
    EXPECT_EQ(org.back(), 2047);
    EXPECT_EQ(rig.Commands("Erase") > 0, true);
}

TEST(EraseSlcMlc, AnSlcRegionLargerThanTheChipEnableFailsWithE2DBeforeAnyErase)
{
    StageRig rig("", "SIM-T8K-2CE-1K", TLCParts());
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    // The bytes 0x01 and 0x04 read low byte first give 0x0401 = 1,025, one more than the 1,024
    // blocks of a chip enable.
    rig.flow->pAFMI[AFMIPos::u16MGBBlockFigure] = 0x01;   // 1,025 blocks, little-endian
    rig.flow->pAFMI[AFMIPos::u16MGBBlockFigure + 1] = 0x04;
    rig.Drive().StartJournal();
    EXPECT_FALSE(rig.Do(27));
    EXPECT_EQ(rig.flow->strResultCode, "2D");
    // The region size is checked before any Erase command is sent.
    EXPECT_EQ(rig.Commands("Erase"), 0u);
}

TEST(EraseSlcMlc, CellTypeZeroHasNoSlcRegionAndErasesTheWholeChipEnableAsTheDeviceRegion)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    ASSERT_TRUE(rig.WritePage(DataPage(1)));
    ASSERT_TRUE(rig.Do(27)) << rig.flow->strErrorInfo;
    // The default part has cell type 0, so the log reports no SLC region.
    EXPECT_NE(rig.Log().find("Slc blk size 0\n"), std::string::npos);
    EXPECT_FALSE(Programmed(rig, 0, 1));
    EXPECT_EQ(rig.flow->gstProcData.OrgBadBlkList, std::vector<uint16_t>{4});
}

TEST(EraseStages, ADriveOfMoreThan65536BlocksIsRefusedBeforeAnyCommand)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    // 65,537 is one block more than the stages accept.
    rig.flow->gstProcData.u32TotalBlocks = 65537;
    rig.Drive().StartJournal();
    EXPECT_FALSE(rig.Do(26));
    EXPECT_EQ(rig.flow->strResultCode, "2D");
    EXPECT_FALSE(rig.Do(27));
    EXPECT_EQ(rig.flow->strResultCode, "2D");
    // EraseAfterMPPass returns true here on refusal. Elsewhere it returns false when it succeeds.
    EXPECT_TRUE(rig.flow->EraseAfterMPPass());
    EXPECT_TRUE(rig.Drive().Journal().empty());
    rig.flow->gstProcData.u32TotalBlocks = 65536;
    // The limit is inclusive, so 65,536 blocks still pass stage 26.
    EXPECT_TRUE(rig.Do(26)) << rig.flow->strErrorInfo;
}

TEST(RWCompareMCode, PassesWithoutACommand)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    rig.Drive().StartJournal();
    // Stage 28 succeeds without sending any drive command, so the journal stays empty.
    EXPECT_TRUE(rig.Do(28));
    EXPECT_TRUE(rig.Drive().Journal().empty());
}

} // namespace

// Two planes half a chip apart: the erase keeps a bad block's whole plane pair (block 1024 keeps block
// 0 with it) and the flow records which blocks its erase covered.
TEST(EraseBlock, TheFlowRecordsTheBlocksItsEraseLeftWithTheirPlanePartners)
{
    StageRig rig("", "SIM-M8K-HALFPL", gw::sim::SampleBankParts());
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    for (uint32_t b : {0u, 1u}) ASSERT_TRUE(rig.WritePage(DataPage(b)));
    // Bad block 1024 is half a chip from block 0, so block 0 is kept with it and block 1 is
    // erased.
    rig.flow->gstProcData.OrgBadBlkList = {1024};
    // vecErasedBlk starts empty. After the stage it holds one byte per block, and zero marks a
    // block the erase left.
    EXPECT_TRUE(rig.flow->vecErasedBlk.empty());
    ASSERT_TRUE(rig.Do(26)) << rig.flow->strErrorInfo;
    EXPECT_TRUE(Programmed(rig, 0, 0));
    EXPECT_FALSE(Programmed(rig, 0, 1));
    const std::vector<uint8_t>& erased = rig.flow->vecErasedBlk;
    ASSERT_EQ(erased.size(), 2048u);
    std::vector<uint32_t> left;
    for (uint32_t b = 0; b < erased.size(); ++b)
        if (!erased[b]) left.push_back(b);
    EXPECT_EQ(left, (std::vector<uint32_t>{0, 1024}));
}

namespace {

// ---- two planes half a chip apart, behind an SLC region ---------------------------------------------

// SIM-C4-1CE: 2,048 blocks a chip enable, each block paired with the one 1,024 further, an SLC region
// of 180 blocks (the pairs 0 to 89). The region erases reach every pair but those the stage keeps.
struct HalfChipRow {
    // The name is used both as the test suffix and by operator<< when a row is printed.
    const char* name;
    bool afterPass;                 // the erase-after-production pass, else A0560 Erase Block (SLC/MLC)
    std::vector<uint16_t> bad;      // the original bad-block list
    std::vector<uint32_t> kept;     // blocks whose pages stay
};

std::ostream& operator<<(std::ostream& out, const HalfChipRow& row) { return out << row.name; }

class HalfChipRegions : public ::testing::TestWithParam<HalfChipRow> {};

TEST_P(HalfChipRegions, EraseEveryPairButTheKeptOnes)
{
    const HalfChipRow& row = GetParam();
    StageRig rig("", "SIM-C4-1CE", gw::sim::SampleBankParts());
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    // The written blocks sit on each boundary of the regions and their partners 1,024 further. For
    // example, 89 and 90 bracket the end of the SLC pairs, and 1113 and 1114 are their partners.
    const std::vector<uint32_t> written = {0, 1, 89, 90, 100, 179, 180, 1023, 1024, 1113, 1114, 1124, 1203, 1204, 2047};
    for (uint32_t b : written) ASSERT_TRUE(rig.WritePage(DataPage(b, 16384))) << b;
    rig.flow->gstProcData.OrgBadBlkList = row.bad;
    // The after-production pass fills no vecErasedBlk that is checked here, so only the markers
    // below are compared.
    if (row.afterPass) {
        EXPECT_FALSE(rig.flow->EraseAfterMPPass()) << rig.flow->strErrorInfo;
    } else {
        ASSERT_TRUE(rig.Do(27)) << rig.flow->strErrorInfo;
        std::vector<uint32_t> left;
        for (uint32_t b = 0; b < rig.flow->vecErasedBlk.size(); ++b)
            if (!rig.flow->vecErasedBlk[b]) left.push_back(b);
        EXPECT_EQ(left, row.kept);
    }
    // Every written block must be kept exactly when the row lists it. For example, in
    // AroundABadBlock block 100 and its partner 1124 keep their pages and all the others lose
    // them.
    for (uint32_t b : written) {
        const bool kept = std::find(row.kept.begin(), row.kept.end(), b) != row.kept.end();
        EXPECT_EQ(Programmed(rig, 0, b), kept) << "block " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, HalfChipRegions,
                         ::testing::Values(HalfChipRow{"PlainRuns", false, {}, {}},
                                           HalfChipRow{"AroundABadBlock", false, {100}, {100, 1124}},
                                           // No system block allocated: block 0 and its partner stay.
                                           HalfChipRow{"AfterProduction", true, {}, {0, 1024}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// ---- access parameters, observed in the drive's journal ----------------------------------------------

struct AccessRow {
    const char* name;
    int code;
    // Written to u8PlaneType.
    uint8_t byte67;
    // Written to u16TwoPlaneOption high byte first.
    uint16_t word80;
    uint8_t tlcFlag;
    uint8_t pageShift;      // the process data's page-count shift (9 with fake pages: 384-page blocks)
    bool twoPlaneFMC;       // bit 6 of the stage's FMC block
    std::vector<uint8_t> options;   // the region options its erase runs carry, in order of first use
    uint16_t pagesPerBlock;
    // The expected log value is the block gap. For SlcMlcTwoPlanes it is 512, twice the 256 pages
    // of a block.
    std::string blkGap;     // the "Blk gap " line ("" for A0560)
};

class EraseAccessTable : public ::testing::TestWithParam<AccessRow> {};

TEST_P(EraseAccessTable, CommandsCarryTheStagesAccessParameters)
{
    const AccessRow& row = GetParam();
    StageRig rig("", "SIM-T8K-2CE-1K", TLCParts());
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    uint8_t* afmi = rig.flow->pAFMI;
    afmi[AFMIPos::u8PlaneType] = row.byte67;
    // This field is stored high byte first, unlike the MGB block figure written low byte first
    // above.
    afmi[AFMIPos::u16TwoPlaneOption] = uint8_t(row.word80 >> 8);
    afmi[AFMIPos::u16TwoPlaneOption + 1] = uint8_t(row.word80);
    afmi[AFMIPos::u8TLCFlag] = row.tlcFlag;
    rig.flow->gstProcData.u8PageCountShift = row.pageShift;
    // A fake block size of 128 is paired with the page shift of 9, as the field comment describes.
    rig.flow->gstProcData.u16FakeBlockSize = row.pageShift == 9 ? 128 : 0;
    rig.Drive().StartJournal();
    ASSERT_TRUE(rig.Do(row.code)) << rig.flow->strErrorInfo;
    const std::vector<gw::sim::JournalEntry> journal = rig.Drive().Journal();
    std::vector<uint8_t> options;
    bool firstFMC = true;
    for (const gw::sim::JournalEntry& e : journal) {
        if (e.kind == gw::sim::JournalEntry::Kind::FMC && firstFMC) {
            // Only the first FMC entry in the journal is checked for bit 6 (0x40).
            EXPECT_EQ((e.data[0] & 0x40) != 0, row.twoPlaneFMC);
            firstFMC = false;
        }
        // Only Erase commands are inspected. Every other journal entry is skipped.
        if (e.kind != gw::sim::JournalEntry::Kind::Command || gw::sim::OperationName(e.cdb.data(), 16) != "Erase") continue;
        // Region options are collected once each, in order of first use. Stage 27 is expected to
        // use 4 and then 6.
        if (std::find(options.begin(), options.end(), e.cdb[11]) == options.end()) options.push_back(e.cdb[11]);
        // Bytes 9 and 10 of the CDB hold pages per block, high byte first.
        EXPECT_EQ(uint16_t((e.cdb[9] << 8) | e.cdb[10]), row.pagesPerBlock);
    }
    // Fails if the stage sent no FMC entry at all.
    EXPECT_FALSE(firstFMC);
    EXPECT_EQ(options, row.options);
    if (!row.blkGap.empty()) {
        EXPECT_NE(rig.Log().find("Blk gap " + row.blkGap + "\n"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, EraseAccessTable,
    ::testing::Values(AccessRow{"BlockOnePlane", 26, 0x00, 0, 0, 8, false, {0}, 256, ""},
                      AccessRow{"BlockTwoPlaneNeighbours", 26, 0x08, 1, 0, 8, true, {0}, 256, ""},
                      AccessRow{"BlockTwoPlaneHalves", 26, 0x08, 0, 0, 8, true, {0}, 256, ""},
                      AccessRow{"BlockPlaneBitOnly512Pages", 26, 0x18, 0, 0, 9, true, {0}, 512, ""},
                      AccessRow{"SlcMlcOnePlane", 27, 0x00, 0, 0, 8, false, {4, 6}, 256, "256"},
                      AccessRow{"SlcMlcTwoPlanes", 27, 0x08, 1, 0, 8, true, {4, 6}, 256, "512"},
                      AccessRow{"SlcMlcTwoPlanesTLCFlag", 27, 0x08, 0, 1, 8, false, {4, 6}, 256, "256"},
                      AccessRow{"SlcMlcFourPlanes", 27, 0x10, 0, 0, 8, false, {4, 6}, 256, "256"},
                      AccessRow{"SlcMlc384PageBlocks", 27, 0x00, 0, 0, 9, false, {4, 6}, 256, "256"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A0560 reply limits and failures on two chip enables -------------------------------------------

struct ReplyRow {
    const char* name;
    int stage;                // 26 A0560, 27 its SLC/MLC form (one device region on cell type 0)
    uint32_t failingBlocks;   // blocks of CE 0 that fail their erase (and are reported)
    std::string code;         // empty: passes
};

class EraseReplyCount : public ::testing::TestWithParam<ReplyRow> {};

TEST_P(EraseReplyCount, AcceptsUpTo4094FailedBlocksOfAChipEnable)
{
    std::vector<gw::sim::FlashPartSpec> parts = gw::sim::SampleFlashParts();
    // Without fake blocks the part has 4,096 blocks.
    parts[0].fakeBlocks = 0;   // 4,096 blocks
    std::string keys = "EraseFailBlocks=0";
    // This builds "EraseFailBlocks=0,1,…,n-1", making blocks 0 to n-1 fail, for example 4,094
    // blocks when n is 4094.
    for (uint32_t b = 1; b < GetParam().failingBlocks; ++b) keys += "," + std::to_string(b);
    StageRig rig(keys, "SIM-M8K-1CE", parts);
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.Do(GetParam().stage), GetParam().code.empty()) << rig.flow->strErrorInfo;
    if (!GetParam().code.empty()) {
        EXPECT_EQ(rig.flow->strResultCode, GetParam().code);
    }
    // Over the limit, the stage fails with 2B and records none of the failed blocks.
    EXPECT_EQ(rig.flow->gstProcData.EraseBadBlkList.size(), GetParam().code.empty() ? GetParam().failingBlocks : 0u);
}

INSTANTIATE_TEST_SUITE_P(Counts, EraseReplyCount,
                         ::testing::Values(ReplyRow{"Count4094", 26, 4094, ""}, ReplyRow{"Count4095", 26, 4095, "2B"},
                                           ReplyRow{"SlcMlcCount4094", 27, 4094, ""},
                                           ReplyRow{"SlcMlcCount4095", 27, 4095, "2B"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EraseBlock, AFailureOnTheSecondChipEnableKeepsTheFirstOnesFailedBlocks)
{
    // Two planes, pairs half a chip apart: ten runs of 100 pairs erase CE 0; the eleventh run fails.
    StageRig rig("EraseFailBlocks=7\nFailCommands=Erase@10x3", "SIM-M16K-2CE");
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    EXPECT_FALSE(rig.Do(26));
    EXPECT_EQ(rig.flow->strResultCode, "2D");
    // Block 7 failed on chip enable 0 before the later Erase failure. It is still recorded in both
    // lists.
    EXPECT_EQ(rig.flow->gstProcData.EraseBadBlkList, std::vector<uint16_t>{7});
    EXPECT_EQ(rig.flow->gstProcData.OrgBadBlkList, std::vector<uint16_t>{7});
}

} // namespace

namespace {

// ---- erase-after-production pass -----------------------------------------------------------------------

// A part of 512-page blocks with 128 fake pages: its blocks are addressed as 256-page blocks.
std::vector<gw::sim::FlashPartSpec> Parts384()
{
    return stagetest::PartsPlus("SIM-M8K-384P", 0x44, "303", [](gw::sim::FlashPartSpec& part) {
        part.pagesPerBlockLog2 = 9;
        part.fakePages = 128;
    });
}

struct AfterRow {
    const char* name;
    std::string part;
    // Written to u8TwoPlaneCopies.
    bool planeCopies;            // record byte 79 = 1
    std::vector<uint32_t> kept;  // blocks of CE 0 whose pages stay
    std::vector<uint32_t> erased;
};

class EraseAfterMP : public ::testing::TestWithParam<AfterRow> {};

TEST_P(EraseAfterMP, KeepsTheSystemAndTableBlocksAndErasesTheRest)
{
    const AfterRow& row = GetParam();
    std::vector<gw::sim::FlashPartSpec> parts = Parts384();
    StageRig rig("", row.part, parts);
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    rig.flow->pAFMI[AFMIPos::u8TwoPlaneCopies] = row.planeCopies;
    // SysBlkPage holds page addresses, so 2 << 8 and 17 << 8 point at blocks 2 and 17.
    rig.flow->SysBlkPage[0] = 2u << 8;
    rig.flow->SysBlkPage[1] = 17u << 8;   // two of four allocated: block 0 is kept too
    // Block 30 is a division block and must also keep its page.
    rig.flow->vecDivisionBlk = {30};
    // SIM-M16K-2CE has 16,384-byte pages, so marker pages must match that size.
    const uint32_t pageBytes = row.part == "SIM-M16K-2CE" ? 16384 : 8192;
    for (uint32_t b : row.kept) ASSERT_TRUE(rig.WritePage(DataPage(b, pageBytes))) << b;
    for (uint32_t b : row.erased) ASSERT_TRUE(rig.WritePage(DataPage(b, pageBytes))) << b;
    EXPECT_FALSE(rig.flow->EraseAfterMPPass()) << rig.flow->strErrorInfo;
    for (uint32_t b : row.kept) EXPECT_TRUE(Programmed(rig, 0, b)) << b;
    for (uint32_t b : row.erased) EXPECT_FALSE(Programmed(rig, 0, b)) << b;
}

INSTANTIATE_TEST_SUITE_P(
    Parts, EraseAfterMP,
    ::testing::Values(AfterRow{"OnePlane", "SIM-M8K-1CE", false, {0, 2, 17, 30}, {1, 3, 40}},
                      AfterRow{"BlocksOf384Pages", "SIM-M8K-384P", false, {0, 2, 17, 30}, {1, 3, 40}},
                      AfterRow{"TwoPlanesWithPlaneCopies", "SIM-M16K-2CE", true, {0, 1, 2, 3, 17, 18, 30}, {4, 40}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EraseAfterMP, IsSkippedOnceTheDriveIsFormatted)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    ASSERT_TRUE(rig.WritePage(DataPage(40)));
    // A formatted drive makes the pass return false without sending an erase, so block 40 keeps
    // its marker.
    rig.flow->u8Formatted = 1;
    rig.Drive().StartJournal();
    EXPECT_FALSE(rig.flow->EraseAfterMPPass());
    EXPECT_TRUE(Programmed(rig, 0, 40));
    EXPECT_EQ(rig.Commands("Erase"), 0u);
}

} // namespace

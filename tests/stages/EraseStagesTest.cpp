#include "StageRig.h"

#include "Classes/AFMI.h"

using stagetest::StageRig;

namespace {

const std::vector<int> kToErase = {0, 3, 4, 6, 7, 9, 10, 12, 14, 15, 16};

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
    const std::vector<uint8_t> page = rig.Drive().ReadFlashPage(ce, block << 8);
    return !page.empty() && page[0] == 0x5A;
}

TEST(EraseBlock, AnEmptyOriginalListErasesEveryBlockInPlainRuns)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    ASSERT_TRUE(rig.WritePage(DataPage(10)));
    rig.Drive().StartJournal();
    ASSERT_TRUE(rig.Do(26)) << rig.flow->strErrorInfo;
    EXPECT_NE(rig.Log().find("Force Earse"), std::string::npos);
    EXPECT_FALSE(Programmed(rig, 0, 10));
    EXPECT_EQ(rig.Commands("Erase"), 40u);   // 4,000 blocks in runs of 100
    EXPECT_EQ(rig.Commands("SetFMC"), 2u);
}

TEST(EraseBlock, ListedBlocksStayAndFailedBlocksJoinTheOriginalListOnce)
{
    StageRig rig("EraseFailBlocks=20,33");
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    for (uint32_t b : {10u, 11u}) ASSERT_TRUE(rig.WritePage(DataPage(b)));
    rig.flow->gstProcData.OrgBadBlkList = {10, 33};
    ASSERT_TRUE(rig.Do(26)) << rig.flow->strErrorInfo;
    EXPECT_NE(rig.Log().find("Full Earse"), std::string::npos);
    EXPECT_TRUE(Programmed(rig, 0, 10));
    EXPECT_FALSE(Programmed(rig, 0, 11));
    EXPECT_EQ(rig.flow->gstProcData.EraseBadBlkList, std::vector<uint16_t>{20});
    EXPECT_EQ(rig.flow->gstProcData.OrgBadBlkList, (std::vector<uint16_t>{10, 20, 33}));
}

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
    std::vector<gw::sim::FlashPartSpec> parts = gw::sim::SampleFlashParts();
    gw::sim::FlashPartSpec part = parts[0];
    part.name = "SIM-T8K-2CE-1K";
    part.flashId[6] = 0x43;
    part.blockCountLog2 = 10;
    part.fakeBlocks = 0;
    part.cellType = 1;
    part.tlcFlag = 1;
    part.ceCount = 2;
    part.sCodeName = "74051S233_302";
    parts.push_back(part);
    return parts;
}

TEST(EraseSlcMlc, TheTLCFlagKeepsEveryFourthBlockAndBlockFourIsAppendedAgain)
{
    StageRig rig("", "SIM-T8K-2CE-1K", TLCParts());
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    for (uint32_t b : {4u, 7u, 8u, 200u, 203u}) ASSERT_TRUE(rig.WritePage(DataPage(b)));
    rig.Drive().StartJournal();
    ASSERT_TRUE(rig.Do(27)) << rig.flow->strErrorInfo;
    EXPECT_NE(rig.Log().find("Slc blk size 180\n"), std::string::npos);
    EXPECT_TRUE(Programmed(rig, 0, 7));
    EXPECT_TRUE(Programmed(rig, 0, 203));   // in the device region
    EXPECT_FALSE(Programmed(rig, 0, 4));
    EXPECT_FALSE(Programmed(rig, 0, 8));
    EXPECT_FALSE(Programmed(rig, 0, 200));
    const std::vector<uint16_t>& org = rig.flow->gstProcData.OrgBadBlkList;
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
    rig.flow->pAFMI[AFMIPos::u16MGBBlockFigure] = 0x01;   // 1,025 blocks, little-endian
    rig.flow->pAFMI[AFMIPos::u16MGBBlockFigure + 1] = 0x04;
    rig.Drive().StartJournal();
    EXPECT_FALSE(rig.Do(27));
    EXPECT_EQ(rig.flow->strResultCode, "2D");
    EXPECT_EQ(rig.Commands("Erase"), 0u);
}

TEST(EraseSlcMlc, CellTypeZeroHasNoSlcRegionAndErasesTheWholeChipEnableAsTheDeviceRegion)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    ASSERT_TRUE(rig.WritePage(DataPage(1)));
    ASSERT_TRUE(rig.Do(27)) << rig.flow->strErrorInfo;
    EXPECT_NE(rig.Log().find("Slc blk size 0\n"), std::string::npos);
    EXPECT_FALSE(Programmed(rig, 0, 1));
    EXPECT_EQ(rig.flow->gstProcData.OrgBadBlkList, std::vector<uint16_t>{4});
}

TEST(RWCompareMCode, PassesWithoutACommand)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToErase), -1) << rig.flow->strErrorInfo;
    rig.Drive().StartJournal();
    EXPECT_TRUE(rig.Do(28));
    EXPECT_TRUE(rig.Drive().Journal().empty());
}

} // namespace

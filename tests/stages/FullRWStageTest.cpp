// The Full R/W test stage on the simulated drive: the controller test per chip enable, the bad blocks
// it reports as device-wide numbers, and the table page written into every system block.
#include "MGBRig.h"

#include "mgb/MGBCommon.h"

#include <algorithm>

using namespace stagetest;

namespace {

// The table page of the copy at `page` on CE 0: count, then the entries.
std::vector<uint16_t> TableAt(gw::sim::SimDrive& drive, uint32_t page)
{
    const auto image = drive.ReadFlashPage(0, page);
    std::vector<uint16_t> out;
    // The page starts with a big-endian count n and then n big-endian entries; bytes 00 02 00 03
    // 00 07 give {3, 7}.
    const uint16_t n = mgb::GetBE16(image.data());
    for (uint16_t i = 0; i < n; ++i) out.push_back(mgb::GetBE16(image.data() + 2 + 2 * i));
    return out;
}

std::vector<uint32_t> ProgramAddresses(gw::sim::SimDrive& drive)
{
    std::vector<uint32_t> out;
    // Page addresses of the programs the drive journal recorded, in order.
    for (const ProgramNote& p : Programs(drive)) out.push_back(p.address);
    return out;
}

} // namespace

TEST(FullRWOff, EmptyListPassesWithoutWriting)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    PlaceSystemBlocks(*rig->flow, {256, 512}, 296);
    rig->Drive().StartJournal();
    // The stage returns false on success and true on failure. Here, with the feature off and no
    // list, nothing reaches the drive.
    EXPECT_FALSE(rig->flow->FullRWTestStage());
    EXPECT_TRUE(rig->Drive().Journal().empty());
    EXPECT_NE(rig->Log().find("Without Full R/W.\n"), std::string::npos);
}

TEST(FullRWOff, StoredListIsWrittenSortedWithoutRepeats)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    PlaceSystemBlocks(*rig->flow, {256, 512}, 296);
    // {7, 3, 7} is written as count 2, then 3 and 7, after sorting and dropping the repeat.
    rig->flow->gstProcData.FullRWBadBlkList = {7, 3, 7};
    rig->Drive().StartJournal();
    ASSERT_FALSE(rig->flow->FullRWTestStage()) << rig->flow->strErrorInfo;
    // One program per system block, at 296 and 552, each 40 pages past the starts 256 and 512.
    EXPECT_EQ(ProgramAddresses(rig->Drive()), (std::vector<uint32_t>{296, 552}));
    const auto image = rig->Drive().ReadFlashPage(0, 296);
    const std::vector<uint8_t> head{0x00, 0x02, 0x00, 0x03, 0x00, 0x07};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), image.begin()));
    EXPECT_TRUE(std::all_of(image.begin() + 6, image.begin() + 8192, [](uint8_t b) { return b == 0; }));
    // The spare area of every table page starts with "KNNK".
    EXPECT_EQ(std::string(image.begin() + 8192, image.begin() + 8196), "KNNK");
    EXPECT_NE(rig->Log().find("Full RW Bad Block Table :\n"), std::string::npos);
}

TEST(FullRWOff, ListLongerThanAPageFailsBeforeWriting)
{
    auto rig = MGBRig(kPage4K);
    PlaceSystemBlocks(*rig->flow, {256, 512}, 296);
    // 2048 entries of two bytes plus the two-byte count make 4098 bytes, more than a 4096-byte
    // page, so the stage fails with E41 before programming anything.
    for (uint16_t b = 0; b < 2048; ++b) rig->flow->gstProcData.FullRWBadBlkList.push_back(b);
    rig->Drive().StartJournal();
    EXPECT_TRUE(rig->flow->FullRWTestStage());
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E41 ");
    EXPECT_TRUE(Programs(rig->Drive()).empty());
    EXPECT_NE(rig->Log().find("ERR :Program and Read RW Bad Blk fail.(Too many bad block)\n"), std::string::npos);
}

// planeByte goes to AFMI byte 67, offsetWord to bytes 80 and 81 high byte first, and the three
// bytes to 70 through 72. The remaining fields are the expected command count and ECC byte.
struct PlaneCase {
    const char* name;
    uint8_t planeByte;
    uint16_t offsetWord;
    uint8_t byte70, byte71, byte72;
    uint16_t secondFirst;   // first block of the second command
    size_t commands;
    uint8_t ecc;
};

class FullRWCommand : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(FullRWCommand, CarriesThePlaneModeAndEcc)
{
    const PlaneCase& c = GetParam();
    auto rig = MGBRig(k2Plane);
    MPFlowAction74051& f = *rig->flow;
    PlaceSystemBlocks(f, {256, 512}, 296);
    f.stParam.u8FullRW = 1;
    f.pAFMI[67] = c.planeByte;
    f.pAFMI[80] = static_cast<uint8_t>(c.offsetWord >> 8);
    f.pAFMI[81] = static_cast<uint8_t>(c.offsetWord);
    f.pAFMI[70] = c.byte70;
    f.pAFMI[71] = c.byte71;
    f.pAFMI[72] = c.byte72;
    rig->Drive().StartJournal();
    ASSERT_FALSE(f.FullRWTestStage()) << f.strErrorInfo;
    const auto cdbs = Commands(rig->Drive(), "FullRW");
    ASSERT_EQ(cdbs.size(), c.commands);
    // CDB bytes 3 and 4 hold a command's first block, big-endian; bytes 5 and 6 hold its block
    // count, 10 in the first command of every case.
    EXPECT_EQ(mgb::GetBE16(cdbs[1].data() + 3), c.secondFirst);
    EXPECT_EQ(mgb::GetBE16(cdbs[0].data() + 5), 10u);
    for (const auto& cdb : cdbs) {
        EXPECT_EQ(cdb[7], 0);   // pattern
        EXPECT_EQ(cdb[8], c.ecc);
        EXPECT_EQ(cdb[9], 1);   // option
    }
}

// One plane gives 10 commands, the second starting at 100. Two planes with offset 1 give 20
// commands starting at 50, and with offset 0 give 10 starting at 50. The ECC byte is 14 in the two
// part-ECC rows and 1 otherwise.
INSTANTIATE_TEST_SUITE_P(
    Modes, FullRWCommand,
    ::testing::Values(PlaneCase{"OnePlane", 0x00, 0, 0, 5, 0x1C, 10, 100, 1},
                      PlaneCase{"TwoPlanesNeighbours", 0x08, 1, 0, 5, 0x1C, 20, 50, 1},
                      PlaneCase{"TwoPlanesHalfApart", 0x08, 0, 0, 5, 0x1C, 10, 50, 1},
                      PlaneCase{"PartEccWhenByte70IsSet", 0x00, 0, 1, 5, 0x1C, 10, 100, 14},
                      PlaneCase{"PartEccWhenByte71HasNoLowBits", 0x00, 0, 0, 0x30, 0x1D, 10, 100, 14}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FullRWOn, BlocksOfChipEnableOneCountFromTheRealDeviceSize)
{
    auto rig = MGBRig(k2CE1000, "FullRWFailBlocks=1005,17\nBadBlocks=7");
    MPFlowAction74051& f = *rig->flow;
    PlaceSystemBlocks(f, {256, 512, 768, 1024}, 296);
    f.stParam.u8FullRW = 1;
    f.gstProcData.FullRWBadBlkList = {900};
    rig->Drive().StartJournal();
    ASSERT_FALSE(f.FullRWTestStage()) << f.strErrorInfo;
    // The result merges the stored 900, the drive's original bad block 7 and the failures it
    // reports, sorted: {7, 17, 900, 1005}.
    EXPECT_EQ(f.gstProcData.FullRWBadBlkList, (std::vector<uint16_t>{7, 17, 900, 1005}));
    const auto programs = Programs(rig->Drive());
    // Four system blocks give four copies, each 40 pages into its block.
    ASSERT_EQ(ProgramAddresses(rig->Drive()), (std::vector<uint32_t>{296, 552, 808, 1064}));
    for (const ProgramNote& p : programs) EXPECT_EQ(std::string(p.spare.begin(), p.spare.begin() + 4), "KNNK");
    EXPECT_EQ(TableAt(rig->Drive(), 808), (std::vector<uint16_t>{7, 17, 900, 1005}));
    EXPECT_NE(rig->Log().find("   Plane   : 1 Plane\n   Offset  : 1 Blk\n"), std::string::npos);
}

TEST(FullRWOn, CommandFailureStopsBeforeTheNextChipEnableAndStillWritesTheTable)
{
    auto rig = MGBRig(k2CE1000, "FailCommands=FullRW x100");
    MPFlowAction74051& f = *rig->flow;
    PlaceSystemBlocks(f, {256, 512}, 296);
    f.stParam.u8FullRW = 1;
    f.gstProcData.FullRWBadBlkList = {12};
    rig->Drive().StartJournal();
    EXPECT_TRUE(f.FullRWTestStage());
    EXPECT_EQ(f.strErrorInfo.substr(0, 4), "E54 ");
    // Every FullRW command fails, and each CDB sent has byte 2 at 0. The stage gives up with E54
    // before chip enable 1 but still writes the stored {12}.
    for (const auto& cdb : Commands(rig->Drive(), "FullRW")) EXPECT_EQ(cdb[2], 0);
    EXPECT_EQ(ProgramAddresses(rig->Drive()), (std::vector<uint32_t>{296, 552}));
    EXPECT_EQ(TableAt(rig->Drive(), 552), (std::vector<uint16_t>{12}));
    EXPECT_NE(rig->Log().find("CMD Fail:Full RW Fail \n"), std::string::npos);
}

TEST(FullRWOn, FailedCopyLeavesTheOthersWritten)
{
    auto rig = MGBRig("SIM-M8K-1CE", "FullRWFailBlocks=40\nProgramFailBlocks=2");
    MPFlowAction74051& f = *rig->flow;
    PlaceSystemBlocks(f, {256, 512, 768}, 296);
    f.stParam.u8FullRW = 1;
    rig->Drive().StartJournal();
    EXPECT_TRUE(f.FullRWTestStage());
    EXPECT_EQ(f.strErrorInfo.substr(0, 4), "E56 ");
    // The copies at 296 and 808 still hold {2, 40} even though the stage reports E56.
    EXPECT_EQ(TableAt(rig->Drive(), 296), (std::vector<uint16_t>{2, 40}));
    EXPECT_EQ(TableAt(rig->Drive(), 808), (std::vector<uint16_t>{2, 40}));
    EXPECT_NE(rig->Log().find("Write Full RW Bad Blk Info Error :"), std::string::npos);
}

TEST(FullRWOn, TooManyBadBlocksOnAChipEnableIsE2B)
{
    auto rig = MGBRig(kPage4K, "FullRWFailBlocks=" + BlockRange(0, 4095));
    MPFlowAction74051& f = *rig->flow;
    PlaceSystemBlocks(f, {256, 512}, 296);
    f.stParam.u8FullRW = 1;
    EXPECT_TRUE(f.FullRWTestStage());
    EXPECT_EQ(f.strErrorInfo.substr(0, 4), "E2B ");
    // When one chip enable reports too many bad blocks, the stage fails with E2B and leaves the
    // list empty rather than partly filled.
    EXPECT_TRUE(f.gstProcData.FullRWBadBlkList.empty());
    EXPECT_NE(rig->Log().find("Too manay bad block .Bad Block table count :4095\n"), std::string::npos);
}

TEST(FullRWOn, ListLongerThanAPageFailsBeforeWriting)
{
    // The reported failures make a list too long for one page, so the stage fails with E41 and
    // programs nothing.
    auto rig = MGBRig(kPage4K, "FullRWFailBlocks=" + BlockRange(10, 2048));
    MPFlowAction74051& f = *rig->flow;
    PlaceSystemBlocks(f, {256, 512}, 296);
    f.stParam.u8FullRW = 1;
    rig->Drive().StartJournal();
    EXPECT_TRUE(f.FullRWTestStage());
    EXPECT_EQ(f.strErrorInfo.substr(0, 4), "E41 ");
    EXPECT_TRUE(Programs(rig->Drive()).empty());
}

TEST(SimulatedFullRW, ErasesGoodBlocksAndReportsBlocksThatGrowBad)
{
    auto rig = MGBRig("SIM-M8K-1CE", "GrownBadBlocks=30");
    MPFlowAction74051& f = *rig->flow;
    PlaceSystemBlocks(f, {256, 512}, 296);
    gw::sim::FlashPageImage page;
    // 50 << 8 is page 12800, the first page of block 50 with 256 pages per block.
    page.address = 50u << 8;
    page.data.assign(8192, 0x11);
    page.spare.fill(0);
    ASSERT_TRUE(rig->WritePage(page));
    f.stParam.u8FullRW = 1;
    ASSERT_FALSE(f.FullRWTestStage()) << f.strErrorInfo;
    EXPECT_EQ(f.gstProcData.FullRWBadBlkList, (std::vector<uint16_t>{30}));
    const auto image = rig->Drive().ReadFlashPage(0, 50u << 8);
    // The test page reads back as 0xFF, so the stage erased block 50.
    EXPECT_TRUE(std::all_of(image.begin(), image.begin() + 8192, [](uint8_t b) { return b == 0xFF; }));
}

TEST(SimulatedFullRW, TwoPlaneRunsReachThePartnerHalfAChipFurther)
{
    auto rig = MGBRig(k2Plane, "FullRWFailBlocks=600,499");
    MPFlowAction74051& f = *rig->flow;
    PlaceSystemBlocks(f, {256, 512}, 296);
    f.stParam.u8FullRW = 1;
    ASSERT_FALSE(f.FullRWTestStage()) << f.strErrorInfo;
    // Failures come back sorted whatever order the drive reports them in.
    EXPECT_EQ(f.gstProcData.FullRWBadBlkList, (std::vector<uint16_t>{499, 600}));
}

TEST(FullRWOn, DevicesBeyond16BitBlockNumbersAreRefusedBeforeAnyCommand)
{
    auto rig = MGBRig(k2CE1000);
    MPFlowAction74051& f = *rig->flow;
    PlaceSystemBlocks(f, {256, 512}, 296);
    f.stParam.u8FullRW = 1;
    f.gstProcData.u8BlockShift = 16;   // 2 x 65536 - 24 blocks
    rig->Drive().StartJournal();
    EXPECT_TRUE(f.FullRWTestStage());
    EXPECT_EQ(f.strErrorInfo.substr(0, 4), "E56 ");
    // The stage fails with E56 before any command, leaving the journal empty.
    EXPECT_TRUE(rig->Drive().Journal().empty());
}

TEST(FullRWOn, AReplyNamingABlockOutsideTheChipFailsTheTest)
{
    auto rig = MGBRig(k2Plane, "FullRWFailBlocks=600");
    MPFlowAction74051& f = *rig->flow;
    PlaceSystemBlocks(f, {256, 512}, 296);
    f.stParam.u8FullRW = 1;
    f.gstProcData.u16FakeDeviceSize = 624;   // the flow counts 400 blocks; the drive pairs 100 with 600
    EXPECT_TRUE(f.FullRWTestStage());
    EXPECT_EQ(f.strErrorInfo.substr(0, 4), "E54 ");
    // A reply naming a block beyond the flow's count fails with E54 and adds nothing to the list.
    EXPECT_TRUE(f.gstProcData.FullRWBadBlkList.empty());
    EXPECT_NE(rig->Log().find("names block 600 outside its 400 blocks"), std::string::npos);
}

// The MGB stages on the simulated drive: the first build and its programming, the user area, the
// builder family, the TLC retries, the rebuild after a Full R/W run, the firmware's initialisation and
// the block erase count of a produced drive.
#include "MGBRig.h"

#include "flow/stages/MGBRules.h"
#include "mgb/MGBCommon.h"
#include "mgb/MGBFamily.h"
#include "mgb/MGBTLCDefine.h"
#include "parameters/FATLayout.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cstring>

using namespace stagetest;

namespace {

// A flow ready for its MGB build: two system blocks and a card of `cardMB`.
void ReadyForBuild(MPFlowAction74051& f, uint32_t cardMB, const std::vector<uint32_t>& sysPages = {0x100, 0x200})
{
    // Two system blocks by default, and the Full R/W table's page at 0x28.
    PlaceSystemBlocks(f, sysPages, 0x28);
    // The card size parameter counts 2048 units per megabyte.
    f.u32CardSizeParam = cardMB * 2048;
}

// The fitted size of a request, as the stage must fit it.
uint32_t Fitted(const MPFlowAction74051& f, uint32_t mb)
{
    // FitFATLayout reads an AFMI record, so the flow's current bytes, test edits included, are
    // copied in first; the layout it picks is discarded.
    std::array<uint8_t, AFMI_RECORD_SIZE> record{};
    std::copy(f.pAFMI, f.pAFMI + AFMI_RECORD_SIZE, record.begin());
    uint8_t layout = 0;
    return FitFATLayout(mb, f.stParam.u8MBR != 0, record.data(), &layout);
}

std::vector<uint8_t> FlashPage(StageRig& rig, uint16_t block, uint8_t shift = 8)
{
    // Page 0 of the block on CE 0; shift 8 suits 256-page blocks.
    return rig.Drive().ReadFlashPage(0, uint32_t{block} << shift);
}

// The error code of a TLC builder's build over a plain list, for a part's geometry.
template <class Builder>
uint8_t TlcBuildCode(uint16_t pageSize, uint16_t pages, uint8_t planeShift, uint8_t ces)
{
    // Builds over no block lists with a 4096 maximum; only the error code is kept, to tell whether
    // the builder accepts the page size and page count.
    Builder builder(pageSize, pages, 4096, planeShift, nullptr, nullptr, 1000, 1, 0, ces, 0, 0, 0);
    builder.BuildMGB(pageSize, pages, 0);
    return builder.GetErrorCode();
}

} // namespace

// The sample TLC parts are flash the station can produce: their table builder knows their geometry.
TEST(MGBSampleParts, EveryTlcPartHasAGeometryOfItsBuilder)
{
    // Each bank part's AFMI gives its page bytes and real pages; MGBFamilyOf picks the builder,
    // and generic parts are skipped.
    for (const gw::sim::FlashPartSpec& part : gw::sim::SampleBankParts()) {
        SCOPED_TRACE(part.name);
        const std::vector<uint8_t> r = gw::sim::BuildAFMIRecord(part);
        const auto size = static_cast<uint16_t>(AFMI::PageBytes(r.data()));
        const auto pages = static_cast<uint16_t>(AFMI::RealPagesPerBlock(r.data()));
        uint8_t code = 0;
        switch (mgb::MGBFamilyOf(r.data())) {
        case mgb::MGBFamily::ED3M: code = TlcBuildCode<MGBED3MDefine>(size, pages, part.planeShift, part.ceCount); break;
        case mgb::MGBFamily::OBP: code = TlcBuildCode<MGBOBPDefine>(size, pages, part.planeShift, part.ceCount); break;
        case mgb::MGBFamily::HynixTLCM:
            code = TlcBuildCode<MGBHynixTLCMDefine>(size, pages, part.planeShift, part.ceCount);
            break;
        case mgb::MGBFamily::Generic: continue;
        }
        EXPECT_NE(code, mgb::kMGBFlashTypeNoSupport) << size << " x " << pages;
    }
}

TEST(UserSizeToBlocks, WithoutPartitionsPartitionOneTakesTheFittedSize)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    MPFlowAction74051& f = *rig->flow;
    const uint32_t fitted = Fitted(f, 3000);
    uint16_t blocks = 0;
    // The extra 700 units below a megabyte are dropped: the result is the fitted size times 2048.
    EXPECT_EQ(f.UserSizeToBlocks(3000 * 2048 + 700, blocks), fitted * 2048);
    // With 2 MiB blocks, (fitted + 1) / 2 rounds an odd count up, e.g. 2999 MB needs 1500 blocks.
    EXPECT_EQ(blocks, (fitted + 1) / 2);   // 2 MiB blocks
    // A disabled partition 1 takes the fitted size.
    EXPECT_EQ(f.stParam.stPartition1.DiskSize, fitted);
    EXPECT_NE(f.u8FatFit, 0xFF);
}

TEST(UserSizeToBlocks, BlocksBelowOneMegabyteCountInKiB)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    MPFlowAction74051& f = *rig->flow;
    f.pAFMI[38] = 0;   // 2 KiB pages
    f.pAFMI[43] = 7;   // 128 pages: 256 KiB blocks
    f.stParam.stPartition1.Enable = 1;
    f.stParam.stPartition1.DiskSize = 77;
    // Partition 1 is enabled with 77 MB, yet the fitted size still comes from the requested 1000.
    const uint32_t fitted = Fitted(f, 1000);
    uint16_t blocks = 0;
    EXPECT_EQ(f.UserSizeToBlocks(1000 * 2048, blocks), fitted * 2048);
    // 2 KiB x 128 pages is 256 KiB, four blocks per MiB.
    EXPECT_EQ(blocks, fitted * 4);
    EXPECT_EQ(f.stParam.stPartition1.DiskSize, 77u);   // an enabled partition keeps its size
}

TEST(BuildMGB, PartitionOneAloneSizesTheMapping)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    MPFlowAction74051& f = *rig->flow;
    ReadyForBuild(f, 7000);
    f.stParam.stPartition1.Enable = 1;
    f.stParam.stPartition1.DiskSize = 4000;
    // BuildMGBAndProgram returns false on success.
    ASSERT_FALSE(f.BuildMGBAndProgram()) << f.strErrorInfo;
    const uint32_t fitted = Fitted(f, 4000);
    EXPECT_EQ(f.u32CardSizeParam, fitted * 2048);
    EXPECT_EQ(f.u32CardSizeBlk, (fitted + 1) / 2);
    EXPECT_EQ(f.gstProcData.u16UserBlkCount, (fitted + 1) / 2);
    EXPECT_EQ(f.stParam.stPartition1.DiskSize, 4000u);
}

TEST(BuildMGB, EveryDivisionIsOnPageZeroOfItsBlockWithItsMark)
{
    // Blocks 40, 41 and 300 are bad on the drive and in the list; system pages 0x100 and 0x200 are
    // blocks 1 and 2, so none of these may hold a division.
    auto rig = MGBRig("SIM-M8K-1CE", "BadBlocks=40,41,300");
    MPFlowAction74051& f = *rig->flow;
    ReadyForBuild(f, 3000);
    f.gstProcData.OrgBadBlkList = {40, 41, 300};
    ASSERT_FALSE(f.BuildMGBAndProgram()) << f.strErrorInfo;
    ASSERT_GE(f.vecDivisionBlk.size(), 2u);
    EXPECT_EQ(f.vecDivisionBlk.size(), f.gstProcData.u16DivisionCount);
    const auto d0 = FlashPage(*rig, f.vecDivisionBlk[0]);
    for (size_t d = 0; d < f.vecDivisionBlk.size(); ++d) {
        const uint16_t block = f.vecDivisionBlk[d];
        // D0's division list starts at byte 4 on this part.
        EXPECT_EQ(mgb::GetBE16(d0.data() + 4 + 2 * d), block) << d;
        EXPECT_TRUE(block != 1 && block != 2 && block != 40 && block != 41 && block != 300) << block;
        const auto page = FlashPage(*rig, block);
        // Spare bytes 0 to 2 of each division page are 0xE0 + d, 0x00 and 0x01.
        EXPECT_EQ(page[8192], 0xE0 + d);
        EXPECT_EQ(page[8193], 0x00);
        EXPECT_EQ(page[8194], 0x01);
    }
    // D0's data begins with the four bytes "QUOR".
    EXPECT_EQ(std::string(d0.begin(), d0.begin() + 4), "QUOR");
    // The mapping covers at least the card's user blocks.
    EXPECT_GE(f.gstProcData.u16TotalMappingBlk, f.u32CardSizeBlk);
    EXPECT_NE(rig->Log().find("Division block addr :\n"), std::string::npos);
}

// A builder family: the AFMI bytes at 60 and 75 that select it, and where its D0 holds the
// division list.
struct FamilyCase {
    const char* name;
    uint8_t cellType, byte75;
    uint32_t listOffset;
    bool tlc;   // the SLC block-map count comes from the builder
};

class BuilderFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(BuilderFamily, ProgramsTheListWhereTheBuilderPutsIt)
{
    const FamilyCase& c = GetParam();
    auto rig = MGBRig(kED3M);
    MPFlowAction74051& f = *rig->flow;
    f.pAFMI[60] = c.cellType;
    f.pAFMI[75] = c.byte75;
    f.pAFMI[88] = 20;
    f.pAFMI[98] = 10;
    ReadyForBuild(f, 300);
    ASSERT_FALSE(f.BuildMGBAndProgram()) << f.strErrorInfo;
    ASSERT_FALSE(f.vecDivisionBlk.empty());
    const auto d0 = FlashPage(*rig, f.vecDivisionBlk[0]);
    for (size_t d = 0; d < f.vecDivisionBlk.size(); ++d)
        EXPECT_EQ(mgb::GetBE16(d0.data() + c.listOffset + 2 * d), f.vecDivisionBlk[d]) << d;
    if (!c.tlc) {
        EXPECT_EQ(f.u8MgbInfoB, 24);
    }
}

// ED3M and Hynix TLC lists start at byte 8, OBP and generic at byte 4; cell type 5 gives Hynix TLC
// or generic depending on byte 75.
INSTANTIATE_TEST_SUITE_P(CellTypes, BuilderFamily,
                         ::testing::Values(FamilyCase{"ED3M", 1, 8, 8, true}, FamilyCase{"OBPFromCell3", 3, 9, 4, true},
                                           FamilyCase{"OBPFromCell4", 4, 1, 4, true},
                                           FamilyCase{"HynixTLC", 5, 4, 8, true},
                                           FamilyCase{"GenericFromCell5", 5, 5, 4, false},
                                           FamilyCase{"Generic", 0, 1, 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BuildMGB, ProgramFailureUnderADivisionIsE30)
{
    // A first clean build finds the block the last division lands on; the second rig fails
    // programs there, relying on the same setup giving the same placement.
    uint16_t division = 0;
    {
        auto rig = MGBRig("SIM-M8K-1CE");
        ReadyForBuild(*rig->flow, 3000);
        ASSERT_FALSE(rig->flow->BuildMGBAndProgram()) << rig->flow->strErrorInfo;
        division = rig->flow->vecDivisionBlk.back();
    }
    auto rig = MGBRig("SIM-M8K-1CE", "ProgramFailBlocks=" + std::to_string(division));
    ReadyForBuild(*rig->flow, 3000);
    // True means the stage failed; the code appears in strErrorInfo and, without the letter, in
    // strResultCode.
    EXPECT_TRUE(rig->flow->BuildMGBAndProgram());
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E30 ");
    EXPECT_EQ(rig->flow->strResultCode, "30");
}

TEST(BuildMGB, UserAreaBeyondTheFlashIsE31)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    // 7990 MB is more user area than this part's blocks can map, so the stage fails with E31
    // before any program.
    ReadyForBuild(*rig->flow, 7990);
    EXPECT_TRUE(rig->flow->BuildMGBAndProgram());
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E31 ");
    EXPECT_TRUE(Programs(rig->Drive()).empty());
}

TEST(BuildMGB, TlcBuildMovesTheFlowsFigureOnly)
{
    auto rig = MGBRig(kED3M);
    MPFlowAction74051& f = *rig->flow;
    // The record as the parameter window holds it; the flow works on its own copy.
    const std::shared_ptr<const stFlashPartData> part = BankPart(rig->dir, kED3M);
    const std::array<uint8_t, AFMI_RECORD_SIZE> window = part->AFMIRecord;
    f.SetFlashPart(part);
    f.pAFMI[88] = 20;
    f.pAFMI[98] = 10;
    // 950 SLC blocks leave 13 of the 102 user blocks (300 MB fitted, 3 MB blocks) unmapped with 910
    // to spare: need 14, k 14.
    f.SetAfmiU16At100(950);
    ReadyForBuild(f, 300);
    ASSERT_FALSE(f.BuildMGBAndProgram()) << f.strErrorInfo;
    ASSERT_EQ(f.u32CardSizeBlk, 102u);
    // 950 moved down by k = 14 gives 936 in the flow's record, while the bank record stays
    // unchanged.
    EXPECT_EQ(f.GetAfmiU16At100(), 936);   // what the system information of this flow reads
    EXPECT_EQ(part->AFMIRecord, window);
    // The mapping equals the 102 user blocks, which is enough.
    EXPECT_EQ(f.gstProcData.u16TotalMappingBlk, 102);   // equal to the user blocks: passes
}

TEST(BuildMGB, TlcBuildWithNoRuleLeftEndsWithTheBuildersCode)
{
    auto rig = MGBRig(kED3M);
    MPFlowAction74051& f = *rig->flow;
    f.pAFMI[88] = 20;
    f.pAFMI[98] = 10;
    f.SetAfmiU16At100(20);   // too few SLC blocks, none short or to spare: the PBlk count steps to 6
    ReadyForBuild(f, 300);
    // The retries run out: the figure stays 20, E31 is reported and nothing is programmed.
    EXPECT_TRUE(f.BuildMGBAndProgram());
    EXPECT_EQ(f.strErrorInfo.substr(0, 4), "E31 ");
    EXPECT_EQ(f.GetAfmiU16At100(), 20);
    EXPECT_TRUE(Programs(rig->Drive()).empty());
    EXPECT_NE(rig->Log().find("  Max Mapping Blk aren't enough.  \n"), std::string::npos);
}

// With Full R/W off both stages pass at once, send no command and keep the existing division list.
TEST(RebuildMGB, OffSendsNothingAndKeepsTheList)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    MPFlowAction74051& f = *rig->flow;
    f.vecDivisionBlk = {5, 6};
    rig->Drive().StartJournal();
    EXPECT_FALSE(f.RebuildMGBTable());
    EXPECT_FALSE(f.InitialMGBTable());
    EXPECT_TRUE(rig->Drive().Journal().empty());
    EXPECT_EQ(f.vecDivisionBlk, (std::vector<uint16_t>{5, 6}));
    const std::string log = rig->Log();
    EXPECT_NE(log.find("No Need To Rebuild MGB Table \n"), std::string::npos);
    EXPECT_NE(log.find("No Need To Initial MGB Table \n"), std::string::npos);
}

TEST(RebuildMGB, AfterAFullRWRunProgramsTheSameBlocksAgain)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    MPFlowAction74051& f = *rig->flow;
    ReadyForBuild(f, 3000);
    f.stParam.stPartition1.Enable = 1;
    f.stParam.stPartition1.DiskSize = 3000;
    f.stParam.u32CardSizeBlocks = 3900;   // the settings count the whole card
    // The first build, then a Full R/W run, then the rebuild over the same blocks.
    ASSERT_FALSE(f.BuildMGBAndProgram()) << f.strErrorInfo;
    const std::vector<uint16_t> first = f.vecDivisionBlk;
    f.stParam.u8FullRW = 1;
    ASSERT_FALSE(f.FullRWTestStage()) << f.strErrorInfo;
    rig->Drive().StartJournal();
    ASSERT_FALSE(f.RebuildMGBTable()) << f.strErrorInfo;
    EXPECT_EQ(f.vecDivisionBlk, first);
    // The rebuild programs each division with one WritePageRdnt and sends no WriteRedundant.
    EXPECT_TRUE(Commands(rig->Drive(), "WriteRedundant").empty());
    EXPECT_EQ(Commands(rig->Drive(), "WritePageRdnt").size(), first.size());
    // Each division page again carries its mark in spare byte 0.
    for (size_t d = 0; d < first.size(); ++d) EXPECT_EQ(FlashPage(*rig, first[d])[8192], 0xE0 + d);
    EXPECT_NE(rig->Log().find("New Division block addr :\n"), std::string::npos);
    rig->Drive().StartJournal();
    // After the rebuild, InitialMGBTable sends InitialMGB once and logs its pass.
    EXPECT_FALSE(f.InitialMGBTable());
    EXPECT_EQ(Commands(rig->Drive(), "InitialMGB").size(), 1u);
    EXPECT_NE(rig->Log().find("IniTial MGB Pass. \n"), std::string::npos);
}

TEST(RebuildMGB, MappingMustCoverTheFittedUserArea)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    MPFlowAction74051& f = *rig->flow;
    ReadyForBuild(f, 3000);
    ASSERT_FALSE(f.BuildMGBAndProgram()) << f.strErrorInfo;
    f.stParam.u8FullRW = 1;
    const uint16_t mapped = f.gstProcData.u16TotalMappingBlk;
    // mapped + 1 blocks must fail with E31, then exactly mapped must pass; the Full R/W stage is
    // rerun before each rebuild.
    for (uint32_t blocks : {mapped + 1u, uint32_t{mapped}}) {
        ASSERT_FALSE(f.FullRWTestStage()) << f.strErrorInfo;
        f.u32CardSizeBlk = blocks;
        // RebuildMGBTable returns true on failure, so it fails only when the card's blocks exceed
        // the mapping.
        EXPECT_EQ(f.RebuildMGBTable(), blocks > mapped) << blocks;
        if (blocks > mapped) {
            EXPECT_EQ(f.strErrorInfo.substr(0, 4), "E31 ");
        }
    }
}

TEST(RebuildMGB, ProgramFailureIsE5A)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    MPFlowAction74051& f = *rig->flow;
    ReadyForBuild(f, 3000);
    ASSERT_FALSE(f.BuildMGBAndProgram()) << f.strErrorInfo;
    f.stParam.u8FullRW = 1;
    // Without the Full R/W run the division pages are still programmed.
    EXPECT_TRUE(f.RebuildMGBTable());
    // E5A is the rebuild's program-failure code.
    EXPECT_EQ(f.strErrorInfo.substr(0, 4), "E5A ");
}

TEST(InitialMGB, FailureLogsOnlyTheCommandFailure)
{
    // InitialMGB fails twenty times; the stage fails with E5B and logs the failed command but no
    // pass line.
    auto rig = MGBRig("SIM-M8K-1CE", "FailCommands=InitialMGB x20");
    MPFlowAction74051& f = *rig->flow;
    f.stParam.u8FullRW = 1;
    EXPECT_TRUE(f.InitialMGBTable());
    EXPECT_EQ(f.strErrorInfo.substr(0, 4), "E5B ");
    const std::string log = rig->Log();
    EXPECT_NE(log.find("CMD Fail:IniTial MGB \n"), std::string::npos);
    EXPECT_EQ(log.find("IniTial MGB Pass."), std::string::npos);
}

namespace {

// Points the station folder at the rig's folder for one test and clears it on scope exit, so it
// does not outlive that folder.
struct StationFolder {
    explicit StationFolder(const fs::path& dir) { gw::os::setStationFolder(dir); }
    ~StationFolder() { gw::os::setStationFolder({}); }
};

// Reads the file's lines without their line ends; a missing file gives an empty list.
std::vector<std::string> FileLines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A D0 look-alike on CE 0: spare E0, data starting "QUOR", with a division list and counts.
gw::sim::FlashPageImage D0Page(uint32_t address, const std::vector<uint16_t>& divisions)
{
    gw::sim::FlashPageImage page;
    page.address = address;
    page.data.assign(8192, 0);
    std::memcpy(page.data.data(), "QUOR", 4);
    // 34 big-endian list entries from byte 4; entries past the given divisions are 0xFFFF, marking
    // unused divisions.
    for (size_t i = 0; i < 34; ++i) mgb::PutBE16(page.data.data() + 4 + 2 * i, i < divisions.size() ? divisions[i] : 0xFFFF);
    for (uint32_t j = 0; j < 24; ++j) {
        // 24 pairs: at 6988 the low byte of block 0x40 + j, its high byte left zero, and at 7036
        // the value j; they become the 24 lines of the file.
        page.data[6988 + 2 * j] = static_cast<uint8_t>(0x40 + j);   // little-endian block 0x0040 + j
        page.data[7036 + 2 * j] = static_cast<uint8_t>(j);
    }
    page.spare.fill(0);
    // Spare byte 0 is 0xE0, division 0's mark.
    page.spare[0] = 0xE0;
    return page;
}

} // namespace

// Builds and programs on a clean drive, then lists the erase counts from the tables it wrote.
TEST(BlockEraseCount, ListsTheTablesOfADriveProducedByTheStages)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    StationFolder station(rig->dir);
    MPFlowAction74051& f = *rig->flow;
    ReadyForBuild(f, 3000, {0x1100, 0x3200});
    f.gstProcData.OrgBadBlkList = {0, 1, 2, 3};   // the search starts at page 1023
    ASSERT_FALSE(f.BuildMGBAndProgram()) << f.strErrorInfo;
    ASSERT_GE(f.vecDivisionBlk.size(), 2u);
    // Division 0 must lie at page 1023 or later for the search to find it; blocks 0 to 3 being bad
    // puts it at block 4 or later, page 1024 or more.
    ASSERT_GE(uint32_t{f.vecDivisionBlk[0]} << 8, 1023u);
    ASSERT_FALSE(f.BlockEraseCountStage()) << f.strErrorInfo;
    const auto lines = FileLines(rig->dir / "Reference" / "EransCnt_Port1.txt");
    // 24 lines from D0 and 500 from each further division.
    EXPECT_EQ(lines.size(), 24 + 500 * (f.vecDivisionBlk.size() - 1));
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(0, 2), "0x");
    // Each line is "0x", four hex digits, three spaces and the count.
    EXPECT_EQ(lines[0].substr(6, 3), "   ");
}

// The search starts at page 1023: a table below it is never found.
TEST(BlockEraseCount, FindsTheTableFromPage1023OnAndSkipsUnusedDivisions)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    StationFolder station(rig->dir);
    // The same table one page too low must not be found.
    ASSERT_TRUE(rig->WritePage(D0Page(1022, {3})));   // below the search
    ASSERT_TRUE(rig->WritePage(D0Page(1023, {3, 0xFFFF, 0xFFFF})));
    rig->Drive().StartJournal();
    ASSERT_FALSE(rig->flow->BlockEraseCountStage()) << rig->flow->strErrorInfo;
    const auto reads = ReadAddresses(rig->Drive());
    EXPECT_EQ(reads, std::vector<uint32_t>{1023});   // the unused divisions are not read
    const auto lines = FileLines(rig->dir / "Reference" / "EransCnt_Port1.txt");
    ASSERT_EQ(lines.size(), 24u);
    // Block 0x40 with count 0 comes first, 0x40 + 23 = 0x57 with count 23 last.
    EXPECT_EQ(lines[0], "0x0040   0");
    EXPECT_EQ(lines[23], "0x0057   23");
}

// A table on page 512, where the first division block of a drive of 256-page blocks with system
// blocks 0 and 1 holds it, lies below the search: "Not Find MGB".
TEST(BlockEraseCount, ATableBelowPage1023IsNotFound)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    StationFolder station(rig->dir);
    ASSERT_TRUE(rig->WritePage(D0Page(512, {3})));
    rig->Drive().StartJournal();
    EXPECT_TRUE(rig->flow->BlockEraseCountStage());
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "EAE ");
    const auto reads = ReadAddresses(rig->Drive());
    // Every page from 1023 to 0xFFFF is read once: 65536 - 1023 = 64513 reads.
    ASSERT_EQ(reads.size(), 0x10000u - 1023u);
    EXPECT_EQ(reads.front(), 1023u);
    EXPECT_EQ(reads.back(), 0xFFFFu);
    // With no table found the file holds only "Not Find MGB".
    EXPECT_EQ(FileLines(rig->dir / "Reference" / "EransCnt_Port1.txt"), std::vector<std::string>{"Not Find MGB"});
}

TEST(BlockEraseCount, SixFailedReadsEndTheSearchFiveDoNot)
{
    for (int failures : {5, 6}) {
        // Three injected failures for each page meant to fail, so the first `failures` pages of
        // the search fail and the table sits just after them.
        auto rig = MGBRig("SIM-M8K-1CE", "FailCommands=ReadPage x" + std::to_string(3 * failures));
        StationFolder station(rig->dir);
        ASSERT_TRUE(rig->WritePage(D0Page(1023 + failures, {})));
        const bool failed = rig->flow->BlockEraseCountStage();
        // After five failed reads the search goes on to the table; a sixth ends it with EAE.
        EXPECT_EQ(failed, failures == 6) << failures;
        const auto lines = FileLines(rig->dir / "Reference" / "EransCnt_Port1.txt");
        if (failures == 6) {
            EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "EAE ");
            EXPECT_EQ(lines, (std::vector<std::string>{"Not Find MGB"}));
        } else {
            EXPECT_EQ(lines.size(), 24u);
        }
    }
}

// On a 4 KiB page part the stage fails with EAE before sending any command and writes no file.
TEST(BlockEraseCount, OtherGeometriesFailWithoutAFile)
{
    auto rig = MGBRig(kPage4K);
    StationFolder station(rig->dir);
    rig->Drive().StartJournal();
    EXPECT_TRUE(rig->flow->BlockEraseCountStage());
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "EAE ");
    EXPECT_TRUE(rig->Drive().Journal().empty());
    EXPECT_FALSE(fs::exists(rig->dir / "Reference" / "EransCnt_Port1.txt"));
}

TEST(BuildMGB, BlocksWithoutPagesCannotCountTheUserArea)
{
    auto rig = MGBRig("SIM-M8K-1CE");
    MPFlowAction74051& f = *rig->flow;
    ReadyForBuild(f, 3000);
    f.pAFMI[45] = 0x01;   // 256 fake pages of 256
    f.pAFMI[46] = 0x00;
    rig->Drive().StartJournal();
    // No real pages leave no block size, so the user area cannot be counted: E31 before any
    // command.
    EXPECT_TRUE(f.BuildMGBAndProgram());
    EXPECT_EQ(f.strErrorInfo.substr(0, 4), "E31 ");
    EXPECT_TRUE(rig->Drive().Journal().empty());
}

TEST(BlockEraseCount, FailedNormalFmcIsE29AndLeavesAnEmptyFile)
{
    // SetFMC fails twenty times; the stage fails with E29 before any page read, and the file
    // exists but is empty.
    auto rig = MGBRig("SIM-M8K-1CE", "FailCommands=SetFMC x20");
    StationFolder station(rig->dir);
    rig->Drive().StartJournal();
    EXPECT_TRUE(rig->flow->BlockEraseCountStage());
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E29 ");
    EXPECT_TRUE(ReadAddresses(rig->Drive()).empty());
    const fs::path file = rig->dir / "Reference" / "EransCnt_Port1.txt";
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(FileLines(file).empty());
}

/*
 * Checks steps 16 and 17 of the flow: building the system-block search list, walking the candidate
 * blocks to find and load the system records, and erasing the pair of system blocks it finds. Each
 * step test builds a StageRig and runs the flow up to kToSearch, expecting -1. Where needed it
 * writes records into simulated flash through Block and starts the drive journal. It then runs a
 * single step with Do and checks the process data, the stored pages, the log text and the counted
 * commands. FailCommands strings in the rig configuration make chosen commands fail, so each test
 * can check the result code and what the failing step left untouched.
 */
#include "StageRig.h"
#include "ByteHelpers.h"

#include "Classes/AFMI.h"
#include "Classes/SysBlkSearch.h"
#include "flow/stages/StageSupport.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SystemBlockImage.h"

#include <cstring>

using stagetest::StageRig;

namespace {

using stagetest::kToSearch;
// 0x200 is 512, which is 2 × 256, the third entry of the search list head below; 0x1100 is 4352,
// which is 17 × 256, the fourth entry.
constexpr uint32_t kBlock2 = 0x200;    // the third candidate: block 2 of a 256-page part
constexpr uint32_t kBlock17 = 0x1100;  // the fourth: block 17

// ---- search list ---------------------------------------------------------------------------------

struct ListRow {
    const char* name;
    // Page count shift; it is written into the flow and, together with f, gives the search shift.
    uint8_t q;
    uint16_t f;
    // Block count; shifted left by the search shift, it becomes the limit passed to
    // BuildSysBlkSearchList.
    uint32_t blocks;
    // Expected full length of the list.
    size_t size;
    // Expected leading entries: the fixed table values first, then the start of the scan.
    std::vector<uint32_t> head;
};

class SearchList : public ::testing::TestWithParam<ListRow> {};

// Builds the list straight from the flow with no drive attached, so only the geometry fields and
// the limit shape the result.
TEST_P(SearchList, HoldsTheTableEntriesThenTheScanValues)
{
    const ListRow& row = GetParam();
    MPFlowAction74051 flow("");
    flow.gstProcData.u8PageCountShift = row.q;
    flow.gstProcData.u16FakeBlockSize = row.f;
    const uint8_t s = sysblk::SearchShift(row.q, row.f);
    std::vector<uint32_t> list;
    flow.BuildSysBlkSearchList(list, row.blocks << s);
    ASSERT_EQ(list.size(), row.size);
    // Compares only the first head.size() entries, because the tail of the scan is long and is
    // covered by the length check.
    EXPECT_EQ(std::vector<uint32_t>(list.begin(), list.begin() + long(row.head.size())), row.head);
    // Block 0 heads the table, so exactly one zero means the scan never adds block 0 a second
    // time.
    EXPECT_EQ(std::count(list.begin(), list.end(), 0u), 1);
}

// In the q8 row all fifteen table entries appear and the scan then steps by 768. In the q7 row the
// table stops after 234496 (12 entries) and the scan steps by 384.
INSTANTIATE_TEST_SUITE_P(
    Geometries, SearchList,
    ::testing::Values(ListRow{"q8_4096", 8, 0, 4096, 123,
                              {0, 256, 512, 4352, 12800, 29696, 71168, 71680, 89088, 209152, 209408, 234496, 488960,
                               489472, 523264, 768, 1536, 2304}},
                      ListRow{"q7_2048", 7, 0, 2048, 229,
                              {0, 256, 512, 4352, 12800, 29696, 71168, 71680, 89088, 209152, 209408, 234496, 384, 768,
                               1152}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchList, With384PageBlocksTheTableTestsMultiplesOf256AndTheScanMultiplesOf512)
{
    MPFlowAction74051 flow("");
    flow.gstProcData.u8PageCountShift = 9;
    flow.gstProcData.u16FakeBlockSize = 128;
    std::vector<uint32_t> list;
    // The limit here is the block count 4096 shifted by a fixed 8, not by SearchShift.
    flow.BuildSysBlkSearchList(list, 4096u << 8);
    ASSERT_GT(list.size(), 15u);
    // Index 14 is the last of the fifteen table entries, so the scan starts at index 15.
    EXPECT_EQ(list[14], 0x7FC00u);   // all fifteen table entries
    for (size_t i = 15; i < list.size(); ++i) {
        EXPECT_EQ(list[i] % 512, 0u) << list[i];
        if (list[i] < 0x10000) {
            // Below 0x10000 the scan is dense: index 15 holds 1536, index 16 holds 3072, and so
            // on.
            EXPECT_EQ(list[i], 1536u * (i - 14)) << i;
        }
    }
}

TEST(SearchList, LimitZeroGivesNothingAndTheSearchPassesWithoutAPageRead)
{
    std::vector<uint32_t> list;
    // A limit of zero adds not even the table entries.
    MPFlowAction74051("").BuildSysBlkSearchList(list, 0);
    EXPECT_TRUE(list.empty());

    StageRig rig("");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    rig.flow->gstProcData.u16FakeDeviceSize = uint16_t(1u << rig.flow->gstProcData.u8BlockShift);   // no real block
    rig.Drive().StartJournal();
    EXPECT_TRUE(rig.Do(16)) << rig.flow->strErrorInfo;
    // With no candidates the step still succeeds, but it issues no page read and finds nothing.
    EXPECT_EQ(rig.Commands("ReadPage"), 0u);
    EXPECT_EQ(rig.flow->gstProcData.u8SysBlkFound, 0);
}

// ---- step 16 -------------------------------------------------------------------------------------

// The records a test writes as a system block, and where the search looks for them.
struct Block {
    // Where the records go: a copy of the SLC table, the page size, and the index in that table of
    // the table page.
    gw::sim::SystemBlockPlace place;
    // Marker bytes and known bad-block lists, so a test can tell the loaded records from default
    // ones.
    gw::sim::SystemBlockRecords records;
    // The flow's part and process data give the page size and the walk's first SLC index.
    explicit Block(const MPFlowAction74051& flow)
    {
        // Copies 240 entries from the flow's SLC table, so Page() keeps working after the flow's
        // tables are replaced.
        std::copy_n(flow.pSlcTable, 240, place.slcTable.begin());
        place.pageBytes = stages::PageBytes(flow.gstProcData);
        // The first index depends on the code image length, the page size and the cell type, so it
        // must be taken after the part is set.
        place.firstIndex = sysblk::FirstSlcIndex(flow.u32SCodeLen, place.pageBytes, stages::CellType(flow.pAFMI));
        tstSysInfo sys;
        records.sysInfo.assign(sys.u8Data, sys.u8Data + sizeof sys.u8Data);
        // Marker bytes in the system and device records; the search tests read them back to prove
        // the stored images were loaded.
        records.sysInfo[900] = 0x5A;
        tstDevInfo dev;
        records.devInfo.assign(reinterpret_cast<uint8_t*>(&dev), reinterpret_cast<uint8_t*>(&dev) + sizeof dev);
        records.devInfo[1000] = 0xA5;
        // The card record is 2337 bytes, the same size the tests compare against stStoredCardInfo.
        records.cardInfo.assign(2337, 0);
        records.cardInfo[131] = 'Q';
        // The order is not sorted, so tests that expect {9, 3, 700} show that the search keeps the
        // stored order.
        records.orgBadBlocks = {9, 3, 700};
        records.fullRWBadBlocks = {44};
    }
    // The address of page `k` of the block's system data (0: the table).
    uint32_t Page(uint32_t blockAddress, uint32_t k) const { return blockAddress + place.slcTable[place.firstIndex + k]; }
    bool WriteTo(StageRig& rig, uint32_t blockAddress)
    {
        // The system record must carry the table page's address before the pages are built; step
        // 16 reads it back big-endian at offset 728.
        gw::sim::SetTablePageAddress(records.sysInfo, Page(blockAddress, 0));
        // Stops at the first page the rig fails to write and returns false.
        for (const gw::sim::FlashPageImage& page : gw::sim::SystemBlockPages(place, blockAddress, records))
            if (!rig.WritePage(page)) return false;
        return true;
    }
};

using stagetest::Bytes;

// The flash page as stored, its first `size` bytes.
std::vector<uint8_t> Stored(StageRig& rig, uint32_t address, size_t size)
{
    // Reads from chip enable 0 and cuts the page down to the record size, so it can be compared
    // with the fixed-size process data images.
    std::vector<uint8_t> page = rig.Drive().ReadFlashPage(0, address);
    page.resize(size);
    return page;
}

class ProducedDrive : public ::testing::TestWithParam<bool> {};

// Uses a drive the simulation marks as produced, whose own system block sits at kBlock2, instead
// of records written by the test.
TEST_P(ProducedDrive, IsFoundWithTheStoredListsAndImagesAndQCCopiesOnlyWithTheQCFlag)
{
    const bool qc = GetParam();
    StageRig rig("Produced=1\nCapacityMB=64\nBadBlocks=900,5");
    rig.flow->stParam.stQC.u8QCEnable = qc;
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    ASSERT_TRUE(rig.Do(16)) << rig.flow->strErrorInfo;
    const MPFlowAction74051::tstProcessData& p = rig.flow->gstProcData;
    EXPECT_EQ(p.u8SysBlkFound, 1);
    // The configuration lists the bad blocks as 900 and 5; the found list holds them as 5 and 900.
    EXPECT_EQ(p.OrgBadBlkList, (std::vector<uint16_t>{5, 900}));
    const Block block(*rig.flow);
    EXPECT_EQ(Bytes(&p.stSysInfo, 4096), Stored(rig, block.Page(kBlock2, 1), 4096));
    // The table page address stored in the system record equals page 0 of block 2.
    EXPECT_EQ(stages::ReadBE32(p.stSysInfo.u8Data + 728), block.Page(kBlock2, 0));
    EXPECT_EQ(Bytes(&p.stDevInfo, 2054), Stored(rig, block.Page(kBlock2, 2), 2054));
    EXPECT_EQ(Bytes(&p.stStoredCardInfo, 2337), Stored(rig, block.Page(kBlock2, 3), 2337));
    EXPECT_EQ(p.stStoredCardInfo.u8Data[131], 'S');   // the part's name, "SIM-..."
    const tstSysInfo defaultSys;
    const tstDevInfo defaultDev;
    const tstCardInfo defaultCard;
    // The QC copies match the found images only when QC is enabled; otherwise they stay byte-equal
    // to default-constructed records.
    EXPECT_EQ(Bytes(&rig.flow->stQCSysInfo, 4096), qc ? Bytes(&p.stSysInfo, 4096) : Bytes(&defaultSys, 4096));
    EXPECT_EQ(Bytes(&rig.flow->stQCDevInfo, 2054), qc ? Bytes(&p.stDevInfo, 2054) : Bytes(&defaultDev, 2054));
    EXPECT_EQ(Bytes(&rig.flow->stQCCardInfo, 2337), qc ? Bytes(&p.stStoredCardInfo, 2337) : Bytes(&defaultCard, 2337));
    EXPECT_EQ(rig.flow->clUFDFunction.SysBlkSearchFlag(), 1);
    EXPECT_NE(rig.Log().find("Sys Info addr :"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(QCFlag, ProducedDrive, ::testing::Bool());

// Reads of a search: 22 for each of the two tagless candidates before block 2, then those in block 2.
struct WalkRow {
    const char* name;
    // Whether the block also holds the Full R/W bad-block table.
    bool fullRW;
    // Page reads spent inside block 2 before the walk ends.
    size_t readsInBlock;
};

class SearchWalk : public ::testing::TestWithParam<WalkRow> {};

TEST_P(SearchWalk, EndsOnTheFullRWTableOrAtTheEleventhFullEndOfPageTest)
{
    const WalkRow& row = GetParam();
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    Block block(*rig.flow);
    block.records.withFullRW = row.fullRW;
    ASSERT_TRUE(block.WriteTo(rig, kBlock2));
    rig.Drive().StartJournal();
    ASSERT_TRUE(rig.Do(16)) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.flow->gstProcData.u8SysBlkFound, 1);
    // Candidates 0 and 256 come before block 2 in the list and hold no tags, so they cost 22 reads
    // each, 44 in all.
    EXPECT_EQ(rig.Commands("ReadPage"), 2 * 22 + row.readsInBlock);
    EXPECT_EQ(rig.flow->gstProcData.OrgBadBlkList, (std::vector<uint16_t>{9, 3, 700}));
    // Without the Full R/W page the list stays empty while the original bad-block list is still
    // loaded.
    EXPECT_EQ(rig.flow->gstProcData.FullRWBadBlkList, row.fullRW ? std::vector<uint16_t>{44} : std::vector<uint16_t>{});
    EXPECT_EQ(rig.flow->gstProcData.stSysInfo.u8Data[900], 0x5A);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&rig.flow->gstProcData.stDevInfo)[1000], 0xA5);
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchWalk,
                         ::testing::Values(WalkRow{"KNNKOnTheNextPage", true, 5},
                                           // the card page counts 1, ten erased pages after it 2 to 11
                                           WalkRow{"WithoutKNNK", false, 4 + 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// A short SLC table ends four entries after the card page: the walk reads on, the entries past the
// table's end taken as page 0 of the block, and finds the block at the eleventh full end-of-page test.
TEST(SearchWalk, AShortSlcTableStillFindsTheBlock)
{
    StageRig rig("");
    // Copy-constructs the bank's part, so changing its SLC table affects only this rig.
    auto part = std::make_shared<stFlashPartData>(*stagetest::BankPart(rig.dir, "SIM-M8K-1CE"));
    const uint32_t i0 = sysblk::FirstSlcIndex(uint32_t(part->SCodeImage.size()), 8192, 0);
    // Zeroes every entry from i0 + 8 onward; the records use i0 to i0 + 3, and four more nonzero
    // entries follow them.
    std::fill(part->SlcTable.begin() + i0 + 8, part->SlcTable.end(), 0);   // card page at i0 + 3
    rig.flow->SetFlashPart(part);
    // The entry count stops at the first zeroed entry, i0 + 8.
    ASSERT_EQ(sysblk::SlcTableEntries(rig.flow->pSlcTable), i0 + 8);
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    Block block(*rig.flow);
    block.records.withFullRW = false;
    ASSERT_TRUE(block.WriteTo(rig, kBlock2));
    rig.Drive().StartJournal();
    ASSERT_TRUE(rig.Do(16)) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.flow->gstProcData.u8SysBlkFound, 1);
    // The read count equals the WithoutKNNK row, so the shortened table does not change the walk's
    // cost.
    EXPECT_EQ(rig.Commands("ReadPage"), 2 * 22 + 4 + 10);
    EXPECT_EQ(rig.flow->gstProcData.OrgBadBlkList, (std::vector<uint16_t>{9, 3, 700}));
    EXPECT_EQ(rig.flow->gstProcData.stSysInfo.u8Data[900], 0x5A);
}

// The records as production programs them (page routine with its mark, the Full R/W table through the
// redundant-page routine) are what the search finds again.
TEST(SearchWalk, RecordsProgrammedByThePageRoutinesAreFoundAgain)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    MPFlowAction74051& f = *rig.flow;
    Block block(f);
    block.records.withFullRW = true;
    // The address is set by hand because this test programs the pages itself instead of calling
    // WriteTo.
    gw::sim::SetTablePageAddress(block.records.sysInfo, block.Page(kBlock2, 0));
    // One name per page, in the order SystemBlockPages returns them; the assertion on the next
    // line ties the two counts together.
    const char* const kinds[] = {"OrgBadBlk", "SysInfo", "DevInfo", "CardInfo", "Full_RW_MarkBB"};
    const std::vector<gw::sim::FlashPageImage> pages = gw::sim::SystemBlockPages(block.place, kBlock2, block.records);
    ASSERT_EQ(pages.size(), std::size(kinds));
    for (size_t k = 0; k < pages.size(); ++k) {
        const gw::sim::FlashPageImage& page = pages[k];
        const auto size = static_cast<uint32_t>(page.data.size());
        if (k + 1 == pages.size()) {
            // The last page, the Full R/W table, goes through the redundant-page routine with its
            // own spare bytes.
            ASSERT_TRUE(f.ProgramPagesWithRdnt(page.data.data(), size, page.address, page.spare.data(), kinds[k]))
                << kinds[k] << f.strErrorInfo;
        } else {
            // The mark is set before each page, since ProgramSysDataPage is called with 0 where
            // the last routine takes a spare buffer.
            ASSERT_TRUE(f.SetSysDataRdntMark(kinds[k])) << kinds[k];
            ASSERT_TRUE(f.ProgramSysDataPage(page.data.data(), size, page.address, 0, kinds[k])) << kinds[k] << f.strErrorInfo;
        }
        // Each page must read back exactly as built before the search runs, so a later failure
        // points at the search, not the programming.
        EXPECT_EQ(Stored(rig, page.address, size), page.data) << kinds[k];
    }
    ASSERT_TRUE(rig.Do(16)) << f.strErrorInfo;
    const MPFlowAction74051::tstProcessData& p = f.gstProcData;
    EXPECT_EQ(p.u8SysBlkFound, 1);
    EXPECT_EQ(p.OrgBadBlkList, (std::vector<uint16_t>{9, 3, 700}));
    EXPECT_EQ(p.FullRWBadBlkList, std::vector<uint16_t>{44});
    // These guards keep head() from reading past the end of a page that is shorter than its
    // record.
    ASSERT_GE(pages[1].data.size(), 4096u);
    ASSERT_GE(pages[2].data.size(), 2054u);
    ASSERT_GE(pages[3].data.size(), 2337u);
    const auto head = [&](size_t k, size_t size) {
        return std::vector<uint8_t>(pages[k].data.begin(), pages[k].data.begin() + static_cast<long>(size));
    };
    EXPECT_EQ(Bytes(&p.stSysInfo, 4096), head(1, 4096));
    EXPECT_EQ(p.stSysInfo.u8Data[900], 0x5A);
    EXPECT_EQ(Bytes(&p.stDevInfo, 2054), head(2, 2054));
    EXPECT_EQ(Bytes(&p.stStoredCardInfo, 2337), head(3, 2337));
}

TEST(SearchWalk, AnFDFFPageWithoutTheBrandLeavesTheSystemInformationImageAtItsDefault)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    Block block(*rig.flow);
    // Changes one byte of the brand field in the system record; the rest of the block is written
    // unchanged.
    block.records.sysInfo[tstSysInfo::kBrandOffset + 8] = 'X';   // "QuorinTeX"
    ASSERT_TRUE(block.WriteTo(rig, kBlock2));
    ASSERT_TRUE(rig.Do(16)) << rig.flow->strErrorInfo;
    // The page is passed over as not a system block: nothing is found, the image keeps its
    // default, and no address is logged.
    EXPECT_EQ(rig.flow->gstProcData.u8SysBlkFound, 0);
    const tstSysInfo defaultSys;
    EXPECT_EQ(Bytes(&rig.flow->gstProcData.stSysInfo, 4096), Bytes(&defaultSys, 4096));
    EXPECT_EQ(rig.Log().find("Sys Info addr :"), std::string::npos);
}

TEST(SearchWalk, ACandidateWithoutTagsCosts22Reads)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    std::vector<uint32_t> candidates;
    const auto& p = rig.flow->gstProcData;
    // The same limit the step computes, so the test counts exactly the candidates the walk visits.
    rig.flow->BuildSysBlkSearchList(candidates, ((uint32_t{1} << p.u8BlockShift) - p.u16FakeDeviceSize) << 8);
    rig.Drive().StartJournal();
    ASSERT_TRUE(rig.Do(16)) << rig.flow->strErrorInfo;
    // No block carries tags, so every candidate costs the full 22 reads.
    EXPECT_EQ(rig.Commands("ReadPage"), 22 * candidates.size());
    EXPECT_EQ(rig.flow->gstProcData.u8SysBlkFound, 0);
    EXPECT_EQ(rig.flow->clUFDFunction.SysBlkSearchFlag(), 0);
}

struct ForceRow {
    const char* name;
    // Flash name written into the parameters before step 16.
    std::string part;
    bool searches;
};

class ForceErase : public ::testing::TestWithParam<ForceRow> {};

TEST_P(ForceErase, SkipsTheSearchExceptForOnePart)
{
    StageRig rig("Produced=1\nCapacityMB=64");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    rig.flow->stParam.u32EraseMode = 1;
    // Clears the name first, so the copied part name is followed by zero bytes.
    rig.flow->stParam.szFlashName = {};
    std::copy(GetParam().part.begin(), GetParam().part.end(), rig.flow->stParam.szFlashName.begin());
    rig.Drive().StartJournal();
    ASSERT_TRUE(rig.Do(16)) << rig.flow->strErrorInfo;
    // The GetStatus count shows whether the search ran at all in erase mode 1.
    EXPECT_EQ(rig.Commands("GetStatus"), GetParam().searches ? 1u : 0u);
    EXPECT_EQ(rig.flow->gstProcData.u8SysBlkFound, GetParam().searches ? 1 : 0);
    // The skip message is logged exactly when the search does not run.
    EXPECT_EQ(rig.Log().find("Force Erase :: Without Search System Blk  ") == std::string::npos, GetParam().searches);
}

INSTANTIATE_TEST_SUITE_P(Parts, ForceErase,
                         ::testing::Values(ForceRow{"AnyPart", "SIM-M8K-1CE", false},
                                           ForceRow{"H27UDG8M2M", "H27UDG8M2M", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchWalk, AFailedStatusCommandFailsWithE22BeforeAnyPageRead)
{
    StageRig rig("Produced=1\nCapacityMB=64\nFailCommands=GetStatusx3");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    rig.Drive().StartJournal();
    EXPECT_FALSE(rig.Do(16));
    // A GetStatus failure gives result code 22, and no page is read.
    EXPECT_EQ(rig.flow->strResultCode, "22");
    EXPECT_EQ(rig.Commands("ReadPage"), 0u);
    EXPECT_NE(rig.Log().find("Get Status :: check sCode exist bit Fail  "), std::string::npos);
}

TEST(SearchWalk, AFailedPageReadEndsTheSearchWithE22)
{
    StageRig rig("Produced=1\nCapacityMB=64\nFailCommands=ReadPage@30x3");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    rig.Drive().StartJournal();
    EXPECT_FALSE(rig.Do(16));
    EXPECT_EQ(rig.flow->strResultCode, "22");
    // The failing read is the 30th and is still counted, so the walk stops at it.
    EXPECT_EQ(rig.Commands("ReadPage"), 30u);   // the journal keeps the commands that reached the drive
    EXPECT_EQ(rig.flow->gstProcData.u8SysBlkFound, 0);
}

// ---- step 17 -------------------------------------------------------------------------------------

struct EraseRow {
    const char* name;
    // Sets plane type bit 0x08 in the AFMI.
    bool twoPlane;
    // Two-plane option, written big-endian into the AFMI's two bytes.
    uint16_t option80;
};

class UpdateErase : public ::testing::TestWithParam<EraseRow> {};

TEST_P(UpdateErase, FindsBothSystemBlocksAndErasesThem)
{
    StageRig rig("Produced=1\nCapacityMB=64");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    uint8_t* afmi = rig.flow->pAFMI;
    // Overwrites the produced drive's AFMI before step 17, so a single drive image is tried in all
    // three erase modes.
    afmi[AFMIPos::u8PlaneType] = GetParam().twoPlane ? 0x08 : 0x00;
    afmi[AFMIPos::u16TwoPlaneOption] = uint8_t(GetParam().option80 >> 8);
    afmi[AFMIPos::u16TwoPlaneOption + 1] = uint8_t(GetParam().option80);
    const Block block(*rig.flow);
    ASSERT_EQ(rig.Drive().ReadFlashPage(0, block.Page(kBlock17, 0))[8192], 'K');
    rig.Drive().StartJournal();
    ASSERT_TRUE(rig.Do(17)) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.Commands("Erase"), 2u);
    // One SetFMC for the erase setting and one to go back to Normal.
    EXPECT_EQ(rig.Commands("SetFMC"), 2u);   // the erase setting, then Normal again
    const MPFlowAction74051::tstProcessData& p = rig.flow->gstProcData;
    EXPECT_EQ(p.u16SysBlkPair[0], 2);
    EXPECT_EQ(p.u16SysBlkPair[1], 17);
    // After the erase the found flag is cleared again, while the pair keeps the block numbers 2
    // and 17.
    EXPECT_EQ(p.u8SysBlkFound, 0);
    for (uint32_t blockAddress : {kBlock2, kBlock17})
        for (uint32_t k = 0; k < 4; ++k) {
            const std::vector<uint8_t> page = rig.Drive().ReadFlashPage(0, block.Page(blockAddress, k));
            // Pages 0 to 3 of both blocks must be fully erased, every byte 0xFF.
            EXPECT_EQ(std::count(page.begin(), page.end(), 0xFF), long(page.size())) << blockAddress << " " << k;
        }
}

INSTANTIATE_TEST_SUITE_P(EraseModes, UpdateErase,
                         ::testing::Values(EraseRow{"Mode1", false, 0}, EraseRow{"Mode2", true, 1},
                                           EraseRow{"Mode3", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Step 17 erases the two system blocks and nothing else, in every erase mode: page 0 of every other
// block of every chip enable keeps its data. Its erase FMC setting carries no two-plane flag, so each
// run erases its block alone: a system block's plane partner (the neighbour in mode 2, the block half
// a chip further in mode 3) may be a data block, and keeps its page. The sample parts of two planes
// half a chip apart run with their own records, their system blocks where production puts them
// (blocks 0 and 1, whose partners the mapping holds as data blocks); the first part also with its
// record set to each erase mode, where a high system block shows an erase run that grows with the
// block's number.
struct KeepRow {
    const char* name;
    const char* part;
    uint8_t mode;               // the erase mode the record is set to; 0: the part's own record
    uint16_t first, second;     // the system blocks
};

class UpdateEraseKeeps : public ::testing::TestWithParam<KeepRow> {};

TEST_P(UpdateEraseKeeps, NoOtherBlockOfTheChipLosesAPage)
{
    const KeepRow& row = GetParam();
    // Builds the rig from the sample bank with the named part.
    StageRig rig("", row.part, gw::sim::SampleBankParts());
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    uint8_t* afmi = rig.flow->pAFMI;
    if (row.mode == 0) {
        // Two planes, pairs half a chip apart: erase mode 3.
        ASSERT_NE(afmi[AFMIPos::u8PlaneType] & 0x08, 0);
        ASSERT_NE(AFMI::BE16(afmi, AFMIPos::u16TwoPlaneOption), 1);
    } else {
        // Modes map to AFMI values: 1 is one plane; 2 is two-plane with option 1; 3 is two-plane
        // with option 0.
        afmi[AFMIPos::u8PlaneType] = row.mode == 1 ? 0x00 : 0x08;
        afmi[AFMIPos::u16TwoPlaneOption] = 0;
        afmi[AFMIPos::u16TwoPlaneOption + 1] = row.mode == 2 ? 1 : 0;
    }
    const gw::sim::NandGeometry& g = rig.Drive().Geometry();
    const std::vector<uint32_t> systemBlocks = {row.first, row.second};
    // Only chip enable 0 holds system blocks; the same block numbers on other chip enables are
    // data blocks.
    const auto isSystemBlock = [&](uint32_t ce, uint32_t b) {
        return ce == 0 && std::count(systemBlocks.begin(), systemBlocks.end(), b) != 0;
    };
    Block block(*rig.flow);
    for (uint32_t b : systemBlocks)
        ASSERT_TRUE(block.WriteTo(rig, g.PageAddress(b, 0))) << b;
    gw::sim::FlashPageImage data;
    // Marks page 0 of every other block of every chip enable with 0x3C bytes, to detect any erase
    // that reaches it.
    data.data.assign(block.place.pageBytes, 0x3C);
    for (uint32_t ce = 0; ce < rig.Drive().CECount(); ++ce)
        for (uint32_t b = 0; b < g.blocksPerCE; ++b) {
            if (isSystemBlock(ce, b)) continue;
            data.address = g.PageAddress(b, 0);
            ASSERT_TRUE(rig.WritePage(data, uint8_t(ce))) << ce << ":" << b;
        }
    rig.Drive().StartJournal();
    ASSERT_TRUE(rig.Do(17)) << rig.flow->strErrorInfo;
    ASSERT_EQ(rig.flow->gstProcData.u16SysBlkPair[0], row.first);
    ASSERT_EQ(rig.flow->gstProcData.u16SysBlkPair[1], row.second);

    for (uint32_t b : systemBlocks) {
        // Reads the table page of each system block, which must be erased.
        const std::vector<uint8_t> page = rig.Drive().ReadFlashPage(0, block.Page(g.PageAddress(b, 0), 0));
        EXPECT_EQ(std::count(page.begin(), page.end(), 0xFF), long(page.size())) << "system block " << b;
    }
    std::vector<std::string> lost;   // "chip enable:block"
    for (uint32_t ce = 0; ce < rig.Drive().CECount(); ++ce)
        for (uint32_t b = 0; b < g.blocksPerCE; ++b)
            if (!isSystemBlock(ce, b) && rig.Drive().ReadFlashPage(ce, g.PageAddress(b, 0))[0] != 0x3C)
                lost.push_back(std::to_string(ce) + ":" + std::to_string(b));
    EXPECT_EQ(lost, std::vector<std::string>{}) << "blocks that lost their page";
    // One command of one block per system block, at the block.
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (const gw::sim::JournalEntry& e : rig.Drive().Journal())
        if (e.kind == gw::sim::JournalEntry::Kind::Command && gw::sim::OperationName(e.cdb.data(), 16) == "Erase")
            runs.emplace_back((uint32_t{e.cdb[5]} << 8) | e.cdb[6], (uint32_t{e.cdb[7]} << 8) | e.cdb[8]);
    // Exactly two erase commands, one per system block, each covering a single block, in the
    // pair's order.
    EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, uint32_t>>{{row.first, 1}, {row.second, 1}}));
}

constexpr char kFirstPart[] = "SIM-M8K-1CE";

// The High rows put the second system block at 348, far from block 2, so an erase covering more
// than one block would reach data blocks.
INSTANTIATE_TEST_SUITE_P(EraseModes, UpdateEraseKeeps,
                         ::testing::Values(KeepRow{"Mode1", kFirstPart, 1, 2, 17},
                                           KeepRow{"Mode2", kFirstPart, 2, 2, 17},
                                           KeepRow{"Mode3", kFirstPart, 3, 2, 17},
                                           KeepRow{"Mode1High", kFirstPart, 1, 2, 348},
                                           KeepRow{"Mode2High", kFirstPart, 2, 2, 348},
                                           KeepRow{"Mode3High", kFirstPart, 3, 2, 348},
                                           KeepRow{"M16K_2CE", "SIM-M16K-2CE", 0, 0, 1},
                                           KeepRow{"T8K_4CE", "SIM-T8K-4CE", 0, 0, 1},
                                           KeepRow{"RR11_TLC", "SIM-RR11-TLC", 0, 0, 1},
                                           KeepRow{"C4_1CE", "SIM-C4-1CE", 0, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateErase, OneSystemBlockOnlyFailsWithE22)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    Block block(*rig.flow);
    // Only one system block exists, so step 17 cannot form a pair.
    ASSERT_TRUE(block.WriteTo(rig, kBlock2));
    rig.Drive().StartJournal();
    EXPECT_FALSE(rig.Do(17));
    EXPECT_EQ(rig.flow->strResultCode, "22");
    EXPECT_NE(rig.Log().find("CMD Fail: Rebuild flow searching system block fail"), std::string::npos);
    // Fails before any erase, so the lone system block stays in place.
    EXPECT_EQ(rig.Commands("Erase"), 0u);
}

struct UpdateFaultRow {
    const char* name;
    // FailCommands value appended to the rig configuration.
    std::string faults;
    // Expected strResultCode.
    std::string code;
    // Expected number of counted Erase commands.
    size_t erases;
};

class UpdateFault : public ::testing::TestWithParam<UpdateFaultRow> {};

TEST_P(UpdateFault, FailsWithItsCodeAndKeepsWhatItMustNotErase)
{
    const UpdateFaultRow& row = GetParam();
    StageRig rig("Produced=1\nCapacityMB=64\nFailCommands=" + row.faults);
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    rig.Drive().StartJournal();
    EXPECT_FALSE(rig.Do(17));
    EXPECT_EQ(rig.flow->strResultCode, row.code);
    EXPECT_EQ(rig.Commands("Erase"), row.erases);
    // Where no erase was counted, block 2's page 0 still carries its 'K' byte.
    if (row.erases == 0) {
        const Block block(*rig.flow);
        EXPECT_EQ(rig.Drive().ReadFlashPage(0, block.Page(kBlock2, 0))[8192], 'K');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateFault,
    ::testing::Values(
        // Blocks 0 and 1 cost 42 reads each, block 2 is found on its second page: read 86 is block 17's first.
        UpdateFaultRow{"ReadFailure", "ReadPage@86x3", "22", 0},
        // The Normal setting of bring-up was the first FMC command.
        UpdateFaultRow{"SetFMCFailure", "SetFMC@1x3", "29", 0},
        UpdateFaultRow{"SetNormalFMCFailure", "SetFMC@2x3", "29", 2},
        UpdateFaultRow{"EraseFailure", "Erasex3", "2D", 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// System-block allocation and layout: the blocks chosen by the search rule, the SLC page list, the
// record pages and sCode bank tables of a system block, and the card size the format checks against.
#include "RecipeRig.h"

#include "Classes/AFMI.h"
#include "Classes/UFDSectorDevice.h"
#include "Classes/VolumeReader.h"
#include "flow/stages/StageSupport.h"
#include "flow/stages/SystemBlockLayout.h"
#include "parameters/Capacity.h"
#include "parameters/FlowRecipes.h"
#include "VolumeTools.h"

#include <sstream>

using namespace stages;

namespace {

namespace fs = std::filesystem;

constexpr int kAllocate = 30, kSlcPages = 31, kAssignAddr = 32, kAssignBanks = 33, kCardSize = 35;

struct Part {
    uint8_t cellType = 0;
    uint8_t pageSizeCode = 1;
    uint8_t byte58 = 0;
    uint8_t byte67 = 0;
    uint16_t word80 = 0;
    uint8_t byte79 = 0;           // 1: plane copies one block further
    std::vector<uint8_t> slc;     // the SLC table's leading bytes (the rest zero)
    uint32_t sCodeBytes = 20480;
};

// SLC page map 0, 1, 3, 5, 7, ... (2i - 1 for i >= 1) as far as a byte holds it.
std::vector<uint8_t> OddSlcPages()
{
    std::vector<uint8_t> pages = {0};
    for (uint32_t i = 1; 2 * i - 1 < 256; ++i) pages.push_back(static_cast<uint8_t>(2 * i - 1));
    return pages;
}

// SLC page map 0, 1, 2, ... n - 1.
std::vector<uint8_t> SlcPages(uint32_t n)
{
    std::vector<uint8_t> pages(n);
    for (uint32_t i = 0; i < n; ++i) pages[i] = static_cast<uint8_t>(i);
    return pages;
}

// A flow object without a drive on a part of 256-page blocks, 2048 blocks on one chip enable.
struct LayoutFlow {
    fs::path dir = fs::temp_directory_path() / ("gw_layout_" + std::to_string(::getpid()));
    std::unique_ptr<MPFlowAction74051> flow;
    FlowStageSet stages;
    explicit LayoutFlow(const Part& part)
    {
        fs::create_directories(dir);
        flow = std::make_unique<MPFlowAction74051>((dir / "log.txt").string());
        BindProductionStages(stages);
        flow->SetStages(stages);
        auto data = std::make_shared<stFlashPartData>();
        uint8_t* r = data->AFMIRecord.data();
        r[AFMIPos::u8PageSizeCode] = part.pageSizeCode;
        r[AFMIPos::u8BlockCountLog2] = 11;
        r[AFMIPos::u8PagesPerBlockLog2] = 8;
        r[AFMIPos::u8SafeBlockVariant] = part.byte58;
        r[AFMIPos::u8CellType] = part.cellType;
        r[AFMIPos::u8PlaneType] = part.byte67;
        r[AFMIPos::u16TwoPlaneOption] = static_cast<uint8_t>(part.word80 >> 8);
        r[AFMIPos::u16TwoPlaneOption + 1] = static_cast<uint8_t>(part.word80);
        r[AFMIPos::u8TwoPlaneCopies] = part.byte79;
        std::copy(part.slc.begin(), part.slc.end(), data->SlcTable.begin());
        data->SCodeImage.assign(part.sCodeBytes, 0x5A);
        flow->SetFlashPart(data);
        MPFlowAction74051::tstProcessData& p = flow->gstProcData;
        p.FlashChipCount = 1;
        p.u8PageShift = part.pageSizeCode;
        p.u8BlockShift = 11;
        p.u8PageCountShift = 8;
        p.u32TotalBlocks = 2048;
        p.u32LogicalBlkSize = (2u << part.pageSizeCode) * 2 * 256;
        p.PlaneType = (part.byte67 >> 3) & 0x07;
    }
    ~LayoutFlow()
    {
        flow.reset();
        fs::remove_all(dir);
    }
    bool Do(int code) { return stagetest::DoCode(*flow, code); }
    int Run(const std::vector<int>& codes) { return stagetest::RunCodes(*flow, codes); }
    std::string Log() { return stagetest::ReadLog(*flow, (dir / "log.txt").string()); }
    std::string LastLine()
    {
        std::istringstream in(Log());
        std::string line, last;
        while (std::getline(in, line))
            if (!line.empty()) last = line;
        return last;
    }
    const stSysTableEntry& Entry(size_t table, size_t bank, size_t element) const
    {
        return flow->stChip.stTable[table][kEntriesPerBank * bank + element];
    }
    // The row of a bank: (repeat, page) of each entry up to the first unused one.
    std::vector<std::pair<int, uint32_t>> Row(size_t table, size_t bank) const
    {
        std::vector<std::pair<int, uint32_t>> row;
        for (size_t e = 0; e < kEntriesPerBank && BankRepeat(Entry(table, bank, e)) != 0; ++e)
            row.emplace_back(BankRepeat(Entry(table, bank, e)), BankPage(Entry(table, bank, e)));
        return row;
    }
};

// ---- layout of a system block ----------------------------------------------------------------------

TEST(SystemBlockLayout, WorkedExampleAsAGoldenTable)
{
    Part part;
    part.slc = OddSlcPages();
    LayoutFlow t(part);
    t.flow->gstProcData.OrgBadBlkList = {0};   // block 0 bad: the system blocks are 1 and 2
    ASSERT_EQ(t.Run({kAllocate, kSlcPages, kAssignAddr, kAssignBanks}), -1) << t.flow->strErrorInfo;
    ASSERT_EQ(t.flow->SysBlkPage[0], 0x100u);
    ASSERT_EQ(t.flow->SysBlkPage[1], 0x200u);

    const stQR6140LT& c = t.flow->stChip;
    const std::vector<std::pair<const char*, uint32_t>> layout = {
        {"PairBlkOffset", c.u32PairBlkOffset}, {"SafeBlk", c.u32SafeBlkAddr},   {"SafeInfo", c.u32SafeInfoAddr},
        {"sCode", c.u32SCodeAddr},             {"OBB", c.u32OrgBadBlkAddr},     {"SysInfo", c.u32SysInfoAddr},
        {"DevInfo", c.u32DevInfoAddr},         {"CardInfo", c.u32CardInfoAddr}, {"FullRW", c.u32FullRWBadBlkAddr}};
    const std::vector<std::pair<const char*, uint32_t>> golden = {
        {"PairBlkOffset", 0x100}, {"SafeBlk", 0x100}, {"SafeInfo", 0x103},  {"sCode", 0x105},  {"OBB", 0x11D},
        {"SysInfo", 0x11F},       {"DevInfo", 0x121}, {"CardInfo", 0x123}, {"FullRW", 0x125}};
    EXPECT_EQ(layout, golden);

    // Bank 0 at 0x105, 0x107, ... 0x113 with repeat 6; banks 1 to 4 one entry each, repeat 4; table 1
    // the same pages one block further; no bank 5.
    for (size_t k = 0; k < 2; ++k) {
        std::vector<std::pair<int, uint32_t>> bank0;
        for (uint32_t page = 0x105; page <= 0x113; page += 2) bank0.emplace_back(6, page + 0x100 * k);
        EXPECT_EQ(t.Row(k, 0), bank0) << "table " << k;
        for (size_t b = 1; b <= 4; ++b)
            EXPECT_EQ(t.Row(k, b), (std::vector<std::pair<int, uint32_t>>{{4, 0x113 + 2 * b + 0x100 * k}}))
                << "table " << k << " bank " << b;
        EXPECT_TRUE(t.Row(k, 5).empty());
    }
    EXPECT_TRUE(t.Row(2, 0).empty());
    // The entry's bytes as the records copy them: option 0, repeat, big-endian page << 8.
    std::vector<uint8_t> bytes(6);
    PutBankEntry(bytes.data(), t.Entry(1, 0, 0));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 6, 0x00, 0x02, 0x05, 0x00}));

    const std::string log = t.Log();
    for (const char* line : {"Pair block offset    :0x100", "Safe block addr      :0x100", "Safe Info            :0x103",
                             "sCode start addr     :0x105", "Org bad block        :0x11d", "System infor         :0x11f",
                             "Device infor         :0x121", "Card infor           :0x123",
                             "Full RW Bad Blk table     :0x125", "Slc page cnt :129"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_NE(log.find("0 0.5 0x10500          0        0.5    0x20500"), std::string::npos) << log;
    EXPECT_EQ(t.flow->gstProcData.u16SlcPageCount, 129);
}

struct CountRow {
    uint8_t cellType;
    uint8_t pageSizeCode;
    uint16_t safeBlkPages;   // positions of the safe block
    uint16_t otherPages;     // positions of each other record
    int bank0Repeat;
    int laterRepeat;
    size_t laterEntries;     // entries of a later bank
    uint32_t positions;      // positions of page list A one entry takes
};

class PageCounts : public ::testing::TestWithParam<CountRow> {};

TEST_P(PageCounts, FollowTheCellTypeAndPageSize)
{
    const CountRow& row = GetParam();
    Part part;
    part.cellType = row.cellType;
    part.pageSizeCode = row.pageSizeCode;
    part.slc = SlcPages(120);
    part.sCodeBytes = 3 * 4096;
    LayoutFlow t(part);
    ASSERT_EQ(t.Run({kAllocate, kSlcPages, kAssignAddr, kAssignBanks}), -1) << t.flow->strErrorInfo;
    const stQR6140LT& c = t.flow->stChip;
    EXPECT_EQ(c.u16PageStride[PageCount::SafeBlk], row.safeBlkPages);
    for (size_t i : {PageCount::SafeInfo, PageCount::OrgBadBlk, PageCount::SysInfo, PageCount::DevInfo, PageCount::CardInfo})
        EXPECT_EQ(c.u16PageStride[i], row.otherPages) << i;

    // With SLC pages 0, 1, 2, ... a position is a page of system block 0 (block 0 here).
    const uint32_t sCode = row.safeBlkPages + row.otherPages;
    EXPECT_EQ(c.u32SafeInfoAddr, row.safeBlkPages);
    EXPECT_EQ(c.u32SCodeAddr, sCode);
    std::vector<std::pair<int, uint32_t>> bank0, bank1;
    for (uint32_t e = 0; e < 8; ++e) bank0.emplace_back(row.bank0Repeat, sCode + e * row.positions);
    const uint32_t later = sCode + 8 * row.positions;
    for (uint32_t e = 0; e < row.laterEntries; ++e) bank1.emplace_back(row.laterRepeat, later + e * row.positions);
    EXPECT_EQ(t.Row(0, 0), bank0);
    EXPECT_EQ(t.Row(0, 1), bank1);
    const uint32_t records = later + 2 * static_cast<uint32_t>(row.laterEntries) * row.positions;
    EXPECT_EQ(c.u32OrgBadBlkAddr, records);
    EXPECT_EQ(c.u32SysInfoAddr, records + row.otherPages);
    EXPECT_EQ(c.u32FullRWBadBlkAddr, records + 4u * row.otherPages);
}

INSTANTIATE_TEST_SUITE_P(CellTypeAndPageSize, PageCounts,
                         ::testing::Values(CountRow{0, 0, 2, 1, 3, 2, 2, 1}, CountRow{0, 1, 2, 1, 6, 4, 1, 1},
                                           CountRow{0, 2, 2, 2, 12, 4, 1, 2}, CountRow{0, 3, 2, 2, 16, 4, 1, 2},
                                           CountRow{1, 0, 1, 1, 3, 2, 2, 1}, CountRow{1, 1, 1, 1, 6, 4, 1, 1},
                                           CountRow{1, 2, 1, 1, 12, 4, 1, 1}, CountRow{1, 3, 1, 1, 16, 4, 1, 1}),
                         [](const auto& info) {
                             return "Cell" + std::to_string(info.param.cellType) + "Code" +
                                    std::to_string(info.param.pageSizeCode);
                         });

TEST(SystemBlockLayout, FourSystemBlocksGetATableEach)
{
    Part part;
    part.byte58 = 1;
    part.slc = SlcPages(64);
    LayoutFlow t(part);
    ASSERT_EQ(t.Run({kAllocate, kSlcPages, kAssignAddr, kAssignBanks}), -1) << t.flow->strErrorInfo;
    ASSERT_EQ(t.flow->stChip.u16SysDataCopies, 4);
    const uint32_t sCode = t.flow->stChip.u32SCodeAddr;
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(BankPage(t.Entry(k, 0, 0)), sCode + t.flow->SysBlkPage[k] - t.flow->SysBlkPage[0]) << k;
    EXPECT_TRUE(t.Row(4, 0).empty());
}

// ---- failures of the layout -------------------------------------------------------------------------

struct BankRow {
    const char* name;
    uint32_t sCodeBytes;
    uint32_t slcPages;
    int failsAt;            // the code that fails, or -1
    const char* result;     // its result code
    size_t banks;           // banks with an entry when it passes
};

class SCodeBanks : public ::testing::TestWithParam<BankRow> {};

TEST_P(SCodeBanks, CountAndLimits)
{
    const BankRow& row = GetParam();
    Part part;
    part.cellType = 1;
    part.slc = SlcPages(row.slcPages);
    part.sCodeBytes = row.sCodeBytes;
    LayoutFlow t(part);
    EXPECT_EQ(t.Run({kAllocate, kSlcPages, kAssignAddr, kAssignBanks}), row.failsAt) << t.flow->strErrorInfo;
    if (row.failsAt >= 0) {
        EXPECT_EQ(t.flow->strResultCode, row.result);
        // Nothing of the failed layout is left in the tables.
        EXPECT_TRUE(t.Row(0, 0).empty());
        return;
    }
    size_t banks = 0;
    while (banks < kBanksPerTable && !t.Row(0, banks).empty()) ++banks;
    EXPECT_EQ(banks, row.banks);
}

// Cell type 1, 4 KiB pages: safe block 0, safe information 1, bank 0 at 2 to 9, bank b at 9 + b, and
// the five records after the last bank.
INSTANTIATE_TEST_SUITE_P(
    Limits, SCodeBanks,
    ::testing::Values(BankRow{"FiveBanks", 5 * 4096, 19, -1, "", 5},
                      BankRow{"LastRecordPastTheList", 5 * 4096, 18, kAssignBanks, "0B", 0},
                      BankRow{"ListEndsInTheLaterBanks", 5 * 4096, 12, kAssignBanks, "0B", 0},
                      BankRow{"ListEndsInBankZero", 4096, 8, kAssignBanks, "0B", 0},
                      BankRow{"ThirtyTwoBanks", 32 * 4096, 120, -1, "", 32},
                      BankRow{"ThirtyThreeBanks", 32 * 4096 + 1, 120, kAssignBanks, "0B", 0},
                      BankRow{"PartialSecondBank", 4097, 120, -1, "", 2},
                      BankRow{"OneBank", 4096, 120, -1, "", 1},
                      BankRow{"SlcTableOfOnePage", 4096, 1, kAssignAddr, "0A", 0},
                      BankRow{"NoPageForTheSCode", 4096, 2, kAssignAddr, "0A", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemBlockLayout, ABankTableWithoutTheSCodeStartFailsWithE0A)
{
    Part part;
    part.slc = SlcPages(64);
    LayoutFlow t(part);
    t.flow->gstProcData.OrgBadBlkList = {0};   // page 0, the untouched start address, is in no list
    ASSERT_EQ(t.Run({kAllocate, kSlcPages}), -1);
    EXPECT_FALSE(t.Do(kAssignBanks));
    EXPECT_EQ(t.flow->strResultCode, "0A");
    EXPECT_EQ(t.LastLine(), "ERR :Not allocate scode start addr ");
}

TEST(SystemBlockLayout, SlcTableWithZeroFirstBytesIsOnePageZero)
{
    Part part;
    part.slc = {0, 0, 7};
    LayoutFlow t(part);
    EXPECT_TRUE(t.Do(kSlcPages));
    EXPECT_EQ(t.flow->clSysBlk.vecSlcPage, std::vector<uint16_t>{0});
    EXPECT_EQ(t.flow->gstProcData.u16SlcPageCount, 1);
}

// ---- the page lists of the system-block pairs ------------------------------------------------------

TEST(SysBlkPageLists, PairBlocksStepApart)
{
    LayoutFlow t(Part{});
    ClSystemBlk sys;
    std::vector<uint32_t> a, b;
    EXPECT_FALSE(t.flow->BuildSysBlkPageLists(sys, a, b, 1));
    EXPECT_EQ(sys.strError, "System blk list & Slc page not init.\n");

    sys.vecSysPage = {0x100, 0x200, 0x300, 0x400};
    sys.vecSlcPage = {0, 1};
    struct {
        uint16_t step;
        std::vector<uint32_t> a, b;
    } rows[] = {{1, {0x100, 0x101, 0x300, 0x301}, {0x200, 0x201, 0x400, 0x401}},
                {2, {0x100, 0x101}, {0x300, 0x301}},
                {3, {0x100, 0x101}, {0x400, 0x401}},
                {4, {}, {}}};
    for (const auto& row : rows) {
        a.clear();
        b.clear();
        EXPECT_TRUE(t.flow->BuildSysBlkPageLists(sys, a, b, row.step)) << row.step;
        EXPECT_EQ(a, row.a) << row.step;
        EXPECT_EQ(b, row.b) << row.step;
        EXPECT_LE(sys.SysPageCursor[0], sys.vecSysPage.size()) << row.step;
    }
    EXPECT_EQ(sys.u8Ready, 1);
    // A step of 0 would never leave the first block.
    EXPECT_FALSE(t.flow->BuildSysBlkPageLists(sys, a, b, 0));
    EXPECT_FALSE(sys.strError.empty());
}

// ---- allocation ------------------------------------------------------------------------------------

struct AllocRow {
    const char* name;
    Part part;
    std::vector<uint16_t> bad;
    std::vector<uint16_t> fullRWBad;
    std::vector<uint32_t> pages;
    std::vector<uint16_t> unerased = {};   // blocks the run's erase left as they were
};

class Allocation : public ::testing::TestWithParam<AllocRow> {};

TEST_P(Allocation, TakesTheCandidatesTheRulesAllow)
{
    const AllocRow& row = GetParam();
    LayoutFlow t(row.part);
    t.flow->gstProcData.OrgBadBlkList = row.bad;
    t.flow->gstProcData.FullRWBadBlkList = row.fullRWBad;
    if (!row.unerased.empty()) {
        t.flow->vecErasedBlk.assign(t.flow->gstProcData.u32TotalBlocks, 1);
        for (uint16_t b : row.unerased) t.flow->vecErasedBlk.at(b) = 0;
    }
    EXPECT_TRUE(t.Do(kAllocate)) << t.flow->strErrorInfo;
    EXPECT_EQ(t.flow->stChip.u16SysDataCopies, row.pages.size());
    EXPECT_EQ(t.flow->clSysBlk.vecSysPage, row.pages);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(t.flow->SysBlkPage[k], k < row.pages.size() ? row.pages[k] : 0) << k;
    std::vector<uint16_t> sorted = row.bad;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(t.flow->clSysBlk.vecAvoidBlk, sorted);
}

Part WithByte58(Part p)
{
    p.byte58 = 1;
    return p;
}
Part WithCell(uint8_t cell)
{
    Part p;
    p.cellType = cell;
    return p;
}
Part WithPlanes(uint16_t word, uint8_t byte79 = 0)
{
    Part p;
    p.byte67 = 0x08;
    p.word80 = word;
    p.byte79 = byte79;
    return p;
}

// Blocks of the fixed candidates on 256-page blocks: 0, 1, 2, 0x11, 0x32, 0x74, 0x116, 0x118, 0x15C,
// 0x331, 0x332, 0x394, 0x776, 0x778, 0x7FC; the scan adds 0x300, 0x600, ...
const std::vector<uint16_t> kFirstTwelveBad = {0x394, 0, 1, 2, 0x11, 0x32, 0x74, 0x116, 0x118, 0x15C, 0x331, 0x332};

INSTANTIATE_TEST_SUITE_P(
    Rules, Allocation,
    ::testing::Values(AllocRow{"TwoByDefault", Part{}, {}, {}, {0x0, 0x100}},
                      AllocRow{"FourWithByte58", WithByte58(Part{}), {}, {}, {0x0, 0x100, 0x200, 0x1100}},
                      AllocRow{"CellType5EvenBlocks", WithByte58(WithCell(5)), {}, {}, {0x0, 0x200, 0x3200, 0x7400}},
                      AllocRow{"NeighbourPlanesEvenBlocks", WithPlanes(1), {}, {}, {0x0, 0x200}},
                      AllocRow{"HalfChipPlanesLowerHalf", WithPlanes(0), kFirstTwelveBad, {}, {0x300, 0x600}},
                      // The plane copy of a system page lies one block further: no system block takes
                      // the block of another one's copy, nor puts its copy on another system block.
                      AllocRow{"HalfChipPlaneCopiesLeaveTheCopyBlockFree", WithPlanes(0, 1), {}, {}, {0x0, 0x200}},
                      AllocRow{"HalfChipPlaneCopiesPastABadBlock", WithPlanes(0, 1), {0}, {}, {0x100, 0x1100}},
                      AllocRow{"HalfChipPlaneCopiesFourBlocks", WithByte58(WithPlanes(0, 1)), {}, {},
                               {0x0, 0x200, 0x1100, 0x3200}},
                      AllocRow{"WithoutPlanesUpperHalfToo", Part{}, kFirstTwelveBad, {}, {0x77600, 0x77800}},
                      AllocRow{"BadBlockPassedOver", Part{}, {1}, {}, {0x0, 0x200}},
                      AllocRow{"FullRWBadBlockPassedOver", Part{}, {}, {0}, {0x100, 0x200}},
                      // The erase kept block 0 with its bad plane partner 1024: no system data there,
                      // nor a plane copy on a block the erase kept.
                      AllocRow{"BlockTheEraseLeftPassedOver", WithPlanes(0), {1024}, {}, {0x100, 0x200}, {0, 1024}},
                      AllocRow{"CopyBlockTheEraseLeftPassedOver", WithPlanes(0, 1), {}, {}, {0x200, 0x1100}, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Allocation, TooFewCandidatesFailWithE2F)
{
    LayoutFlow t(Part{});
    t.flow->gstProcData.u32TotalBlocks = 4;   // candidates 0x0, 0x100, 0x200 and the scan's 0x300
    t.flow->gstProcData.OrgBadBlkList = {2, 0, 1};
    EXPECT_FALSE(t.Do(kAllocate));
    EXPECT_EQ(t.flow->strResultCode, "2F");
    EXPECT_EQ(t.LastLine(), "Fail :Can't find good block by search rule.");
    EXPECT_EQ(t.flow->SysBlkPage[0], 0x300u);
    EXPECT_EQ(t.flow->SysBlkPage[1], 0u);
    EXPECT_EQ(t.flow->gstProcData.OrgBadBlkList, (std::vector<uint16_t>{0, 1, 2}));
    const std::string log = t.Log();
    EXPECT_NE(log.find("System block total count :0x2\nMax page addr :0x400\nSystem block page addr list : \n 0x300\n"),
              std::string::npos)
        << log;
}

// ---- card size -------------------------------------------------------------------------------------

TEST(CardSize, CopiesTheRecipesCardSize)
{
    LayoutFlow t(Part{});
    t.flow->stParam.u32CardSizeSectors = 7000 * 2048;
    t.flow->stParam.u32CardSizeBlocks = 7000;
    EXPECT_TRUE(t.Do(kCardSize));
    EXPECT_EQ(t.flow->u32CardSizeParam, 7000u * 2048);
    EXPECT_EQ(t.flow->u32CardSizeBlk, 7000u);
    EXPECT_EQ(t.flow->gstProcData.CardBlkCount, 7000);
    // The sector figure of the log: blocks x sectors per block (2,048 on 4 KiB pages) x 2 - 1.
    const std::string log = t.Log();
    EXPECT_NE(log.find("Card size (Sector) : 28671999\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Card size (Block ) : 7000\n"), std::string::npos) << log;
}

// The default recipe from its start through the card size, then (standing in for the record stages
// and the reboot) the drive as the records make it, and the whole-disk format: the format finds the
// card size the recipe sized the drive to.
TEST(CardSize, DefaultRecipeThroughCardSizeThenFormat)
{
    const std::string partName = "SIM-M8K-1CE";
    stagetest::StageRig rig("", partName);
    MPFlowAction74051& flow = *rig.flow;
    const std::optional<stCapacityResult> size = stagetest::UseDefaultParameters(flow);
    ASSERT_TRUE(size && size->u32CardSizeSectors > 0);

    FlowProgram& program = flow.stParam.vecFlowAction;
    ASSERT_NE(std::find(program.begin(), program.end(), enFlowAction(kCardSize)), program.end());
    for (size_t i = 0; i < program.size() && program[i] != enFlowAction(kCardSize + 1); ++i) {
        flow.SetRunningStep(i);
        enFlowAction code = program[i];
        ASSERT_TRUE(flow.DoFlowAction(code)) << "code " << int(code) << ": " << flow.strErrorInfo;
    }
    EXPECT_EQ(flow.u32CardSizeParam, size->u32CardSizeSectors);
    EXPECT_NE(flow.SysBlkPage[1], 0u);
    EXPECT_NE(flow.stChip.u32FullRWBadBlkAddr, 0u);

    // The device information's last sector is card size - 1 + 64.
    rig.Drive().PrepareAsProduced(uint64_t{size->u32CardSizeSectors} + 64, 0);
    EXPECT_TRUE(rig.Do(54)) << flow.strErrorInfo;
    const stDriveHandles& h = flow.gstProcData.stHandles;
    UFDSectorDevice device(flow.clUFDFunction, h.hVolume, h.hPipeIn, h.hPipeOut);
    VolumeReader reader(device);
    ASSERT_TRUE(reader.Open(0)) << reader.Error();
    const uint64_t start = reader.Layout().volumeStart;
    voltest::TempDir temp;
    const std::string image = temp.File("volume.img");
    std::string error;
    ASSERT_TRUE(rig.Drive().ExportSectors(image, start, uint64_t{size->u32CardSizeSectors} + 64 - start, error)) << error;
    const voltest::ToolResult fsck =
        voltest::Run({reader.Kind() == VolumeLayout::kExFAT ? "fsck.exfat" : "fsck.fat", "-n", image});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

} // namespace

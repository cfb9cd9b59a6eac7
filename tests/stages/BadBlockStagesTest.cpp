/*
 * Tests the bad-block stages of MPFlowAction74051, named in the section headers. The flow-edit
 * rows call the edit methods on a bare flow. Most other tests build a StageRig, run it up to the
 * system-block search with Run(kToSearch), adjust the process data or AFMI bytes, then run one
 * step with Do. They check the result code, the original bad-block list, the marks the simulated
 * drive received, and the log. Fault injection goes through the rig's "FailCommands=" and
 * "BadBlocks=" settings.
 */
#include "StageRig.h"

#include "Classes/AFMI.h"
#include "Classes/SysBlkSearch.h"
#include "flow/stages/StageSupport.h"
#include "platform/sim/SystemBlockImage.h"

#include <cstring>

using stagetest::StageRig;

namespace {

using stagetest::kToSearch;

// Turns a flow program into plain integers so that EXPECT_EQ can compare it with literal vectors
// and print readable differences.
std::vector<int> Codes(const FlowProgram& flow)
{
    std::vector<int> codes;
    for (enFlowAction a : flow) codes.push_back(static_cast<int>(a));
    return codes;
}

// The inverse of Codes: builds a FlowProgram from literal action codes.
FlowProgram Program(const std::vector<int>& codes)
{
    FlowProgram flow;
    for (int c : codes) flow.push_back(static_cast<enFlowAction>(c));
    return flow;
}

// ---- flow edits ----------------------------------------------------------------------------------

struct EditRow {
    // The instantiation's name generator uses this as the test name suffix, so it must be a valid
    // identifier and unique per row.
    const char* name;
    // Only the low bits are significant: the test ORs 0x30 into the AFMI byte before writing it.
    uint8_t cell;
    // Copied into u8SysBlkFound, which decides the edits together with the cell type.
    bool found;
    std::vector<int> flow;
    // The program expected after ModifyOrgBadBlockFlow.
    std::vector<int> afterA0411;
    // The program expected after ModifyEraseFlow runs on the already edited program.
    std::vector<int> afterA0511;
};

class FlowEdits : public ::testing::TestWithParam<EditRow> {};

TEST_P(FlowEdits, RemoveTheRoadsTheCellTypeDoesNotTake)
{
    const EditRow& row = GetParam();
    MPFlowAction74051 flow("");
    flow.pAFMI[AFMIPos::u8CellType] = static_cast<uint8_t>(0x30 | row.cell);   // the high bits do not count
    flow.gstProcData.u8SysBlkFound = row.found;
    flow.stParam.vecFlowAction = Program(row.flow);
    flow.SetRunningStep(0);   // code 19
    // The edit reports false here; the test checks the return value and the edited program
    // separately.
    EXPECT_FALSE(flow.ModifyOrgBadBlockFlow());
    EXPECT_EQ(Codes(flow.stParam.vecFlowAction), row.afterA0411);
    // Code 25 is located again after the first edit because removing earlier codes shifts it. For
    // example, Cell0Found leaves 25 at index 3 of {19, 20, 23, 25, 26, 27}.
    const auto at25 = std::find(flow.stParam.vecFlowAction.begin(), flow.stParam.vecFlowAction.end(), enFlowAction(25));
    flow.SetRunningStep(size_t(at25 - flow.stParam.vecFlowAction.begin()));
    EXPECT_FALSE(flow.ModifyEraseFlow());
    EXPECT_EQ(Codes(flow.stParam.vecFlowAction), row.afterA0511);
}

// Every row except WithoutCode21 starts from this program; code 24 is absent from it.
const std::vector<int> kEdited = {19, 20, 21, 22, 23, 25, 26, 27};

// Traced: cell 0 with the system block found drops 21 and 22, and the erase edit then drops 27.
// Cell 0 not found drops 20, then 27. Cells 2 and 3 drop 20, then 26. Cell 6 changes nothing.
// WithoutCode21 shows that a missing code 21 yields the same result as Cell0Found.
INSTANTIATE_TEST_SUITE_P(
    CellTypes, FlowEdits,
    ::testing::Values(EditRow{"Cell0Found", 0, true, kEdited, {19, 20, 23, 25, 26, 27}, {19, 20, 23, 25, 26}},
                      EditRow{"Cell0NotFound", 0, false, kEdited, {19, 21, 22, 23, 25, 26, 27}, {19, 21, 22, 23, 25, 26}},
                      EditRow{"Cell2Found", 2, true, kEdited, {19, 21, 22, 23, 25, 26, 27}, {19, 21, 22, 23, 25, 27}},
                      EditRow{"Cell3NotFound", 3, false, kEdited, {19, 21, 22, 23, 25, 26, 27}, {19, 21, 22, 23, 25, 27}},
                      EditRow{"Cell6", 6, true, kEdited, kEdited, kEdited},
                      EditRow{"WithoutCode21", 0, true, {19, 20, 22, 23, 25, 26, 27}, {19, 20, 23, 25, 26, 27},
                              {19, 20, 23, 25, 26}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A0412 ---------------------------------------------------------------------------------------

constexpr uint32_t kTableAddress = 0x300 + 5;

struct SearchRow {
    const char* name;
    // The simulated part's name; the test gives SIM-M8K-1CE 8192-byte pages and any other part
    // 16384-byte pages.
    std::string part;
    // Copied into u8SysBlkFound before step 20 runs.
    bool found;
    bool tableAddress;        // the system information names the table page
    uint16_t count;           // entries the page claims
    // The FailCommands value; empty means the rig gets no fault settings at all.
    std::string faults;
    std::string code;         // empty: passes
    std::vector<uint16_t> list;
    std::vector<uint16_t> before = {1000};   // the list the system-block search left
};

class SearchOrgTable : public ::testing::TestWithParam<SearchRow> {};

TEST_P(SearchOrgTable, ReadsTheStoredTable)
{
    const SearchRow& row = GetParam();
    // The rig receives an empty settings string when no fault is asked for, rather than
    // "FailCommands=" with no value.
    StageRig rig(row.faults.empty() ? "" : "FailCommands=" + row.faults, row.part);
    // Run returns -1 when no step failed, so every stage up to the search must pass before the
    // table page is staged.
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    MPFlowAction74051::tstProcessData& p = rig.flow->gstProcData;
    const uint32_t pageBytes = row.part == "SIM-M8K-1CE" ? 8192 : 16384;
    gw::sim::FlashPageImage page;
    page.address = kTableAddress;
    page.data.assign(pageBytes, 0);
    // The entry count is stored big-endian in the first two bytes. A count of 4096 therefore
    // writes 0x10, 0x00.
    page.data[0] = uint8_t(row.count >> 8);
    page.data[1] = uint8_t(row.count);
    // Entry i is two bytes at offset 2 + 2i, and only its low byte is set, to 11 - 2i. A count of
    // 3 writes 11, 9, 7, and the row expects the list {7, 9, 11}, in ascending order. The loop
    // writes at most 100 entries, so an oversize count never runs past the page.
    for (uint32_t i = 0; i < std::min<uint32_t>(row.count, 100); ++i) page.data[3 + 2 * i] = uint8_t(11 - 2 * i);
    ASSERT_TRUE(rig.WritePage(page));
    // The 4096-byte system information is copied out so that SetTablePageAddress can edit it as a
    // vector, then copied back into the process data.
    std::vector<uint8_t> sys(p.stSysInfo.u8Data, p.stSysInfo.u8Data + 4096);
    gw::sim::SetTablePageAddress(sys, row.tableAddress ? kTableAddress : 0);
    std::copy(sys.begin(), sys.end(), p.stSysInfo.u8Data);
    p.u8SysBlkFound = row.found;
    // Seeds the list, so the rows can tell a kept list ({1000}) from one the stage replaced or
    // emptied.
    p.OrgBadBlkList = row.before;
    // Step 20 must pass exactly when the row expects no result code.
    EXPECT_EQ(rig.Do(20), row.code.empty()) << rig.flow->strErrorInfo;
    if (!row.code.empty()) {
        EXPECT_EQ(rig.flow->strResultCode, row.code);
    }
    EXPECT_EQ(p.OrgBadBlkList, row.list);
}

// Traced: a zero count empties the list. With no system block and no table address the step passes
// and keeps {1000}. When the block is found but has no table address, or the count is 4096, the
// list is kept as it was, {1000} or empty. A table address without a system block fails with 26.
// An injected page-read fault fails with 25, and the list is left unchanged.
INSTANTIATE_TEST_SUITE_P(
    Tables, SearchOrgTable,
    ::testing::Values(SearchRow{"CountZeroEmptiesTheList", "SIM-M8K-1CE", true, true, 0, "", "", {}},
                      SearchRow{"ThreeEntriesOn16KPages", "SIM-M16K-2CE", true, true, 3, "", "", {7, 9, 11}},
                      SearchRow{"NoTableWithoutASystemBlockPasses", "SIM-M8K-1CE", false, false, 3, "", "", {1000}},
                      SearchRow{"FoundWithoutTableAddressKeepsTheList", "SIM-M8K-1CE", true, false, 3, "", "", {1000}},
                      SearchRow{"FoundWithoutTableAddressWithAnEmptyList", "SIM-M8K-1CE", true, false, 3, "", "", {}, {}},
                      SearchRow{"OversizeCountKeepsTheList", "SIM-M8K-1CE", true, true, 4096, "", "", {1000}},
                      SearchRow{"OversizeCountWithAnEmptyList", "SIM-M8K-1CE", true, true, 4096, "", "", {}, {}},
                      SearchRow{"AddressWithoutSystemBlock", "SIM-M8K-1CE", false, true, 3, "", "26", {1000}},
                      SearchRow{"ReadFailure", "SIM-M8K-1CE", true, true, 3, "ReadPagex9", "25", {1000}}),
    [](const auto& info) { return std::string(info.param.name); });

// A block whose system information lost the table's address (bytes 728 to 731 zero): the search
// loads the stored table from the block itself, and A0412 passes with it; a table of no entries (a
// drive without bad blocks) too.
TEST(SearchOrgTable, AProducedBlockWithoutTableAddressPassesWithItsStoredList)
{
    // Runs once with a three-entry stored table and once with an empty one, which stands for a
    // drive without bad blocks.
    for (const std::vector<uint16_t>& stored : {std::vector<uint16_t>{9, 3, 700}, std::vector<uint16_t>{}}) {
        SCOPED_TRACE(stored.size());
        StageRig rig("");
        ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
        MPFlowAction74051& f = *rig.flow;
        // Describes where the system block lives: the flow's 240-byte SLC table, 8192-byte pages,
        // and the first SLC index derived from the sCode length.
        gw::sim::SystemBlockPlace place;
        std::copy_n(f.pSlcTable, 240, place.slcTable.begin());
        place.pageBytes = 8192;
        place.firstIndex = sysblk::FirstSlcIndex(f.u32SCodeLen, place.pageBytes, 0);
        gw::sim::SystemBlockRecords records;
        // A default tstSysInfo is used, and the assertion below checks that its table address
        // bytes are zero, which is the premise of this test.
        const tstSysInfo sys;
        records.sysInfo.assign(sys.u8Data, sys.u8Data + sizeof sys.u8Data);
        ASSERT_EQ(stages::ReadBE32(records.sysInfo.data() + 728), 0u);
        const tstDevInfo dev;
        records.devInfo.assign(reinterpret_cast<const uint8_t*>(&dev), reinterpret_cast<const uint8_t*>(&dev) + sizeof dev);
        // The card information is 2337 zero bytes.
        records.cardInfo.assign(2337, 0);
        records.orgBadBlocks = stored;
        records.withFullRW = true;
        // Builds every page of a full system block at block 0x200 and writes each one to the
        // simulated drive.
        for (const gw::sim::FlashPageImage& page : gw::sim::SystemBlockPages(place, 0x200, records))
            ASSERT_TRUE(rig.WritePage(page));
        // Step 16 must locate the block first; step 20 depends on u8SysBlkFound being 1.
        ASSERT_TRUE(rig.Do(16)) << f.strErrorInfo;
        ASSERT_EQ(f.gstProcData.u8SysBlkFound, 1);
        EXPECT_TRUE(rig.Do(20)) << f.strErrorInfo;
        EXPECT_EQ(f.gstProcData.OrgBadBlkList, stored);
        // The log still reports the missing table even though the step passes with the stored
        // list.
        EXPECT_NE(rig.Log().find("Can not find OBB table.\n"), std::string::npos);
    }
}

// ---- A0460 ---------------------------------------------------------------------------------------

using Positions = std::vector<std::pair<uint16_t, uint16_t>>;

struct MarkRow {
    const char* name;
    // The value written to AFMI's bad-block mark mode byte. Mode5FromByte0x85 shows that 0x85
    // downloads the same marks as 5.
    uint8_t mode;
    // Copied into u8PageCountShift; the mode 6 and mode 11 rows show it changes the last page
    // used.
    uint8_t pageShift = 8;
    // Copied into u16FakeBlockSize.
    uint16_t fakePages = 0;
    uint8_t afmi43 = 8;       // the record's bytes 43 and 60, compared whole by mode 11
    uint8_t afmi60 = 0;
    // The expected (page, column) pairs in download order.
    Positions positions;
    // The expected command bytes the drive reports back with the positions.
    uint8_t byte5 = 0, byte6 = 0;
};

class MarkModes : public ::testing::TestWithParam<MarkRow> {};

constexpr uint16_t P = 8192;   // the first redundant byte of an 8 KB page

TEST_P(MarkModes, DownloadTheModesPositionsAndCommandBytes)
{
    const MarkRow& row = GetParam();
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    uint8_t* afmi = rig.flow->pAFMI;
    afmi[AFMIPos::u8BadBlockMarkMode] = row.mode;
    afmi[AFMIPos::u8PagesPerBlockLog2] = row.afmi43;
    afmi[AFMIPos::u8CellType] = row.afmi60;
    rig.flow->gstProcData.u8PageCountShift = row.pageShift;
    rig.flow->gstProcData.u16FakeBlockSize = row.fakePages;
    EXPECT_TRUE(rig.Do(21)) << rig.flow->strErrorInfo;
    // Reads back what the simulated drive received from the download command.
    const gw::sim::SimDrive::MarkSetting marks = rig.Drive().BadBlockMarks();
    EXPECT_EQ(marks.positions, row.positions);
    EXPECT_EQ(marks.byte5, row.byte5);
    EXPECT_EQ(marks.byte6, row.byte6);
    // The header line is logged whatever the mode.
    EXPECT_NE(rig.Log().find("Download Mark Format : (2 bytes page offset+2 bytes column address)*Quantity"),
              std::string::npos);
}

// All columns 0 to last on one page, so Columns(0, 5) gives six pairs.
Positions Columns(uint16_t page, uint16_t last)
{
    Positions p;
    for (uint16_t c = 0; c <= last; ++c) p.emplace_back(page, c);
    return p;
}

Positions Cat(Positions a, const Positions& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Column 0 and the first redundant byte, on page 0 and then on page b, in that order.
Positions FirstAndRed(uint16_t b) { return {{0, 0}, {b, 0}, {0, P}, {b, P}}; }

// Traced: mode 6 lands on page 64 with shift 8 and 64 fake pages, on 171 with shift 9, and on 127
// with shift 9 and 1 fake page. Mode 11 depends on AFMI bytes 43 and 60: 8 and 5 give page 257; 9
// and 5 with shift 9 and 128 fake pages give the redundant column on pages 0 and 127; 8 and 0x15
// give the same marks as mode 7. Mode 20 falls back to mode 0's single position with both bytes
// zero. byte5 is 0xFF only for modes 1, 4, 12 and 13.
INSTANTIATE_TEST_SUITE_P(
    Modes, MarkModes,
    ::testing::Values(
        MarkRow{"Mode0", 0, 8, 0, 8, 0, {{0, 0}}, 0x00, 0x00},
        MarkRow{"Mode1", 1, 8, 0, 8, 0, {{0, P}}, 0xFF, 0x00},
        MarkRow{"Mode2", 2, 8, 0, 8, 0, {{0, 0}, {1, 0}}, 0x00, 0xFF},
        MarkRow{"Mode3", 3, 8, 0, 8, 0, FirstAndRed(1), 0x00, 0xFF},
        MarkRow{"Mode4", 4, 8, 0, 8, 0, Cat(Columns(0, 5), Columns(1, 5)), 0xFF, 0x00},
        MarkRow{"Mode5", 5, 8, 0, 8, 0, FirstAndRed(255), 0x00, 0xFF},
        MarkRow{"Mode5FromByte0x85", 0x85, 8, 0, 8, 0, FirstAndRed(255), 0x00, 0xFF},
        MarkRow{"Mode6With192Pages", 6, 8, 64, 8, 0, FirstAndRed(64), 0x00, 0xFF},
        MarkRow{"Mode6With512Pages", 6, 9, 0, 8, 0, FirstAndRed(171), 0x00, 0xFF},
        MarkRow{"Mode6With512PagesAndFakePages", 6, 9, 1, 8, 0, FirstAndRed(127), 0x00, 0xFF},
        MarkRow{"Mode7", 7, 8, 0, 8, 0, {{0, P}, {255, P}}, 0x00, 0xFF},
        MarkRow{"Mode8", 8, 8, 0, 8, 0, FirstAndRed(63), 0x00, 0xFF},
        MarkRow{"Mode9", 9, 8, 0, 8, 0, FirstAndRed(87), 0x00, 0xFF},
        MarkRow{"Mode10", 10, 8, 0, 8, 0, {{0, 0}, {0, P}}, 0x00, 0xFF},
        MarkRow{"Mode11Hynix256", 11, 8, 0, 8, 5, FirstAndRed(257), 0x00, 0xFF},
        MarkRow{"Mode11Hynix384", 11, 9, 128, 9, 5, {{0, P}, {127, P}}, 0x00, 0xFF},
        MarkRow{"Mode11Other", 11, 8, 0, 8, 0x15, {{0, P}, {255, P}}, 0x00, 0xFF},
        MarkRow{"Mode12", 12, 8, 0, 8, 0, Cat(Columns(0, 5), Columns(1, 5)), 0xFF, 0x00},
        MarkRow{"Mode13", 13, 8, 0, 8, 0, Columns(2, 11), 0xFF, 0x00},
        MarkRow{"Mode14", 14, 8, 0, 8, 0, {{0, 0}, {0, P}}, 0x00, 0xFF},
        MarkRow{"Mode20Undefined", 20, 8, 0, 8, 0, {{0, 0}}, 0x00, 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

// Mode 5 downloads (0,0), (255,0), (0,8192) and (255,8192), each as a 2-byte page and a 2-byte
// column, big-endian. This gives the dumped bytes 0 0 0 0, 0 FF 0 0, 0 0 20 0, 0 FF 20 0.
TEST(MarkModes, Mode5DumpsTheWorkedExampleBytes)
{
    StageRig rig("");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    rig.flow->pAFMI[AFMIPos::u8BadBlockMarkMode] = 5;
    EXPECT_TRUE(rig.Do(21));
    EXPECT_NE(rig.Log().find("Mode 5 :Normal, First and Last Page,First and First Red, not eq 0xFF \n"), std::string::npos);
    EXPECT_NE(rig.Log().find("    0h  0  0  0  0  0 FF  0  0  0  0 20  0  0 FF 20  0\n"), std::string::npos) << rig.Log();
}

// The list is searched for only after the failure message, which shows the dump still follows a
// failed download. With the default mode 1, the single position (0, 8192) dumps as 0 0 20 0.
TEST(MarkModes, AFailedDownloadGivesE27AndStillDumpsTheList)
{
    StageRig rig("FailCommands=BadBlockMarkx3");
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    EXPECT_FALSE(rig.Do(21));
    EXPECT_EQ(rig.flow->strResultCode, "27");
    const std::string log = rig.Log();
    const size_t fail = log.find("CMD Fail:Download Bad Block Mark Fail");
    ASSERT_NE(fail, std::string::npos);
    const size_t format = log.find("Download Mark Format", fail);
    ASSERT_NE(format, std::string::npos);
    EXPECT_NE(log.find("    0h  0  0 20  0", format), std::string::npos);   // mode 1: (0, 8192)
}

// ---- A0461 ---------------------------------------------------------------------------------------

// A part of two chip enables of 4,096 blocks each, marked in mode 1.
std::vector<gw::sim::FlashPartSpec> Parts4K()
{
    // Takes the sample part and sets no fake blocks and two chip enables, so global block numbers
    // of chip enable 1 start at 4096.
    return stagetest::PartsPlus("SIM-M8K-2CE-4K", 0x42, "302", [](gw::sim::FlashPartSpec& part) {
        part.fakeBlocks = 0;
        part.ceCount = 2;
    });
}

TEST(DetectOriginal, TheSecondChipEnablesBlocksCountFromItsFirstGlobalBlock)
{
    // Block 4103 is block 7 of chip enable 1; the list must hold the global number, not 7.
    StageRig rig("BadBlocks=4103", "SIM-M8K-2CE-4K", Parts4K());
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    ASSERT_TRUE(rig.Do(21));
    ASSERT_TRUE(rig.Do(22)) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.flow->gstProcData.OrgBadBlkList, std::vector<uint16_t>{4103});
    EXPECT_NE(rig.Log().find("CE 1 Bad Block List :"), std::string::npos);
}

TEST(DetectOriginal, AChipEnableWith4095BadBlocksFailsWithE2BAndAddsNoneOfThem)
{
    std::string bad = "BadBlocks=7";
    // Block 7 on chip enable 0 plus 4095 blocks, 4096 to 8190, on chip enable 1.
    for (uint32_t b = 4096; b < 4096 + 4095; ++b) bad += "," + std::to_string(b);
    StageRig rig(bad, "SIM-M8K-2CE-4K", Parts4K());
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    ASSERT_TRUE(rig.Do(21));
    EXPECT_FALSE(rig.Do(22));
    EXPECT_EQ(rig.flow->strResultCode, "2B");
    // Chip enable 0's block is kept, but none of chip enable 1's 4095 are added.
    EXPECT_EQ(rig.flow->gstProcData.OrgBadBlkList, std::vector<uint16_t>{7});
    EXPECT_NE(rig.Log().find("Too manay bad block .Org Bad Block table count :4095"), std::string::npos);
}

struct DetectFaultRow {
    const char* name;
    std::string faults;
    std::string code;
};

class DetectFault : public ::testing::TestWithParam<DetectFaultRow> {};

TEST_P(DetectFault, FailsWithItsCode)
{
    // Block 5 is bad so that the scan has something to find; the fault spec then chooses which
    // command fails.
    StageRig rig("BadBlocks=5\nFailCommands=" + GetParam().faults);
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    ASSERT_TRUE(rig.Do(21));
    EXPECT_FALSE(rig.Do(22));
    EXPECT_EQ(rig.flow->strResultCode, GetParam().code);
}

// Traced: a failing scan gives 2A, a fault on the first SetFMC gives 28, and a fault on the second
// gives 29.
INSTANTIATE_TEST_SUITE_P(Faults, DetectFault,
                         ::testing::Values(DetectFaultRow{"Scan", "Scanx3", "2A"},
                                           // bring-up's Normal setting was the first FMC command
                                           DetectFaultRow{"SafeFMC", "SetFMC@1x3", "28"},
                                           DetectFaultRow{"NormalFMC", "SetFMC@2x3", "29"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MarkFoundRow {
    const char* name;
    std::string part;
    uint8_t flowMode;   // the mode the flow downloads (the drive's marks follow its part's mode)
    std::vector<uint16_t> list;
};

class FactoryMarks : public ::testing::TestWithParam<MarkFoundRow> {};

TEST_P(FactoryMarks, AreFoundAtTheModesPositionsOnly)
{
    const MarkFoundRow& row = GetParam();
    // Blocks 5 and 900 carry factory marks at the positions of the part's own mode.
    StageRig rig("BadBlocks=5,900", row.part);
    ASSERT_EQ(rig.Run(kToSearch), -1) << rig.flow->strErrorInfo;
    rig.flow->pAFMI[AFMIPos::u8BadBlockMarkMode] = row.flowMode;
    ASSERT_TRUE(rig.Do(21));
    ASSERT_TRUE(rig.Do(22)) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.flow->gstProcData.OrgBadBlkList, row.list);
}

// Blocks are found only when the flow downloads the mode the part marks with; any other mode finds
// none.
INSTANTIATE_TEST_SUITE_P(
    Parts, FactoryMarks,
    ::testing::Values(MarkFoundRow{"Mode1PartMode1List", "SIM-M8K-1CE", 1, {5, 900}},
                      MarkFoundRow{"Mode1PartMode2List", "SIM-M8K-1CE", 2, {}},
                      MarkFoundRow{"Mode5PartMode5List", "SIM-M16K-2CE", 5, {5, 900}},
                      MarkFoundRow{"Mode5PartMode13List", "SIM-M16K-2CE", 13, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A04B0 ---------------------------------------------------------------------------------------

TEST(MarkUserDefined, MergesSortedWithoutRepeatsAndAnEmptyUserListChangesNothing)
{
    MPFlowAction74051 flow("");
    flow.gstProcData.OrgBadBlkList = {9, 3};
    // With an empty user list the list is neither merged nor sorted, so {9, 3} keeps its order.
    EXPECT_FALSE(flow.MarkUserDefinedBadBlock());
    EXPECT_EQ(flow.gstProcData.OrgBadBlkList, (std::vector<uint16_t>{9, 3}));
    flow.stParam.vecUserMarkOBB = {5, 9};
    // Merging {5, 9} into {9, 3} gives {3, 5, 9}: the list is sorted and the second 9 is dropped.
    EXPECT_FALSE(flow.MarkUserDefinedBadBlock());
    EXPECT_EQ(flow.gstProcData.OrgBadBlkList, (std::vector<uint16_t>{3, 5, 9}));
}

} // namespace

// The Erase Count Tool: its scan on simulated drives produced with the page-programming routines,
// through the real command layer, and its window offscreen.
#include "../stages/SysDataRig.h"

#include "Classes/AFMI.h"
#include "FormDebugTool.h"
#include "MGBCommon.h"
#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/io/UsbTopologySource.h"
#include "platform/qt/FormView.h"
#include "platform/qt/LayoutCheck.h"
#include "platform/qt/QtApplication.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <map>

using namespace stagetest;
using mgb::EraseCountMemo;

namespace {

// Collects everything the scan sends: lines per memo in arrival order, plus statuses and traces.
// operator[] goes through the map's own operator[], so a memo that never got a line comes back as
// a new empty vector, which is what the `.empty()` checks below rely on.
struct RecordingSink : mgb::EraseCountSink {
    std::map<EraseCountMemo, std::vector<std::string>> memos;
    std::vector<std::string> statuses, traces;
    void addLine(EraseCountMemo memo, const std::string& line) override { memos[memo].push_back(line); }
    void status(const std::string& text) override { statuses.push_back(text); }
    void trace(const std::string& text) override { traces.push_back(text); }
    const std::vector<std::string>& operator[](EraseCountMemo m) { return memos[m]; }
    // Counts the statuses that begin with `head`. rfind(head, 0) == 0 is a prefix test, used to
    // count the one-status-per-page progress messages of the scan's walks.
    size_t StatusesStartingWith(const std::string& head) const
    {
        return std::count_if(statuses.begin(), statuses.end(), [&](const auto& s) { return s.rfind(head, 0) == 0; });
    }
};

// Matches a whole line exactly, not a substring; tests that need a substring use find or any_of
// instead.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Points the scan at the rig's handle table and uses the rig's clock as its sleeper, so the scan
// opens the simulated drive and its waits go through that clock.
UFDEnvironment RigEnv(StageRig& rig)
{
    UFDEnvironment env;
    env.handles = &rig.table;
    env.sleeper = &rig.clock;
    return env;
}

// A copy of the first 128 bytes of the rig's record, so a test can edit bytes (as Geometry does)
// without changing the rig's own part.
std::vector<uint8_t> Record(const StageRig& rig) { return {rig.flow->pAFMI, rig.flow->pAFMI + 128}; }

// The system records of one system block from its first page on, as the record stages store them,
// with the original bad-block table listing `bad`.
void ProgramSystemBlock(MPFlowAction74051& f, uint32_t first, const std::vector<uint16_t>& bad)
{
    // The bad-block table fills one whole page: a big-endian count, then one big-endian entry per
    // block from offset 2. For bad {8, 9} the page starts 00 02 00 08 00 09, then zeros.
    const uint32_t pageBytes = AFMI::PageBytes(f.pAFMI);
    std::vector<uint8_t> table(pageBytes, 0);
    mgb::PutBE16(table.data(), static_cast<uint32_t>(bad.size()));
    for (size_t i = 0; i < bad.size(); ++i) mgb::PutBE16(table.data() + 2 + 2 * i, bad[i]);
    // The three info records share one 2048-byte filler; the tests only check where they are
    // found, not what they hold.
    std::vector<uint8_t> record(2048, 0x5C);
    struct Row {
        const char* kind;
        const std::vector<uint8_t>* data;
    };
    // Rows go to consecutive pages in this order, so with first 0x200 the table lands on 0x200 and
    // SysInfo, DevInfo and CardInfo on 0x201 to 0x203, the addresses the scan test expects.
    uint32_t page = first;
    for (const Row& r : {Row{"OrgBadBlk", &table}, Row{"SysInfo", &record}, Row{"DevInfo", &record},
                         Row{"CardInfo", &record}}) {
        // The mark is set for each kind before its page is programmed. A failed ASSERT returns
        // only from this helper; the calling test goes on.
        ASSERT_TRUE(f.SetSysDataRdntMark(r.kind));
        ASSERT_TRUE(f.ProgramSysDataPage(r.data->data(), static_cast<uint32_t>(r.data->size()), page++, 0, r.kind))
            << r.kind << f.strErrorInfo;
    }
}

// One page with its four spare bytes and data starting with `head`.
void ProgramPage(MPFlowAction74051& f, uint32_t page, std::initializer_list<uint8_t> head,
                 std::array<uint8_t, 4> mark)
{
    // One page of zeros with `head` copied to its start; `mark` gives the four spare bytes. The
    // generic test pairs mark 00 01 2C 00 with Count:300, which is 0x012C.
    std::vector<uint8_t> data(AFMI::PageBytes(f.pAFMI), 0);
    std::copy(head.begin(), head.end(), data.begin());
    ASSERT_TRUE(f.ProgramPagesWithRdnt(data.data(), static_cast<uint32_t>(data.size()), page, mark.data(), "Test"))
        << f.strErrorInfo;
}

// ---- no drive, geometry ----------------------------------------------------------------------------

TEST(EraseCountScan, NoDriveShowsNotFindDeviceAndNothingElse)
{
    // No volume exists at this path, so the scan must stop after the flash-information memo.
    auto rig = ReadyRig("SIM-M8K-1CE");
    RecordingSink sink;
    mgb::EraseCountScan scan(RigEnv(*rig), sink);
    scan.Scan("/dev/gw-no-such-volume", Record(*rig).data());
    EXPECT_EQ(sink[EraseCountMemo::FlashInfo], (std::vector<std::string>{"Not find device"}));
    EXPECT_TRUE(sink[EraseCountMemo::OBB].empty());
    EXPECT_TRUE(sink[EraseCountMemo::EraseCnt].empty());
    EXPECT_TRUE(sink[EraseCountMemo::RTBB].empty());
    EXPECT_EQ(sink.statuses.back(), "Not find device");
}

// `lines` holds the expected flash-information lines after the Flash ID line. `readerRuns` says
// whether the erase-count memo gets any line for that geometry.
struct GeometryCase {
    const char* name;
    uint8_t pageCode, blockCode, pagesCode, planeType, cellType;
    uint16_t fakePages;
    std::vector<std::string> lines;   // from "Page" on
    bool readerRuns;
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, Lines)
{
    const GeometryCase& c = GetParam();
    auto rig = ReadyRig(kEnhanced5);
    // The case's codes are written into a copy of the kEnhanced5 record at fixed offsets.
    // fakePages is stored big-endian at 45 and 46; bytes 41 and 42 are cleared for every case.
    std::vector<uint8_t> afmi = Record(*rig);
    afmi[38] = c.pageCode;
    afmi[39] = c.blockCode;
    afmi[41] = afmi[42] = 0;
    afmi[43] = c.pagesCode;
    afmi[45] = static_cast<uint8_t>(c.fakePages >> 8);
    afmi[46] = static_cast<uint8_t>(c.fakePages);
    afmi[60] = c.cellType;
    afmi[67] = c.planeType;
    RecordingSink sink;
    mgb::EraseCountScan scan(RigEnv(*rig), sink);
    scan.Scan(rig->flow->strVolumePath, afmi.data());
    const auto& info = sink[EraseCountMemo::FlashInfo];
    // Guards the slice below: with fewer lines, info.begin() + 1 + size would run past the end.
    ASSERT_GE(info.size(), 1 + c.lines.size());
    // Identical for every case, since none of the edited bytes change this line.
    EXPECT_EQ(info[0], "Flash ID = 9A 70 06 32 76 56 ");
    EXPECT_EQ(std::vector<std::string>(info.begin() + 1, info.begin() + 1 + c.lines.size()), c.lines);
    // Compares whether the erase-count memo is empty against readerRuns; the third case checks
    // only two geometry lines and expects no erase-count lines at all.
    EXPECT_EQ(!sink[EraseCountMemo::EraseCnt].empty(), c.readerRuns);
}

// The name generator turns each case's name into the test name, so names must stay letters, digits
// and underscores. FourPlanes differs from the first case only in planeType 0x10, and its Plane
// line reads 3 instead of 1.
INSTANTIATE_TEST_SUITE_P(
    Parts, Geometry,
    ::testing::Values(GeometryCase{"P2Q8G0B12", 2, 12, 8, 0x00, 0, 0,
                                   {"Page     = 8 KBytes", "Block     = 256 Pages", "CE count  = 1",
                                    "Total     = 4096 Blocks", "Gap       = 0 Blocks", "Real      = 4096 Blocks",
                                    "Plane      = 1"},
                                   true},
                      GeometryCase{"FourPlanes", 2, 12, 8, 0x10, 0, 0,
                                   {"Page     = 8 KBytes", "Block     = 256 Pages", "CE count  = 1",
                                    "Total     = 4096 Blocks", "Gap       = 0 Blocks", "Real      = 4096 Blocks",
                                    "Plane      = 3"},
                                   true},
                      GeometryCase{"P3Q9F128Key39", 3, 10, 9, 0x00, 1, 128,
                                   {"Page     = 16 KBytes", "Block     = 512 Pages"},
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- system data and original bad blocks ------------------------------------------------------------

TEST(EraseCountScan, FindsBothSystemBlocksInTheFirst4096PagesAndShowsTheOriginalBadBlocks)
{
    // With 256-page blocks, page 0x200 is block 2 and page 0xE00 is block 14, the two numbers
    // SystemBlocks must return.
    auto rig = ReadyRig("SIM-M16K-2CE");   // two planes, 256-page blocks
    ProgramSystemBlock(*rig->flow, 0x200, {8, 9});
    ProgramSystemBlock(*rig->flow, 0xE00, {8, 9});   // block 14: among no search candidate
    RecordingSink sink;
    mgb::EraseCountScan scan(RigEnv(*rig), sink);
    rig->Drive().StartJournal();
    scan.Scan(rig->flow->strVolumePath, Record(*rig).data());
    const auto& info = sink[EraseCountMemo::FlashInfo];
    EXPECT_TRUE(Has(info, "SysInfo Address  = 0x0201"));
    EXPECT_TRUE(Has(info, "DevInfo Address  = 0x0202"));
    EXPECT_TRUE(Has(info, "CardInfo Address = 0x0203"));
    // The address 0x0E00 shows that the table listed is the one in the second system block found.
    // The list is the count line, then one line per table entry.
    EXPECT_EQ(sink[EraseCountMemo::OBB], (std::vector<std::string>{"OBB Address      = 0x0E00", "OBB Count:2",
                                                                      "CE: 1    Block: 0x0008", "CE: 1    Block: 0x0009"}));
    EXPECT_EQ(scan.SystemBlocks(), (std::array<uint32_t, 2>{2, 14}));
    // Page by page from page 0 until the second block's card information.
    EXPECT_EQ(sink.StatusesStartingWith("Find System Blk 0x"), 0xE04u);
    EXPECT_EQ(sink.statuses[1], "Find System Blk 0x00");
    // The erase counts leave the system blocks out.
    const auto& counts = sink[EraseCountMemo::EraseCnt];
    // Blocks 2 and 14 must be missing from the counts; block 4, never programmed, shows up with
    // Count:65535.
    EXPECT_FALSE(Has(counts, "CE: 1    Block:0x0002    Count:65535"));
    EXPECT_FALSE(Has(counts, "CE: 1    Block:0x000E    Count:65535"));
    EXPECT_TRUE(Has(counts, "CE: 1    Block:0x0004    Count:65535"));
}

// The walk reads the pages 0 to 4095 of chip enable 0 once each: a system block further on is not found.
TEST(EraseCountScan, TheSystemBlockWalkReadsPages0To4095)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    // Page 0x3200 (12800) lies past page 4095, so the walk never reaches the table.
    ProgramSystemBlock(*rig->flow, 0x3200, {8});
    RecordingSink sink;
    mgb::EraseCountScan scan(RigEnv(*rig), sink);
    scan.Scan(rig->flow->strVolumePath, Record(*rig).data());
    EXPECT_EQ(sink.StatusesStartingWith("Find System Blk 0x"), 4096u);
    // statuses[0] is not a page status, so pages 0 to 4095 sit at indices 1 to 4096; the last one
    // is page 0xFFF.
    EXPECT_EQ(sink.statuses[4096], "Find System Blk 0xFFF");
    EXPECT_TRUE(sink[EraseCountMemo::OBB].empty());
    // With nothing found, both system block numbers stay 0 and no OBB line appears.
    EXPECT_EQ(scan.SystemBlocks(), (std::array<uint32_t, 2>{0, 0}));
}

// Four planes: each entry loses its lowest bit; the count is four per listed entry and each entry
// shows itself and the next block.
TEST(EraseCountScan, FourPlaneOriginalBadBlocks)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    ProgramSystemBlock(*rig->flow, 0x100, {8, 9, 10, 13});
    ProgramSystemBlock(*rig->flow, 0x200, {8, 9, 10, 13});
    std::vector<uint8_t> afmi = Record(*rig);
    // 0x10 at offset 67 is the four-plane setting, the same value the FourPlanes geometry case
    // uses.
    afmi[67] = 0x10;
    RecordingSink sink;
    mgb::EraseCountScan scan(RigEnv(*rig), sink);
    scan.Scan(rig->flow->strVolumePath, afmi.data());
    // Entries 8, 9, 10 and 13 lose their lowest bit to 8, 8, 10 and 12. The three distinct blocks
    // give 3 × 4 = 12, and each shows itself and the next block: 8 to 13. The address 0x0200 is
    // the second block's table.
    EXPECT_EQ(sink[EraseCountMemo::OBB],
              (std::vector<std::string>{"OBB Address      = 0x0200", "OBB Count:12", "CE: 1    Block: 0x0008",
                                        "CE: 1    Block: 0x0009", "CE: 1    Block: 0x000A", "CE: 1    Block: 0x000B",
                                        "CE: 1    Block: 0x000C", "CE: 1    Block: 0x000D"}));
    // The stored list holds the distinct even entries only, in ascending order.
    EXPECT_EQ(scan.OrgBadBlocks(), (std::vector<uint16_t>{8, 10, 12}));
}

// ---- generic reader -----------------------------------------------------------------------------------

std::vector<uint8_t> GenericD0(uint16_t eraseCheckCount, std::vector<uint16_t> entries)
{
    // The D0 is 7290 bytes: "QUOR" at the start, a big-endian block number at offset 4, 0xFFFF at
    // offsets 10 to 67, the erase check count at 7264 and the block entries from 7266 on.
    std::vector<uint8_t> d0(7290, 0);
    std::memcpy(d0.data(), "QUOR", 4);
    mgb::PutBE16(d0.data() + 4, 30);   // division 0 in block 30
    for (size_t i = 5; i < 34; ++i) mgb::PutBE16(d0.data() + 2 * i, 0xFFFF);
    mgb::PutBE16(d0.data() + 7264, eraseCheckCount);
    for (size_t i = 0; i < entries.size(); ++i) mgb::PutBE16(d0.data() + 7266 + 2 * i, entries[i]);
    return d0;
}

TEST(EraseCountGeneric, ReadsTheD0AndTheEraseCounts)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    MPFlowAction74051& f = *rig->flow;
    const std::vector<uint8_t> d0 = GenericD0(2, {5, 0xFFFF});
    // The scan must find this D0 by itself; nothing else tells it where the table is.
    ASSERT_TRUE(f.SetupMGBRedundancy(d0, 7290, {}, 0, 1, 8192)) << f.strErrorInfo;
    // Pages are block << 8 on this 256-page-block part, so 20u << 8 is the first page of block
    // 0x14, and likewise 0x15 and 0x16.
    ProgramPage(f, 20u << 8, {0x00, 0x00}, {0x00, 0x01, 0x2C, 0x00});
    ProgramPage(f, 21u << 8, {0x50, 0x61}, {0x00, 0x01, 0x2C, 0x00});
    ProgramPage(f, 22u << 8, {0xAF, 0x9E}, {0x00, 0x12, 0x34, 0x00});
    RecordingSink sink;
    mgb::EraseCountScan scan(RigEnv(*rig), sink);
    scan.Scan(f.strVolumePath, Record(*rig).data());
    // The RTBB memo shows the check count stored in the D0 (2 here). The trace names block 5, the
    // first entry; 0xFFFF is the second.
    EXPECT_EQ(sink[EraseCountMemo::RTBB], (std::vector<std::string>{"Count: 2"}));
    EXPECT_TRUE(Has(sink.traces, "CE: 1  Block:0x0005"));
    const auto& counts = sink[EraseCountMemo::EraseCnt];
    EXPECT_TRUE(Has(counts, "CE: 1    Block:0x0014    Count:300"));
    // Block 0x15, whose page starts 50 61, must not appear in the counts at all.
    EXPECT_FALSE(std::any_of(counts.begin(), counts.end(), [](const auto& l) { return l.find("Block:0x0015") != l.npos; }));
    EXPECT_TRUE(Has(counts, "CE: 1    Block:0x0016    Count:0"));
    EXPECT_EQ(counts.back(), "Done");
}

TEST(EraseCountGeneric, AnEraseCheckCountAbove12ShowsZero)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    // 13 is the smallest count above 12; even with two real entries, the memo reads "Count: 0" and
    // no entry is traced.
    const std::vector<uint8_t> d0 = GenericD0(13, {5, 6});
    ASSERT_TRUE(rig->flow->SetupMGBRedundancy(d0, 7290, {}, 0, 1, 8192));
    RecordingSink sink;
    mgb::EraseCountScan scan(RigEnv(*rig), sink);
    scan.Scan(rig->flow->strVolumePath, Record(*rig).data());
    EXPECT_EQ(sink[EraseCountMemo::RTBB], (std::vector<std::string>{"Count: 0"}));
    EXPECT_FALSE(std::any_of(sink.traces.begin(), sink.traces.end(), [](const auto& t) { return t.rfind("CE: ", 0) == 0; }));
}

TEST(EraseCountGeneric, NoD0SaysNoMGB)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    RecordingSink sink;
    mgb::EraseCountScan scan(RigEnv(*rig), sink);
    scan.Scan(rig->flow->strVolumePath, Record(*rig).data());
    // The generic reader's wording when no D0 is found, unlike the TLC reader's "Not Find MGB".
    EXPECT_EQ(sink[EraseCountMemo::EraseCnt].back(), "No MGB");
    EXPECT_TRUE(sink[EraseCountMemo::RTBB].empty());
}

TEST(EraseCountGeneric, TheSixthFailedReadEndsTheLoop)
{
    // Page reads fail throughout, so every search and every count read ends in a failed read.
    auto rig = ReadyRig("SIM-M8K-1CE", "FailCommands=ReadPage x1000000");
    RecordingSink sink;
    mgb::EraseCountScan scan(RigEnv(*rig), sink);
    scan.Scan(rig->flow->strVolumePath, Record(*rig).data());
    EXPECT_EQ(sink.StatusesStartingWith("Find MGB CE: "), 6u);
    // Block 0 is passed over (no system block was found, so both numbers are 0); the read of block 1,
    // the seventh failure, ends the loop.
    EXPECT_EQ(sink.StatusesStartingWith("Check erase count "), 2u);
    EXPECT_EQ(sink.statuses.back(), "Read Flash Page Fail.");
    EXPECT_EQ(sink[EraseCountMemo::EraseCnt], (std::vector<std::string>{"No MGB"}));
}

// ---- TLC reader on an ED3M table -----------------------------------------------------------------------

std::vector<uint8_t> TlcDx(std::vector<std::pair<uint16_t, uint16_t>> entries)
{
    // Unused slots stay 0xFFFF. Pair j puts its first value at 4 + 2j and its second at 1004 + 2j,
    // so {5, 7} writes 00 05 at offset 4 and 00 07 at offset 1004.
    std::vector<uint8_t> dx(2004, 0xFF);
    std::memcpy(dx.data(), "ROUQ", 4);
    for (size_t j = 0; j < entries.size(); ++j) {
        mgb::PutBE16(dx.data() + 4 + 2 * j, entries[j].first);
        mgb::PutBE16(dx.data() + 1004 + 2 * j, entries[j].second);
    }
    return dx;
}

// An ED3M table: D0 in block `d0Block` (10 unless given), Dx records in blocks 300 and 12 that both
// list block 5.
void ProgramTlcTables(MPFlowAction74051& f, uint16_t d0Block = 10)
{
    // The division list starts at offset 8 and has 34 big-endian slots: the D0 block, 300 and 12,
    // then 0xFFFF.
    std::vector<uint8_t> d0(7556, 0);
    std::memcpy(d0.data(), "QUOR", 4);
    const uint16_t divisions[] = {d0Block, 300, 12};   // block 300: page 76800, past the host-order reading
    for (size_t i = 0; i < 34; ++i) mgb::PutBE16(d0.data() + 8 + 2 * i, i < 3 ? divisions[i] : 0xFFFF);
    std::vector<uint8_t> dx = TlcDx({{5, 7}, {6, 1}});
    const std::vector<uint8_t> second = TlcDx({{5, 3}});
    // Both 2004-byte Dx records go into one buffer, the second right after the first, as the call
    // below takes them.
    dx.insert(dx.end(), second.begin(), second.end());
    ASSERT_TRUE(f.SetupMGBRedundancy(d0, 7556, dx, 2004, 3, 8192)) << f.strErrorInfo;
}

TEST(EraseCountTlc, ReadsTheDxRecordsFromTheBigEndianList)
{
    auto rig = ReadyRig(kED3M);
    ProgramTlcTables(*rig->flow);
    RecordingSink sink;
    mgb::EraseCountScan scan(RigEnv(*rig), sink);
    scan.Scan(rig->flow->strVolumePath, Record(*rig).data());
    // Block 10 at 256 pages per block starts on page 2560, that is 0x0A00.
    EXPECT_TRUE(Has(sink.traces, "MGB D0 Address:0x0A00"));
    // Page by page from page 1023 to the table on page 2560.
    EXPECT_EQ(sink.StatusesStartingWith("Find MGB 0x"), 2560u - 1023u + 1u);
    EXPECT_TRUE(Has(sink.statuses, "Find MGB 0x03FF"));
    EXPECT_FALSE(Has(sink.statuses, "Find MGB 0x03FE"));
    // Both records list block 5, so it appears twice; count 3 from the second record comes before
    // count 7 from the first.
    EXPECT_EQ(sink[EraseCountMemo::EraseCnt],
              (std::vector<std::string>{"CE:1    Block:0x0005    Count:3", "CE:1    Block:0x0005    Count:7",
                                        "CE:1    Block:0x0006    Count:1", "Done"}));
}

// The search starts at page 1023: a table on page 768 (block 3) is not found.
TEST(EraseCountTlc, ATableBelowPage1023IsNotFound)
{
    auto rig = ReadyRig(kED3M);
    // Block 3 starts on page 768 (0x300), below the first page the search reads.
    ProgramTlcTables(*rig->flow, 3);
    RecordingSink sink;
    mgb::EraseCountScan scan(RigEnv(*rig), sink);
    scan.Scan(rig->flow->strVolumePath, Record(*rig).data());
    EXPECT_FALSE(Has(sink.statuses, "Find MGB 0x0300"));
    EXPECT_EQ(sink[EraseCountMemo::EraseCnt], (std::vector<std::string>{"Not Find MGB"}));
}

TEST(EraseCountTlc, NoD0SaysNotFindMGB)
{
    auto rig = ReadyRig(kED3M);
    RecordingSink sink;
    mgb::EraseCountScan scan(RigEnv(*rig), sink);
    scan.Scan(rig->flow->strVolumePath, Record(*rig).data());
    // Nothing was programmed, so no D0 exists; note this reader's wording differs from the generic
    // one.
    EXPECT_EQ(sink[EraseCountMemo::EraseCnt], (std::vector<std::string>{"Not Find MGB"}));
}

// ---- the window --------------------------------------------------------------------------------------------

// A topology whose only answers are its volumes.
class VolumesOnly : public gw::io::UsbTopologySource {
public:
    // Gives the window a USB source that reports no class devices, hubs or ports, fails any port
    // cycle, never sends change notices, and lists exactly the volumes it was built with.
    explicit VolumesOnly(std::vector<gw::io::UsbVolume> v) : volumes_(std::move(v)) {}
    std::optional<std::vector<std::string>> usbClassDevices() override { return std::vector<std::string>{}; }
    std::optional<gw::io::UsbHubNode> hubNode(const std::string&) override { return std::nullopt; }
    std::optional<gw::io::UsbPortConnection> portConnection(const std::string&, int) override { return std::nullopt; }
    bool cyclePort(const std::string&, int) override { return false; }
    std::optional<std::vector<gw::io::UsbVolume>> volumes() override { return volumes_; }
    uint64_t subscribe(ChangeHandler) override { return 0; }
    void unsubscribe(uint64_t) override {}

private:
    std::vector<gw::io::UsbVolume> volumes_;
};

// The window reads the rig's part as the one selected in the parameter window.
void SelectPart(TvclFormDebugTool& form, const StageRig& rig)
{
    // The lambda captures a copy of the record by value, so it does not read through the rig after
    // this call.
    std::array<uint8_t, 128> record{};
    std::copy(rig.flow->pAFMI, rig.flow->pAFMI + 128, record.begin());
    form.SelectedAFMI = [record] { return record; };
}

TEST(FormDebugTool, DetectDeviceListsUsbVolumesOnly)
{
    // Only the volumes whose last flag is true (sdb and sdc) should be offered; sda, the one
    // marked false, must be left out.
    gw::io::UsbVolume usb{"/dev/sdb", "/dev/sg2", "USBSTOR\\DISK\\1", {}, true};
    gw::io::UsbVolume sata{"/dev/sda", "/dev/sg0", "", {}, false};
    gw::io::UsbVolume usb2{"/dev/sdc", "/dev/sg3", "USBSTOR\\DISK\\2", {}, true};
    const auto before = gw::io::usbTopologySource();
    gw::io::setUsbTopologySource(std::make_shared<VolumesOnly>(std::vector{usb, sata, usb2}));
    TvclFormDebugTool form;
    form.vclBtnDetectDev.click();
    // The old source is put back right after the click, before any check, so no later test sees
    // this stub.
    gw::io::setUsbTopologySource(before);
    EXPECT_EQ(form.vclCbDisk.items(), (std::vector<std::string>{"/dev/sdb", "/dev/sdc"}));
    // Showing the form picks the first listed volume as the selected disk.
    form.FormShow(&form);
    EXPECT_EQ(form.vclCbDisk.text(), "/dev/sdb");
}

TEST(FormDebugTool, SaveAsFileAddsTheExtensionAndWritesCrLf)
{
    gw::forms::Application app;
    gw::forms::ScriptedDialogs dialogs;
    app.setDialogs(&dialogs);
    const fs::path dir = fs::temp_directory_path() / ("gw_ect_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    TvclFormDebugTool form;
    form.vclMemoEraseCnt.setLines({"CE: 1    Block:0x0014    Count:300", "Done"});
    form.vclMemoRTBB.setLines({"Count: 0"});
    // Scripted answers are used in order, one per save click: "counts" gets ".txt" added, while
    // "x.TxT" already ends in a .txt extension in another letter case and is kept as given.
    dialogs.answerFile((dir / "counts").string());
    dialogs.answerFile((dir / "x.TxT").string());
    form.vclBtnSaveEraseCnt.click();
    form.vclBtnSaveEraseCnt.click();
    // The saved file has both memos under their own headers, with CRLF after each line and a blank
    // line between the sections.
    const std::string golden = "Erase Count\r\n***************************\r\nCE: 1    Block:0x0014    Count:300\r\n"
                               "Done\r\n\r\nRun Time Bad Block\r\n***************************\r\nCount: 0\r\n";
    const auto bytes = FileBytes(dir / "counts.txt");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), golden);
    EXPECT_TRUE(fs::exists(dir / "x.TxT"));
    EXPECT_FALSE(fs::exists(dir / "x.TxT.txt"));
    EXPECT_EQ(dialogs.shown().front().caption, "Text files(*.txt)|*.txt");

    // Saving into a folder that does not exist shows one message naming the path instead of
    // writing a file.
    dialogs.answerFile((dir / "no-such-folder" / "counts").string());
    form.vclBtnSaveEraseCnt.click();
    ASSERT_EQ(dialogs.messageTexts().size(), 1u);
    EXPECT_NE(dialogs.messageTexts()[0].find("no-such-folder"), std::string::npos);
    fs::remove_all(dir);
}

TEST(FormDebugTool, ASecondScanClickDuringAScanDoesNothing)
{
    gw::forms::Application app;
    auto rig = ReadyRig("SIM-M8K-1CE");
    TvclFormDebugTool form(RigEnv(*rig));
    SelectPart(form, *rig);
    form.vclCbDisk.setText(rig->flow->strVolumePath);
    bool disabledDuringScan = false;
    // The posted call runs while the click's scan pumps the loop, so it sees the buttons disabled
    // and re-enters the click handler mid-scan; one Flash ID line and one "No MGB" show that this
    // second call did nothing.
    app.post([&] {
        disabledDuringScan = !form.vclBtnScan.enabled() && !form.vclBtnDetectDev.enabled() &&
                             !form.vclBtnSaveEraseCnt.enabled();
        form.vclBtnScan.OnClick(&form.vclBtnScan);   // the handler itself, as a click that got through
    });
    form.vclBtnScan.click();
    EXPECT_TRUE(disabledDuringScan);
    const auto info = form.vclMemoFlashInfo.lines();
    EXPECT_EQ(std::count_if(info.begin(), info.end(), [](const auto& l) { return l.rfind("Flash ID", 0) == 0; }), 1);
    const auto counts = form.vclMemoEraseCnt.lines();
    EXPECT_EQ(std::count(counts.begin(), counts.end(), "No MGB"), 1);
    EXPECT_TRUE(form.vclBtnScan.enabled());
}

TEST(FormDebugTool, ScreenshotAfterAScan)
{
    gw::qt::QtApplication app;
    auto rig = ReadyRig(kED3M);
    // Both system blocks and the TLC tables go on the ED3M part, so the OBB and erase-count memos
    // both have content in the screenshot.
    ProgramSystemBlock(*rig->flow, 0x200, {8, 9});
    ProgramSystemBlock(*rig->flow, 0xE00, {8, 9});
    ProgramTlcTables(*rig->flow);
    TvclFormDebugTool form(RigEnv(*rig));
    SelectPart(form, *rig);
    form.vclCbDisk.addItem(rig->flow->strVolumePath);
    form.show();
    form.vclCbDisk.setItemIndex(0);
    form.vclBtnScan.click();
    app.processMessages();
    gw::qt::FormView& view = app.view(form);
    const fs::path dir = fs::path(GW_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    const fs::path png = dir / "EraseCountTool.png";
    // The PNG goes to the build folder's screenshots directory; loading it back checks that it is
    // a readable image.
    ASSERT_TRUE(view.savePng(QString::fromStdString(png.string())));
    EXPECT_FALSE(QImage(QString::fromStdString(png.string())).isNull());
    // The layout check runs on the view after the scan has filled the memos; the report names each
    // problem found.
    const auto problems = gw::qt::CheckLayout(view);
    EXPECT_TRUE(problems.empty()) << gw::qt::LayoutReport(problems);
    EXPECT_TRUE(Has(form.vclMemoOBB.lines(), "OBB Count:2"));
    EXPECT_EQ(form.vclMemoEraseCnt.lines().back(), "Done");
}

} // namespace

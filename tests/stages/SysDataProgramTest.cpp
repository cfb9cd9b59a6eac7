// System-data page program and verify on the simulated drive: addressing, the normal path, the
// Hynix F16 path, the marks and the dump files.
#include "SysDataRig.h"

#include "Classes/UFDFunction.h"

#include <algorithm>
#include <cstring>

using namespace stagetest;

namespace {

// Byte i is (seed + 13·i) mod 256, so seed 1 gives 1, 14, 27, ... Because 13 is odd, no byte value
// repeats within 256 bytes. A shifted, truncated or wrong-page read therefore shows up in a
// compare.
std::vector<uint8_t> Pattern(uint32_t size, uint8_t seed)
{
    std::vector<uint8_t> data(size);
    for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 13);
    return data;
}

// Builds the 64-byte spare image a page should carry: the head bytes first, then `rest` filling
// the remainder. For example, Mark64({0xFD, 0xFF}) is FD FF followed by 62 zero bytes, and
// Mark64({}, 0xFB) is 64 bytes of FB.
std::vector<uint8_t> Mark64(std::initializer_list<uint8_t> head, uint8_t rest = 0x00)
{
    std::vector<uint8_t> mark(64, rest);
    std::copy(head.begin(), head.end(), mark.begin());
    return mark;
}

// ---- round trip: each record kind with its mark, read back from the flash ------------------------

struct KindCase {
    // Kind name handed to both SetSysDataRdntMark and ProgramSysDataPage.
    const char* kind;
    // Record length in bytes; it need not be a whole KiB (2054, 2337).
    uint32_t size;
    // Expected 64-byte spare of the programmed page.
    std::vector<uint8_t> mark;
};

// Each kind is written to its own page of block 2 and read straight from the simulated flash. The
// read bypasses the flow, so the test checks what the chip holds: 8192 data bytes followed by 64
// spare bytes.
TEST(SysDataPage, EachRecordKindIsStoredWithItsMark)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    MPFlowAction74051& f = *rig->flow;
    const std::vector<KindCase> cases = {
        {"OrgBadBlk", 8192, Mark64({'K', 'O', 'O', 'K'})},
        {"SysInfo", 2048, Mark64({0xFD, 0xFF})},
        {"DevInfo", 2054, Mark64({0xFD, 0xFF})},
        {"CardInfo", 2337, Mark64({'K', 'C', 'C', 'K'})},
    };
    // 0x200 >> 8 = 2. Pages are addressed (block << 8) + page, so the first page used is 0x200.
    const uint32_t block = 0x200 >> 8;   // a system-block candidate
    uint32_t page = block << 8;
    for (const KindCase& c : cases) {
        // Seeding with the page's low byte gives each kind different data, so a record landing on
        // a neighbour's page would fail the compare.
        std::vector<uint8_t> data = Pattern(c.size, static_cast<uint8_t>(page));
        // The tails past the last whole KiB are zero in the records' layouts.
        std::fill(data.begin() + (c.size / 1024) * 1024, data.end(), 0);
        // The mark is set before each program so that page's spare takes it. The flow keeps the
        // mark between calls.
        ASSERT_TRUE(f.SetSysDataRdntMark(c.kind)) << c.kind;
        ASSERT_TRUE(f.ProgramSysDataPage(data.data(), c.size, page, 0, c.kind)) << c.kind << f.strErrorInfo;
        const auto image = rig->Drive().ReadFlashPage(0, page);
        ASSERT_EQ(image.size(), 8192u + 64u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin())) << c.kind;
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8192, image.end()), c.mark) << c.kind;
        // Each kind moves to the next page, because a second program of an already programmed page
        // fails (see DifferentDataGivesE32WithBothImages).
        ++page;
    }
    const std::vector<uint8_t> table = Pattern(8192, 7);
    const uint8_t knnk[4] = {'K', 'N', 'N', 'K'};
    // The 4-byte mark passed directly is widened by the flow to 64 bytes. The expected spare is
    // KNNK followed by 60 zeros.
    ASSERT_TRUE(f.ProgramPagesWithRdnt(table.data(), 8192, page, knnk, "Full_RW_MarkBB")) << f.strErrorInfo;
    const auto image = rig->Drive().ReadFlashPage(0, page);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), image.begin()));
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8192, image.end()), Mark64({'K', 'N', 'N', 'K'}));
}

// A kind with no mark returns false without sending anything to the drive. The empty journal
// proves no command was sent. Each refused kind logs its name, then one line.
TEST(SysDataPage, KindsWithoutMarkSetNone)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    rig->Drive().StartJournal();
    EXPECT_FALSE(rig->flow->SetSysDataRdntMark("SafeBlk"));
    EXPECT_FALSE(rig->flow->SetSysDataRdntMark("Div"));
    EXPECT_TRUE(rig->Drive().Journal().empty());
    EXPECT_NE(rig->Log().find("SafeBlk\nUnKnow or Without RDNT Mark\nDiv\nUnKnow or Without RDNT Mark\n"),
              std::string::npos);
}

TEST(SysDataPage, SetRdntFailureOfAMarkGivesE42)
{
    // The simulated drive fails its first three WriteRedundant commands.
    auto rig = ReadyRig("SIM-M8K-1CE", "FailCommands=WriteRedundant x3");
    EXPECT_FALSE(rig->flow->SetSysDataRdntMark("SysInfo"));
    // Only the four-character code prefix of strErrorInfo is checked; the rest is free text.
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E42 ");
    EXPECT_NE(rig->Log().find("CMD Fail:Command Error (Set RDNT)\n"), std::string::npos);
}

// ---- page split and addressing -------------------------------------------------------------------

TEST(SysDataPage, APageBeyondTheFirstChipGoesToItsChipOnEveryPath)
{
    // The same chip-local address must result whichever path programs the page: "Div" uses the
    // normal path, "SysInfo" the Hynix F16 path, and ReBuild_Div goes through
    // ProgramPagesWithRdnt.
    auto rig = ReadyRig(kHynix2CE);
    MPFlowAction74051& f = *rig->flow;
    // The Hynix path takes its runs from the SLC table, so that table and its count of 120 are
    // installed first.
    UseSlcTable(*rig, EvenSlcTable(), 120);
    // 4096 blocks × 256 pages = 1048576 pages per chip. 1048832 − 1048576 = 256 is block 1 of CE
    // 1.
    const uint32_t page = 1048832;   // 2 chips of 4096 blocks of 256 pages: CE 1, page 256
    const std::vector<uint8_t> data = Pattern(8192, 1);
    rig->Drive().StartJournal();
    EXPECT_TRUE(f.ProgramSysDataPage(data.data(), 8192, page, 0, "Div")) << f.strErrorInfo;   // normal path
    EXPECT_TRUE(f.ProgramSysDataPage(data.data(), 8192, page + 2 * 256, 0, "SysInfo")) << f.strErrorInfo;   // Hynix
    const uint8_t mark[4] = {0xE0, 0x00, 0x01, 0x00};
    EXPECT_TRUE(f.ProgramPagesWithRdnt(data.data(), 8192, page + 4 * 256, mark, "ReBuild_Div")) << f.strErrorInfo;
    const auto programs = Programs(rig->Drive());
    // This is a lower bound because the Hynix run may program filler pages after its data page. So
    // front is the Div program, [1] the Hynix data page, and back the ProgramPagesWithRdnt page.
    ASSERT_GE(programs.size(), 3u);
    EXPECT_EQ(programs.front().ce, 1u);
    EXPECT_EQ(programs.front().address, 256u);
    EXPECT_EQ(programs[1].ce, 1u);
    EXPECT_EQ(programs[1].address, 3u * 256);
    EXPECT_EQ(programs.back().ce, 1u);
    EXPECT_EQ(programs.back().address, 5u * 256);
}

TEST(SysDataPage, NoChipCountIsRefusedBeforeAnyCommand)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    // With zero chips the page cannot be split into chip and address. The call must fail with E30
    // before touching the drive.
    rig->flow->gstProcData.FlashChipCount = 0;
    const std::vector<uint8_t> data(2048, 0);
    rig->Drive().StartJournal();
    EXPECT_FALSE(rig->flow->ProgramSysDataPage(data.data(), 2048, 0x200, 0, "SysInfo"));
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E30 ");
    EXPECT_TRUE(rig->Drive().Journal().empty());
}

TEST(SysDataPage, APageBeyondTheLastChipIsRefusedBeforeAnyCommand)
{
    auto rig = ReadyRig("SIM-M8K-1CE");   // one chip of 4000 blocks
    const std::vector<uint8_t> data(2048, 0);
    const uint8_t mark[4] = {'K', 'N', 'N', 'K'};
    rig->Drive().StartJournal();
    // 4000 << 8 is the first page of block 4000, one past the chip's last block.
    EXPECT_FALSE(rig->flow->ProgramSysDataPage(data.data(), 2048, 4000u << 8, 0, "SysInfo"));
    // This address also lies beyond the chip, so ProgramPagesWithRdnt must refuse it too.
    EXPECT_FALSE(rig->flow->ProgramPagesWithRdnt(data.data(), 2048, 256u * 4000 * 256, mark, "Full_RW_MarkBB"));
    // Checked after both calls, so it reflects the second refusal.
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E30 ");
    EXPECT_TRUE(rig->Drive().Journal().empty());
}

TEST(SysDataPage, GuardedVerifyPassesOnBlocksOf384RealPages)
{
    // 512-page blocks with 128 fake pages leave 384 real pages, so the guard must not read a fake
    // page.
    auto rig = ReadyRig(k384Pages);
    const std::vector<uint8_t> data = Pattern(8192, 3);
    rig->Drive().StartJournal();
    // The journal captures the reads in order: guard, data page, guard.
    ASSERT_TRUE(rig->flow->ProgramSysDataPage(data.data(), 8192, 10u << 8, 0, "SysInfo")) << rig->flow->strErrorInfo;
    // The guard reads go to the first page of the chip's last block, addressed block << 8.
    EXPECT_EQ(ReadAddresses(rig->Drive()), (std::vector<uint32_t>{4095u << 8, 10u << 8, 4095u << 8}));
}

// ---- normal path failures --------------------------------------------------------------------------

TEST(SysDataPage, FailedWriteStillReadsComparesAndDumps)
{
    // Every WritePage fails. Since all-FF data equals the unwritten page, the compare would pass.
    // The E30 therefore has to come from the write itself, and both dumps are still written.
    auto rig = ReadyRig("SIM-M8K-1CE", "FailCommands=WritePage x3");
    rig->flow->u8OutputData = 1;
    const std::vector<uint8_t> erased(8192, 0xFF);   // equal to what the unwritten page reads
    EXPECT_FALSE(rig->flow->ProgramSysDataPage(erased.data(), 8192, 0x140, 0, "SysInfo"));
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E30 ");
    EXPECT_TRUE(fs::exists(rig->dir / "Port01" / "SysInfoCE0Addr0x0140_W.bin"));
    EXPECT_TRUE(fs::exists(rig->dir / "Port01" / "SysInfoCE0Addr0x0140_R.bin"));
}

TEST(SysDataPage, FailedReadGivesE31)
{
    // Every read fails. The zeros already match the cleared buffer, so only the read failure can
    // turn this into E31.
    auto rig = ReadyRig("SIM-M8K-1CE", "FailCommands=ReadPage x100");
    const std::vector<uint8_t> zeros(8192, 0);   // equal to the cleared read buffer
    EXPECT_FALSE(rig->flow->ProgramSysDataPage(zeros.data(), 8192, 0x140, 0, "SysInfo"));
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E31 ");
}

TEST(SysDataPage, DifferentDataGivesE32WithBothImages)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    const std::vector<uint8_t> first = Pattern(1024, 1), second = Pattern(1024, 2);
    ASSERT_TRUE(rig->flow->ProgramSysDataPage(first.data(), 1024, 0x300, 0, "SysInfo"));
    // The second program of page 0x300 cannot change the stored data. The read-back then differs
    // from `second`.
    EXPECT_FALSE(rig->flow->ProgramSysDataPage(second.data(), 1024, 0x300, 0, "SysInfo"));   // programmed already
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E32 ");
    const std::string log = rig->Log();
    // The log must hold the original data before the read data.
    const size_t at = log.find("Data compare fail!! \nORG Data :\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find("Read Data :\n", at), std::string::npos);
}

struct EnhancedCase {
    // Part name from SysDataRig.h.
    const char* part;
    // Log line the flow must write for the part's sub-type.
    const char* line;
    // Byte 11 expected in the WritePage command block.
    uint8_t option;
};

class EnhancedSLC : public ::testing::TestWithParam<EnhancedCase> {};

TEST_P(EnhancedSLC, LogsItsLineAndSendsTheOption)
{
    auto rig = ReadyRig(GetParam().part);
    const std::vector<uint8_t> data = Pattern(4096, 9);
    rig->Drive().StartJournal();
    ASSERT_TRUE(rig->flow->ProgramSysDataPage(data.data(), 4096, 0x200, 0, "SysInfo")) << rig->flow->strErrorInfo;
    EXPECT_NE(rig->Log().find(std::string(GetParam().line) + "\n"), std::string::npos);
    const auto writes = Commands(rig->Drive(), "WritePage");
    ASSERT_EQ(writes.size(), 1u);
    // Byte 11 of the command block is the option chosen by the part's sub-type: 2 for sub-type 5,
    // 4 for sub-type 7.
    EXPECT_EQ(writes[0][11], GetParam().option);
    // 4096 bytes is 4 KiB.
    EXPECT_EQ(writes[0][10], 4);   // KiB
}

INSTANTIATE_TEST_SUITE_P(SubTypes, EnhancedSLC,
                         ::testing::Values(EnhancedCase{kEnhanced5, "  Enable Enhance SLC (F20 64Gb B Die & 32Gb MLC).", 2},
                                           EnhancedCase{kEnhanced7, "  Enable Enhance SLC (F20 64Gb A Die ).", 4}));

// ---- Hynix F16 path --------------------------------------------------------------------------------

struct HynixKind {
    // Kind name passed to ProgramSysDataPage.
    const char* kind;
    // FMC mode the flow must set before programming this kind.
    uint8_t fmcMode;
    std::vector<uint8_t> mark;   // empty: none is set
};

// For each kind, the first FMC setting in the journal must match a block built for the kind's
// mode. The data page must sit at block << 8 and carry the kind's mark; SafeBlk's spare is not
// checked. The caller's page option of 7 must never reach a WritePage.
TEST(HynixF16, EachKindTakesItsFmcModeAndMark)
{
    auto rig = ReadyRig(kHynix2CE);
    MPFlowAction74051& f = *rig->flow;
    UseSlcTable(*rig, EvenSlcTable(), 120);
    const std::vector<HynixKind> kinds = {
        {"SafeBlk", FMC_SAFE, {}},
        {"SafeInfo", FMC_SAFEINFO, Mark64({}, 0xFB)},
        {"OrgBadBlk", FMC_NORMAL, Mark64({'K', 'O', 'O', 'K'})},
        {"SysInfo", FMC_NORMAL, Mark64({0xFD, 0xFF})},
        {"DevInfo", FMC_NORMAL, Mark64({0xFD, 0xFF})},
        {"CardInfo", FMC_NORMAL, Mark64({'K', 'C', 'C', 'K'})},
        {"sCode", FMC_NORMAL, Mark64({}, 0xFD)},
        {"sCodeCommon", FMC_COMMON, Mark64({}, 0xFD)},
    };
    uint32_t block = 4;
    for (const HynixKind& k : kinds) {
        const std::vector<uint8_t> data = Pattern(2048, static_cast<uint8_t>(block));
        rig->Drive().StartJournal();
        // Page option 7 is passed in; the loop at the end checks it never reaches a WritePage.
        ASSERT_TRUE(f.ProgramSysDataPage(data.data(), 2048, block << 8, 7, k.kind)) << k.kind << f.strErrorInfo;
        const auto journal = rig->Drive().Journal();
        // Only the first FMC entry is compared. Later ones set the filler mode or restore the
        // kind's mode for the read.
        const auto fmc = std::find_if(journal.begin(), journal.end(),
                                      [](const auto& e) { return e.kind == gw::sim::JournalEntry::Kind::FMC; });
        ASSERT_NE(fmc, journal.end()) << k.kind;
        tstFMCBlock expected;
        BuildFMCBlock(f.pAFMI, k.fmcMode, 0, f.clUFDFunction.SysBlkSearchFlag(), expected);
        EXPECT_EQ(0, std::memcmp(fmc->data.data(), &expected, sizeof expected)) << k.kind;
        const auto programs = Programs(rig->Drive());
        ASSERT_FALSE(programs.empty());
        EXPECT_EQ(programs[0].address, block << 8);
        if (!k.mark.empty()) {
            EXPECT_EQ(programs[0].spare, k.mark) << k.kind;
        }
        // The caller's page option is replaced by 0.
        for (const auto& cdb : Commands(rig->Drive(), "WritePage")) EXPECT_EQ(cdb[9], 0) << k.kind;
        // Each kind gets an unprogrammed block of its own: blocks 4, 6, 8, ...
        block += 2;
    }
}

TEST(HynixF16, PairedPagesAreFilledUnprotectedAndOnlyTheDataPageIsVerified)
{
    auto rig = ReadyRig(kHynix2CE);
    MPFlowAction74051& f = *rig->flow;
    // Turns on the dumps so the test can count them below.
    f.u8OutputData = 1;
    UseSlcTable(*rig, EvenSlcTable(), 120);
    const std::vector<uint8_t> data = Pattern(4096, 5);
    // 6 << 8 = 0x600, plus 10 gives 0x60A, the address in the dump names.
    const uint32_t first = (6u << 8) + 10;   // SLC[5] = 10, SLC[7] = 14: a run of 4 pages
    rig->Drive().StartJournal();
    ASSERT_TRUE(f.ProgramSysDataPage(data.data(), 4096, first, 0, "CardInfo")) << f.strErrorInfo;
    const auto programs = Programs(rig->Drive());
    // The data page comes first, then the three filler pages of the run.
    ASSERT_EQ(programs.size(), 4u);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(programs[k].address, first + k);
    for (uint32_t k = 1; k < 4; ++k) {
        const auto image = rig->Drive().ReadFlashPage(0, first + k);
        // The filler alternates by address: 0x60B and 0x60D take 0xAA, 0x60C takes 0xFF.
        const uint8_t fill = ((first + k) & 1) ? 0xAA : 0xFF;
        EXPECT_EQ(std::count(image.begin(), image.begin() + 8192, fill), 8192) << k;
        // Filler pages get no mark; their spare stays all 0xFF.
        EXPECT_EQ(programs[k].spare, std::vector<uint8_t>(64, 0xFF)) << k;
    }
    // FMC settings: the kind's, then mode 4 before each paired page, then the kind's for the read.
    std::vector<uint8_t> modes;
    // Each FMC setting is classed as 4 when it equals the ECC-and-conversion-disabled block,
    // otherwise 0.
    for (const auto& e : rig->Drive().Journal()) {
        if (e.kind != gw::sim::JournalEntry::Kind::FMC) continue;
        tstFMCBlock disabled;
        BuildFMCBlock(f.pAFMI, FMC_DISECC_AND_CONV, 0, f.clUFDFunction.SysBlkSearchFlag(), disabled);
        modes.push_back(std::memcmp(e.data.data(), &disabled, sizeof disabled) == 0 ? 4 : 0);
    }
    EXPECT_EQ(modes, (std::vector<uint8_t>{0, 4, 4, 4, 0}));
    const std::vector<uint32_t> reads = ReadAddresses(rig->Drive());
    // Only the data page is read back. Reading a filler page would count as a second verify.
    EXPECT_EQ(std::count(reads.begin(), reads.end(), first), 1);
    for (uint32_t k = 1; k < 4; ++k) EXPECT_EQ(std::count(reads.begin(), reads.end(), first + k), 0);
    size_t dumps = 0;
    // Two dumps, W and R, of the data page only. Their size is the 4096 bytes given, not the
    // 8192-byte page.
    for (const auto& entry : fs::directory_iterator(rig->dir / "Port01")) dumps += entry.path().extension() == ".bin";
    EXPECT_EQ(dumps, 2u);
    EXPECT_EQ(fs::file_size(rig->dir / "Port01" / "CardInfoCE0Addr0x060A_W.bin"), 4096u);
    EXPECT_EQ(fs::file_size(rig->dir / "Port01" / "CardInfoCE0Addr0x060A_R.bin"), 4096u);
    const std::string log = rig->Log();
    const size_t pass = log.find("Compare Pass.\n");
    ASSERT_NE(pass, std::string::npos);
    // The second search starts past the first hit, so this proves "Compare Pass." is logged
    // exactly once.
    EXPECT_EQ(log.find("Compare Pass.\n", pass + 1), std::string::npos);
}

TEST(HynixF16, AnEmptyRunWritesNothingAndTheCompareFails)
{
    // SIM-HYF16-2CE has 16 fake pages, leaving 240 real pages per block.
    auto rig = ReadyRig(kHynix2CE);
    UseSlcTable(*rig, EvenSlcTable(), 120);
    const std::vector<uint8_t> data = Pattern(2048, 1);
    rig->Drive().StartJournal();
    // Page 250 of a block of 240 real pages: no page of the run is a real page.
    EXPECT_FALSE(rig->flow->ProgramSysDataPage(data.data(), 2048, (8u << 8) + 250, 0, "SysInfo"));
    EXPECT_TRUE(Programs(rig->Drive()).empty());
    // Nothing was written or read to match, so the result is a compare failure, not a write error.
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E32 ");
    EXPECT_NE(rig->Log().find("Compare Fail.\n"), std::string::npos);
    EXPECT_EQ(rig->Log().find("Compare Pass."), std::string::npos);
}

TEST(HynixF16, ARunAtTheLastSlcEntriesStopsAtTheBlocksLastPage)
{
    auto rig = ReadyRig(kHynix2CE);
    // The counted entries end with 238; the bytes behind them would give a run across the block.
    std::vector<uint8_t> table = EvenSlcTable();
    table[120] = 4;
    table[121] = 6;
    UseSlcTable(*rig, table, 120);
    const std::vector<uint8_t> data = Pattern(2048, 2);
    rig->Drive().StartJournal();
    // Page 238 is the last counted SLC entry.
    const uint32_t block = 12;
    ASSERT_TRUE(rig->flow->ProgramSysDataPage(data.data(), 2048, (block << 8) + 238, 0, "SysInfo"))
        << rig->flow->strErrorInfo;
    const auto programs = Programs(rig->Drive());
    // 240 real pages end at page 239, so the run stops there even though table[120] would continue
    // it.
    ASSERT_EQ(programs.size(), 2u);   // pages 238 and 239, the last real page
    EXPECT_EQ(programs[1].address, (block << 8) + 239);
    // No program may spill into block 13.
    for (const auto& p : programs) EXPECT_LT(p.address, (block + 1) << 8);
}

TEST(HynixF16, DataLargerThanThePageIsRefusedBeforeAnyCommand)
{
    auto rig = ReadyRig(kHynix2CE);
    UseSlcTable(*rig, EvenSlcTable(), 120);
    // One byte more than an 8 KiB page.
    const std::vector<uint8_t> data(8193, 0);
    rig->Drive().StartJournal();
    EXPECT_FALSE(rig->flow->ProgramSysDataPage(data.data(), 8193, 16u << 8, 0, "sCode"));
    EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E30 ");
    EXPECT_TRUE(rig->Drive().Journal().empty());
}

// On the Hynix part, "Div" still uses the normal path: one program, no FMC command, and none of
// the Hynix path's "Compare Pass." lines.
TEST(HynixF16, DivTakesTheNormalPath)
{
    auto rig = ReadyRig(kHynix2CE);
    UseSlcTable(*rig, EvenSlcTable(), 120);
    const std::vector<uint8_t> data = Pattern(8192, 4);
    rig->Drive().StartJournal();
    ASSERT_TRUE(rig->flow->ProgramSysDataPage(data.data(), 8192, 14u << 8, 0, "Div"));
    EXPECT_EQ(Programs(rig->Drive()).size(), 1u);
    EXPECT_TRUE(Commands(rig->Drive(), "SetFMC").empty());
    EXPECT_EQ(rig->Log().find("Compare Pass."), std::string::npos);
}

// ---- dumps -------------------------------------------------------------------------------------------

TEST(SysDataDumps, NamesAndPathLines)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    rig->flow->u8OutputData = 1;
    const std::vector<uint8_t> data = Pattern(2048, 6);
    // u8OutputData = 1 makes ProgramSysDataPage write both a W and an R dump.
    ASSERT_TRUE(rig->flow->ProgramSysDataPage(data.data(), 2048, 0x140, 0, "SysInfo"));
    // ProgramSysDataPage names its dumps by kind, CE and a four-digit hex address.
    const fs::path written = rig->dir / "Port01" / "SysInfoCE0Addr0x0140_W.bin";
    const fs::path read = rig->dir / "Port01" / "SysInfoCE0Addr0x0140_R.bin";
    // The dump holds exactly the 2048 bytes given, not the padded page.
    EXPECT_EQ(FileBytes(written), data);
    EXPECT_EQ(FileBytes(read), data);
    const std::string log = rig->Log();
    EXPECT_NE(log.find("Write file name :" + written.string() + "\n"), std::string::npos);
    EXPECT_NE(log.find("Read file path :" + read.string() + "\n"), std::string::npos);

    const uint8_t mark[4] = {0xE0, 0x00, 0x01, 0x00};
    const std::vector<uint8_t> div = Pattern(8192, 8);
    ASSERT_TRUE(rig->flow->ProgramPagesWithRdnt(div.data(), 8192, 3584, mark, "ReBuild_Div"));
    // ProgramPagesWithRdnt writes the address in decimal: 3584 is 0xE00.
    EXPECT_EQ(FileBytes(rig->dir / "Port01" / "ReBuild_DivCE0Addr3584_W.bin"), div);
}

TEST(SysDataDumps, TwoPortsKeepTheirOwnFiles)
{
    auto rig = ReadyRig("SIM-M8K-1CE");
    rig->flow->u8OutputData = 1;
    const uint8_t mark[4] = {0xE0, 0x00, 0x01, 0x00};
    const std::vector<uint8_t> first = Pattern(8192, 1), second = Pattern(8192, 2);
    ASSERT_TRUE(rig->flow->ProgramPagesWithRdnt(first.data(), 8192, 3584, mark, "ReBuild_Div"));
    // The dump directory is Port + the port number plus one, in two digits, so port 1 writes to
    // Port02.
    rig->flow->u8Port = 1;   // another port's flow dumping the same kind and page
    // The result is not checked because page 3584 is already programmed. Only the dump written for
    // the call matters here.
    rig->flow->ProgramPagesWithRdnt(second.data(), 8192, 3584, mark, "ReBuild_Div");
    EXPECT_EQ(FileBytes(rig->dir / "Port01" / "ReBuild_DivCE0Addr3584_W.bin"), first);
    EXPECT_EQ(FileBytes(rig->dir / "Port02" / "ReBuild_DivCE0Addr3584_W.bin"), second);
}

TEST(SysDataDumps, OutputDataOffWritesNoFileAndNoPathLine)
{
    // ReadyRig leaves u8OutputData at 0, so dumping stays off.
    auto rig = ReadyRig(kHynix2CE);
    UseSlcTable(*rig, EvenSlcTable(), 120);
    const std::vector<uint8_t> data = Pattern(2048, 6);
    const uint8_t mark[4] = {'K', 'N', 'N', 'K'};
    ASSERT_TRUE(rig->flow->ProgramSysDataPage(data.data(), 2048, 0x400, 0, "Div"));
    ASSERT_TRUE(rig->flow->ProgramSysDataPage(data.data(), 2048, 0x600, 0, "SysInfo"));
    ASSERT_TRUE(rig->flow->ProgramPagesWithRdnt(data.data(), 2048, 0x800, mark, "Full_RW_MarkBB"));
    // No path, whether normal, Hynix or ProgramPagesWithRdnt, creates the port directory when
    // dumping is off.
    EXPECT_FALSE(fs::exists(rig->dir / "Port01"));
    EXPECT_EQ(rig->Log().find("file name :"), std::string::npos);
    EXPECT_EQ(rig->Log().find("file path :"), std::string::npos);
}

} // namespace

// Stage A0865 on the simulated drive: the chips' read-retry tables, decoded into their sCode slots,
// and sCode banks 1 onward read back from every system block through the command layer.
#include "SafeBlockRig.h"

#include "Classes/UFDFunction.h"

#include <algorithm>
#include <cstring>
#include <map>

using namespace stagetest;
using gw::sim::StoredRetryTable;

namespace {

// The chip and table address of each read-retry read since the journal started.
std::vector<std::pair<uint32_t, uint32_t>> RetryReads(gw::sim::SimDrive& drive)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // Each ReadRetry command block holds the chip in byte 4 and the table address big-endian in
    // bytes 5 to 8. For example, bytes 00 00 02 00 give 0x200.
    for (const auto& cdb : Commands(drive, "ReadRetry"))
        out.emplace_back(cdb[4], (uint32_t{cdb[5]} << 24) | (uint32_t{cdb[6]} << 16) | (uint32_t{cdb[7]} << 8) | cdb[8]);
    return out;
}

// Sets the layout for the part: the Hynix F16 families keep their records 4 pages apart.
Layout LayoutFor(StageRig& rig, const std::vector<uint32_t>& blocks = {0x100, 0x200})
{
    // Program methods 8 and 10 take the even SLC table, with records 4 pages apart and the sCode
    // from page 8 every 4 pages. Every other part keeps SetLayout's gap of 3, first page 5 and
    // step of 2.
    const uint16_t method = AFMI::LE16(rig.flow->pAFMI, AFMIPos::u16ProgramMethod);
    if (method == 8 || method == 10) {
        UseEvenSlcTable(rig);
        return SetLayout(*rig.flow, blocks, 4, 8, 4);
    }
    return SetLayout(*rig.flow, blocks);
}

// Reads bank i of system block k back through the command layer (one page per entry of its row).
std::vector<uint8_t> FlashBank(StageRig& rig, const Layout& l, uint32_t k, uint32_t i)
{
    MPFlowAction74051& f = *rig.flow;
    const stDriveHandles& h = f.gstProcData.stHandles;
    // Each bank is 4096 bytes split evenly over its pages. One entry reads all 4096 bytes and two
    // entries read 2048 each; the read takes the size in KiB, as part / 1024.
    const uint32_t part = 4096 / static_cast<uint32_t>(l.bankPages[i].size());
    std::vector<uint8_t> bank;
    for (uint32_t page : l.bankPages[i]) {
        std::vector<uint8_t> data(part, 0);
        // Bank pages are listed for system block 0, so adding blocks[k] - blocks[0] moves the read
        // into block k. For example, page 0x107 with blocks {0x100, 0x200} reads 0x207 for k = 1.
        EXPECT_TRUE(f.clUFDFunction.ReadPhyicalPage(data.data(), 0, false, static_cast<uint8_t>(part / 1024), 0,
                                                    page + l.blocks[k] - l.blocks[0], h.hVolume, h.hPipeIn, h.hPipeOut));
        bank.insert(bank.end(), data.begin(), data.end());
    }
    return bank;
}

// The image's bank i as every system block k must hold it: its row of the bank table first, the
// decoded tables in their slots.
void ExpectSCodeOnFlash(StageRig& rig, const Layout& l, const std::map<uint32_t, std::vector<uint8_t>>& slots)
{
    MPFlowAction74051& f = *rig.flow;
    // The expected image is 32 banks of 4096 bytes and is zero past the part's sCode, so a short
    // last bank compares against zero padding.
    std::vector<uint8_t> image(32 * 4096, 0);
    std::copy(f.pSCode, f.pSCode + f.u32SCodeLen, image.begin());
    // Decoded tables are copied after the sCode image, so their slot bytes replace the image's
    // bytes at those offsets.
    for (const auto& [offset, bytes] : slots) std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
    // Bank 0 is left out because the safe-block stage writes it. Banks 1 up to l.banks - 1 are
    // checked in every system block.
    for (uint32_t k = 0; k < l.blocks.size(); ++k)
        for (uint32_t i = 1; i < l.banks; ++i) {
            std::vector<uint8_t> want(image.begin() + 4096 * i, image.begin() + 4096 * (i + 1));
            // Each bank opens with its row of the bank table: 8 entries of 6 bytes taken from
            // block k's table at 8 * i + e. Rows therefore differ by block, and unused entries
            // stay as SetLayout cleared them.
            for (uint32_t e = 0; e < 8; ++e) stages::PutBankEntry(want.data() + 6 * e, f.stChip.stTable[k][8 * i + e]);
            EXPECT_EQ(FlashBank(rig, l, k, i), want) << "block " << k << " bank " << i;
        }
}

// One retry method's run holds the part, its fault keys, the ReadRetry reads expected in order as
// chip and table-address pairs, and the decoded tables keyed by sCode offset.
struct MethodCase {
    const char* part;
    std::string keys;
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    std::map<uint32_t, std::vector<uint8_t>> slots;
};

// Builds a 64-byte table whose bytes step by 3 and are shifted by the chip number, so the tables
// of different chips differ at every byte.
std::vector<uint8_t> FiveSevenTable(uint32_t ce)
{
    std::vector<uint8_t> t(64);
    for (uint32_t i = 0; i < 64; ++i) t[i] = uint8_t(0x10 + i * 3 + ce);
    return t;
}

TEST(SCodeStage, EachRetryMethodReadsItsTablesIntoTheirSlots)
{
    // kRR8 with its first address bad reads 0x200 then 0x100 on each chip and decodes from 0x100.
    // kRR10 stops after one read. kRR11 reads 0x220 then 0x200 on both chips into 27- and 216-byte
    // tables. kRR5 reads all four chips but only chip 3's table lands. kPage4K reads nothing.
    const std::vector<MethodCase> cases = {
        {kRR8, "RetryFirstAddressBad=1",
         {{0, 0x200}, {0, 0x100}, {1, 0x200}, {1, 0x100}},
         {{0x4848, StoredRetryTable(0, 0x100, 32)}, {0x4868, StoredRetryTable(1, 0x100, 32)}}},
        {kRR10, "CorruptRetryCopies=4", {{0, 0x200}}, {{0x4848, StoredRetryTable(0, 0x200, 32)}}},
        {kRR11, "CorruptRetryCopies=3,4",
         {{0, 0x220}, {1, 0x220}, {0, 0x200}, {1, 0x200}},
         {{0x407C, StoredRetryTable(0, 0x220, 27)},
          {0x4097, StoredRetryTable(1, 0x220, 27)},
          {0x40E8, StoredRetryTable(0, 0x200, 216)},
          {0x41C0, StoredRetryTable(1, 0x200, 216)}}},
        {kRR5, "CorruptRetryCopies=7", {{0, 0x200}, {1, 0x200}, {2, 0x200}, {3, 0x200}}, {{0x4FC0, FiveSevenTable(3)}}},
        {kRR7, "", {{0, 0x200}}, {{0x4FC0, FiveSevenTable(0)}}},
        {kPage4K, "", {}, {}},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.part);
        auto rig = SafeRig(c.part, c.keys);
        // The layout is set before the journal starts, so only the stage's own commands are
        // recorded.
        const Layout l = LayoutFor(*rig);
        rig->Drive().StartJournal();
        ASSERT_TRUE(rig->Do(43)) << rig->flow->strErrorInfo;
        EXPECT_EQ(RetryReads(rig->Drive()), c.reads);
        ExpectSCodeOnFlash(*rig, l, c.slots);
        // Bank 0 is the common sCode of the safe-block stage.
        for (const ProgramNote& p : Programs(rig->Drive()))
            for (uint32_t page : l.bankPages[0]) EXPECT_NE(p.address & 0xFF, page & 0xFF);
        // The retry method is logged only when some table was read and the part is not kRR11. For
        // example, kRR8 logs it, while kRR11 and kPage4K do not.
        EXPECT_EQ(rig->Log().find("RetryMethod = ") != std::string::npos, !c.reads.empty() && c.part != std::string(kRR11));
    }
}

TEST(SCodeStage, PlaneCopiesOfEveryEntryInBlockThenCopyOrder)
{
    auto rig = SafeRig(kTwoPlane);
    const Layout l = LayoutFor(*rig, {0x100, 0x300});
    rig->Drive().StartJournal();
    ASSERT_TRUE(rig->Do(43)) << rig->flow->strErrorInfo;
    // Programs run bank by bank, then by system block, then by plane copy, with each copy 0x100
    // pages on. With blocks {0x100, 0x300} and bank 1 at page p, this gives p, p + 0x100, p +
    // 0x200 and p + 0x300; only the first page exists, since later banks here have one entry.
    std::vector<uint32_t> want;
    for (uint32_t i = 1; i < l.banks; ++i)
        for (uint32_t k = 0; k < 2; ++k)
            for (uint32_t copy = 0; copy < 2; ++copy) want.push_back(l.bankPages[i][0] + l.blocks[k] - 0x100 + copy * 0x100);
    std::vector<uint32_t> got;
    for (const ProgramNote& p : Programs(rig->Drive())) {
        got.push_back(p.address);
        // Every program of this stage carries a 64-byte spare filled with 0xFD.
        EXPECT_EQ(p.spare, std::vector<uint8_t>(64, 0xFD));
    }
    EXPECT_EQ(got, want);
    ExpectSCodeOnFlash(*rig, l, {});
}

TEST(SCodeStage, RefusedBeforeAnyRead)
{
    struct Case {
        const char* part;
        std::string line;
    };
    // Both parts are refused before any read: method 11 is given five chips, and kRR8Short's slot
    // 0x4848 lies past its 0x4000-byte sCode.
    for (const Case& c : {Case{kRR11Five, "ERR :RetryMethod 11 holds the tables of 4 chips, the flash has 5"},
                          Case{kRR8Short, "ERR :Read retry slot 0x4848 of CE0 lies past the sCode of 16384 bytes"}}) {
        SCOPED_TRACE(c.part);
        auto rig = SafeRig(c.part);
        LayoutFor(*rig);
        rig->Drive().StartJournal();
        EXPECT_FALSE(rig->Do(43));
        EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "EA0 ");
        EXPECT_NE(rig->Log().find(c.line + "\n"), std::string::npos);
        // An empty journal shows the stage sent no command at all.
        EXPECT_TRUE(rig->Drive().Journal().empty());
    }
}

TEST(SCodeStage, EachFailureSetsItsCode)
{
    struct Case {
        const char* part;
        std::string keys, code, line;
    };
    // FailAfterBringUp fails the n-th command of an operation counted after bring-up. For kRR5,
    // the first Set RDNT fails with E44 and the second page write with E45. Only the first case
    // compares a full error text; the rest compare the code alone.
    const std::vector<Case> cases = {
        {kRR8, FailAfterBringUp(kRR8, "ReadRetry", 0), "EA0 RRB Get Failed.", "        Get Read Retry Table CMD Fail-1. "},
        {kRR8, "RetryFirstAddressBad=1\n" + FailAfterBringUp(kRR8, "ReadRetry", 1), "EA0 ",
         "        Get Read Retry Table Fail-2. "},
        {kRR8, "CorruptRetryCopies=4,4", "EA0 ", "        Get Read Retry Table Fail-2. "},
        {kRR11, FailAfterBringUp(kRR11, "ReadRetry", 2), "EA0 ", "        Get Read TLC Retry Table CMD Fail-1. "},
        {kRR11, "CorruptRetryCopies=5,5", "EA0 ", "        Get Read SLC Retry Table Fail-2. "},
        {kRR5, "CorruptRetryCopies=8", "EA0 ", "        Get Read Retry Table Fail. "},
        {kRR5, FailAfterBringUp(kRR5, "WriteRedundant", 0), "E44 System Code Mark Write Failed.",
         "CMD Fail:Command Error (Set RDNT)"},
        {kRR5, FailAfterBringUp(kRR5, "WritePage", 1), "E45 System Data Write Failed.", "ERR :Program and Read device info data fail."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        auto rig = SafeRig(c.part, c.keys);
        LayoutFor(*rig);
        EXPECT_FALSE(rig->Do(43));
        // Only the leading c.code.size() characters are compared, so "EA0 " checks the code and
        // nothing after it.
        EXPECT_EQ(rig->flow->strErrorInfo.substr(0, c.code.size()), c.code);
        EXPECT_NE(rig->Log().find(c.line + "\n"), std::string::npos);
    }
}

TEST(SCodeStage, DecodedTablesAreDumpedWhenOutputDataIsOn)
{
    struct Case {
        const char* part;
        bool output;
        std::map<std::string, std::vector<uint8_t>> files;
    };
    // The SLC tables decode to 27 bytes but are dumped as 108 bytes, zero padded. TLC and F16
    // tables are dumped at their decoded length.
    std::vector<uint8_t> slc0 = StoredRetryTable(0, 0x220, 27), slc1 = StoredRetryTable(1, 0x220, 27);
    slc0.resize(108, 0);
    slc1.resize(108, 0);
    const std::vector<Case> cases = {
        {kRR11, true,
         {{"SLC_Retry_TableCE0.bin", slc0},
          {"SLC_Retry_TableCE1.bin", slc1},
          {"TLC_Retry_TableCE0.bin", StoredRetryTable(0, 0x200, 216)},
          {"TLC_Retry_TableCE1.bin", StoredRetryTable(1, 0x200, 216)}}},
        {kRR8, true,
         {{"Hynix_F16_Retry_TableCE0.bin", StoredRetryTable(0, 0x200, 32)},
          {"Hynix_F16_Retry_TableCE1.bin", StoredRetryTable(1, 0x200, 32)}}},
        {kRR11, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        auto rig = SafeRig(c.part);
        LayoutFor(*rig);
        // SafeRig cleared u8OutputData, so setting it here turns the dumps on or off for this run
        // alone.
        rig->flow->u8OutputData = c.output;
        ASSERT_TRUE(rig->Do(43)) << rig->flow->strErrorInfo;
        const fs::path folder = rig->dir / "Port01";
        const std::string log = rig->Log();
        for (const auto& [name, bytes] : c.files) {
            EXPECT_EQ(FileBytes(folder / name), bytes) << name;
            EXPECT_NE(log.find("Write file name :" + (folder / name).string() + "\n"), std::string::npos) << name;
        }
        // With output off, Port01 must hold no file with Retry_Table in its name. A missing folder
        // counts as holding no dump.
        bool anyRetryDump = false;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                anyRetryDump = anyRetryDump || entry.path().filename().string().find("Retry_Table") != std::string::npos;
        EXPECT_EQ(anyRetryDump, c.output);
        // The log names each file written, so no write line may appear when output is off.
        EXPECT_EQ(log.find("Write file name :") != std::string::npos, c.output);
    }
}

} // namespace

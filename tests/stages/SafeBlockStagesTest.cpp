// Stage A0860 on the simulated drive: the order of its FMC settings and pages, the safe-block
// pattern, the safe-information record, plane copies, the alternating variant and every failure.
#include "SafeBlockRig.h"
#include "ByteHelpers.h"

#include "Classes/UFDFunction.h"
#include "platform/os/TraceChannel.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unistd.h>

using namespace stagetest;

namespace {

// The stage's journal as tokens: "S", "C", "N" for the FMC settings, and "SB", "SI", "SC" for the
// programs of safe-block, safe-information and common sCode pages (by address), with the address.
struct Step {
    std::string what;
    uint32_t address = 0;
    bool operator==(const Step&) const = default;
};
std::vector<Step> StageSteps(StageRig& rig, const Layout& l)
{
    MPFlowAction74051& f = *rig.flow;
    std::vector<Step> out;
    for (const auto& e : rig.Drive().Journal()) {
        // An FMC block is matched back to its mode by rebuilding each known block and comparing 32
        // bytes. A block that matches none becomes '?'.
        if (e.kind == gw::sim::JournalEntry::Kind::FMC) out.push_back({std::string(1, FMCLetter(f, e.data))});
        if (e.kind != gw::sim::JournalEntry::Kind::Program) continue;
        // Within-block page 0 is the safe block, page 3 the safe information, and any other page
        // common sCode. For example, 0x203 maps to SI and 0x105 to SC.
        const uint32_t within = e.address & 0xFF;
        out.push_back({within == 0 ? "SB" : within == 3 ? "SI" : "SC", e.address});
        (void)l;
    }
    return out;
}
// The tokens without addresses, runs collapsed to "X*n".
std::string Shape(const std::vector<Step>& steps)
{
    std::string shape;
    // Runs of equal tokens collapse into one entry with a count. For example, S, SB, SB, C gives
    // "S SB*2 C".
    for (size_t i = 0; i < steps.size();) {
        size_t n = 1;
        while (i + n < steps.size() && steps[i + n].what == steps[i].what) ++n;
        shape += (shape.empty() ? "" : " ") + steps[i].what + (n > 1 ? "*" + std::to_string(n) : "");
        i += n;
    }
    return shape;
}

TEST(SafeBlockStage, DefaultsProgramInFMCOrder)
{
    auto rig = SafeRig(kPage4K);
    const Layout l = SetLayout(*rig->flow);
    rig->Drive().StartJournal();
    ASSERT_TRUE(rig->Do(38)) << rig->flow->strErrorInfo;
    const std::vector<Step> steps = StageSteps(*rig, l);
    // The expected order is the safe FMC and both safe blocks, then the common FMC and both
    // safe-information pages, then the common FMC again. After that come 16 common pages, which
    // are 8 bank-0 entries in each of 2 blocks, and finally the normal FMC.
    EXPECT_EQ(Shape(steps), "S SB*2 C SI*2 C SC*16 N");
    // Copy c of each record lies in system block c; the common pages in table order.
    std::vector<uint32_t> pages;
    for (const Step& s : steps)
        if (!s.what.empty() && s.what != "S" && s.what != "C" && s.what != "N") pages.push_back(s.address);
    // Copies are written record by record: 0x100 and 0x200, then 0x103 and 0x203, then all eight
    // bank-0 pages of block 0 followed by those of block 1.
    std::vector<uint32_t> want = {0x100, 0x200, 0x103, 0x203};
    for (uint32_t base : {0u, 0x100u})
        for (uint32_t p : l.bankPages[0]) want.push_back(p + base);
    EXPECT_EQ(pages, want);
    // Spare bytes: none before the safe blocks, 0xFB before each safe-information page, 0xFD before each
    // common page.
    std::vector<uint8_t> spare = RedundantFirstBytes(rig->Drive());
    // Two 0xFB bytes are followed by sixteen 0xFD: one Set RDNT for each safe-information and each
    // common page, and none for the safe blocks.
    EXPECT_EQ(spare, [] {
        std::vector<uint8_t> v(2, 0xFB);
        v.resize(18, 0xFD);
        return v;
    }());
    const std::string log = rig->Log();
    EXPECT_NE(log.find("===[ Program Common Code ]===\n"), std::string::npos);
    EXPECT_NE(log.find("Set Normal FMC setting .\n"), std::string::npos);
    EXPECT_NE(log.find("Program sCode data [0][7]\n"), std::string::npos);
}

TEST(SafeBlockStage, PlaneCopiesGoOneBlockFurther)
{
    struct Case {
        const char* part;
        uint32_t writes;   // per page
    };
    // 512-page blocks with fake pages are addressed as 256-page blocks: their copy is 0x100 pages on too.
    for (const Case& c : {Case{kTwoPlane, 2}, Case{kFourPlane, 2}, Case{kOnePlaneCopy, 1}, Case{kTwoPlaneNoCopy, 1},
                          Case{k384TwoPlane, 2}}) {
        SCOPED_TRACE(c.part);
        auto rig = SafeRig(c.part);
        const Layout l = SetLayout(*rig->flow, {0x100, 0x300});
        rig->Drive().StartJournal();
        ASSERT_TRUE(rig->Do(38)) << rig->flow->strErrorInfo;
        const std::vector<ProgramNote> programs = Programs(rig->Drive());
        // The count is 2 safe blocks, 2 safe-information pages and 16 common pages, times the
        // writes per page.
        ASSERT_EQ(programs.size(), (2 + 2 + 16) * c.writes);
        for (size_t i = 0; i < programs.size(); i += c.writes)
            for (uint32_t k = 1; k < c.writes; ++k) EXPECT_EQ(programs[i + k].address, programs[i].address + 0x100);
        // The first write is the safe block of the first system block, not its copy.
        EXPECT_EQ(programs[0].address, 0x100u);
    }
}

TEST(SafeBlockStage, SafeBlockPagePatternAndModeByte)
{
    auto rig = SafeRig(kPage4K);
    SetLayout(*rig->flow);
    rig->flow->pAFMI[37] = 0x05;
    ASSERT_TRUE(rig->Do(38)) << rig->flow->strErrorInfo;
    for (uint32_t page : {0x100u, 0x200u}) {
        const std::vector<uint8_t> image = rig->Drive().ReadFlashPage(0, page);
        std::vector<uint8_t> want(1024, 0);
        const uint8_t run[4] = {3, 0x85, 0xFC, 0x7A};
        // The first 1008 bytes repeat a 36-byte run of four 9-byte bands, and the rest of the 1024
        // stay zero. For example, i = 10 falls in band 1 (0x85, which is byte 37 = 0x05 with bit 7
        // set), and i = 35 falls in band 3 (0x7A).
        for (size_t i = 0; i < 1008; ++i) want[i] = run[(i % 36) / 9];
        EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 1024), want);
    }
}

TEST(SafeBlockStage, SafeInfoDistanceOutsideOneByteIsRefusedBeforeAnyCommand)
{
    // The safe information must lie 1 to 255 pages behind the safe block. A distance of 0, 256, or
    // 0xFFFFFFFF (which wraps to one page before the block) is each refused with E0C.
    for (uint32_t distance : {0u, 256u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(distance);
        auto rig = SafeRig(kPage4K);
        SetLayout(*rig->flow);
        rig->flow->stChip.u32SafeInfoAddr = rig->flow->stChip.u32SafeBlkAddr + distance;
        rig->Drive().StartJournal();
        EXPECT_FALSE(rig->Do(38));
        EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E0C ");
        EXPECT_TRUE(rig->Drive().Journal().empty());
    }
}

TEST(SafeBlockStage, MissingLayoutOrShortSCodeIsRefusedBeforeAnyCommand)
{
    struct Case {
        const char* name;
        void (*edit)(MPFlowAction74051&);
    };
    // Each edit breaks one part of the layout SetLayout builds. The cases are: no system page
    // list, a safe block 2 pages off its place, an sCode one byte short of a 4096-byte bank, and
    // five copies where SetLayout fills four SysBlkPage entries.
    const Case cases[] = {
        {"empty page list A",
         [](MPFlowAction74051& f) {
             f.clSysBlk.vecSysPage.clear();
             f.clSysBlk.u8Ready = 0;
         }},
        {"safe block not in list A", [](MPFlowAction74051& f) { f.stChip.u32SafeBlkAddr += 2, f.stChip.u32SafeInfoAddr += 2; }},
        {"sCode of 4095 bytes", [](MPFlowAction74051& f) { f.u32SCodeLen = 4095; }},
        {"five system blocks", [](MPFlowAction74051& f) { f.stChip.u16SysDataCopies = 5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = SafeRig(kPage4K);
        SetLayout(*rig->flow);
        c.edit(*rig->flow);
        rig->Drive().StartJournal();
        EXPECT_FALSE(rig->Do(38));
        EXPECT_EQ(rig->flow->strErrorInfo.substr(0, 4), "E0C ");
        EXPECT_TRUE(rig->Drive().Journal().empty());
    }
}

// The 108-byte record of the safe-information page at `page`.
std::vector<uint8_t> SafeRecord(StageRig& rig, uint32_t page)
{
    const std::vector<uint8_t> image = rig.Drive().ReadFlashPage(0, page);
    // Reads chip 0's page and keeps 224 bytes, which reach past the record into the sCode tail
    // compared from byte 108.
    return std::vector<uint8_t>(image.begin(), image.begin() + 224);
}

TEST(SafeBlockStage, SafeInfoRecordOfEachCopy)
{
    const std::vector<std::vector<uint32_t>> layouts = {{0x100, 0x200}, {0x100, 0x200, 0x300, 0x400}};
    for (const std::vector<uint32_t>& blocks : layouts) {
        const uint32_t n = static_cast<uint32_t>(blocks.size());
        SCOPED_TRACE(n);
        auto rig = SafeRig(kPage4K);
        MPFlowAction74051& f = *rig->flow;
        const Layout l = SetLayout(f, blocks);
        f.pAFMI[69] = 0x01;
        ASSERT_TRUE(rig->Do(38)) << f.strErrorInfo;
        const tstFMCBlock& fmc = f.gstProcData.stNormalFMC;
        for (uint32_t d = 0; d < n; ++d) {
            SCOPED_TRACE(d);
            const std::vector<uint8_t> r = SafeRecord(*rig, blocks[d] + 3);
            EXPECT_EQ(std::string(r.begin(), r.begin() + 16), "QuorinSafeInfoTg");
            // Word 16 of copy 0 holds 0x100 plus the pair offset; every other copy holds 0x100.
            EXPECT_EQ(BE32At(r, 16), d == 0 ? 0x100u + f.stChip.u32PairBlkOffset : 0x100u);
            EXPECT_EQ(r[20], fmc.u8CtrlFm0Byte3);
            EXPECT_EQ(r[22], fmc.u8CtrlEccByte0);
            EXPECT_EQ(r[23], 0x10);
            EXPECT_EQ(r[29], fmc.u8CnfgDummyFmByte3);
            // The system-information address is moved into copy d's block.
            EXPECT_EQ(BE32At(r, 30), f.stChip.u32SysInfoAddr + blocks[d] - blocks[0]);
            // There are nine bank entries: the eight bank-0 pages with repeat 6, and bank 1's
            // first page with repeat 4. These are the values Bank0Repeat and LaterRepeat give for
            // code 1. Each address is moved into copy d's block and shifted left by 8.
            for (uint32_t e = 0; e < 9; ++e) {
                const uint32_t page = e < 8 ? l.bankPages[0][e] : l.bankPages[1][0];
                EXPECT_EQ(r[34 + 6 * e], 0);
                EXPECT_EQ(r[35 + 6 * e], e < 8 ? 6 : 4);
                EXPECT_EQ(BE32At(r, 36 + 6 * e), (page + blocks[d] - blocks[0]) << 8) << e;
            }
            for (uint32_t i = 0; i < 4; ++i) {
                // Word i holds block i+1's offset in pages times 256, or 0xFFFFFFFF past the last
                // block. The last copy writes 0 in the word before its own. With two blocks, copy
                // 0 holds 0x10000 followed by three 0xFFFFFFFF, and copy 1 has 0 in place of
                // 0x10000.
                uint32_t want = i + 1 < n ? (blocks[i + 1] - blocks[0]) * 256 : 0xFFFFFFFF;
                if (d == n - 1 && i == d - 1) want = 0;
                EXPECT_EQ(BE32At(r, 88 + 4 * i), want) << i;
            }
            EXPECT_EQ(std::vector<uint8_t>(r.begin() + 104, r.begin() + 108),
                      (std::vector<uint8_t>{0, uint8_t(f.pAFMI[37] | 0x80), 6, 0x80}));
            EXPECT_TRUE(std::equal(r.begin() + 108, r.end(), f.pSCode + 3980));
        }
    }
}

TEST(SafeBlockStage, SafeInfoLengthFollowsThePageSize)
{
    struct Case {
        const char* part;
        uint8_t kib;
        uint32_t sectors;
    };
    // For each part, the command byte 10 value (c.kib) and the number of record sectors
    // (c.sectors) rise with the page size.
    for (const Case& c : {Case{kPage2K, 2, 3}, Case{kPage4K, 3, 6}, Case{"SIM-M8K-1CE", 7, 13}, Case{kPage16K, 8, 16}}) {
        SCOPED_TRACE(c.part);
        auto rig = SafeRig(c.part);
        SetLayout(*rig->flow);
        rig->Drive().StartJournal();
        ASSERT_TRUE(rig->Do(38)) << rig->flow->strErrorInfo;
        const auto writes = Commands(rig->Drive(), "WritePage");
        ASSERT_GE(writes.size(), 4u);
        // The third WritePage is the first safe-information page, and byte 10 of its command block
        // carries c.kib.
        EXPECT_EQ(writes[2][10], c.kib);
        const std::vector<uint8_t> image = rig->Drive().ReadFlashPage(0, 0x103);
        // Each of the first c.sectors 512-byte sectors starts with the record's 'Q', and the
        // remaining sectors up to c.kib KiB start with zero. Byte 224 of every checked sector is
        // zero.
        for (uint32_t s = 0; s < c.kib * 2u; ++s) {
            const bool record = s < c.sectors;
            EXPECT_EQ(image[512 * s], record ? 'Q' : 0) << s;
            EXPECT_EQ(image[512 * s + 224], 0) << s;
        }
    }
}

// Runs the stage with a trace viewer listening; the lines it received.
std::vector<std::string> TracedStage(StageRig& rig, bool& failed)
{
    // The socket name is unique to this process, and it is cleared again once the viewer is gone.
    gw::os::setTraceSocketName("gangwright-safeblock-test-" + std::to_string(::getpid()));
    std::vector<std::string> lines;
    {
        // The viewer exists only inside this scope and must be listening before the stage runs.
        // Lines are drained until 20 ms pass with none, and each line is cut at its first NUL.
        gw::os::TraceViewerSocket viewer;
        EXPECT_TRUE(viewer.listening());
        failed = !rig.Do(38);
        while (auto line = viewer.receive(std::chrono::milliseconds(20))) lines.push_back(line->substr(0, line->find('\0')));
    }
    gw::os::setTraceSocketName({});
    return lines;
}

TEST(SafeBlockStage, AlternatingModeBitsPerCopyAndTheSharedRecordNeverChanges)
{
    // The values 0x04 and 0x05 differ only in bit 0, which the stage replaces for each copy.
    for (uint8_t byte37 : {0x04, 0x05}) {
        SCOPED_TRACE(int(byte37));
        auto rig = SafeRig(kAlternating);
        MPFlowAction74051& f = *rig->flow;
        // The part as the parameter window holds it, shared with the flow.
        auto shared = std::make_shared<stFlashPartData>();
        std::copy(f.pAFMI, f.pAFMI + AFMI_RECORD_SIZE, shared->AFMIRecord.begin());
        shared->AFMIRecord[37] = byte37;
        shared->SCodeImage.assign(f.pSCode, f.pSCode + f.u32SCodeLen);
        const auto before = shared->AFMIRecord;
        f.SetFlashPart(shared);
        const Layout l = SetLayout(f, {0x100, 0x200, 0x300, 0x400});
        bool failed = false;
        const std::vector<std::string> lines = TracedStage(*rig, failed);
        ASSERT_FALSE(failed) << f.strErrorInfo;
        for (uint32_t c = 0; c < 4; ++c) {
            const std::vector<uint8_t> sb = rig->Drive().ReadFlashPage(0, l.blocks[c]);
            // Safe-block byte 9 is byte 37 with bit 7 set and bit 0 taken from the copy's parity.
            // For example, 0x05 gives 0x84, 0x85, 0x84, 0x85.
            EXPECT_EQ(sb[9], uint8_t(((byte37 | 0x80) & 0xFE) | (c & 1))) << c;
            // The safe-information record repeats the same byte at offset 105.
            EXPECT_EQ(SafeRecord(*rig, l.blocks[c] + 3)[105], sb[9]) << c;
        }
        // After the stage, neither the shared record nor the flow's AFMI keeps the per-copy bit.
        EXPECT_EQ(shared->AFMIRecord, before);
        EXPECT_EQ(f.pAFMI[37], byte37);
        // The trace lines give page addresses in decimal: 256 is 0x100 and 259 is 0x103.
        EXPECT_EQ(lines, (std::vector<std::string>{"SafeBlk:256", "SafeBlk:512", "SafeBlk:768", "SafeBlk:1024",
                                                   "SafeInfo:259", "SafeInfo:515", "SafeInfo:771", "SafeInfo:1027"}));
    }
    // A failing second safe-information page (copy 1, bit 0 set): the flow's record is back as loaded.
    auto rig = SafeRig(kAlternating, FailAfterBringUp(kAlternating, "WritePage", 5));
    MPFlowAction74051& f = *rig->flow;
    auto shared = std::make_shared<stFlashPartData>();
    std::copy(f.pAFMI, f.pAFMI + AFMI_RECORD_SIZE, shared->AFMIRecord.begin());
    shared->AFMIRecord[37] = 0x04;
    shared->SCodeImage.assign(f.pSCode, f.pSCode + f.u32SCodeLen);
    f.SetFlashPart(shared);
    SetLayout(f, {0x100, 0x200, 0x300, 0x400});
    EXPECT_FALSE(rig->Do(38));
    EXPECT_EQ(f.strErrorInfo.substr(0, 4), "E35 ");
    // Although copy 1 had bit 0 set when its write failed, byte 37 reads 0x04 again in both the
    // flow and the shared record.
    EXPECT_EQ(f.pAFMI[37], 0x04);
    EXPECT_EQ(shared->AFMIRecord[37], 0x04);
    // The plain variant sends no trace line.
    auto plain = SafeRig(kPage4K);
    SetLayout(*plain->flow);
    bool failed = false;
    EXPECT_TRUE(TracedStage(*plain, failed).empty());
    EXPECT_FALSE(failed);
}

TEST(SafeBlockStage, HynixFamiliesGetNoSetRdntFromTheStage)
{
    auto rig = SafeRig(kHynix2CE);
    UseEvenSlcTable(*rig);
    MPFlowAction74051& f = *rig->flow;
    // Each page of this family takes the pages up to the next SLC page but one: records 4 pages apart.
    SetLayout(f, {0x100, 0x200}, 4, 8, 4);
    // SetLayout filled the odd pages, so the list is replaced here with the even pages 0 to 238.
    f.clSysBlk.vecSlcPage.clear();
    for (uint16_t p = 0; p < 240; p += 2) f.clSysBlk.vecSlcPage.push_back(p);
    rig->Drive().StartJournal();
    ASSERT_TRUE(rig->Do(38)) << f.strErrorInfo;
    // The page routine's own path marks each safe-information and common page once.
    const std::vector<uint8_t> spare = RedundantFirstBytes(rig->Drive());
    // There are 2 safe-information marks and 16 common marks, each made once.
    EXPECT_EQ(std::count(spare.begin(), spare.end(), 0xFB), 2);
    EXPECT_EQ(std::count(spare.begin(), spare.end(), 0xFD), 16);
    const std::string log = rig->Log();
    size_t dumps = 0;
    // Counts the "RDNT Byte :" dumps in the log; 18 means one dump per marked page.
    for (size_t at = log.find("RDNT Byte :\n"); at != std::string::npos; at = log.find("RDNT Byte :\n", at + 1)) ++dumps;
    EXPECT_EQ(dumps, 18u);
}

TEST(SafeBlockStage, EachFailureSetsItsCode)
{
    auto fail = [](const std::string& operation, size_t n) { return FailAfterBringUp(kPage4K, operation, n); };
    struct Case {
        std::string keys, code, line;
    };
    // SetFMC failures 0 to 3 hit the safe, safe-information, common and normal settings in that
    // order. WritePage 2 and 4 are the first safe-information and first common pages.
    // WriteRedundant 0 and 2 are their first marks.
    const std::vector<Case> cases = {
        {fail("SetFMC", 0), "E28 HW Setup Failed (Mode 0).", "CMD Fail:Get Set Safe FMC fail"},
        {fail("SetFMC", 1), "E28 ", "CMD Fail:Get Set SafeInfo FMC fail"},
        {fail("SetFMC", 2), "E28 ", "CMD Fail:Get Set Common FMC fail"},
        {fail("SetFMC", 3), "E29 HW Setup Failed (Mode 1).", "CMD Fail:Get Set Normal FMC fail"},
        {"ProgramFailBlocks=1", "E45 System Data Write Failed.", "ERR :Program and Read large numbers info fail."},
        {fail("WriteRedundant", 0), "E43 Device Info Mark Write Failed.", "CMD Fail:Command Error (Set RDNT)"},
        {fail("WritePage", 2), "E35 Safe Data Check Failed.", "ERR :Program and Read safe data fail."},
        {fail("WriteRedundant", 2), "E44 System Code Mark Write Failed.", "CMD Fail:Command Error (Set RDNT)"},
        {fail("WritePage", 4), "E45 System Data Write Failed. Prog common fail.",
         "ERR :Program and Read device info data fail."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        auto rig = SafeRig(kPage4K, c.keys);
        SetLayout(*rig->flow);
        EXPECT_FALSE(rig->Do(38));
        // Only the leading c.code.size() characters are compared, so "E28 " alone checks just the
        // code.
        EXPECT_EQ(rig->flow->strErrorInfo.substr(0, c.code.size()), c.code);
        EXPECT_NE(rig->Log().find(c.line + "\n"), std::string::npos);
    }
}

} // namespace

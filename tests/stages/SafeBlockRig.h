// A flow brought up on a simulated drive with the system-block layout of the safe-block and sCode
// stages set directly on the flow object: the SLC pages 0, 1, 3, 5, ..., the safe block at the first
// page of each system block, the safe information 3 pages on, sCode bank 0 from page 5 every other
// page and the later banks after it, the system information behind the banks.
#pragma once

#include "SysDataRig.h"

#include "Classes/UFDFunction.h"
#include "flow/stages/StageSupport.h"

#include <cstring>

#include <vector>

namespace stagetest {

inline constexpr char kTwoPlane[] = "SIM-M4K-2PL";      // two planes, plane copies (byte 79 = 1)
inline constexpr char kTwoPlaneNoCopy[] = "SIM-M4K-2PN"; // two planes, byte 79 = 0
inline constexpr char kFourPlane[] = "SIM-M4K-4PL";     // four planes, plane copies
inline constexpr char kOnePlaneCopy[] = "SIM-M4K-1PL";  // one plane, byte 79 = 1
inline constexpr char k384TwoPlane[] = "SIM-M8K-384P2"; // 8 KiB pages, 512-page blocks of which 128 fake, plane copies
inline constexpr char kAlternating[] = "SIM-M4K-4SB";   // byte 58 = 1: four system blocks
inline constexpr char kPage2K[] = "SIM-M2K-1CE";
inline constexpr char kPage16K[] = "SIM-M16K-1CE";
inline constexpr char kRR5[] = "SIM-R5-4CE", kRR7[] = "SIM-R7-1CE", kRR8[] = "SIM-R8-2CE", kRR10[] = "SIM-R10-1CE";
inline constexpr char kRR11[] = "SIM-R11-2CE", kRR11Five[] = "SIM-R11-5CE", kRR8Short[] = "SIM-R8-SHORT";

// The parts of these tests: 4 KiB pages of 256-page blocks, 4096 blocks a chip, unless named otherwise.
inline std::vector<gw::sim::FlashPartSpec> SafeBlockParts()
{
    std::vector<gw::sim::FlashPartSpec> parts = SysDataParts();
    auto add = [&parts](const char* name, auto edit) {
        AddTestPart(parts, name, [&edit](gw::sim::FlashPartSpec& p) {
            p.pageSizeCode = 1;
            p.sCodeBytes = 0x6000;
            edit(p);
        });
    };
    add(kTwoPlane, [](auto& p) { p.planeShift = 1, p.twoPlaneCopies = 1; });
    add(kTwoPlaneNoCopy, [](auto& p) { p.planeShift = 1; });
    add(kFourPlane, [](auto& p) { p.planeShift = 2, p.twoPlaneCopies = 1; });
    add(kOnePlaneCopy, [](auto& p) { p.twoPlaneCopies = 1; });
    add(k384TwoPlane, [](auto& p) {
        p.pageSizeCode = 2, p.pagesPerBlockLog2 = 9, p.fakePages = 128;
        p.planeShift = 1, p.twoPlaneCopies = 1;
    });
    add(kAlternating, [](auto& p) { p.fourSystemBlocks = 1; });
    add(kPage2K, [](auto& p) { p.pageSizeCode = 0; });
    add(kPage16K, [](auto& p) { p.pageSizeCode = 3; });
    add(kRR5, [](auto& p) { p.flashSubType = 5, p.ceCount = 4; });
    add(kRR7, [](auto& p) { p.flashSubType = 7; });
    add(kRR8, [](auto& p) { p.flashSubType = 8, p.ceCount = 2; });
    add(kRR10, [](auto& p) { p.flashSubType = 10; });
    add(kRR11, [](auto& p) { p.flashSubType = 11, p.ceCount = 2; });
    add(kRR11Five, [](auto& p) { p.flashSubType = 11, p.ceCount = 5; });
    add(kRR8Short, [](auto& p) { p.flashSubType = 8, p.ceCount = 2, p.sCodeBytes = 0x4000; });
    return parts;
}

inline const std::vector<int> kBringUp = {0, 3, 4, 6, 7, 9, 10, 12, 14};

// Gives the flow's part an sCode image of `bytes` bytes (every byte different from its neighbours).
inline void UseSCodeOfLength(StageRig& rig, uint32_t bytes)
{
    MPFlowAction74051& f = *rig.flow;
    auto part = std::make_shared<stFlashPartData>();
    std::copy(f.pAFMI, f.pAFMI + AFMI_RECORD_SIZE, part->AFMIRecord.begin());
    std::copy(f.pSlcTable, f.pSlcTable + 240, part->SlcTable.begin());
    part->MCodeImage = rig.mcode;
    part->SCodeImage.resize(bytes);
    for (uint32_t i = 0; i < bytes; ++i) part->SCodeImage[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    f.SetFlashPart(part);
}

// A flow of the part brought up to its process data, with an sCode image of the part's length.
inline std::unique_ptr<StageRig> SafeRig(const std::string& part, const std::string& keys = "")
{
    auto rig = std::make_unique<StageRig>(keys, part, SafeBlockParts());
    EXPECT_EQ(rig->Run(kBringUp), -1) << rig->flow->strErrorInfo;
    rig->flow->u8OutputData = 0;
    for (const gw::sim::FlashPartSpec& spec : SafeBlockParts())
        if (spec.name == part) UseSCodeOfLength(*rig, spec.sCodeBytes);
    return rig;
}

// The fault key that fails (three tries of) the n-th command of an operation after the bring-up,
// counting the operation's tries during the bring-up on a clean drive of the part.
inline std::string FailAfterBringUp(const std::string& part, const std::string& operation, size_t n)
{
    StageRig probe("", part, SafeBlockParts());
    probe.Drive().StartJournal();
    probe.Run(kBringUp);
    return "FailCommands=" + operation + "@" + std::to_string(probe.Commands(operation) + n) + "x3";
}

// The flow's part with the SLC pages 0, 2, 4, ... 238 (the Hynix F16 path programs the pages up to
// the next SLC page but one), its images kept.
inline void UseEvenSlcTable(StageRig& rig)
{
    MPFlowAction74051& f = *rig.flow;
    auto part = std::make_shared<stFlashPartData>();
    std::copy(f.pAFMI, f.pAFMI + AFMI_RECORD_SIZE, part->AFMIRecord.begin());
    const std::vector<uint8_t> table = EvenSlcTable();
    std::copy(table.begin(), table.end(), part->SlcTable.begin());
    part->MCodeImage = rig.mcode;
    part->SCodeImage.assign(f.pSCode, f.pSCode + f.u32SCodeLen);
    f.SetFlashPart(part);
    f.gstProcData.u16SlcPageCount = 120;
}

// Repeat counts of bank 0 and of the later banks by page-size code, and the later banks' entries.
inline uint8_t Bank0Repeat(uint8_t code) { return code == 1 ? 6 : code == 2 ? 12 : code == 3 ? 16 : 3; }
inline uint8_t LaterRepeat(uint8_t code) { return code == 0 ? 2 : 4; }

struct Layout {
    std::vector<uint32_t> blocks;   // first pages of the system blocks
    uint32_t banks = 0;
    std::vector<uint32_t> bankPages[32];   // in system block 0
};

// Sets the layout fields on the flow (first pages of the system blocks as given; the safe information
// `gap` pages behind the safe block, the sCode from page `first` on, every `step` pages).
inline Layout SetLayout(MPFlowAction74051& f, const std::vector<uint32_t>& blocks = {0x100, 0x200}, uint32_t gap = 3,
                        uint32_t first = 5, uint32_t step = 2)
{
    Layout l;
    l.blocks = blocks;
    const uint8_t code = f.gstProcData.u8PageShift;
    f.stChip.u16SysDataCopies = static_cast<uint16_t>(blocks.size());
    for (size_t k = 0; k < 4; ++k) f.SysBlkPage[k] = k < blocks.size() ? blocks[k] : 0;
    f.clSysBlk.vecSysPage = blocks;
    f.clSysBlk.vecSlcPage = {0};
    for (uint16_t p = 1; p < 256; p += 2) f.clSysBlk.vecSlcPage.push_back(p);
    f.clSysBlk.u8Ready = 1;
    const uint32_t base = blocks[0];
    f.stChip.u32SafeBlkAddr = base;
    f.stChip.u32SafeInfoAddr = base + gap;
    f.stChip.u32SCodeAddr = base + first;
    f.stChip.u32PairBlkOffset = blocks.size() > 1 ? blocks[1] - blocks[0] : 0;
    l.banks = (f.u32SCodeLen + 4095) / 4096;
    uint32_t page = base + first;
    for (uint32_t i = 0; i < l.banks; ++i) {
        const uint32_t entries = i == 0 ? 8 : (code == 0 ? 2 : 1);
        for (uint32_t e = 0; e < entries; ++e, page += step) l.bankPages[i].push_back(page);
    }
    f.stChip.u32SysInfoAddr = page + step;
    for (auto& table : f.stChip.stTable) table.fill({});
    for (size_t k = 0; k < blocks.size(); ++k)
        for (uint32_t i = 0; i < l.banks; ++i)
            for (size_t e = 0; e < l.bankPages[i].size(); ++e)
                f.stChip.stTable[k][8 * i + e] = stages::MakeBankEntry(
                    0, i == 0 ? Bank0Repeat(code) : LaterRepeat(code), l.bankPages[i][e] + blocks[k] - blocks[0]);
    return l;
}

// The spare bytes of the Set RDNT commands since the journal started.
inline std::vector<uint8_t> RedundantFirstBytes(gw::sim::SimDrive& drive)
{
    std::vector<uint8_t> out;
    for (const auto& e : drive.Journal())
        if (e.kind == gw::sim::JournalEntry::Kind::Redundant) out.push_back(e.data.at(0));
    return out;
}

// The FMC modes set since the journal started, by the mode bits the block carries (see FMCMode).
inline std::vector<std::vector<uint8_t>> FMCBlocks(gw::sim::SimDrive& drive)
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& e : drive.Journal())
        if (e.kind == gw::sim::JournalEntry::Kind::FMC) out.push_back(e.data);
    return out;
}

} // namespace stagetest

namespace stagetest {

// What a journal's FMC block sets: 'S' Safe, 'C' Common or SafeInfo (the same block), 'N' Normal.
inline char FMCLetter(const MPFlowAction74051& f, const std::vector<uint8_t>& data)
{
    for (auto [mode, letter] : {std::pair{FMC_SAFE, 'S'}, std::pair{FMC_COMMON, 'C'}, std::pair{FMC_NORMAL, 'N'}}) {
        tstFMCBlock block = DefaultFMCBlock();
        BuildFMCBlock(f.pAFMI, mode, 0, data.size() > 31 ? data[31] : 0, block);
        if (data.size() >= 32 && std::memcmp(&block, data.data(), 32) == 0) return letter;
    }
    return '?';
}

} // namespace stagetest

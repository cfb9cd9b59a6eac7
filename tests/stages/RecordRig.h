// A flow brought up on a simulated drive with the system-block layout of the layout stages' worked
// example set directly (safe block, sCode banks, the record pages at 0x1D to 0x25 of each block),
// and the record pages read back through the command layer.
#pragma once

#include "SysDataRig.h"

#include "parameters/counter/SerialCounter.h"
#include "parameters/counter/SerialDrawRecord.h"

#include <filesystem>
#include <string>
#include <vector>

namespace stagetest {

// Record pages of system block 0 as offsets from its first page.
// The device-information step.
constexpr int kDevInfoStep = 41;
constexpr uint32_t kObbAt = 0x1D, kSysInfoAt = 0x1F, kDevInfoAt = 0x21, kCardInfoAt = 0x23;

// The layout with the system blocks starting at the given pages: bank 0 eight entries from +5 in
// steps of 2 (repeat 6), banks 1 to 4 one entry each from +0x15 (repeat 4); table k is table 0
// moved to block k.
inline void SetRecordLayout(MPFlowAction74051& f, const std::vector<uint32_t>& blocks)
{
    f.stChip.u16SysDataCopies = static_cast<uint16_t>(blocks.size());
    for (size_t k = 0; k < blocks.size(); ++k) f.SysBlkPage[k] = blocks[k];
    const uint32_t b0 = blocks[0];
    f.stChip.u32SafeBlkAddr = b0;
    f.stChip.u32SafeInfoAddr = b0 + 3;
    f.stChip.u32SCodeAddr = b0 + 5;
    f.stChip.u32OrgBadBlkAddr = b0 + kObbAt;
    f.stChip.u32SysInfoAddr = b0 + kSysInfoAt;
    f.stChip.u32DevInfoAddr = b0 + kDevInfoAt;
    f.stChip.u32CardInfoAddr = b0 + kCardInfoAt;
    f.stChip.u32FullRWBadBlkAddr = b0 + 0x25;
    for (size_t k = 0; k < blocks.size(); ++k) {
        for (uint32_t e = 0; e < 8; ++e) f.stChip.stTable[k][e] = {0x0006, (blocks[k] + 5 + 2 * e) << 8};
        for (uint32_t b = 1; b <= 4; ++b) f.stChip.stTable[k][8 * b] = {0x0004, (blocks[k] + 0x15 + 2 * (b - 1)) << 8};
    }
}

// The counter of a station that just started and never drew, seeded with the begin serial, persisted
// in `dir`.
inline void SeedSerials(const fs::path& dir)
{
    fs::remove(SerialStatePath());
    const std::string snFile = (dir / "QRSN.ini").string();
    std::ofstream(snFile) << "[ManufactureSetting]\nBeginSN=\n";
    g_CurrentSN.Reset();
    g_CurrentSN.Seed(std::string(24, '0'), std::string(24, 'F'), snFile);
}

// A flow of the part on a fresh drive with system blocks at the given pages and a counter seeded
// with the begin serial, persisted in the rig's folder.
inline std::unique_ptr<StageRig> RecordRig(const std::string& keys = "", const std::vector<uint32_t>& blocks = {0x100, 0x200},
                                           const std::string& part = "SIM-M8K-1CE")
{
    auto rig = ReadyRig(part, keys);
    SetRecordLayout(*rig->flow, blocks);
    SeedSerials(rig->dir);
    rig->flow->u32CardSizeParam = 7864320;   // 3840 MiB
    return rig;
}

// `size` bytes of a page read back through the page-read command.
inline std::vector<uint8_t> ReadBack(StageRig& rig, uint32_t page, uint32_t size)
{
    const stDriveHandles& h = rig.flow->gstProcData.stHandles;
    std::vector<uint8_t> data((size + 1023) / 1024 * 1024, 0);
    EXPECT_TRUE(rig.flow->clUFDFunction.ReadPhyicalPage(data.data(), 0, false, static_cast<uint8_t>(data.size() / 1024), 0,
                                                         page, h.hVolume, h.hPipeIn, h.hPipeOut));
    data.resize(size);
    return data;
}

// The spare bytes the drive stored with a page.
inline std::vector<uint8_t> SpareOf(StageRig& rig, uint32_t page)
{
    const std::vector<uint8_t> image = rig.Drive().ReadFlashPage(0, page);
    return std::vector<uint8_t>(image.end() - 64, image.end());
}

inline std::vector<uint8_t> Mark(std::initializer_list<uint8_t> head)
{
    std::vector<uint8_t> mark(64, 0);
    std::copy(head.begin(), head.end(), mark.begin());
    return mark;
}

inline std::string Text(const std::vector<uint8_t>& bytes, size_t at, size_t length)
{
    return std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
}

} // namespace stagetest

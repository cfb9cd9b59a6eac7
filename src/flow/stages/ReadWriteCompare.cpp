// The disk-level read and write compare after the reboot: a pattern is written to chunks of the
// disk, read back and compared, chunk by chunk.
#include "StageSupport.h"

#include "flow/engine/RunState.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint16_t kChunkSectors = 128;                 // 64 KiB
constexpr uint32_t kChunkBytes = kChunkSectors * 512u;
constexpr uint8_t kRWTypeSize = 0;                      // RWSize megabytes
constexpr uint8_t kRWTypePercent = 1;                   // RWPercentage tenths of a percent of the disk

// 0x55 in the first half, 0xAA in the second.
std::vector<uint8_t> ComparePattern()
{
    std::vector<uint8_t> pattern(kChunkBytes, 0x55);
    std::fill(pattern.begin() + kChunkBytes / 2, pattern.end(), uint8_t{0xAA});
    return pattern;
}

} // namespace

bool MPFlowAction74051::ReadWriteCompareStage()
{
    const stDriveHandles& h = gstProcData.stHandles;
    ofsFlowLog << std::dec;
    const uint32_t capacity =
        clUFDFunction.GetDiskCapacityMB(false, stParam.u8MBR != 0, h.hVolume, h.hPipeIn, h.hPipeOut);
    if (capacity == 0) {
        ofsFlowLog << "CMD Fail:Read capacity" << std::endl;
        SetErrorInfo("E51", "");
        return true;
    }
    const uint64_t total = uint64_t{capacity} * stages::kSectorsPerMB;
    ofsFlowLog << "Last LBA :" << total << std::endl;

    uint64_t chunks = 0;
    if (stParam.u8RWType == kRWTypeSize) {
        if (capacity < stParam.u32RWSize) stParam.u32RWSize = capacity;   // later stages see it lowered
        chunks = uint64_t{stParam.u32RWSize} * 16;
    } else if (stParam.u8RWType == kRWTypePercent) {
        chunks = ((uint64_t{capacity} * stParam.u16RWPercentage / 100) / 10) * 16;
    } else {
        ofsFlowLog << "Unknown R/W compare type : " << unsigned{stParam.u8RWType} << std::endl;
        SetErrorInfo("E52", "");
        return true;
    }
    // Never more chunks than the disk holds side by side (a share above 100 % tests the whole disk).
    chunks = std::clamp<uint64_t>(chunks, 1, total / kChunkSectors);
    // The chunks are spread over the whole disk, one every `step` sectors, so the writes reach every
    // part of the mapping tables and the end of the disk.
    const uint64_t step = total / chunks;
    ofsFlowLog << "Compare Section (secotr)  " << chunks << std::endl;
    ofsFlowLog << "Compare offset  (secotr) " << step << std::endl;

    const std::vector<uint8_t> pattern = ComparePattern();
    std::vector<uint8_t> back(kChunkBytes);
    for (uint64_t i = 0; i < chunks; ++i) {
        const auto sector = static_cast<uint32_t>(i * step);
        ofsFlowLog << "Data compare addr : " << sector << std::endl;
        std::fill(back.begin(), back.end(), uint8_t{0});
        if (!clUFDFunction.WriteSectors(pattern.data(), sector, kChunkSectors, h.hVolume, h.hPipeIn, h.hPipeOut)) {
            ofsFlowLog << "CMD Fail:Write cmd fail for r&w compare" << std::endl;
            SetErrorInfo("E52", "");
            return true;
        }
        if (!clUFDFunction.ReadSectors(back.data(), sector, kChunkSectors, h.hVolume, h.hPipeIn, h.hPipeOut)) {
            ofsFlowLog << "CMD Fail:Read cmd fail for r&w compare" << std::endl;
            SetErrorInfo("E52", "");
            return true;
        }
        if (std::memcmp(back.data(), pattern.data(), kChunkBytes) != 0) {
            ofsFlowLog << "Data compare fail!! " << std::endl;
            SetErrorInfo("E52", "");
            return true;
        }
        if (g_StopRequest.load()) {
            SetErrorInfo("EFC", "");
            return true;
        }
    }
    return false;
}

// Parts and fixtures of the MGB and Full R/W stage tests: a flow brought up to its process data on a
// simulated drive, with the system-block layout the layout stages would leave set directly.
#pragma once

#include "SysDataRig.h"

#include <string>
#include <vector>

namespace stagetest {

inline constexpr char k2CE1000[] = "SIM-M8K-2CE1000";   // two chip enables of 1000 real blocks
inline constexpr char k2Plane[] = "SIM-M8K-2PL";        // two planes, one chip enable of 1000 blocks

inline std::vector<gw::sim::FlashPartSpec> MGBParts()
{
    std::vector<gw::sim::FlashPartSpec> parts = SysDataParts();
    auto add = [&parts](const char* name, auto edit) {
        gw::sim::FlashPartSpec p = parts[0];
        p.name = name;
        p.flashId = {0x9A, 0x71, static_cast<uint8_t>(parts.size()), 0x32, 0x76, 0x56, 0x01, 0x00};
        p.sCodeName = "74051S033_U" + std::to_string(10 + parts.size());
        edit(p);
        parts.push_back(p);
    };
    add(k2CE1000, [](auto& p) {
        p.blockCountLog2 = 10;
        p.fakeBlocks = 24;
        p.ceCount = 2;
        p.flashId[6] = 0x02;
    });
    add(k2Plane, [](auto& p) {
        p.blockCountLog2 = 10;
        p.fakeBlocks = 24;
        p.planeShift = 1;
    });
    return parts;
}

inline std::unique_ptr<StageRig> MGBRig(const std::string& part, const std::string& keys = "")
{
    return ReadyRig(part, keys, MGBParts());
}

// The system-block layout as the layout stages leave it: first pages of the system blocks and the
// Full R/W table's page in system block 0.
inline void PlaceSystemBlocks(MPFlowAction74051& f, const std::vector<uint32_t>& pages, uint32_t fullRWAddr = 0)
{
    f.stChip.u16SysDataCopies = static_cast<uint16_t>(pages.size());
    for (size_t i = 0; i < 4; ++i) f.SysBlkPage[i] = i < pages.size() ? pages[i] : 0;
    f.clSysBlk.vecSysPage = pages;
    f.stChip.u32FullRWBadBlkAddr = fullRWAddr;
}

// "a,b,c" of the blocks from first to first + count - 1.
inline std::string BlockRange(uint32_t first, uint32_t count)
{
    std::string text;
    for (uint32_t b = first; b < first + count; ++b) text += (text.empty() ? "" : ",") + std::to_string(b);
    return text;
}

} // namespace stagetest

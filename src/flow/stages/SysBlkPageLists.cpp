// The page lists of the system-block pairs.
#include "flow/engine/MPFlowAction74051.h"

// Appends to listA and listB without clearing them, adding each SLC page offset to the system page
// at the cursor for A, then to the one a step further for B.
bool BuildSysBlkPageLists(ClSystemBlk& sysBlk, std::vector<uint32_t>& listA, std::vector<uint32_t>& listB, uint16_t step)
{
    sysBlk.strError.clear();
    if (!sysBlk.vecSysPage.empty() && !sysBlk.vecSlcPage.empty()) sysBlk.u8Ready = 1;
    if (!sysBlk.u8Ready) {
        sysBlk.strError = "System blk list & Slc page not init.\n";
        return false;
    }
    const size_t count = sysBlk.vecSysPage.size();
    size_t& cursor = sysBlk.SysPageCursor[0];
    cursor = 0;
    // A step of 0 is taken as 1, so the cursor always advances.
    const size_t s = step ? step : 1;
    // Stops once no partner page remains: with 3 system pages and step 1, pages 0 and 1 pair, page
    // 2 stays unused and the cursor ends at 2.
    while (cursor < count && cursor + s < count) {
        for (uint16_t p : sysBlk.vecSlcPage) listA.push_back(sysBlk.vecSysPage[cursor] + p);
        cursor += s;
        for (uint16_t p : sysBlk.vecSlcPage) listB.push_back(sysBlk.vecSysPage[cursor] + p);
        cursor += s;
    }
    return true;
}

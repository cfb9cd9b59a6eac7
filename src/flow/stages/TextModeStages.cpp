// The text-mode stages: diagnostics of the system-block search rule that write only into the flow
// object and its step log, and send nothing to the drive.
#include "StageSupport.h"

#include "Classes/SysBlkSearch.h"

#include <iomanip>

bool MPFlowAction74051::CreateFakeBlkForSearchRule()
{
    std::vector<uint16_t>& list = gstProcData.EraseBadBlkList;
    list.clear();
    ofsFlowLog << std::hex << std::showbase << "Modify block state :" << std::endl;
    const uint8_t shift = gstProcData.u8PageCountShift;
    for (uint32_t page : sysblk::kSearchTable)
        list.push_back(static_cast<uint16_t>(shift < 32 ? page >> shift : 0));
    for (uint16_t block : list) ofsFlowLog << std::setw(6) << block << std::endl;
    return false;
}

bool MPFlowAction74051::OutputSearchList()
{
    const uint8_t shift = gstProcData.u8PageCountShift;
    const uint64_t limit = shift < 32 ? uint64_t{gstProcData.u32TotalBlocks} << shift : 0;
    const auto limit32 = static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX));
    ofsFlowLog << std::showbase << "Max Page addr " << limit32 << std::endl;
    std::vector<uint32_t> list;
    sysblk::BuildSearchList(list, limit32, shift, shift);
    for (uint32_t page : list) ofsFlowLog << page << std::endl;
    return false;
}

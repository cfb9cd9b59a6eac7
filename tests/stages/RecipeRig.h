// A flow given the station's default parameters for its part: the default recipe, the part's name
// kept, and the card size of the part's capacity.
#pragma once

#include "StageRig.h"

#include "Classes/AFMI.h"
#include "parameters/Capacity.h"
#include "parameters/FlowRecipes.h"

#include <optional>

namespace stagetest {

// The default parameters with the format label; the capacity the card size was taken from, if any.
inline std::optional<stCapacityResult> UseDefaultParameters(MPFlowAction74051& flow, const std::string& label = "DATA")
{
    const std::array<char, 16> flashName = flow.stParam.szFlashName;
    flow.stParam = ParameterRecords().stParameterWork;
    flow.stParam.szFlashName = flashName;
    flow.stParam.strFormatLabel = label;
    uint8_t afmi[AFMI_RECORD_SIZE];
    std::copy_n(flow.pAFMI, AFMI_RECORD_SIZE, afmi);
    stCapacityInput in;
    in.geometry = AFMI::MakeFlashGeometry(afmi);
    const std::optional<stCapacityResult> size = CalcFlashCapacity(in, afmi);
    if (size) {
        flow.stParam.u32CardSizeSectors = size->u32CardSizeSectors;
        flow.stParam.u32CardSizeBlocks = size->u32CardSizeBlocks;
    }
    return size;
}

} // namespace stagetest

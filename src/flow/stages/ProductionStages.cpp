#include "ProductionStages.h"

#include "flow/engine/MPFlowAction74051.h"

// One line per built stage, in the order of enFlowStage, e.g.
//     set.Bind(enFlowStage::ConnectDevice, &MPFlowAction74051::ConnectDevice);
void BindProductionStages(FlowStageSet& set)
{
    (void)set;
}

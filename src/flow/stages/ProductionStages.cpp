#include "ProductionStages.h"

#include "flow/engine/MPFlowAction74051.h"

// One line per built stage, in the order of enFlowStage.
void BindProductionStages(FlowStageSet& set)
{
    using S = enFlowStage;
    using F = MPFlowAction74051;
    set.Bind(S::InitProcessData, &F::InitProcessData);
    set.Bind(S::ConnectDevice, &F::ConnectDevice);
    set.Bind(S::ReturnToBCode, &F::ReturnToBCode);
    set.Bind(S::GetStatusStep, &F::GetStatusStep);
    set.Bind(S::CheckCodeRevision, &F::CheckCodeRevision);
    set.Bind(S::ProgramMCode, &F::ProgramMCode);
    set.Bind(S::CheckMCodeHandle, &F::CheckMCodeHandle);
    set.Bind(S::OpenShortTestStep, &F::OpenShortTestStep);
    set.Bind(S::SettingProcessData, &F::SettingProcessData);
    set.Bind(S::SetNormalFMCStep, &F::SetNormalFMCStep);
    set.Bind(S::FatFormatStage, &F::FatFormatStage);
    set.Bind(S::FilesPreloadStage, &F::FilesPreloadStage);
    set.Bind(S::CheckCapacity, &F::CheckCapacity);
    set.Bind(S::DisconnectDevice, &F::DisconnectDevice);
}

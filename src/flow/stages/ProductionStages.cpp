#include "ProductionStages.h"

#include "flow/engine/MPFlowAction74051.h"

// One line per built stage, in the order of enFlowStage.
void BindProductionStages(FlowStageSet& set)
{
    using S = enFlowStage;
    using F = MPFlowAction74051;
    set.Bind(S::InitProcessData, &F::InitProcessData);
    set.Bind(S::CheckUpgradeUserSize, &F::CheckUpgradeUserSize);
    set.Bind(S::ConnectDevice, &F::ConnectDevice);
    set.Bind(S::ReturnToBCode, &F::ReturnToBCode);
    set.Bind(S::GetStatusStep, &F::GetStatusStep);
    set.Bind(S::CheckCodeRevision, &F::CheckCodeRevision);
    set.Bind(S::ProgramMCode, &F::ProgramMCode);
    set.Bind(S::CheckMCodeHandle, &F::CheckMCodeHandle);
    set.Bind(S::OpenShortTestStep, &F::OpenShortTestStep);
    set.Bind(S::SettingProcessData, &F::SettingProcessData);
    set.Bind(S::SetNormalFMCStep, &F::SetNormalFMCStep);
    set.Bind(S::RebootDevice, &F::RebootDevice);
    set.Bind(S::CheckSCodeWakeUp, &F::CheckSCodeWakeUp);
    set.Bind(S::ReadWriteCompareStage, &F::ReadWriteCompareStage);
    set.Bind(S::ConfigFlashDiskRWEnable, &F::ConfigFlashDiskRWEnable);
    set.Bind(S::ConfigFlashDiskNoMedia, &F::ConfigFlashDiskNoMedia);
    set.Bind(S::ConfigFlashDiskReadEnable, &F::ConfigFlashDiskReadEnable);
    set.Bind(S::RDUpdateFirmware, &F::RDUpdateFirmware);
    set.Bind(S::EndOfFlowStep, &F::EndOfFlowStep);
    set.Bind(S::AssumeFormattedStep, &F::AssumeFormattedStep);
}

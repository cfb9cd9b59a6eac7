/*
 * Registers the production stages. BindProductionStages passes each enFlowStage value, together
 * with the MPFlowAction74051 member function that performs it, to FlowStageSet::Bind, one call per
 * stage and nothing else. The stage methods shown with the MGB code return true when the stage
 * fails, after setting an error code, and false when it passes. A new stage therefore needs both
 * its enumerator and a Bind line here to be bound.
 */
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
    set.Bind(S::FatFormatStage, &F::FatFormatStage);
    set.Bind(S::FullRWTestStage, &F::FullRWTestStage);
    set.Bind(S::FilesPreloadStage, &F::FilesPreloadStage);
    // Both stages do nothing and pass unless the settings enable Full R/W. The rebuild must reach
    // the user block count that the BuildMGBAndProgram stage stored.
    set.Bind(S::RebuildMGBTable, &F::RebuildMGBTable);
    set.Bind(S::InitialMGBTable, &F::InitialMGBTable);
    set.Bind(S::CheckCapacity, &F::CheckCapacity);
    set.Bind(S::DisconnectDevice, &F::DisconnectDevice);
    set.Bind(S::CheckSystemBlkExist, &F::CheckSystemBlkExist);
    set.Bind(S::CheckSystemBlkExistForUpdate, &F::CheckSystemBlkExistForUpdate);
    set.Bind(S::ModifyOrgBadBlockFlow, &F::ModifyOrgBadBlockFlow);
    set.Bind(S::SearchOrgBadBlock, &F::SearchOrgBadBlock);
    set.Bind(S::SetBadBlockMark, &F::SetBadBlockMark);
    set.Bind(S::DetectOriginalBadBlock, &F::DetectOriginalBadBlock);
    set.Bind(S::MarkUserDefinedBadBlock, &F::MarkUserDefinedBadBlock);
    set.Bind(S::ModifyEraseFlow, &F::ModifyEraseFlow);
    set.Bind(S::EraseBlockStep, &F::EraseBlockStep);
    set.Bind(S::EraseBlockSlcMlc, &F::EraseBlockSlcMlc);
    set.Bind(S::RWCompareMCodeStep, &F::RWCompareMCodeStep);
    // Uses the bad-block lists, the system-page list and the erase map (vecErasedBlk) that earlier
    // stages leave in the flow. It sets u32CardSizeBlk and u16TotalMappingBlk.
    set.Bind(S::BuildMGBAndProgram, &F::BuildMGBAndProgram);
    set.Bind(S::AllocationSystemBlock, &F::AllocationSystemBlock);
    set.Bind(S::InitSystemBlockDataBuffer, &F::InitSystemBlockDataBuffer);
    set.Bind(S::AssignSystemBlockAddr, &F::AssignSystemBlockAddr);
    set.Bind(S::AssignSCodeBankAddr, &F::AssignSCodeBankAddr);
    set.Bind(S::CheckCardSize, &F::CheckCardSize);
    set.Bind(S::BuildOrgBadBlockTable, &F::BuildOrgBadBlockTable);
    set.Bind(S::BuildSysInfo, &F::BuildSysInfo);
    set.Bind(S::BuildDeviceInfoAndProgram, &F::BuildDeviceInfoAndProgram);
    set.Bind(S::BuildCardInfo, &F::BuildCardInfo);
    set.Bind(S::ShowCardInfo, &F::ShowCardInfo);
    set.Bind(S::BuildSafeBlockAndProgram, &F::BuildSafeBlockAndProgram);
    set.Bind(S::BuildSCode, &F::BuildSCode);
    set.Bind(S::EraseAfterMPPass, &F::EraseAfterMPPass);
    set.Bind(S::CreateFakeBlkForSearchRule, &F::CreateFakeBlkForSearchRule);
    set.Bind(S::OutputSearchList, &F::OutputSearchList);
    set.Bind(S::RebootDevice, &F::RebootDevice);
    set.Bind(S::CheckSCodeWakeUp, &F::CheckSCodeWakeUp);
    set.Bind(S::ReadWriteCompareStage, &F::ReadWriteCompareStage);
    set.Bind(S::ConfigFlashDiskRWEnable, &F::ConfigFlashDiskRWEnable);
    set.Bind(S::ConfigFlashDiskNoMedia, &F::ConfigFlashDiskNoMedia);
    set.Bind(S::ConfigFlashDiskReadEnable, &F::ConfigFlashDiskReadEnable);
    set.Bind(S::QCCompareCardInfo1, &F::QCCompareCardInfo1);
    set.Bind(S::QCCompareCardInfo2, &F::QCCompareCardInfo2);
    set.Bind(S::RDUpdateFirmware, &F::RDUpdateFirmware);
    set.Bind(S::EndOfFlowStep, &F::EndOfFlowStep);
    // Reads the MGB tables from a drive and writes a text file for each port; when no D0 table is
    // found it fails with EAE.
    set.Bind(S::BlockEraseCountStage, &F::BlockEraseCountStage);
    set.Bind(S::AssumeFormattedStep, &F::AssumeFormattedStep);
}

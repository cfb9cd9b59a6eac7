/*
 * Holds the name of each stage slot, the table that turns a step code into a stage slot, and the
 * stage set's binding and shared production instance. FlowStageName and FlowStageOfCode are plain
 * lookups: the first indexes the names by slot number, the second indexes a 79-entry table by step
 * code and gives none past its end. Bind stores a function into a slot and Production hands every
 * caller the same set, so functions bound at start-up are the ones later runs call.
 */
#include "FlowStages.h"

#include "parameters/FlowRecipes.h"

#include <utility>

namespace {

// Kept in the order of enFlowStage, because FlowStageName indexes it by the enumerator's value;
// the length comes from kFlowStageCount, so a name left off the end still compiles, as an empty
// view.
constexpr std::array<std::string_view, kFlowStageCount> kStageNames = {
    "InitProcessData",
    "CheckUpgradeUserSize",
    "ConnectDevice",
    "ReturnToBCode",
    "GetStatusStep",
    "CheckCodeRevision",
    "ProgramMCode",
    "CheckMCodeHandle",
    "OpenShortTestStep",
    "SettingProcessData",
    "SetNormalFMCStep",
    "CheckSystemBlkExist",
    "CheckSystemBlkExistForUpdate",
    "ModifyOrgBadBlockFlow",
    "SearchOrgBadBlock",
    "SetBadBlockMark",
    "DetectOriginalBadBlock",
    "MarkUserDefinedBadBlock",
    "ModifyEraseFlow",
    "EraseBlockStep",
    "EraseBlockSlcMlc",
    "RWCompareMCodeStep",
    "AllocationSystemBlock",
    "InitSystemBlockDataBuffer",
    "AssignSystemBlockAddr",
    "AssignSCodeBankAddr",
    "CheckCardSize",
    "BuildMGBAndProgram",
    "BuildSafeBlockAndProgram",
    "BuildOrgBadBlockTable",
    "BuildSysInfo",
    "BuildDeviceInfoAndProgram",
    "BuildCardInfo",
    "BuildSCode",
    "ShowCardInfo",
    "EraseAfterMPPass",
    "RebootDevice",
    "CheckSCodeWakeUp",
    "ReadWriteCompareStage",
    "FatFormatStage",
    "FullRWTestStage",
    "FilesPreloadStage",
    "RebuildMGBTable",
    "InitialMGBTable",
    "CheckCapacity",
    "DisconnectDevice",
    "ConfigFlashDiskRWEnable",
    "ConfigFlashDiskNoMedia",
    "ConfigFlashDiskReadEnable",
    "CreateFakeBlkForSearchRule",
    "OutputSearchList",
    "QCCompareCardInfo1",
    "QCCompareCardInfo2",
    "RDUpdateFirmware",
    "EndOfFlowStep",
    "BlockEraseCountStage",
    "AssumeFormattedStep",
};

// The stage of every step code; codes of kind marker or none have no stage.
using S = enFlowStage;
constexpr std::optional<enFlowStage> kNo = std::nullopt;
// Indexed by step code: code 46 runs RebootDevice, and codes 3 and 47 both run ConnectDevice, so
// one stage can sit behind two codes.
constexpr std::array<std::optional<enFlowStage>, 79> kStageOfCode = {
    /* 0 */ S::InitProcessData, S::CheckUpgradeUserSize, kNo, S::ConnectDevice, S::ReturnToBCode,
    /* 5 */ kNo, S::GetStatusStep, S::CheckCodeRevision, kNo, S::ProgramMCode,
    /* 10 */ S::CheckMCodeHandle, kNo, S::OpenShortTestStep, kNo, S::SettingProcessData,
    /* 15 */ S::SetNormalFMCStep, S::CheckSystemBlkExist, S::CheckSystemBlkExistForUpdate, kNo, S::ModifyOrgBadBlockFlow,
    /* 20 */ S::SearchOrgBadBlock, S::SetBadBlockMark, S::DetectOriginalBadBlock, S::MarkUserDefinedBadBlock, kNo,
    /* 25 */ S::ModifyEraseFlow, S::EraseBlockStep, S::EraseBlockSlcMlc, S::RWCompareMCodeStep, kNo,
    /* 30 */ S::AllocationSystemBlock, S::InitSystemBlockDataBuffer, S::AssignSystemBlockAddr, S::AssignSCodeBankAddr, kNo,
    /* 35 */ S::CheckCardSize, S::BuildMGBAndProgram, kNo, S::BuildSafeBlockAndProgram, S::BuildOrgBadBlockTable,
    /* 40 */ S::BuildSysInfo, S::BuildDeviceInfoAndProgram, S::BuildCardInfo, S::BuildSCode, S::ShowCardInfo,
    /* 45 */ kNo, S::RebootDevice, S::ConnectDevice, S::CheckSCodeWakeUp, kNo,
    /* 50 */ kNo, kNo, kNo, S::ReadWriteCompareStage, S::FatFormatStage,
    /* 55 */ S::FullRWTestStage, S::FilesPreloadStage, S::RebuildMGBTable, S::InitialMGBTable, kNo,
    /* 60 */ S::CheckCapacity, kNo, S::DisconnectDevice, S::ConfigFlashDiskRWEnable, S::ConfigFlashDiskNoMedia,
    /* 65 */ S::ConfigFlashDiskReadEnable, S::CreateFakeBlkForSearchRule, S::OutputSearchList, kNo, S::QCCompareCardInfo1,
    /* 70 */ S::QCCompareCardInfo2, kNo, kNo, kNo, S::RDUpdateFirmware,
    /* 75 */ S::EndOfFlowStep, kNo, S::BlockEraseCountStage, S::AssumeFormattedStep,
};
// One entry for every code from 0 to enFlowActionLast; adding a step code without extending this
// table stops the build.
static_assert(kStageOfCode.size() == enFlowActionLast + 1);

} // namespace

// No range check is needed: every enumerator is below kFlowStageCount, the table's length.
std::string_view FlowStageName(enFlowStage stage) { return kStageNames[static_cast<size_t>(stage)]; }

std::optional<enFlowStage> FlowStageOfCode(unsigned code)
{
    // Codes past the table give none rather than reading beyond it: 77 gives BlockEraseCountStage,
    // 79 and above give none.
    return code < kStageOfCode.size() ? kStageOfCode[code] : std::nullopt;
}

// Binding a slot again replaces the earlier function; binding an empty function makes IsBound
// false for that slot.
void FlowStageSet::Bind(enFlowStage stage, FlowStageFunction function) { m_Stages[Index(stage)] = std::move(function); }

FlowStageSet& FlowStageSet::Production()
{
    // A function-local static, built on the first call, so every caller and every flow shares one
    // set.
    static FlowStageSet set;
    return set;
}

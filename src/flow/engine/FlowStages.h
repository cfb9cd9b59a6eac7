// How step codes reach the stage functions. Every stage is a member function of MPFlowAction74051
// (declared with the class, defined by the stages library). The engine knows each stage by its slot:
// the dispatcher maps a step code to a slot, and runs what a stage set has bound to that slot.
//
// The stages library binds its members into the production set once at start-up, before any run:
//     set.Bind(enFlowStage::ConnectDevice, &MPFlowAction74051::ConnectDevice);
// A slot nobody bound is a stage not built yet: the dispatcher then stops the flow with "EF0" and the
// stage's name, whatever the step's handling of results, so no flow passes by accident.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

class MPFlowAction74051;

enum class enFlowStage : uint8_t {
    InitProcessData,
    CheckUpgradeUserSize,
    ConnectDevice,
    ReturnToBCode,
    GetStatusStep,
    CheckCodeRevision,
    ProgramMCode,
    CheckMCodeHandle,
    OpenShortTestStep,
    SettingProcessData,
    SetNormalFMCStep,
    CheckSystemBlkExist,
    CheckSystemBlkExistForUpdate,
    ModifyOrgBadBlockFlow,
    SearchOrgBadBlock,
    SetBadBlockMark,
    DetectOriginalBadBlock,
    MarkUserDefinedBadBlock,
    ModifyEraseFlow,
    EraseBlockStep,
    EraseBlockSlcMlc,
    RWCompareMCodeStep,
    AllocationSystemBlock,
    InitSystemBlockDataBuffer,
    AssignSystemBlockAddr,
    AssignSCodeBankAddr,
    CheckCardSize,
    BuildMGBAndProgram,
    BuildSafeBlockAndProgram,
    BuildOrgBadBlockTable,
    BuildSysInfo,
    BuildDeviceInfoAndProgram,
    BuildCardInfo,
    BuildSCode,
    ShowCardInfo,
    EraseAfterMPPass,
    RebootDevice,
    CheckSCodeWakeUp,
    ReadWriteCompareStage,
    FatFormatStage,
    FullRWTestStage,
    FilesPreloadStage,
    RebuildMGBTable,
    InitialMGBTable,
    CheckCapacity,
    DisconnectDevice,
    ConfigFlashDiskRWEnable,
    ConfigFlashDiskNoMedia,
    ConfigFlashDiskReadEnable,
    CreateFakeBlkForSearchRule,
    OutputSearchList,
    QCCompareCardInfo1,
    QCCompareCardInfo2,
    RDUpdateFirmware,
    EndOfFlowStep,
    BlockEraseCountStage,
    AssumeFormattedStep,
};
inline constexpr size_t kFlowStageCount = static_cast<size_t>(enFlowStage::AssumeFormattedStep) + 1;

// The stage member's name ("ConnectDevice").
std::string_view FlowStageName(enFlowStage stage);

// The stage a step code runs; none for markers, codes that run nothing and codes above 78.
std::optional<enFlowStage> FlowStageOfCode(unsigned code);

// A stage function: false when the stage passed, true when it failed (read inverted for codes 1 and 78).
using FlowStageFunction = std::function<bool(MPFlowAction74051&)>;

class FlowStageSet {
public:
    void Bind(enFlowStage stage, FlowStageFunction function);
    bool IsBound(enFlowStage stage) const { return static_cast<bool>(m_Stages[Index(stage)]); }
    // Runs a bound stage.
    bool Run(enFlowStage stage, MPFlowAction74051& flow) const { return m_Stages[Index(stage)](flow); }

    // The set every flow object uses unless given another; bound once at start-up, before any run.
    static FlowStageSet& Production();

private:
    static size_t Index(enFlowStage stage) { return static_cast<size_t>(stage); }
    std::array<FlowStageFunction, kFlowStageCount> m_Stages;
};

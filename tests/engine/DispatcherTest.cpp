/*
 * Drives MPFlowAction74051::DoFlowAction through FlowRig and checks, for each action code, four
 * things: which stage runs, how its boolean decides whether the flow goes on, which action name is
 * left, and what header the step log gets. FlowRig's recording stage set notes each stage that
 * runs and returns the scripted result. Further tests pin the side effects of single codes: the
 * production flow failing when no stage is bound, the flash-support check before code 14, the
 * queued panel caption and handle closing after a reboot, the capacity reread on wake-up, the
 * disconnect reboot, and the formatted flag.
 */
#include "EngineTestSupport.h"

#include "flow/engine/HeadlessPortConsole.h"

#include "platform/forms/Application.h"

using namespace enginetest;

namespace {

// How a code's stage result maps to DoFlowAction's return: Normal goes on when the stage returns
// false, Inverted when it returns true, and Ignored goes on either way; Marker only sets the
// action name, and Nothing runs no stage at all.
enum class Counts { Normal, Ignored, Inverted, Marker, Nothing };

struct Row {
    int code;
    Counts counts;
    std::string what;   // the stage that runs, or the action name a marker shows
};

// Which member each code runs and how its result counts.
const Row kRows[] = {
    {0, Counts::Ignored, "InitProcessData"},
    {1, Counts::Inverted, "CheckUpgradeUserSize"},
    {2, Counts::Marker, "A00 Process initial"},
    {3, Counts::Normal, "ConnectDevice"},
    {4, Counts::Normal, "ReturnToBCode"},
    {5, Counts::Marker, "A01 Check device addr"},
    {6, Counts::Normal, "GetStatusStep"},
    {7, Counts::Normal, "CheckCodeRevision"},
    {8, Counts::Marker, "A02 Check Version"},
    {9, Counts::Normal, "ProgramMCode"},
    {10, Counts::Normal, "CheckMCodeHandle"},
    {11, Counts::Marker, "A03 Get Flash ID"},
    {12, Counts::Normal, "OpenShortTestStep"},
    {13, Counts::Nothing, ""},
    {14, Counts::Normal, "SettingProcessData"},
    {15, Counts::Normal, "SetNormalFMCStep"},
    {16, Counts::Normal, "CheckSystemBlkExist"},
    {17, Counts::Normal, "CheckSystemBlkExistForUpdate"},
    {18, Counts::Marker, "A04 Detected Org Bad Blk"},
    {19, Counts::Normal, "ModifyOrgBadBlockFlow"},
    {20, Counts::Normal, "SearchOrgBadBlock"},
    {21, Counts::Normal, "SetBadBlockMark"},
    {22, Counts::Normal, "DetectOriginalBadBlock"},
    {23, Counts::Normal, "MarkUserDefinedBadBlock"},
    {24, Counts::Marker, "A05 Erase Block"},
    {25, Counts::Normal, "ModifyEraseFlow"},
    {26, Counts::Normal, "EraseBlockStep"},
    {27, Counts::Normal, "EraseBlockSlcMlc"},
    {28, Counts::Normal, "RWCompareMCodeStep"},
    {29, Counts::Marker, "A06 Build system data"},
    {30, Counts::Normal, "AllocationSystemBlock"},
    {31, Counts::Normal, "InitSystemBlockDataBuffer"},
    {32, Counts::Normal, "AssignSystemBlockAddr"},
    {33, Counts::Normal, "AssignSCodeBankAddr"},
    {34, Counts::Marker, "A07 Program system data"},
    {35, Counts::Normal, "CheckCardSize"},
    {36, Counts::Normal, "BuildMGBAndProgram"},
    {37, Counts::Marker, "A08 Program system data"},
    {38, Counts::Normal, "BuildSafeBlockAndProgram"},
    {39, Counts::Normal, "BuildOrgBadBlockTable"},
    {40, Counts::Normal, "BuildSysInfo"},
    {41, Counts::Normal, "BuildDeviceInfoAndProgram"},
    {42, Counts::Normal, "BuildCardInfo"},
    {43, Counts::Normal, "BuildSCode"},
    {44, Counts::Normal, "ShowCardInfo"},
    {45, Counts::Marker, "A09 Reboot device"},
    {46, Counts::Normal, "RebootDevice"},
    {47, Counts::Normal, "ConnectDevice"},
    {48, Counts::Normal, "CheckSCodeWakeUp"},
    {49, Counts::Marker, "A0A R/W Compare"},
    {50, Counts::Marker, "A0A FAT32 Format"},
    {51, Counts::Marker, "A0A Full R/W Test"},
    {52, Counts::Marker, "A0A Files Preload"},
    {53, Counts::Normal, "ReadWriteCompareStage"},
    {54, Counts::Normal, "FatFormatStage"},
    {55, Counts::Normal, "FullRWTestStage"},
    {56, Counts::Normal, "FilesPreloadStage"},
    {57, Counts::Normal, "RebuildMGBTable"},
    {58, Counts::Normal, "InitialMGBTable"},
    {59, Counts::Marker, "A0B Check capacity"},
    {60, Counts::Normal, "CheckCapacity"},
    {61, Counts::Marker, "A0C Disconnect device"},
    {62, Counts::Normal, "DisconnectDevice"},
    {63, Counts::Normal, "ConfigFlashDiskRWEnable"},
    {64, Counts::Normal, "ConfigFlashDiskNoMedia"},
    {65, Counts::Normal, "ConfigFlashDiskReadEnable"},
    {66, Counts::Ignored, "CreateFakeBlkForSearchRule"},
    {67, Counts::Ignored, "OutputSearchList"},
    {68, Counts::Nothing, ""},
    {69, Counts::Normal, "QCCompareCardInfo1"},
    {70, Counts::Normal, "QCCompareCardInfo2"},
    {71, Counts::Marker, "Not define action name!"},
    {72, Counts::Marker, "A0A QC Compare"},
    {73, Counts::Marker, "Not define action name!"},
    {74, Counts::Normal, "RDUpdateFirmware"},
    {75, Counts::Ignored, "EndOfFlowStep"},
    {76, Counts::Marker, "AE Find MGB..."},
    {77, Counts::Normal, "BlockEraseCountStage"},
    {78, Counts::Inverted, "AssumeFormattedStep"},
    {79, Counts::Nothing, ""},
    {127, Counts::Nothing, ""},
    {128, Counts::Nothing, ""},
    {255, Counts::Nothing, ""},
};

// A drive call counts as a reboot when ufdtest::IsVendor matches it against 0x06 and CDB byte 4
// equals the mode asked for; the disconnect test asks for mode 2.
bool IsReboot(const ufdtest::Call& c, uint8_t mode) { return ufdtest::IsVendor(c, 0x06) && c.cdb[4] == mode; }

TEST(Dispatcher, EveryCodeRunsItsStageAndCountsItsResult)
{
    // Each row runs twice, once with every stage returning false and once with every stage
    // returning true, each time on a fresh rig so no log, name or stage record carries over.
    for (const Row& row : kRows) {
        for (const bool stageResult : {false, true}) {
            SCOPED_TRACE("code " + std::to_string(row.code) + (stageResult ? ", stage returns true" : ", stage returns false"));
            FlowRig rig;
            rig.flow.strActionName = "before";
            // Every slot gets the same result, so the loop needs no knowledge of which stage a
            // code maps to.
            for (size_t i = 0; i < kFlowStageCount; ++i)
                rig.stages.result[static_cast<enFlowStage>(i)] = stageResult;
            const bool goesOn = rig.Do(row.code);

            // Only the three step kinds run a stage, and exactly the one named in the row; marker
            // and Nothing rows leave ran empty.
            const bool isStep = row.counts == Counts::Normal || row.counts == Counts::Ignored || row.counts == Counts::Inverted;
            EXPECT_EQ(rig.stages.ran, isStep ? std::vector<std::string>{row.what} : std::vector<std::string>{});
            switch (row.counts) {
            case Counts::Normal: EXPECT_EQ(goesOn, !stageResult); break;
            case Counts::Inverted: EXPECT_EQ(goesOn, stageResult); break;
            // Ignored, Marker and Nothing rows go on whatever the stages return, so for codes 0,
            // 66, 67 and 75 a failing stage does not stop the flow.
            default: EXPECT_TRUE(goesOn); break;
            }
            // Code 1 is the one step that also sets an action name, and only when its stage
            // returns true, which for this Inverted row is the passing case; every other
            // non-marker code leaves the "before" name untouched.
            const bool passedInitialCheck = row.code == 1 && stageResult;
            EXPECT_EQ(rig.flow.strActionName, row.counts == Counts::Marker ? row.what
                                              : passedInitialCheck         ? "A00 Process initial"
                                                                           : "before");
            // Codes above 78 are past the action table, so they are not looked up and count as
            // having no header; code 127, for example, gives an empty view.
            const std::string_view header = row.code <= 78 ? FlowActionInfoOf(row.code).header : std::string_view{};
            // Each step writes its header into the log between two newlines, except 75 and 78,
            // whose table entries have no header; marker and Nothing rows log nothing.
            const bool hasHeader = isStep && row.code != 75 && row.code != 78;
            EXPECT_EQ(hasHeader, !header.empty());
            EXPECT_EQ(rig.Log(), hasHeader ? "\n" + std::string(header) + "\n" : "");
        }
    }
}

TEST(Dispatcher, StagesNotBuiltStopTheFlow)
{
    // Each listed code maps to a stage through FlowStageOfCode, which the dereference below relies
    // on.
    for (const int code : {0, 1, 3, 46, 62, 75, 78}) {
        SCOPED_TRACE(code);
        TempFolder folder;
        MPFlowAction74051 flow(folder.File("Port0Log.txt"));   // the production set, which nothing has bound
        auto action = static_cast<enFlowAction>(code);
        // With no stage bound, the flow returns false and records result F0, with the stage's name
        // appended to the undefined-error text.
        EXPECT_FALSE(flow.DoFlowAction(action));
        EXPECT_EQ(flow.strResultCode, "F0");
        const std::string stage(FlowStageName(*FlowStageOfCode(code)));
        EXPECT_EQ(flow.strErrorInfo, "EF0 Error Info Undefined! Stage not built: " + stage);
    }
}

TEST(Dispatcher, UnsupportedFlashFailsStep14WithoutItsStage)
{
    FlowRig rig;
    // Byte 98 of the AFMI record is the flash index GetAfmiFlashIndex reads; with 0xFF, code 14
    // fails with EB3 before calling SettingProcessData, yet its header is still logged.
    rig.flow.pAFMI[98] = 0xFF;
    EXPECT_FALSE(rig.Do(14));
    EXPECT_TRUE(rig.stages.ran.empty());
    EXPECT_EQ(rig.flow.strErrorInfo, "EB3 Flash No Support. ");
    EXPECT_EQ(rig.flow.strResultCode, "B3");
    EXPECT_EQ(rig.Log(), "\n===[ A03B0 Setting Process Data ]===\n");
}

// Keeps every caption the flow asks the panel to show, with its port, instead of drawing it.
struct RecordingConsole : HeadlessPortConsole {
    std::vector<std::pair<uint8_t, std::string>> captions;
    void SetPanelCaption(uint8_t port, const std::string& caption) override { captions.emplace_back(port, caption); }
};

TEST(Dispatcher, RebootAfterEraseAfterMP)
{
    for (const bool rebootFails : {false, true}) {
        SCOPED_TRACE(rebootFails ? "reboot fails" : "reboot passes");
        FlowRig rig;
        gw::io::FakeClock clock;
        // Constructing the Application gives the flow a GUI queue to post to; the caption waits
        // there until processMessages runs.
        gw::forms::Application app(clock, clock);
        RecordingConsole console;
        rig.flow.pConsole = &console;
        rig.flow.u8Port = 5;
        rig.flow.pAFMI[61] = 3;   // erase mode "Erase After MP"
        // Two pipes are opened next to the station's volume so the test can see all three handles
        // either closed or left open.
        const UFDHandle in = rig.station.table.insert(std::make_shared<ufdtest::ScriptedPipe>());
        const UFDHandle out = rig.station.table.insert(std::make_shared<ufdtest::ScriptedPipe>());
        const stDriveHandles open{rig.station.hVolume, in, out};
        rig.flow.gstProcData.stHandles = open;
        rig.stages.result[enFlowStage::EraseAfterMPPass] = true;   // the erase pass fails: ignored
        rig.stages.result[enFlowStage::RebootDevice] = rebootFails;

        // Erase After MP runs the erase pass before the reboot stage, and only the reboot's result
        // decides the return.
        EXPECT_EQ(rig.Do(46), !rebootFails);
        EXPECT_EQ(rig.stages.ran, (std::vector<std::string>{"EraseAfterMPPass", "RebootDevice"}));
        // The caption reaches the panel through the GUI thread's queue, not from the flow directly.
        EXPECT_TRUE(console.captions.empty());
        EXPECT_EQ(app.pendingCalls(), 1u);
        app.processMessages();
        EXPECT_EQ(console.captions, (std::vector<std::pair<uint8_t, std::string>>{{5, "Erase Block"}}));

        const stDriveHandles& h = rig.flow.gstProcData.stHandles;
        // A failed reboot leaves the three handles in place and open; a passing one closes them
        // and resets each to kInvalidHandle.
        if (rebootFails) {
            EXPECT_EQ(h.hVolume, open.hVolume);
            EXPECT_EQ(h.hPipeIn, open.hPipeIn);
            EXPECT_EQ(h.hPipeOut, open.hPipeOut);
            EXPECT_EQ(rig.station.table.openCount(), 3u);
        } else {
            EXPECT_EQ(h.hVolume, gw::io::kInvalidHandle);
            EXPECT_EQ(h.hPipeIn, gw::io::kInvalidHandle);
            EXPECT_EQ(h.hPipeOut, gw::io::kInvalidHandle);
            EXPECT_EQ(rig.station.table.openCount(), 0u);
        }
    }
}

TEST(Dispatcher, RebootWithoutEraseAfterMPPostsNothing)
{
    FlowRig rig;
    gw::io::FakeClock clock;
    gw::forms::Application app(clock, clock);
    RecordingConsole console;
    rig.flow.pConsole = &console;
    // With the AFMI erase mode left at its default, the reboot skips the erase pass and posts no
    // caption.
    EXPECT_TRUE(rig.Do(46));
    EXPECT_EQ(rig.stages.ran, std::vector<std::string>{"RebootDevice"});
    EXPECT_EQ(app.pendingCalls(), 0u);
}

// Capacity of 300 MiB: READ CAPACITY answers 300 x 2048 sectors.
void AnswerCapacity(ufdtest::Station& station)
{
    // Answers only READ CAPACITY (opcode 0x25), writing 300 x 2048 = 614400 = 0x00096000
    // big-endian into bytes 0 to 3 as 00 09 60 00; every other call succeeds with the buffer
    // untouched.
    station.drive->respond = [](const ufdtest::Call& c, uint8_t* buffer, uint32_t) {
        if (c.cdb[0] == 0x25) {
            const uint32_t sectors = 300u * 2048u;
            buffer[0] = uint8_t(sectors >> 24);
            buffer[1] = uint8_t(sectors >> 16);
            buffer[2] = uint8_t(sectors >> 8);
            buffer[3] = uint8_t(sectors);
        }
        return true;
    };
}

TEST(Dispatcher, WakeUpRereadsTheCapacityOnlyForAnUpdate)
{
    // Runs with the update flag off and on; the capacity starts at 7 so that a reread to 300 is
    // visible.
    for (const uint8_t update : {0, 1}) {
        SCOPED_TRACE(int(update));
        FlowRig rig;
        AnswerCapacity(rig.station);
        rig.flow.stParam.u8UpdateSysBlkAddr = update;
        rig.flow.u32DiskCapacityMB = 7;
        EXPECT_TRUE(rig.Do(48));
        // Only with u8UpdateSysBlkAddr set does a passing wake-up reread the drive, giving 300;
        // with it clear, the old 7 stands.
        EXPECT_EQ(rig.flow.u32DiskCapacityMB, update ? 300u : 7u);

        rig.stages.result[enFlowStage::CheckSCodeWakeUp] = true;   // a failed wake-up reads nothing
        rig.flow.u32DiskCapacityMB = 7;
        EXPECT_FALSE(rig.Do(48));
        EXPECT_EQ(rig.flow.u32DiskCapacityMB, 7u);
    }
}

TEST(Dispatcher, DisconnectRebootsOnceWhateverTheStageSays)
{
    for (const bool stageFails : {false, true}) {
        SCOPED_TRACE(stageFails);
        FlowRig rig;
        rig.stages.result[enFlowStage::DisconnectDevice] = stageFails;
        // The return follows the stage, but the reboot is sent either way: the drive sees exactly
        // one call, a mode-2 reboot, and the volume handle stays open.
        EXPECT_EQ(rig.Do(62), !stageFails);
        size_t reboots = 0;
        for (const ufdtest::Call& c : rig.station.calls())
            reboots += IsReboot(c, 2);
        EXPECT_EQ(reboots, 1u);
        EXPECT_EQ(rig.station.calls().size(), 1u);
        EXPECT_NE(rig.flow.gstProcData.stHandles.hVolume, gw::io::kInvalidHandle);   // not closed here
    }
}

TEST(Dispatcher, AssumedFormatSetsTheFlagOnlyWhenItsStageReturnsTrue)
{
    for (const bool stageResult : {false, true}) {
        SCOPED_TRACE(stageResult);
        FlowRig rig;
        AnswerCapacity(rig.station);
        rig.stages.result[enFlowStage::AssumeFormattedStep] = stageResult;
        // Code 78 is Inverted: a stage returning true makes the step pass, set u8Formatted to 1
        // and read the capacity of 300; returning false fails the step and leaves the flag and
        // capacity at their fresh zeros.
        EXPECT_EQ(rig.Do(78), stageResult);
        EXPECT_EQ(rig.flow.u8Formatted, stageResult ? 1 : 0);
        EXPECT_EQ(rig.flow.u32DiskCapacityMB, stageResult ? 300u : 0u);
    }
}

TEST(Dispatcher, FailedInitialCheckKeepsTheActionName)
{
    FlowRig rig;
    // Code 5 is a marker, so it sets the name that the failed code 1 must then keep.
    rig.Do(5);
    rig.stages.result[enFlowStage::CheckUpgradeUserSize] = false;
    // Code 1 fails when its stage returns false, and it then does not overwrite the action name
    // with the A00 text.
    EXPECT_FALSE(rig.Do(1));
    EXPECT_EQ(rig.flow.strActionName, "A01 Check device addr");
}

} // namespace

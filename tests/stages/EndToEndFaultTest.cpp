// Injected faults on whole station runs: one fault per simulated drive, all drives of a run started at
// once with the recipe of the settings. Not one of them may end in a pass, and each ends with the code
// of the stage that meets its fault.
#include "EndToEndRig.h"
#include "MGBRig.h"

#include "Classes/CodeBank.h"
#include "flow/engine/RunState.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>

namespace {

using gw::sim::JournalEntry;
using S = enFlowStage;

constexpr uint32_t kAlways = 1000000;   // tries of a failing command: every later one

// What a healthy drive goes through, so that a fault can be aimed at one stage: the tries of each
// command before each stage, the first sector each stage writes, and where the system blocks and the
// MGB divisions lie.
struct Probe {
    std::map<std::pair<S, std::string>, size_t> triesBefore;
    std::map<S, uint32_t> firstWrite;
    uint32_t systemBlock = 0;
    uint32_t divisionBlock = 0;

    // The key that fails every try of the command from the stage on.
    std::string FailFrom(S stage, const std::string& operation) const
    {
        const auto it = triesBefore.find({stage, operation});
        EXPECT_NE(it, triesBefore.end()) << FlowStageName(stage) << " " << operation;
        return "FailCommands=" + operation + "@" + std::to_string(it == triesBefore.end() ? 0 : it->second) + "x" +
               std::to_string(kAlways);
    }
};

struct Fault {
    std::string name;
    std::function<std::string(const Probe&)> keys;   // the drive's Simulation.ini keys
    std::string code;                                 // the result code its port must end with
};

// Drives of one part under one settings INI.
struct FaultRun {
    std::string name;
    std::string part;
    std::vector<e2e::SettingsKey> settings;
    bool aimed;   // some fault is aimed at a stage: a healthy drive of the run is probed first
    std::vector<Fault> faults;
};

// Test names show the run's name, not its bytes.
void PrintTo(const FaultRun& run, std::ostream* out) { *out << run.name; }

e2e::StationSpec Spec(const FaultRun& run, const e2e::PortKeys& ports)
{
    e2e::StationSpec spec;
    spec.simulation = e2e::SimulationIni(ports);
    spec.settings = run.settings;
    spec.settings.push_back({"StandardSetting", "FlashID", run.part});
    return spec;
}

Probe ProbeRun(const FaultRun& run)
{
    e2e::PortKeys ports;
    ports[0] = e2e::DriveKeys(run.part);
    e2e::EndToEndRig rig(Spec(run, ports));
    Probe probe;
    EXPECT_TRUE(rig.Applied()) << rig.Messages();
    if (!rig.Applied()) return probe;
    // Every stage notes how far the drive's journal had come when it started.
    const FlowStageSet production = rig.Stages();
    std::vector<std::pair<S, size_t>> marks;
    gw::sim::SimDrive& drive = rig.Drive(0);
    for (size_t s = 0; s < kFlowStageCount; ++s) {
        const auto stage = static_cast<S>(s);
        if (!production.IsBound(stage)) continue;
        rig.Stages().Bind(stage, [&, stage](MPFlowAction74051& flow) {
            marks.emplace_back(stage, drive.Journal().size());
            return production.Run(stage, flow);
        });
    }
    drive.StartJournal();
    rig.Start(1);
    EXPECT_EQ(rig.Result(0), "00") << rig.ErrorInfo(0) << "\n" << drive.BootFailure();
    const std::vector<JournalEntry> journal = drive.Journal();
    std::map<std::string, size_t> tries;
    size_t at = 0;
    for (const auto& [stage, index] : marks) {
        for (; at < index && at < journal.size(); ++at)
            if (journal[at].kind == JournalEntry::Kind::Command) ++tries[gw::sim::OperationName(journal[at].cdb.data(), 16)];
        for (const char* operation : {"WriteRedundant", "SetFMC", "Write10"}) probe.triesBefore[{stage, operation}] = 0;
        for (const auto& [operation, n] : tries) probe.triesBefore[{stage, operation}] = n;
        for (size_t i = index; i < journal.size() && !probe.firstWrite.count(stage); ++i)
            if (journal[i].kind == JournalEntry::Kind::Command && journal[i].cdb[0] == 0x2A)
                probe.firstWrite[stage] = codebank::ReadBE32(journal[i].cdb.data() + 2);
    }
    MPFlowAction74051& flow = rig.Flow(0);
    probe.systemBlock = flow.SysBlkPage[0] >> flow.gstProcData.u8PageShift;
    EXPECT_FALSE(flow.vecDivisionBlk.empty());
    if (!flow.vecDivisionBlk.empty()) probe.divisionBlock = flow.vecDivisionBlk.back();
    return probe;
}

// One probe per run of the test program.
Probe ProbeOf(const FaultRun& run)
{
    static std::mutex mutex;
    static std::map<std::string, Probe> probes;
    std::lock_guard lock(mutex);
    const auto it = probes.find(run.name);
    return it != probes.end() ? it->second : probes.emplace(run.name, ProbeRun(run)).first->second;
}

// The report's histogram: error code and count of each line.
std::map<std::string, int> Histogram(const std::string& report)
{
    std::map<std::string, int> counts;
    std::istringstream lines(report);
    const std::string total = ": : Total = ";
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(total);
        if (line.size() > 3 && line[0] == 'E' && at != std::string::npos)
            counts[line.substr(0, 3)] = std::stoi(line.substr(at + total.size()));
    }
    return counts;
}

// The faults, grouped by the part and settings of their drives. A broken record is caught by the
// read-back of the stage that programs it, with that stage's code; a drive that then boots no sCode
// carries no tag, so the reconnect wait never takes it back.
std::vector<FaultRun> Runs()
{
    auto fixed = [](std::string k) { return [k](const Probe&) { return k; }; };
    auto failFrom = [](S stage, std::string op) { return [stage, op](const Probe& p) { return p.FailFrom(stage, op); }; };
    auto programFail = [](uint32_t Probe::*block) {
        return [block](const Probe& p) { return "ProgramFailBlocks=" + std::to_string(p.*block); };
    };
    const std::string always = "x" + std::to_string(kAlways);
    const std::string fourThousand = stagetest::BlockRange(2000, 4095);   // on chip enable 0 of 8,192 blocks
    return {
        {"BringUpAndFlash", "SIM-G2K-256M", {}, true,
         {
             {"WrongFlashID", fixed("FlashID=9A A4 94 32 76 57 01 00"), "10"},
             {"WrongProjectCode", fixed("ProjectCode=99999"), "03"},
             {"EraseCommandFails", fixed("FailCommands=Erase " + always), "2D"},
             {"NormalFMCFails", fixed("FailCommands=SetFMC " + always), "29"},
             {"SafeFMCFails", failFrom(S::DetectOriginalBadBlock, "SetFMC"), "28"},
             {"OBBSpareFails", failFrom(S::BuildOrgBadBlockTable, "WriteRedundant"), "40"},
             {"SysInfoSpareFails", failFrom(S::BuildSysInfo, "WriteRedundant"), "42"},
             {"DevInfoSpareFails", failFrom(S::BuildDeviceInfoAndProgram, "WriteRedundant"), "43"},
             {"SCodeSpareFails", failFrom(S::BuildSCode, "WriteRedundant"), "44"},
             {"ProgramFailUnderSystemBlock", programFail(&Probe::systemBlock), "45"},
             {"ProgramFailUnderDivision", programFail(&Probe::divisionBlock), "30"},
             {"RebootFails", fixed("FailCommands=Reboot " + always), "50"},
             {"NeverReturns", fixed("NeverReturns=1"), "09"},
             {"ReturnsPastTheWait", fixed("LateReturnMs=3600000"), "09"},
             {"BrokenSysInfo", fixed("BrokenRecord=SysInfo"), "45"},
             {"BrokenSafeInfo", fixed("BrokenRecord=SafeInfo"), "35"},
         }},
        {"DiskAndRecords", "SIM-G2K-256M", {}, true,
         {
             {"CompareWriteFails", failFrom(S::ReadWriteCompareStage, "Write10"), "52"},
             {"CompareReadsCorrupt",
              [](const Probe& p) {
                  const auto at = p.firstWrite.find(S::ReadWriteCompareStage);
                  const uint32_t lba = at == p.firstWrite.end() ? 0 : at->second;
                  return "CorruptSectors=" + std::to_string(lba) + "-" + std::to_string(lba);
              },
              "52"},
             {"FormatWriteFails", failFrom(S::FatFormatStage, "Write10"), "55"},
             {"VolumeInUse", fixed("VolumeInUse=1"), "55"},
             {"ReadCapacityFails", fixed("FailCommands=ReadCapacity " + always), "51"},
             {"BrokenSCode", fixed("BrokenRecord=SCode"), "45"},
             {"BrokenD0", fixed("BrokenRecord=D0"), "30"},
             {"FirmwareOfAnotherPart", fixed("SCode=74051S033_201"), "09"},
         }},
        {"FullRWOnEightThousandBlocks", "SIM-M8K-8KB", {{"StandardSetting", "FullRW", "1"}}, false,
         {
             {"EraseFailsOnOneChipEnable", fixed("EraseFailBlocks=" + fourThousand), "2B"},
             {"FullRWFailsOnOneChipEnable", fixed("FullRWFailBlocks=" + fourThousand), "2B"},
             {"FullRWCommandFails", fixed("FailCommands=FullRW " + always), "54"},
             {"InitialMGBFails", fixed("FailCommands=InitialMGB " + always), "5B"},
         }},
        {"ReadRetry", "SIM-RR8-2CE", {{"StandardSetting", "FlashCECnt", "2"}}, false,
         {
             {"RetryCopiesBeyondMajority", fixed("CorruptRetryCopies=4,4"), "A0"},
             {"RetryCopiesAllDiffer", fixed("CorruptRetryCopies=8,8"), "A0"},
         }},
    };
}

class EndToEndFaults : public ::testing::TestWithParam<FaultRun> {};

TEST_P(EndToEndFaults, NoInjectedFaultPasses)
{
    const FaultRun& run = GetParam();
    const Probe probe = run.aimed ? ProbeOf(run) : Probe{};
    ASSERT_LE(run.faults.size(), size_t(e2e::kPorts));
    e2e::PortKeys ports;
    for (size_t p = 0; p < run.faults.size(); ++p) ports[p] = e2e::DriveKeys(run.part, run.faults[p].keys(probe));
    e2e::EndToEndRig rig(Spec(run, ports));
    ASSERT_TRUE(rig.Applied()) << rig.Messages();
    rig.Start();
    std::map<std::string, int> expected;
    for (size_t p = 0; p < run.faults.size(); ++p) {
        const Fault& f = run.faults[p];
        SCOPED_TRACE("port " + std::to_string(p) + " " + f.name + " [" + ports[p].substr(0, 80) + "]");
        EXPECT_NE(rig.Result(int(p)), "00");
        EXPECT_EQ(rig.Result(int(p)), f.code) << rig.ErrorInfo(int(p));
        EXPECT_EQ(rig.ErrorInfo(int(p)).substr(0, 3), "E" + f.code) << rig.ErrorInfo(int(p));
        ++expected["E" + f.code];
    }
    // Every port counted as failed, none as passed, and the report's histogram counts each code.
    EXPECT_EQ(g_PassCount.load(), 0u);
    EXPECT_EQ(g_FailCount.load(), run.faults.size());
    EXPECT_EQ(Histogram(rig.Report()), expected) << rig.Report();
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEndFaults, ::testing::ValuesIn(Runs()),
                         [](const auto& info) { return info.param.name; });

// The vendor driver's bulk pipes carry every command of the run, the reboot and the reconnect wait
// after it included: a healthy drive passes as it does through its volume.
TEST(EndToEndVendorDriver, HealthyDrivePasses)
{
    e2e::PortKeys ports;
    ports[0] = e2e::DriveKeys("SIM-G2K-256M");
    e2e::StationSpec spec;
    spec.simulation = e2e::SimulationIni(ports);
    spec.settings = {{"StandardSetting", "FlashID", "SIM-G2K-256M"}};
    e2e::EndToEndRig rig(spec);
    ASSERT_TRUE(rig.Applied()) << rig.Messages();
    g_UseVendorDriver = 1;
    rig.Start();
    g_UseVendorDriver = 0;
    EXPECT_EQ(rig.Result(0), "00") << rig.ErrorInfo(0) << "\n" << rig.StepLog(0);
    EXPECT_EQ(g_PassCount.load(), 1u);
    EXPECT_EQ(g_FailCount.load(), 0u);
}

} // namespace

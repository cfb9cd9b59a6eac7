// Reboot, wake-up, media modes, the upgrade size check and the steps that pass without work.
#include "StageRig.h"
#include "Classes/BigEndian.h"

#include "../classes/UFDTestSupport.h"
#include "Classes/VendorCommands.h"
#include "flow/engine/threadMPFlow.h"
#include "platform/os/StationFolder.h"

#include <algorithm>
#include <cstring>

using stagetest::StageRig;
using gw::sim::JournalEntry;
namespace V = UFDVendor;

namespace {


// Collects the names of the command entries only, in journal order, so a test can compare the
// whole command sequence at once; other kinds of journal entry are skipped.
std::vector<std::string> Operations(const std::vector<JournalEntry>& journal)
{
    std::vector<std::string> names;
    for (const JournalEntry& e : journal)
        if (e.kind == JournalEntry::Kind::Command) names.push_back(gw::sim::OperationName(e.cdb.data(), e.cdb.size()));
    return names;
}

// The three-character code at the front of the error text, e.g. "E46" from "E46 System
// initialization Failed. ".
std::string ErrorCode(const MPFlowAction74051& flow) { return flow.strErrorInfo.substr(0, 3); }

// A drive brought to mCode by the bring-up steps, its flash holding a produced set.
void ToMCode(StageRig& rig)
{
    // Run returns -1 when every listed step passes, otherwise the code of the step that failed. An
    // ASSERT here returns only from this helper, so the calling test carries on after a failure.
    ASSERT_EQ(rig.Run({0, 3, 4, 9, 10}), -1) << rig.flow->strErrorInfo;
    ASSERT_EQ(rig.CodeState(), CODE_STATE_MCODE);
}

// The drive comes back after its reconnect delay; the flow opens it again and checks the firmware.
int ReturnAndWakeUp(StageRig& rig)
{
    // The clock moves by exactly the drive's reconnect delay before the poll, so the station finds
    // the rebooted drive back on its port when it polls.
    rig.clock.advance(rig.Drive().Config().reconnectDelayMs);
    rig.station->Poll();
    return rig.Run({47, 48});
}

// Code-state reads answer boot code until read `sCodeAt` (counting from 1), then sCode.
TEST(WakeUp, ExactlyFourReadsWithoutWaiting)
{
    // sCode comes on the first read, on the fourth read (the last one the step makes), or on the
    // fifth read (too late). The checks below expect the step to stop at the first sCode answer
    // and to give up after four reads.
    for (const int sCodeAt : {1, 4, 5}) {
        SCOPED_TRACE(sCodeAt);
        StageRig rig("");
        ufdtest::Station drive;
        int reads = 0;
        // Only the code-info vendor read is answered here; every other call returns true without
        // touching the buffer. Byte 0 is 3 from read `sCodeAt` on and 1 before it.
        drive.drive->respond = [&](const ufdtest::Call& c, uint8_t* buffer, uint32_t length) {
            if (!ufdtest::IsVendor(c, V::kFnCode) || c.cdb[2] != V::kSubCodeInfo) return true;
            ++reads;
            const uint8_t info[] = {uint8_t(reads >= sCodeAt ? 3 : 1), 1};
            // The rest of the buffer is zeroed, so only the two state bytes and the project code
            // at offset 16 carry data.
            std::memset(buffer, 0, length);
            std::memcpy(buffer, info, 2);
            std::memcpy(buffer + 16, V::kProjectCode, 5);
            return true;
        };
        // The flow is pointed at this local station's environment and volume, so step 48 reads
        // through the hook above and not through the rig's own drive.
        rig.flow->clUFDFunction.SetEnvironment(drive.env);
        rig.flow->gstProcData.stHandles.hVolume = drive.hVolume;
        const bool passed = rig.Do(48);
        EXPECT_EQ(passed, sCodeAt <= 4);
        EXPECT_EQ(reads, std::min(sCodeAt, 4));
        // The reads follow each other with no sleep between them.
        EXPECT_EQ(drive.clock.totalSleptMs(), 0u);
        const bool logged = rig.Log().find("===[ A0965 Check sCode Wake Up ]===\nsCode Initial Pass.\n") != std::string::npos;
        EXPECT_EQ(logged, passed);
        if (!passed) {
            EXPECT_EQ(rig.flow->strErrorInfo, "E46 System initialization Failed. ");
        }
        // The flow is given an invalid handle again, so it keeps nothing of the local station,
        // which ends with this iteration.
        rig.flow->gstProcData.stHandles.hVolume = gw::io::kInvalidHandle;
    }
}

TEST(Reboot, ProducedDriveReadsPageZeroThenComesBackOnItsPortRunningSCode)
{
    StageRig rig("Produced=1\nCapacityMB=64");
    ToMCode(rig);
    const std::string volume = rig.flow->strVolumePath;
    rig.Drive().StartJournal();
    ASSERT_TRUE(rig.Do(46)) << rig.flow->strErrorInfo;
    const auto journal = rig.Drive().Journal();
    // Three page reads come before the single reboot command.
    EXPECT_EQ(Operations(journal), (std::vector<std::string>{"ReadPage", "ReadPage", "ReadPage", "Reboot"}));
    ASSERT_EQ(journal.size(), 4u);
    const auto& page = journal[1].cdb;   // between the reads of the last block's first page
    EXPECT_EQ(page[4], 0);               // chip enable 0
    EXPECT_EQ(be::Get32(page.data() + 5), 0u);
    EXPECT_EQ(page[10], 8);              // 8 KiB
    // The first read addresses a nonzero page, so page zero is only the second read.
    EXPECT_NE(be::Get32(journal[0].cdb.data() + 5), 0u);
    EXPECT_EQ(journal[3].cdb[4], V::kRebootToSCode);
    EXPECT_EQ(rig.OpenHandles(), 0u);   // the dispatcher closed them after the passed reboot
    // The simulated drive counts exactly one reboot.
    EXPECT_EQ(rig.Drive().RebootCount(), 1u);

    // After the reboot and the wake-up the drive is back on port 0 under the same volume path and
    // runs sCode.
    ASSERT_EQ(ReturnAndWakeUp(rig), -1) << rig.flow->strErrorInfo;
    EXPECT_EQ(rig.station->Port(0).volumePath, volume);
    EXPECT_EQ(rig.CodeState(), CODE_STATE_SCODE);
    EXPECT_NE(rig.Log().find("sCode Initial Pass.\n"), std::string::npos);
}

TEST(Reboot, RefusedRebootFailsWithE50AndLeavesTheHandlesOpen)
{
    // Every Reboot command fails, up to 100 of them, so no retry in the step can get through.
    StageRig rig("Produced=1\nCapacityMB=64\nFailCommands=Reboot x100");
    ToMCode(rig);
    EXPECT_FALSE(rig.Do(46));
    EXPECT_EQ(rig.flow->strErrorInfo, "E50 Device Reboot Failed. ");
    // The step fails before the dispatcher can close anything, so the single handle stays open,
    // and the drive never reboots.
    EXPECT_EQ(rig.OpenHandles(), 1u);
    EXPECT_EQ(rig.Drive().RebootCount(), 0u);
}

TEST(Reboot, DriveWithABrokenRecordComesBackInBootCodeAndFailsTheWakeUp)
{
    // The SysInfo record is broken, so the reboot step passes and the failure only shows at the
    // wake-up step, which returns 48.
    StageRig rig("Produced=1\nCapacityMB=64\nBrokenRecord=SysInfo");
    ToMCode(rig);
    ASSERT_TRUE(rig.Do(46)) << rig.flow->strErrorInfo;
    EXPECT_EQ(ReturnAndWakeUp(rig), 48);
    EXPECT_EQ(ErrorCode(*rig.flow), "E46");
    EXPECT_EQ(rig.CodeState(), CODE_STATE_BCODE);
    // rfind with position 0 checks only whether the boot failure text starts with "SysInfo: ".
    EXPECT_EQ(rig.Drive().BootFailure().rfind("SysInfo: ", 0), 0u) << rig.Drive().BootFailure();
}

// ---- media modes -----------------------------------------------------------------------------

TEST(MediaMode, WithSpecialSTBClearOnlyNoMediaSendsItsCommand)
{
    StageRig rig("Produced=1\nCapacityMB=64");
    // Step 3 brings the drive up first; the journal starts after it, so it holds only what the
    // media-mode steps send.
    ASSERT_EQ(rig.Run({3}), -1);
    rig.Drive().StartJournal();
    // u8SpecialSTBEnable is not set in this rig, and steps 63 and 65 send nothing; step 64 still
    // sends its three commands and leaves the drive in no-media mode.
    EXPECT_EQ(rig.Run({63, 65}), -1);
    EXPECT_TRUE(rig.Drive().Journal().empty());
    EXPECT_EQ(rig.Run({64}), -1) << rig.flow->strErrorInfo;
    EXPECT_EQ(Operations(rig.Drive().Journal()), (std::vector<std::string>{"SendConfig", "ReadConfig", "MediaMode"}));
    EXPECT_EQ(rig.Drive().MediaMode(), V::kMediaNoMedia);
}

TEST(MediaMode, RefusedExchangeFailsWithTheStagesOwnCode)
{
    // Each media step fails with its own code: 63 with E66, 64 with E65, 65 with E67.
    const std::pair<int, const char*> cases[] = {{63, "E66 Media Mode Setup Failed (R/W enable). "},
                                                 {64, "E65 Media Mode Setup Failed (No media). "},
                                                 {65, "E67 Media Mode Setup Failed (Read only). "}};
    // The two ways to fail are a drive that refuses every MediaMode command and a station whose
    // guard differs from the one the firmware checks; in both cases the drive stays in read-write
    // mode.
    for (const bool wrongGuard : {false, true}) {
        for (const auto& [code, error] : cases) {
            SCOPED_TRACE(std::to_string(code) + (wrongGuard ? " wrong guard" : " failed command"));
            StageRig rig(wrongGuard ? "Produced=1\nCapacityMB=64" : "Produced=1\nCapacityMB=64\nFailCommands=MediaMode x100");
            // The flag is set here, so all three steps send their commands, unlike the test above.
            rig.flow->stParam.u8SpecialSTBEnable = 1;
            ASSERT_EQ(rig.Run({3}), -1);
            if (wrongGuard) {
                // The station's guard is not the one the drive's firmware checks.
                UFDEnvironment env = rig.flow->clUFDFunction.Environment();
                auto guard = std::make_shared<V::FirmwareGuard>();
                guard->mediaModeGuard = "1234";
                // This check makes sure the new guard really differs from the drive's guard, so
                // the failure below cannot come from chance.
                ASSERT_NE(rig.Drive().Config().guard.mediaModeGuard, guard->mediaModeGuard);
                env.guard = guard;
                rig.flow->clUFDFunction.SetEnvironment(env);
            }
            EXPECT_FALSE(rig.Do(code));
            EXPECT_EQ(rig.flow->strErrorInfo, error);
            EXPECT_EQ(rig.Drive().MediaMode(), V::kMediaRW);
        }
    }
}

TEST(MediaMode, ModesTakeEffectOnTheDisk)
{
    StageRig rig("Produced=1\nCapacityMB=64");
    rig.flow->stParam.u8SpecialSTBEnable = 1;
    ASSERT_EQ(rig.Run({3}), -1);
    const stDriveHandles& h = rig.flow->gstProcData.stHandles;
    UFDFunction& f = rig.flow->clUFDFunction;
    // One 512-byte sector of 0x5A is written to LBA 100 as the reference data.
    std::vector<uint8_t> sector(512, 0x5A), back(512);
    auto write = [&] { return f.WriteSectors(sector.data(), 100, 1, h.hVolume, h.hPipeIn, h.hPipeOut); };
    ASSERT_TRUE(write());

    // In read-only mode the write is refused, but a read still returns the data written before.
    ASSERT_TRUE(rig.Do(65)) << rig.flow->strErrorInfo;   // read only
    EXPECT_FALSE(write());
    EXPECT_TRUE(f.ReadSectors(back.data(), 100, 1, h.hVolume, h.hPipeIn, h.hPipeOut));
    EXPECT_EQ(back, sector);

    ASSERT_TRUE(rig.Do(64)) << rig.flow->strErrorInfo;   // no media
    stSense sense;
    UFDEnvironment env = f.Environment();
    // The sense data of the next command lands in `sense` through the environment that the
    // UFDCommand is built with.
    env.senseOut = &sense;
    UFDCommand cmd(rig.flow->pAFMI, env);
    EXPECT_FALSE(cmd.ScsiTestUnitReady(h.hVolume, h.hPipeIn, h.hPipeOut));
    EXPECT_TRUE(sense.Valid);
    EXPECT_EQ(sense.ASC, 0x3A);   // medium not present

    // Going back to read-write mode after the other two brings both test-unit-ready and writes
    // back.
    ASSERT_TRUE(rig.Do(63)) << rig.flow->strErrorInfo;   // read and write
    EXPECT_TRUE(cmd.ScsiTestUnitReady(h.hVolume, h.hPipeIn, h.hPipeOut));
    EXPECT_TRUE(write());
}

// ---- upgrade size check ---------------------------------------------------------------------

TEST(UpgradeSize, LowerBoundInclusiveUpperBoundExclusiveAndOffPassesAnySize)
{
    struct Case {
        uint8_t check;
        uint32_t size;
        bool passes;
    };
    // With the check on and bounds 1000..2000, the sizes 1000 and 1999 pass, while 2000, 999 and
    // 0xFFFFFFFF fail; with the check off, 5 and 0xFFFFFFFF both pass.
    const Case cases[] = {{1, 1000, true}, {1, 1999, true}, {1, 2000, false}, {1, 999, false},
                          {1, 0xFFFFFFFF, false}, {0, 5, true}, {0, 0xFFFFFFFF, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.check) + " " + std::to_string(c.size));
        StageRig rig("");
        rig.flow->u8UpgradeSizeCheck = c.check;
        rig.flow->u32UpgradeSizeLow = 1000;
        rig.flow->u32UpgradeSizeHigh = 2000;
        rig.flow->u32UserSize = c.size;
        rig.Drive().StartJournal();
        EXPECT_EQ(rig.Do(1), c.passes);
        // The step judges u32UserSize alone and sends no command to the drive.
        EXPECT_TRUE(rig.Drive().Journal().empty());
        if (!c.passes) {
            EXPECT_EQ(rig.flow->strErrorInfo, "EB4 UpGrade Size Check Failed. ");
        }
    }
}

// Two ports of one run: each worker judges the size its own snapshot holds.
TEST(UpgradeSize, EachPortJudgesItsOwnDrive)
{
    StageRig rig("");
    // The workers need the station folder with its Reference and log subfolders; the folder is
    // reset to empty once both workers have finished.
    gw::os::setStationFolder(rig.dir);
    for (const char* sub : {"Reference", "log"})
        std::filesystem::create_directories(rig.dir / sub);
    stRunSnapshot run;
    // Each worker's run has only step 1, the size check.
    run.stParameter.vecFlowAction = {static_cast<enFlowAction>(1)};
    run.u8UpgradeSizeCheck = 1;
    run.u32UpgradeSizeLow = 3500;
    run.u32UpgradeSizeHigh = 4200;
    PortWorkerLinks links;
    links.env = rig.flow->clUFDFunction.Environment();
    links.clock = &rig.clock;
    PortMapStore portMap;
    links.portMap = &portMap;
    // The results start as "2F", so a result that was never written differs from both values
    // expected below.
    std::string results[2] = {"2F", "2F"};
    std::atomic<bool> busy[2] = {true, true};
    const uint32_t sizes[2] = {3800, 7600};
    std::vector<std::unique_ptr<threadMPFlow>> workers;
    for (int port = 0; port < 2; ++port) {
        // The size is set before each worker is built: port 0 takes 3800, inside 3500..4200, and
        // port 1 takes 7600, above the upper bound.
        run.u32UserSize = sizes[port];
        workers.push_back(std::make_unique<threadMPFlow>(true, run, (rig.dir / ("Port" + std::to_string(port) + ".txt")).string(),
                                                         port, &results[port], &busy[port], 0, nullptr, links));
        workers.back()->Flow().SetStages(rig.stages);
    }
    // Both workers are resumed before either is waited for, so they run at the same time.
    for (auto& w : workers) w->Resume();
    for (auto& w : workers) w->WaitFor();
    gw::os::setStationFolder({});
    // A passed run reports "00"; the failed port reports "B4", the digits of the size check's EB4
    // error.
    EXPECT_EQ(results[0], "00");
    EXPECT_EQ(results[1], "B4");
}

// ---- steps without work ---------------------------------------------------------------------

TEST(NoWork, Codes74And75SendNothingAnd78PassesAndMarksTheDiskFormatted)
{
    StageRig rig("Produced=1\nCapacityMB=64");
    ASSERT_EQ(rig.Run({3}), -1);
    rig.Drive().StartJournal();
    EXPECT_EQ(rig.Run({74, 75}), -1);
    EXPECT_TRUE(rig.Drive().Journal().empty());
    EXPECT_NE(rig.Log().find("RD Mode : Update firmware"), std::string::npos);
    // u8Formatted starts at 0, so the change to 1 below can only come from step 78.
    ASSERT_EQ(rig.flow->u8Formatted, 0);
    EXPECT_TRUE(rig.Do(78));
    EXPECT_EQ(rig.flow->u8Formatted, 1);
    // For a 64 MiB disk, 131072 sectors give last LBA 131071, and 131071 / 2048 rounds down to 63.
    EXPECT_EQ(rig.flow->u32DiskCapacityMB, 63u);   // the capacity read again: last LBA / 2048
}

} // namespace

/*
 * Runs the port worker threadMPFlow through WorkerRig and through simulated stations, and checks
 * how the flow is controlled: stage order, result codes, stop requests, port release and handle
 * closing. A run takes a list of flow-action codes whose bound FlowStageSet stages run in order,
 * and a stage returning true ends the run with the error it set, or with F0. The ReconnectWait
 * tests cover the wait after a reboot: timed attempts, the tag read that decides whether a
 * returned volume belongs to this port, hub port cycling, and the vendor-driver pipes.
 * SimWorkerRig runs the same worker on the simulated station, with stages that go through the real
 * command layer.
 */
#include "WorkerTestSupport.h"

#include "flow/engine/HeadlessPortConsole.h"

#include <cstring>
#include <map>

using namespace enginetest;
using namespace workertest;

namespace {

TEST(Worker, PassingFlowReportsZeroAndReleasesThePort)
{
    WorkerRig rig;
    rig.Run({2, 3, 4});
    // stages.ran lists the bound stages in the order they ran.
    EXPECT_EQ(rig.stages.ran, (std::vector<std::string>{"ConnectDevice", "ReturnToBCode"}));
    EXPECT_EQ(rig.result, "00");
    EXPECT_FALSE(rig.busy.load());
    EXPECT_EQ(rig.openWhenFree, 0u);   // the drive's handle is closed once busy reads clear
}

TEST(Worker, StopRequestBeforeTheStart)
{
    WorkerRig rig;
    // The stop is raised before the run, so no stage runs and the result is FC.
    g_StopRequest = 1;
    rig.Run({3, 4});
    EXPECT_TRUE(rig.stages.ran.empty());
    EXPECT_EQ(rig.result, "FC");
    EXPECT_FALSE(rig.busy.load());
}

TEST(Worker, StopRequestWhileTheLastStepRuns)
{
    WorkerRig rig;
    // The stop is noticed after the step returns, so a last step that passes still ends the run in
    // FC.
    rig.stages.set.Bind(enFlowStage::ReturnToBCode, [](MPFlowAction74051&) {
        g_StopRequest = 1;
        return false;   // the step itself passes
    });
    rig.Run({3, 4});
    EXPECT_EQ(rig.result, "FC");
}

TEST(Worker, FailingStageStopsTheFlowWithItsCode)
{
    WorkerRig rig;
    rig.stages.set.Bind(enFlowStage::ReturnToBCode, [](MPFlowAction74051& flow) {
        flow.SetErrorInfo("E03", "");
        return true;
    });
    rig.Run({3, 4, 6});
    // Code 6 never runs, because the failure in code 4's stage ends the flow. The handle
    // ConnectDevice opened is closed by the end.
    EXPECT_EQ(rig.stages.ran, std::vector<std::string>{"ConnectDevice"});
    EXPECT_EQ(rig.result, "03");
    EXPECT_EQ(rig.station.table.openCount(), 0u);
}

TEST(Worker, StageFailingWithoutACodeStillFailsTheRun)
{
    WorkerRig rig;
    rig.stages.result[enFlowStage::ReturnToBCode] = true;   // fails and sets no error
    rig.Run({3, 4});
    // A failure without a code of its own becomes F0.
    EXPECT_EQ(rig.result, "F0");
}

TEST(Worker, FlashIDAndChipEnableCheckAfterTheFirmwareDownload)
{
    const Bytes other = Hex("AD DE 94 93 76 D0 00 00");
    const auto slotsOf = [](std::vector<Bytes> ids) {
        // Each chip enable's slot is eight bytes in a 64-byte buffer of 0xFF, so slots not filled
        // read as all 0xFF.
        Bytes slots(64, 0xFF);
        for (size_t i = 0; i < ids.size(); ++i)
            std::copy(ids[i].begin(), ids[i].end(), slots.begin() + static_cast<std::ptrdiff_t>(8 * i));
        return slots;
    };
    Bytes id8 = kID;
    id8.insert(id8.end(), {0x11, 0x22});
    Bytes id8tail = kID;
    id8tail.insert(id8tail.end(), {0x5A, 0xA5});   // bytes 6 and 7 of the slot differ from the record
    struct Case {
        const char* name;
        Bytes slots;
        int flashCECnt;
        bool qc;
        std::string result;
    };
    // Per the first case's name, the check counts two chip enables. That passes against FlashCECnt
    // 2 and gives B2 against 1 or 0. Any mismatch with the part's eight bytes, or an empty read,
    // gives 10.
    const Case cases[] = {
        {"slots 0, 1 equal, 2 differs, 3 equal: two against 2", slotsOf({id8, id8, other, id8}), 2, false, "00"},
        {"the same against 1", slotsOf({id8, id8, other, id8}), 1, false, "B2"},
        {"FlashCECnt 0", slotsOf({id8}), 0, false, "B2"},
        {"ID differs only in bytes 6 and 7", slotsOf({id8tail}), 1, false, "10"},
        {"another part's ID", slotsOf({other}), 1, false, "10"},
        {"unreadable", {}, 1, false, "10"},
        {"QC ticked: no check", {}, 0, true, "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRig rig;
        rig.slots = c.slots;
        rig.run.iFlashCECnt = c.flashCECnt;
        rig.run.bQCEnable = c.qc;
        rig.Run({3, 10, 12});
        EXPECT_EQ(rig.result, c.result);
        const bool checked = !c.qc;
        // A pass goes on to OpenShortTestStep; a failed check leaves CheckMCodeHandle as the last
        // stage that ran.
        EXPECT_EQ(rig.stages.ran.back(), c.result == "00" ? "OpenShortTestStep" : "CheckMCodeHandle");
        size_t reads = 0;
        // Counting the recorded commands with these CDB bytes shows that the ID read is sent
        // exactly when QC is off.
        for (const ufdtest::Call& call : rig.station.calls())
            reads += ufdtest::IsVendor(call, 0x04) && call.cdb[2] == 0x01;
        EXPECT_EQ(reads > 0, checked);
    }
}

TEST(Worker, StageRemovingLaterCodesEndsTheLoopAtTheNewEnd)
{
    WorkerRig rig;
    rig.stages.set.Bind(enFlowStage::ReturnToBCode, [&rig](MPFlowAction74051& flow) {
        rig.stages.ran.emplace_back("ReturnToBCode");
        // Only codes after the running step go: the 4 already running stays, the later 4 and the 7 go.
        EXPECT_TRUE(flow.RemoveLaterFlowAction(static_cast<enFlowAction>(4)));
        EXPECT_TRUE(flow.RemoveLaterFlowAction(static_cast<enFlowAction>(7)));
        EXPECT_FALSE(flow.RemoveLaterFlowAction(static_cast<enFlowAction>(3)));
        return false;
    });
    rig.Run({3, 4, 6, 4, 7});
    // After the removals the list is 3, 4, 6. The loop stops after GetStatusStep for 6 and does
    // not read past the shortened end.
    EXPECT_EQ(rig.stages.ran, (std::vector<std::string>{"ConnectDevice", "ReturnToBCode", "GetStatusStep"}));
    EXPECT_EQ(rig.result, "00");
}

TEST(Worker, ExceptionInAStageFailsTheRunAndFreesThePort)
{
    WorkerRig rig;
    // The worker catches the exception and treats it as a failure without a code, so the result is
    // F0.
    rig.stages.set.Bind(enFlowStage::ReturnToBCode, [](MPFlowAction74051&) -> bool { throw std::runtime_error("boom"); });
    rig.Run({3, 4, 6});
    EXPECT_EQ(rig.result, "F0");
    EXPECT_FALSE(rig.busy.load());
    EXPECT_EQ(rig.openWhenFree, 0u);
    EXPECT_EQ(g_ErrorHistogram[0xF0].load(), 1u);   // counted like any failure
    EXPECT_EQ(g_FailCount.load(), 1u);

    // The next worker on the port runs.
    rig.stages.set.Bind(enFlowStage::ReturnToBCode, [](MPFlowAction74051&) { return false; });
    // busy is set again so the same rig can run a second worker on port 2.
    rig.busy = true;
    rig.Run({3, 4});
    EXPECT_EQ(rig.result, "00");
    EXPECT_FALSE(rig.busy.load());
}

TEST(Worker, DriverPathComesFromThePortMap)
{
    WorkerRig rig;
    stUSBPortMapping entry;
    // The InterfacePath of port 2's mapping entry reaches the flow as strDriverPath before the
    // stages run.
    entry.InterfacePath = "\\\\?\\usb#vid_abcd&pid_1234#2#{a5dcbf10}";
    rig.portMap.Set(2, entry);
    std::string seen;
    rig.stages.set.Bind(enFlowStage::ReturnToBCode, [&seen](MPFlowAction74051& flow) {
        seen = flow.strDriverPath;
        return false;
    });
    rig.Run({4});
    EXPECT_EQ(seen, entry.InterfacePath);
}

} // namespace

#include "platform/io/MemoryUsbTopology.h"

namespace {

// Opens a transport for each path it knows; the transport answers the device-tag read with its tag.
struct TagOpener : gw::io::DeviceOpener {
    // Maps a volume path to the 32 bytes its transport answers; a path that is not in the map
    // opens nothing.
    std::map<std::string, Bytes> tags;
    bool pipe01Only = false;   // "\PIPE01" opens, "\PIPE00" does not
    size_t pipeOpens = 0;
    std::shared_ptr<gw::io::ScsiTransport> openVolume(const std::string& path) override
    {
        const auto found = tags.find(path);
        if (found == tags.end()) return nullptr;
        auto drive = std::make_shared<ufdtest::RecordingTransport>();
        // Only the tag read, recognised by these CDB bytes, gets data. Every other command returns
        // success without data.
        drive->respond = [tag = found->second](const ufdtest::Call& c, uint8_t* buffer, uint32_t length) {
            if (ufdtest::IsVendor(c, 0x00) && c.cdb[2] == 0x55)
                std::memcpy(buffer, tag.data(), std::min<size_t>(length, tag.size()));
            return true;
        };
        return drive;
    }
    std::shared_ptr<gw::io::BulkPipe> openPipe(const std::string& path) override
    {
        ++pipeOpens;
        // Every pipe open counts in pipeOpens. Only a path ending in \PIPE01 opens, and only when
        // pipe01Only is set.
        const bool pipe01 = path.size() > 7 && path.compare(path.size() - 7, 7, "\\PIPE01") == 0;
        return pipe01Only && pipe01 ? std::make_shared<ufdtest::ScriptedPipe>() : nullptr;
    }
};

Bytes Tag(uint8_t port, const char* letters)
{
    // A 32-byte tag: the port number in byte 0, four letters in bytes 1..4, and zeros after them.
    Bytes tag(32, 0);
    tag[0] = port;
    std::memcpy(tag.data() + 1, letters, 4);
    return tag;
}

TEST(Worker, DriveScanTakesTheFirstFreeVolumeThatCarriesThisPortsTag)
{
    WorkerRig rig;
    auto opener = std::make_shared<TagOpener>();
    rig.station.table.addOpener(opener);
    gw::io::MemoryUsbTopology topology;
    const auto volume = [&](const std::string& path, bool usb, const Bytes& tag) {
        gw::io::UsbVolume v;
        v.path = path;
        v.usbMassStorage = usb;
        topology.addFixedVolume(v);
        opener->tags[path] = tag;
    };
    volume("/dev/sdb", false, Tag(2, "QUOR"));   // not USB mass storage
    volume("/dev/sdc", true, Tag(2, "QUOR"));    // held by port 5's entry
    volume("/dev/sdd", true, Tag(7, "QUOR"));    // another port's drive
    volume("/dev/sde", true, Tag(2, "QUOX"));    // another maker's tag
    volume("/dev/sdf", true, Tag(2, "QUOR"));
    volume("/dev/sdg", true, Tag(2, "QUOR"));
    stUSBPortMapping held;
    // The held entry spells the path in capitals, yet IsDriveLetterUsed matches /dev/sdc, so the
    // comparison ignores case.
    held.VolumePath = "/DEV/SDC";
    rig.portMap.Set(5, held);

    PortWorkerLinks links;
    links.env = rig.station.env;
    links.portMap = &rig.portMap;
    links.topology = &topology;
    threadMPFlow worker(true, rig.run, "", 2, &rig.result, &rig.busy, 0, nullptr, links);
    const size_t open = rig.station.table.openCount();
    EXPECT_TRUE(worker.IsDriveLetterUsed("/dev/sdc"));
    EXPECT_FALSE(worker.IsDriveLetterUsed("/dev/sdf"));
    // An empty path never counts as used.
    EXPECT_FALSE(worker.IsDriveLetterUsed(""));
    EXPECT_TRUE(worker.CheckDeviceTagByDrive("/dev/sdf", 2));
    EXPECT_FALSE(worker.CheckDeviceTagByDrive("/dev/sdd", 2));
    EXPECT_FALSE(worker.CheckDeviceTagByDrive("/dev/sde", 2));
    EXPECT_FALSE(worker.CheckDeviceTagByDrive("/dev/none", 2));
    std::string path = "unchanged";
    // sdb is skipped as not mass storage, sdc as held, and sdd and sde by their tags. sdf is the
    // first that passes and is taken ahead of sdg.
    EXPECT_TRUE(worker.FindRemovableDrive(path, 2));
    EXPECT_EQ(path, "/dev/sdf");
    path = "unchanged";
    // No volume carries port 9's tag. On failure the path argument is left as it was.
    EXPECT_FALSE(worker.FindRemovableDrive(path, 9));
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(rig.station.table.openCount(), open);   // every volume opened for a tag was closed again
    rig.station.table.removeOpener(opener);
}

} // namespace

#include "../classes/UsbFixture.h"

namespace {

// Sleeps on the rig's clock and raises the stop request once the given time has been slept.
struct StoppingSleeper : gw::io::Sleeper {
    gw::io::FakeClock& clock;
    uint64_t stopAtMs;
    StoppingSleeper(gw::io::FakeClock& c, uint64_t at) : clock(c), stopAtMs(at) {}
    void sleepMs(uint32_t ms) override
    {
        clock.sleepMs(ms);
        // totalSleptMs counts every sleep of the run, so the stop is raised at the first sleep
        // that reaches stopAtMs.
        if (clock.totalSleptMs() >= stopAtMs) g_StopRequest = 1;
    }
};

// Port 2 mapped to a hub port of the fixture's tree; the drive at [2501] answers on /dev/sdb.
struct WaitRig : WorkerRig {
    fixture::Station tree;
    std::shared_ptr<TagOpener> opener = std::make_shared<TagOpener>();
    std::string volumeSeen;
    // node is the hub port the mapping names. [2501] is where the drive answers; [2503] is the
    // empty port the failing tests use.
    WaitRig(const char* node)
    {
        station.table.addOpener(opener);
        opener->tags["/dev/sdb"] = Tag(2, "QUOR");
        stUSBPortMapping entry;
        entry.HUBName = tree.hub25;
        entry.PortNode = node;
        entry.VolumePath = "/dev/sdb";
        portMap.Set(2, entry);
        topology = &tree.topo;
        stages.set.Bind(enFlowStage::CheckSCodeWakeUp, [this](MPFlowAction74051& flow) {
            stages.ran.emplace_back("CheckSCodeWakeUp");
            volumeSeen = flow.strVolumePath;
            flow.u8Formatted = formats;   // stands for the format step of a whole flow
            return false;
        });
    }
    // Takes the opener added in the constructor back out of the station's handle table.
    ~WaitRig() { station.table.removeOpener(opener); }
    // Copied into u8Formatted by the bound CheckSCodeWakeUp stage; 0 leads to the E55 failure.
    uint8_t formats = 1;
};

struct PanelConsole : HeadlessPortConsole {
    std::vector<std::pair<uint8_t, std::string>> volumePaths;
    void SetPanelVolumePath(uint8_t port, const std::string& path) override { volumePaths.emplace_back(port, path); }
};

TEST(ReconnectWait, TheDriveComesBackOnItsHubPort)
{
    WaitRig rig("[2501]");
    rig.run.iWaitRCount = 5;
    PanelConsole console;
    rig.ShowOn(console);
    // Code 46 runs RebootDevice and its wait; code 48 runs CheckSCodeWakeUp, which notes the
    // volume path it sees.
    rig.Run({3, 46, 48});
    EXPECT_EQ(rig.result, "00");
    // The panel's own copy of the mapping learns where the drive came back, on the GUI thread.
    EXPECT_EQ(console.volumePaths, (std::vector<std::pair<uint8_t, std::string>>{{2, "/dev/sdb"}}));
    EXPECT_EQ(rig.volumeSeen, "/dev/sdb");
    // The worker's shared port map also holds the returned volume path after the run.
    EXPECT_EQ(rig.portMap.Get(2).VolumePath, "/dev/sdb");
    EXPECT_EQ(rig.station.clock.totalSleptMs(), 200u + 2000u + 3000u);   // found in the first attempt
}

TEST(ReconnectWait, ADriveThatNeverReturnsGivesE09AfterLimitPlusOneAttempts)
{
    // WaitRCount + 1 attempts, capped at 256: 0 gives 1, 5 gives 6, 300 gives 256. Each attempt
    // waits 3000 ms after the fixed 200 and 2000 ms.
    for (const auto& [waitRCount, attempts] : {std::pair{0, 1}, std::pair{5, 6}, std::pair{300, 256}}) {
        SCOPED_TRACE(waitRCount);
        WaitRig rig("[2503]");   // an empty port, and no other volume carries the tag
        rig.opener->tags["/dev/sdb"] = Tag(7, "QUOR");
        rig.run.iWaitRCount = waitRCount;
        rig.Run({3, 46});
        EXPECT_EQ(rig.result, "09");
        EXPECT_EQ(rig.station.clock.totalSleptMs(), 200u + 2000u + 3000u * attempts);
        // The action name counts down past the last attempt and is left at -1.
        EXPECT_EQ(rig.flowName, "A09 Reboot device...-1");
    }
}

// Notes the worker's action name at every wait step (on the worker's own thread).
struct NamingSleeper : gw::io::Sleeper {
    gw::io::FakeClock& clock;
    WorkerRig& rig;
    std::vector<std::string> names;
    NamingSleeper(gw::io::FakeClock& c, WorkerRig& r) : clock(c), rig(r) {}
    void sleepMs(uint32_t ms) override
    {
        clock.sleepMs(ms);
        // Only the 3000 ms sleeps are attempts of the wait, so each recorded name is the one in
        // force during an attempt.
        if (ms == 3000) names.push_back(rig.running->Flow().strActionName);
    }
};

TEST(ReconnectWait, TheNameCountsDownToMinusOne)
{
    WaitRig rig("[2503]");
    rig.opener->tags["/dev/sdb"] = Tag(7, "QUOR");
    rig.run.iWaitRCount = 2;
    NamingSleeper sleeper(rig.station.clock, rig);
    rig.station.env.sleeper = &sleeper;
    rig.Run({3, 46});
    // WaitRCount 2 gives three attempts, named 2, 1 and 0; -1 is set only after the last.
    EXPECT_EQ(sleeper.names, (std::vector<std::string>{"A09 Reboot device...2", "A09 Reboot device...1",
                                                        "A09 Reboot device...0"}));
    EXPECT_EQ(rig.flowName, "A09 Reboot device...-1");
    EXPECT_EQ(rig.result, "09");
}

TEST(ReconnectWait, ResetPortCyclesFromTheTwentyFirstAttemptOn)
{
    // WaitRCount n makes n + 1 attempts: 20 attempts cycle nothing, the 21st cycles, and so on.
    for (const auto& [waitRCount, cycles] : {std::pair{19, 0}, std::pair{20, 1}, std::pair{25, 6}}) {
        SCOPED_TRACE(waitRCount);
        WaitRig rig("[2503]");
        rig.opener->tags["/dev/sdb"] = Tag(7, "QUOR");
        rig.run.iWaitRCount = waitRCount;
        rig.run.bResetPort = true;
        rig.Run({3, 46});
        EXPECT_EQ(rig.result, "09");
        // Counts the cycles done on port 3 of hub25.
        EXPECT_EQ(rig.tree.topo.cycleCount(rig.tree.hub25, 3), cycles);
        // Each cycle waits 2 s before it.
        EXPECT_EQ(rig.station.clock.totalSleptMs(), 200u + 2000u + 3000u * (waitRCount + 1) + 2000u * cycles);
    }
}

TEST(ReconnectWait, AnotherPortsTagIsRefused)
{
    WaitRig rig("[2501]");
    // The drive comes back on its own hub port, but it carries port 3's tag.
    rig.opener->tags["/dev/sdb"] = Tag(3, "QUOR");
    rig.run.iWaitRCount = 2;
    rig.Run({3, 46, 48});
    EXPECT_EQ(rig.result, "09");
    // The refused drive fails the wait with 09, so code 48's stage never runs.
    EXPECT_EQ(rig.stages.ran, (std::vector<std::string>{"ConnectDevice", "RebootDevice"}));
}

// Passes every query on to a topology and counts the hub and port queries.
struct CountingTopology : gw::io::UsbTopologySource {
    gw::io::UsbTopologySource& inner;
    // Atomic because the worker thread increments it while the test thread reads it after the run.
    std::atomic<int> hubQueries{0};
    explicit CountingTopology(gw::io::UsbTopologySource& t) : inner(t) {}
    std::optional<std::vector<std::string>> usbClassDevices() override { return inner.usbClassDevices(); }
    std::optional<gw::io::UsbHubNode> hubNode(const std::string& hub) override
    {
        ++hubQueries;
        return inner.hubNode(hub);
    }
    std::optional<gw::io::UsbPortConnection> portConnection(const std::string& hub, int port) override
    {
        ++hubQueries;
        return inner.portConnection(hub, port);
    }
    bool cyclePort(const std::string& hub, int port) override
    {
        ++hubQueries;
        return inner.cyclePort(hub, port);
    }
    std::optional<std::vector<gw::io::UsbVolume>> volumes() override { return inner.volumes(); }
    uint64_t subscribe(ChangeHandler handler) override { return inner.subscribe(std::move(handler)); }
    void unsubscribe(uint64_t id) override { inner.unsubscribe(id); }
};

TEST(ReconnectWait, OutsideTheVendorDriverWindows7ScansWithoutAskingTheHub)
{
    WaitRig rig("[2501]");
    CountingTopology counting(rig.tree.topo);
    rig.topology = &counting;
    rig.opener->tags["/dev/sdb"] = Tag(7, "QUOR");   // the hub port's volume would be refused
    rig.opener->tags["/dev/sdd"] = Tag(2, "QUOR");   // the scan finds this one
    // The flag is cleared right after the run, so later tests see its default.
    g_IsWindows7 = true;
    rig.Run({3, 46, 48});
    g_IsWindows7 = false;
    EXPECT_EQ(rig.result, "00");
    EXPECT_EQ(rig.volumeSeen, "/dev/sdd");
    // Not a single hub or port query: the drive was found by reading tags while scanning volumes.
    EXPECT_EQ(counting.hubQueries.load(), 0);
}

// Notes every caption the port's panel shows.
struct CaptionConsole : HeadlessPortConsole {
    std::vector<std::string> captions;
    void SetPanelCaption(uint8_t port, const std::string& caption) override
    {
        captions.push_back(caption);
        // Calls the base, so the panel's caption is kept as well as noted.
        HeadlessPortConsole::SetPanelCaption(port, caption);
    }
};

TEST(ReconnectWait, ARebootedDriveThatWasNeverFormattedFailsWithE55)
{
    WaitRig rig("[2501]");
    HeadlessPortConsole console;
    rig.ShowOn(console);
    rig.formats = 0;
    rig.Run({3, 46, 48});
    EXPECT_EQ(rig.result, "55");
    // The grid row adds Bad:0 to the error text; the caption shows the text alone.
    EXPECT_EQ(console.PanelOf(2).gridRow[2], "E55 FAT Formatting Failed :  No format! Bad:0");
    EXPECT_EQ(console.PanelOf(2).caption, "E55 FAT Formatting Failed :  No format!");
    // Handles opened for the returned drive are closed even though the run failed.
    EXPECT_EQ(rig.station.table.openCount(), 0u);
}

TEST(Progress, StepsByTheBarsShareOfTheFlow)
{
    struct Case {
        const char* name;
        std::vector<int> codes;
        int step;   // after the start
        std::string lastStepCaption;
    };
    // The step is 100 / n rounded down for these cases: 100 / 60 = 1 and 100 / 7 = 14. The last
    // step's caption shows the position after it, 60 × 1 = 60% and 7 × 14 = 98%.
    const Case cases[] = {
        {"60 steps step by 1", std::vector<int>(60, 13), 1, "  60%"},
        {"7 steps by 14", std::vector<int>(7, 13), 14, "  98%"},
        {"an empty flow leaves the step", {}, 9, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRig rig;
        CaptionConsole console;
        console.PanelOf(2).progressStep = 9;
        rig.ShowOn(console);
        rig.Run(c.codes);
        EXPECT_EQ(rig.result, "00");
        EXPECT_EQ(console.PanelOf(2).progressStep, c.step);
        // One caption per code plus one for the result, so an empty flow shows only the result
        // caption.
        ASSERT_EQ(console.captions.size(), c.codes.size() + 1);   // every step, then the result
        if (!c.codes.empty()) {
            // The first caption is the position after one step, written with two leading spaces.
            EXPECT_EQ(console.captions.front(), "  " + std::to_string(c.step) + "%");
            EXPECT_EQ(console.captions[c.codes.size() - 1], c.lastStepCaption);
        }
        EXPECT_EQ(console.PanelOf(2).progressPosition, 100);   // a passed run fills the bar
    }
}

TEST(Progress, TheRebootCountDownShowsNoPercentage)
{
    WaitRig rig("[2503]");
    rig.opener->tags["/dev/sdb"] = Tag(7, "QUOR");
    rig.run.iWaitRCount = 1;
    CaptionConsole console;
    rig.ShowOn(console);
    rig.Run({3, 46});
    EXPECT_EQ(rig.result, "09");
    // The final caption is the result. With WaitRCount 1, the three captions before it are the
    // countdown names, with no percentage among them.
    const std::vector<std::string> countDown(console.captions.end() - 4, console.captions.end() - 1);
    EXPECT_EQ(countDown, (std::vector<std::string>{"A09 Reboot device...1", "A09 Reboot device...0",
                                                   "A09 Reboot device...-1"}));
    EXPECT_EQ(console.PanelOf(2).gridRow[2], "E09 Device Detection Timed Out.  Bad:0");
}

TEST(ReconnectWait, StopAfterAFailedWaitReportsTheStop)
{
    WaitRig rig("[2503]");
    rig.opener->tags["/dev/sdb"] = Tag(7, "QUOR");
    rig.run.iWaitRCount = 0;
    // The stop is raised as the first attempt's sleep ends, after 200 + 2000 + 3000 ms. The failed
    // wait then reports FC instead of 09.
    StoppingSleeper sleeper(rig.station.clock, 200 + 2000 + 3000);
    rig.station.env.sleeper = &sleeper;
    rig.Run({3, 46, 48});
    EXPECT_EQ(rig.result, "FC");
}

TEST(ReconnectWait, VendorDriverClosesPipe01WhenPipe00DoesNotOpen)
{
    WaitRig rig("[2501]");
    rig.opener->pipe01Only = true;
    g_UseVendorDriver = 1;
    rig.Run({3, 46, 48});
    g_UseVendorDriver = 0;
    EXPECT_EQ(rig.result, "09");
    // 31 attempts with two pipe opens each. The PIPE01 that opened is closed again, so no handle
    // stays open, and each vendor-driver attempt waits 2000 ms.
    EXPECT_EQ(rig.opener->pipeOpens, 2u * 31u);
    EXPECT_EQ(rig.station.table.openCount(), 0u);
    EXPECT_EQ(rig.station.clock.totalSleptMs(), 200u + 2000u + 2000u * 31u);
}

} // namespace

#include "../platform/sim/SimRig.h"

namespace {

// A port worker on the simulated station's port 0, with stages that do what their names say through
// the real command layer: connect, bring up the firmware, reboot, check the runtime code.
struct SimWorkerRig {
    static constexpr const char* kPart = "SIM-M16K-2CE";
    simtest::Rig sim;
    PortMapStore portMap;
    stRunSnapshot run;
    FlowStageSet stages;
    std::vector<std::string> opened;
    // Preset to 2F until the worker writes the run's result.
    std::string result = "2F";
    std::atomic<bool> busy{true};
    TempFolder folder;
    gw::sim::SimStation::PortState state;

    // OnePort builds a one-port station from the part and the case's ini lines; the rig then maps
    // port 0 to its state.
    explicit SimWorkerRig(const std::string& ini) : sim(simtest::OnePort(kPart, ini), false, kPart)
    {
        state = sim.station->Port(0);
        portMap.Set(0, simtest::PortMapping(state));
        auto data = std::make_shared<stFlashPartData>();
        // The simulator's AFMI bytes become the part's AFMIRecord, which the run snapshot carries
        // to the worker.
        std::copy(sim.afmi.begin(), sim.afmi.end(), data->AFMIRecord.begin());
        run.spFlashPart = data;
        run.iWaitRCount = 5;
        stages.Bind(enFlowStage::ConnectDevice, [this](MPFlowAction74051& flow) {
            const bool vendor = g_UseVendorDriver != 0 && !opened.empty();   // the first connect: the volume
            // opened records each path a connect used; the tests compare it with the station's
            // volume and interface paths.
            opened.push_back(vendor ? flow.strDriverPath : flow.strVolumePath);
            stDriveHandles& h = flow.gstProcData.stHandles;
            OpenDevice(opened.back(), h, vendor, sim.table);
            // Fails when the needed handle did not open: the pipe-in handle for the vendor driver,
            // the volume otherwise.
            return !(vendor ? gw::io::isOpenHandle(h.hPipeIn) : gw::io::isOpenHandle(h.hVolume));
        });
        stages.Bind(enFlowStage::CheckMCodeHandle, [this](MPFlowAction74051& flow) {
            const stDriveHandles& h = flow.gstProcData.stHandles;
            const std::vector<uint8_t> mcode = simtest::BankMCode(sim.dir);
            // Resets to boot code, then downloads the bank's code from memory. The && skips the
            // download after a failed reset, and the stage fails if either step fails.
            return !(flow.clUFDFunction.ResetToBCode(CODE_STATE_BCODE, nullptr, h.hVolume, h.hPipeIn, h.hPipeOut) &&
                     flow.clUFDFunction.DownloadCode(DOWNLOAD_FROM_MEMORY, mcode.data(), uint32_t(mcode.size()), {},
                                                     h.hVolume, h.hPipeIn, h.hPipeOut));
        });
        stages.Bind(enFlowStage::RebootDevice, [](MPFlowAction74051& flow) {
            const stDriveHandles& h = flow.gstProcData.stHandles;
            return !flow.clUFDFunction.Reboot(3, h.hVolume, h.hPipeIn, h.hPipeOut);
        });
        stages.Bind(enFlowStage::CheckSCodeWakeUp, [](MPFlowAction74051& flow) {
            const stDriveHandles& h = flow.gstProcData.stHandles;
            flow.u8Formatted = 1;   // stands for the format step of a whole flow
            // Fails unless the rebooted drive reports CODE_STATE_SCODE.
            return flow.clUFDFunction.GetCodeState(nullptr, h.hVolume, h.hPipeIn, h.hPipeOut) != CODE_STATE_SCODE;
        });
        gw::os::setStationFolder(folder.path);
    }
    // Clears the station folder set in the constructor, so later tests do not write into a removed
    // temporary folder.
    ~SimWorkerRig() { gw::os::setStationFolder({}); }
    void Run(std::vector<int> codes)
    {
        for (int c : codes)
            run.stParameter.vecFlowAction.push_back(static_cast<enFlowAction>(c));
        PortWorkerLinks links;
        links.env.handles = &sim.table;
        links.env.sleeper = &sim.clock;
        links.portMap = &portMap;
        links.topology = sim.station.get();
        threadMPFlow worker(true, run, folder.File("Port0Log.txt"), 0, &result, &busy, 0, nullptr, links);
        worker.Flow().SetStages(stages);
        worker.Flow().strVolumePath = state.volumePath;   // as the port panel does before the start
        // The worker is declared inside Run, so it is destroyed before Run returns.
        worker.Resume();
    }
};

// The whole chain: the reboot command, the drive leaving the bus, the hub query finding it again after
// its delay, its tag, and the next step's connect.
TEST(ReconnectWait, OnTheSimulatedStationTheNextConnectOpensTheReturnedDrive)
{
    SimWorkerRig rig("Produced=1\nReconnectDelayMs=7000");
    const uint64_t start = rig.sim.clock.nowMs();
    rig.Run({3, 46, 47, 48});
    EXPECT_EQ(rig.result, "00");
    // The connects before and after the reboot both opened the station's volume path.
    EXPECT_EQ(rig.opened, (std::vector<std::string>{rig.state.volumePath, rig.state.volumePath}));
    // 200 ms, 2 s before the first attempt, then 3 s attempts until the 7 s reconnect delay has passed.
    EXPECT_EQ(rig.sim.clock.nowMs() - start, 200u + 2000u + 3000u * 2);
    EXPECT_EQ(rig.sim.table.openCount(), 0u);
    // The port map still names the same volume after the drive came back.
    EXPECT_EQ(rig.portMap.Get(0).VolumePath, rig.state.volumePath);
}

TEST(ReconnectWait, OnTheSimulatedStationFaultsOfTheReturnedDrive)
{
    struct Case {
        const char* name;
        std::string ini;
        bool vendor;
        std::string result;
        uint64_t attempts = 0;   // of the wait, when the case pins them
    };
    const Case cases[] = {
        {"a tag of another port", "Produced=1\nTagPort=3", false, "09"},
        {"a tag of another maker", "Produced=1\nTagLetters=QUOX", false, "09"},
        {"PIPE00 fails once: PIPE01 is closed and the next attempt finds the drive", "Produced=1\nFailPipe00Opens=1",
         true, "00", 2},
        {"never returns: WaitRCount 5 gives six attempts", "Produced=1\nNeverReturns=1", false, "09", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is set before the rig is built and cleared right after the run, so the next
        // case starts without it.
        g_UseVendorDriver = c.vendor;
        SimWorkerRig rig(c.ini);
        const uint64_t start = rig.sim.clock.nowMs();
        rig.Run({3, 46, 47, 48});
        g_UseVendorDriver = 0;
        EXPECT_EQ(rig.result, c.result);
        EXPECT_EQ(rig.sim.table.openCount(), 0u);
        if (c.attempts != 0) {
            // Vendor-driver attempts take 2000 ms and the others 3000 ms. The PIPE00 case finds
            // the drive on its second attempt: 200 + 2000 + 2 × 2000.
            EXPECT_EQ(rig.sim.clock.nowMs() - start, 200u + 2000u + (c.vendor ? 2000u : 3000u) * c.attempts);
        }
        if (c.vendor) {
            // With the vendor driver, the connect after the reboot opens the interface path, not
            // the volume.
            EXPECT_EQ(rig.opened.back(), rig.state.interfacePath);
        }
    }
}

TEST(Worker, ChipEnableCountOnTheSimulatedStation)
{
    const std::string otherId = "FlashIDSlot2=AD DE 94 93 76 D0 00 00";
    struct Case {
        std::string ini;
        int flashCECnt;
        std::string result;
    };
    const Case cases[] = {
        {"ChipEnables=4\n" + otherId, 2, "00"},   // slots 0, 1 equal, 2 differs, 3 equal to 0: two
        {"ChipEnables=4\n" + otherId, 1, "B2"},
        {"ChipEnables=2", 2, "00"},
        {"ChipEnables=2\nFlashIDSlot0=AD DE 94 93 76 D0 00 00", 2, "10"},
        // The part's ID with bytes 6 and 7 of another: all eight bytes are the part's.
        {"ChipEnables=1\nFlashIDSlot0=9A DE 94 93 76 57 03 01", 1, "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini + " against " + std::to_string(c.flashCECnt));
        SimWorkerRig rig(c.ini);
        rig.run.iFlashCECnt = c.flashCECnt;
        // Codes 3 and 10 are enough to reach the chip-enable check after the firmware comes up.
        rig.Run({3, 10});
        EXPECT_EQ(rig.result, c.result);
    }
}

} // namespace

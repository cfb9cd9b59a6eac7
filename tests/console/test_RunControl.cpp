#include "StationFixture.h"

#include "RunControl.h"
#include "SmallDialogs.h"
#include "FormSerialPort.h"
#include "FormTCPIP.h"
#include "../platform/linux/PtyPeer.h"
#include "../FullDisk.h"
#include "../support/FileAttribute.h"
#include "../support/NoSettingsFiles.h"

#include "flow/engine/FlowStages.h"
#include "flow/engine/threadMPFlow.h"
#include "flow/stages/ProductionStages.h"
#include "parameters/counter/SerialDrawRecord.h"
#include "parameters/FlowRecipes.h"
#include "parameters/SerialNumber.h"
#include "parameters/SettingsFiles.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <csignal>
#include <ctime>

namespace {

std::array<std::string, 16> Codes(std::initializer_list<std::pair<int, const char*>> set, const char* rest = "2F")
{
    std::array<std::string, 16> codes;
    codes.fill(rest);
    for (const auto& [port, code] : set)
        codes[static_cast<std::size_t>(port)] = code;
    return codes;
}

} // namespace

// ---------------- the pure rules ----------------

TEST(RunReply, FieldsFollowTheLinkTheMaskAndTestDut)
{
    const auto codes = Codes({{0, "00"}, {1, "2A"}, {2, "FC"}, {3, "00"}});
    const std::string ff14 = " FF FF FF FF FF FF FF FF FF FF FF FF FF FF";
    const struct {
        std::uint8_t link;
        const char* mask;
        int testDut;
        std::string reply;
    } cases[] = {
        {kSerialLink, "1100000000000000", 16, "TEST_DONE 00 2A" + ff14},
        // An operator start (no mask) carries every port's code.
        {kSerialLink, "", 16, "TEST_DONE 00 2A FC 00 2F 2F 2F 2F 2F 2F 2F 2F 2F 2F 2F 2F"},
        {kTCPIPLink, "0111000000000000", 4, "@TEST_DONE FF 2A FC 00"},
        {kTCPIPLink, "1111111100000000", 8, "@TEST_DONE 00 2A FC 00 2F 2F 2F 2F"},
        {kTCPIPLink, "1111111111111111", 0, "@TEST_DONE"},
        {kTCPIPLink, "1111111111111111", 20, "@TEST_DONE 00 2A FC 00 2F 2F 2F 2F 2F 2F 2F 2F 2F 2F 2F 2F"},
        // Positions past a short mask lie outside it.
        {kSerialLink, "11", 16, "TEST_DONE 00 2A" + ff14},
        {kNoLink, "1111111111111111", 16, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposeRunReply(c.link, c.mask, codes, c.testDut), c.reply) << c.mask << " " << c.testDut;
    EXPECT_EQ(ComposeRunReply(kSerialLink, "1100000000000000", codes, 16).size(), 57u);
    // A port whose code is gone (its panel freed) still has its field: started, not finished.
    auto gaps = codes;
    gaps[1].clear();
    EXPECT_EQ(ComposeRunReply(kSerialLink, "", gaps, 16), "TEST_DONE 00 2F FC 00 2F 2F 2F 2F 2F 2F 2F 2F 2F 2F 2F 2F");
}

TEST(RunClock, HoursMinutesAndSeconds)
{
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "00:00:00"}, {59, "00:00:59"}, {3725, "01:02:05"}, {360000, "100:00:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(RunClockText(seconds), text) << seconds;
}

TEST(PortMask, OnlyOneToSixteenZerosAndOnes)
{
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"1010", true}, {"1111111111111111", true}, {"", false},
        {"11111111111111111", false}, {"1x", false}, {"2000", false}, {" 101", false}};
    for (const auto& [mask, valid] : cases)
        EXPECT_EQ(IsPortMask(mask), valid) << mask;
}

TEST(SerialRange, WholeHexadecimalValuesAfterPadding)
{
    const std::string head(22, '0');
    const std::string X = "0123456789ABCDEF012345";   // 22 digits
    const std::string Y = "0123456789ABCDEF012346";   // X + 1
    const struct {
        std::string begin, end;
        int ports;
        bool holds;
    } cases[] = {
        {head + "F0", head + "F5", 8, false},
        {head + "F0", head + "F8", 8, true},
        {"F0", head + "F8", 8, true},   // padded to 24
        {"F0", "0F5", 8, false},
        {X + "FE", Y + "02", 8, false},   // across a carry in digit 22, four numbers for eight ports
        {X + "FE", Y + "06", 8, true},
        {Y + "00", X + "FF", 1, false},   // a compare of the last two digits only would let this through
        {"ffffffffffffffffffffff00", "FFFFFFFFFFFFFFFFFFFFFF0f", 16, false},
        {"FFFFFFFFFFFFFFFFFFFFFFF0", "1000000000000000000000000", 16, true},
        // A character that is no hexadecimal digit: the last two characters decide when the rest agrees.
        {"SN" + std::string(20, '0') + "F0", "SN" + std::string(20, '0') + "F5", 8, false},
        {"SN" + std::string(20, '0') + "F0", "SN" + std::string(20, '0') + "F8", 8, true},
        {"SN" + std::string(20, '0') + "F0", "SM" + std::string(20, '0') + "00", 8, true},
        {"SN" + std::string(20, '0') + "ZZ", "SN" + std::string(20, '0') + "F8", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SNRangeHolds(c.begin, c.end, c.ports), c.holds) << c.begin << " .. " << c.end << " / " << c.ports;
}

// ---------------- runs on the simulated station ----------------

namespace {

// Step codes whose stages the worker adds nothing to (no firmware check, no reconnect wait); the
// markers 2 and 5 name the steps that follow them.
const std::vector<int> kPlainFlow = {2, 3, 5, 6, 7};

// Stages that each take stepMs of the window's clock (the test's loop moves it on) and note what ran.
class ClockStages {
public:
    ClockStages(gw::io::Clock& clock, std::uint64_t stepMs) : clock_(clock), stepMs_(stepMs)
    {
        for (std::size_t i = 0; i < kFlowStageCount; ++i) {
            const auto stage = static_cast<enFlowStage>(i);
            set.Bind(stage, [this, stage](MPFlowAction74051& flow) { return Run(flow, stage); });
        }
    }
    int Steps(int port) const { return steps_[static_cast<std::size_t>(port)].load(); }
    // A port whose stages fail with this code.
    void FailPort(int port, std::string code)
    {
        std::lock_guard lock(m_);
        failures_[port] = std::move(code);
    }
    // Stages still waiting return at once.
    void Abandon()
    {
        abandoned_ = true;
        Release();
    }
    // Each port's step number `step` (from 1) waits, once its time has passed, until Release.
    void HoldAt(int step) { holdAt_ = step; }
    void Release() { holdAt_ = 0; }
    // Ports waiting at the hold.
    int Held() const { return held_.load(); }

    FlowStageSet set;

private:
    bool Run(MPFlowAction74051& flow, enFlowStage)
    {
        const int step = ++steps_[flow.u8Port];
        const std::uint64_t end = clock_.nowMs() + stepMs_;
        while (clock_.nowMs() < end && !abandoned_)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (step == holdAt_.load()) {
            ++held_;
            while (holdAt_.load() != 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            --held_;
        }
        std::lock_guard lock(m_);
        const auto failure = failures_.find(flow.u8Port);
        if (failure == failures_.end())
            return false;
        flow.SetErrorInfo(failure->second, {});
        return true;
    }
    gw::io::Clock& clock_;
    std::uint64_t stepMs_;
    std::array<std::atomic<int>, 16> steps_{};
    std::atomic<bool> abandoned_{false};
    std::atomic<int> holdAt_{0};
    std::atomic<int> held_{0};
    std::mutex m_;
    std::map<int, std::string> failures_;
};

class RunTest : public ScanTest {
protected:
    ~RunTest() override
    {
        if (stages)
            stages->Abandon();
        if (form)
            RunUntil([] { return !g_Running; });
        form.reset();
        ResetRunGlobals();
    }

    // The shipped station, every port mapped and identified, the workers on clock stages running
    // `flow`; each worker's start time (window clock) is noted.
    TvclMainForm& ReadyStation(std::uint64_t stepMs, std::vector<int> flow = kPlainFlow,
                               const std::vector<SimChange>& changes = {}, int unmapped = -1)
    {
        // A restart keeps the station folder as the last run left it.
        TvclMainForm& f = restartOnly ? (form.reset(), Make()) : Station(changes, beforeWindow);
        MapAll(f, unmapped);
        stages = std::make_unique<ClockStages>(clock, stepMs);
        f.workerSetup.sleeper = &workerClock;
        f.workerSetup.prepare = [this, flow](threadMPFlow& worker) {
            const int port = worker.Flow().u8Port;
            started[port] = clock.nowMs();
            programs[port] = worker.Flow().stParam.vecFlowAction;
            worker.Flow().SetStages(stages->set);
            if (keepProgram)
                return;
            FlowProgram& program = worker.Flow().stParam.vecFlowAction;
            program.clear();
            for (int code : flow)
                program.push_back(static_cast<enFlowAction>(code));
        };
        f.SetRunReplySender(kSerialLink, [this](const std::string& reply, const TvclMainForm::RunReplyDone& done) {
            replies.push_back("serial:" + reply);
            done({});
        });
        f.SetRunReplySender(kTCPIPLink, [this](const std::string& reply, const TvclMainForm::RunReplyDone& done) {
            replies.push_back("tcpip:" + reply);
            done({});
        });
        return f;
    }
    // An operator's run on ports 0, 4 and 9 in serial-link mode, each port held inside its third step.
    bool StartHeldInTheThirdStep(TvclMainForm& f)
    {
        KeepReady(f, {0, 4, 9});
        g_AutoMachineMode = 1;
        stages->HoldAt(2);
        f.vclBtnStart.click();
        return RunUntil([&] { return stages->Held() == 3; });
    }
    // Only these ports stay ready.
    void KeepReady(TvclMainForm& f, const std::vector<int>& ports)
    {
        for (int port = 0; port < 16; ++port)
            if (std::find(ports.begin(), ports.end(), port) == ports.end())
                f.SetPortDisplay(port, Cleared);
    }
    // Runs the window's loop (100 ms of its clock a round, with real time for the workers) until done.
    bool RunUntil(const std::function<bool()>& done, int rounds = 50000)
    {
        for (int i = 0; i < rounds; ++i) {
            if (done())
                return true;
            app.delayMs(100);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return done();
    }
    static bool AnyBusy(TvclMainForm& f)
    {
        for (TvclFormUFDDut* panel : f.DutPanel)
            if (panel->b1Running.load(std::memory_order_acquire))
                return true;
        return false;
    }
    static std::string Code(TvclMainForm& f, int port) { return Panel(f, port).strResultCode; }
    // The serial link chosen, its panel connected to the robot's terminal as COM1; run replies go out
    // through the panel, as the window's start-up connects them.
    void ConnectRobot(TvclMainForm& f, const PtyPeer& robot)
    {
        ASSERT_FALSE(robot.path.empty());
        gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteString("SerialPort", "COM1", robot.path);
        f.SetRunReplySender(kSerialLink, [&f](const std::string& reply, const TvclMainForm::RunReplyDone& done) {
            done(f.vclFormSerialPort->SendSerial(reply) ? "" : "not written");
        });
        f.vclMItemSerialPort.setChecked(true);
        f.vclFormSerialPort->vclbtnConnect.click();
        ASSERT_TRUE(f.vclFormSerialPort->Connected());
    }
    // The TCP/IP link chosen and listening on 127.0.0.1 for the robot at 127.0.0.2, run replies going
    // out through the panel as the window's start-up connects them.
    void ConnectTcpRobot(TvclMainForm& f)
    {
        f.SetRunReplySender(kTCPIPLink, [&f](const std::string& reply, TvclMainForm::RunReplyDone done) {
            f.vclFormTCPIP->SendTCPIP(reply, std::move(done));
        });
        ChooseListeningTcpLink(f);
    }
    // "TEST_DONE" with the sixteen panels' result codes as its fields.
    static std::string PanelCodes(TvclMainForm& f)
    {
        std::string reply = "TEST_DONE";
        for (int port = 0; port < 16; ++port)
            reply += " " + Code(f, port);
        return reply;
    }
    // A port of the run draws this counter value, as the serial-number stage does.
    static void PortDraws(const std::string& value)
    {
        ASSERT_EQ(g_CurrentSerialNumber.Draw([&](SerialCounterState& s) {
            s.current = value;
            return true;
        }), SerialCounter::DrawResult::Drawn);
    }
    // The run clock is off and shows the same time a while later.
    void ExpectRunClockStands(TvclMainForm& f)
    {
        EXPECT_FALSE(f.vclStartRuningTime.enabled());
        const std::string shown = f.vclStartRuningLab.caption();
        RunUntil([] { return false; }, 30);
        EXPECT_EQ(f.vclStartRuningLab.caption(), shown);
    }
    std::string SNFile(TvclMainForm& f) { return f.vclFormParameter->SNPathEdit.text(); }
    void WriteRange(TvclMainForm& f, const std::string& begin, const std::string& end)
    {
        gw::ini::IniFile sn(SNFile(f));
        sn.WriteString("ManufactureSetting", "BeginSN", begin);
        sn.WriteString("ManufactureSetting", "EndSN", end);
    }

    gw::io::FakeClock workerClock;
    std::unique_ptr<ClockStages> stages;
    std::map<int, std::uint64_t> started;
    std::map<int, FlowProgram> programs;
    bool keepProgram = false;
    bool restartOnly = false;
    // Changes the station folder before the window starts on it.
    std::function<void()> beforeWindow;
    std::vector<std::string> replies;
};

} // namespace

TEST_F(RunTest, RefusedStartsStartNoWorkerAndStopTheRunClock)
{
    // No identified drive: nothing at all, not even the wait.
    TvclMainForm& f = ReadyStation(0);
    s32_DeviceCnt = 0;
    const std::uint64_t before = clock.nowMs();
    f.vclBtnStart.click();
    EXPECT_EQ(clock.nowMs(), before);
    EXPECT_FALSE(f.vclStartRuningTime.enabled());
    s32_DeviceCnt = 16;

    const struct {
        const char* name;
        std::function<void()> setUp, tearDown;
        const char* message;
        bool statusBar = false;   // the message is the status bar's, not a box
    } cases[] = {
        // The window offers no NTFS item of its own.
        {"NTFS with Install",
         [&] {
             f.vclFormParameter->vclCbFormatType.setItems({"Default", "FAT", "FAT32", "NTFS"});
             f.vclFormParameter->vclCbFormatType.setText("NTFS");
             f.vclInstallDriver.setChecked(true);
         },
         [&] {
             f.vclFormParameter->vclCbFormatType.setText("FAT32");
             f.vclInstallDriver.setChecked(false);
         },
         "Format NTFS can't use Tethwind."},
        // A recipe whose code bank is not on the station cannot be applied.
        {"invalid set", [&] { f.vclFormParameter->strMissingCodeBank = "74051C00_GONE.bin"; },
         [&] { f.vclFormParameter->strMissingCodeBank.clear(); }, "Set prameter fail or no test mode selected."},
        // The window names no settings file (nothing to count the serial numbers in): the status bar
        // and the debug log say so, no box.
        {"no settings file in use", [&] { f.vclFormParameter->vclIniFilePathEdit.setText(""); },
         [&, path = f.vclFormParameter->vclIniFilePathEdit.text()] { f.vclFormParameter->vclIniFilePathEdit.setText(path); },
         "No settings file is in use: load a settings file in Setup.", true},
    };
    for (const auto& c : cases) {
        dialogs.clear();
        c.setUp();
        f.vclBtnStart.click();
        const std::vector<std::string> texts = dialogs.messageTexts();
        if (c.statusBar) {
            EXPECT_EQ(f.vclStateBar.panelText(0), c.message);
            EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find(std::string("Start refused: ") + c.message),
                      std::string::npos);
        } else {
            EXPECT_NE(std::find(texts.begin(), texts.end(), c.message), texts.end()) << c.name;
        }
        EXPECT_FALSE(g_Running) << c.name;
        EXPECT_TRUE(started.empty()) << c.name;
        ExpectRunClockStands(f);
        c.tearDown();
    }
}

TEST_F(RunTest, OperatorStartStartsTheReadyPortsHalfASecondApart)
{
    const std::pair<std::vector<int>, std::vector<std::uint64_t>> cases[] = {
        // Port 0 right after the 1000 ms wait of Start, then one 500 ms wait before each further port
        // (the loop's waits end in the first millisecond past their length).
        {{0, 3, 7}, {1001, 1502, 2003}},
        {{5}, {1502}},
    };
    for (const auto& [ports, times] : cases) {
        TvclMainForm& f = ReadyStation(3'600'000);
        for (int port = 0; port < 16; ++port)
            if (std::find(ports.begin(), ports.end(), port) == ports.end())
                f.SetPortDisplay(port, Cleared);
        started.clear();
        const std::uint64_t t0 = clock.nowMs();
        f.vclBtnStart.click();
        ASSERT_EQ(started.size(), ports.size());
        for (std::size_t i = 0; i < ports.size(); ++i)
            EXPECT_EQ(started[ports[i]] - t0, times[i]) << ports[i];
        EXPECT_TRUE(g_Running);
        EXPECT_TRUE(b1RunMP);
        for (int port = 0; port < 16; ++port)
            EXPECT_EQ(Code(f, port), "2F") << port;
        EXPECT_TRUE(f.vclBtnStop.visible());
        EXPECT_FALSE(f.vclBtnStart.enabled());
        stages->Abandon();
        ASSERT_TRUE(RunUntil([] { return !g_Running; }));
        for (int port : ports)
            EXPECT_EQ(Code(f, port), "00") << port;
    }
}

TEST_F(RunTest, SerialRangeTooSmallRefusesTheStart)
{
    TvclMainForm& f = ReadyStation(0);
    ASSERT_TRUE(IsExistingFile(SNFile(f)));
    s32_DeviceCnt = 8;
    WriteRange(f, std::string(22, '0') + "F0", std::string(22, '0') + "F5");
    f.vclBtnStart.click();
    EXPECT_FALSE(g_Running);
    EXPECT_TRUE(started.empty());
    for (int port = 0; port < 16; ++port) {
        EXPECT_EQ(Status(f, port), "Err SN Overflow") << port;
        EXPECT_EQ(Panel(f, port).vclpnlUFDDut.caption(), "Err SN Overflow") << port;
        EXPECT_EQ(Panel(f, port).vclpnlUFDDut.color(), gwf::clRed) << port;
    }
    EXPECT_TRUE(f.vclBtnStart.enabled());
    EXPECT_TRUE(f.vclBtnScan.enabled());
    EXPECT_TRUE(f.vclBtnSetup.enabled());
    EXPECT_TRUE(f.vclbtnReset.enabled());
    EXPECT_FALSE(f.vclBtnStop.visible());
    ExpectRunClockStands(f);

    // Room for eight: the run goes; so does a station without the file.
    MapAll(f);
    s32_DeviceCnt = 8;
    WriteRange(f, std::string(22, '0') + "F0", std::string(22, '0') + "F8");
    f.vclBtnStart.click();
    EXPECT_EQ(started.size(), 16u);
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    started.clear();
    f.vclFormParameter->SNPathEdit.setText((folder / "no such file.ini").string());
    f.vclBtnStart.click();
    EXPECT_EQ(started.size(), 16u);
}

TEST_F(RunTest, AFaultySerialFileStopsTheStartAndStaysAsItWas)
{
    TvclMainForm& f = ReadyStation(0);
    const std::string file = SNFile(f);
    static const char kBinary[] = "[ManufactureSetting]\nBeginSN=\x01\x02\n";
    const std::string cases[] = {
        "", std::string(kBinary, sizeof kBinary - 1),
        "[ManufactureSetting]\nBeginSN=000000000000000000000010\nEndSN=00000000000000000000000F\n"};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        MapAll(f);
        s32_DeviceCnt = 1;
        std::ofstream(file, std::ios::binary) << bytes;
        dialogs.clear();
        f.vclBtnStart.click();
        EXPECT_FALSE(g_Running);
        EXPECT_TRUE(started.empty());
        const auto shown = dialogs.messageTexts();
        ASSERT_FALSE(shown.empty()) << ReadFile(folder / "log" / "DebugInfo.txt") << g_CurrentSerialNumber.State().filePath;
        EXPECT_EQ(shown.back().rfind("Serial number file \"" + file + "\" ", 0), 0u) << shown.back();
        ExpectRunClockStands(f);
        // Saving the settings (as a scan does) writes no range over it either.
        EXPECT_FALSE(f.vclFormParameter->SaveSNSettings(file));
        EXPECT_EQ(ReadFile(file), bytes);
    }
}

// The Start proves the station's serial record can be written before any drive is touched: a record
// the draws could not write refuses the Start, naming the record, the cause and what to do, on the
// status bar, in a box and in the debug log, and the record stays as it was. With the counter file on
// the same read-only file system, the counter file is named first, with the same advice. So does a
// counter file that cannot take the draws' write (a full disk of its own): it keeps its bytes.
TEST_F(RunTest, AnUnwritableSerialRecordRefusesTheStartBeforeAnyDriveIsTouched)
{
    TvclMainForm& f = ReadyStation(0);
    const fs::path record = SerialStatePath();
    SerialDrawRecord held;
    NoteSerialDraw(held, SNFile(f), "000000000000000000000010");
    ASSERT_EQ(WriteSerialDrawRecord(held), std::nullopt);
    const std::string bytes = ReadFile(record);
    const std::string name = SerialRecordName() + "was not written: ";
    const std::string notDrawn = " No serial number is drawn until it can be.";
    const std::string access = " Give this account write access to the file and its folder.";
    const std::string counterBytes = ReadFile(SNFile(f));
    enum Fault { ReadOnlyFile, ReadOnlyFolder, Immutable, FullDisk, ReadOnlyFileSystem, CounterOnAFullDisk };
    const struct {
        const char* what;
        Fault fault;
        std::string text;
    } rows[] = {
        {"0444 for the station's account", ReadOnlyFile, name + "Permission denied." + notDrawn + access},
        {"a read-only Configuration Files folder", ReadOnlyFolder, name + "Permission denied." + notDrawn + access},
        {"chattr +i", Immutable,
         name + "Operation not permitted." + notDrawn + " " + record.string() +
             " has the immutable attribute, which refuses the write to every account: remove it (chattr -i \"" +
             record.string() + "\")."},
        {"a full disk", FullDisk, name + "No space left on device." + notDrawn + " Free space on its disk."},
        {"Configuration Files, with the record and the counter file, on a file system mounted read-only",
         ReadOnlyFileSystem,
         "Serial number file \"" + SNFile(f) + "\" not written: Read-only file system. Its file system is mounted "
         "read-only: mount it read-write, or keep the file on a disk that is."},
        {"the serial number file (ExternalSN=1) alone on a full disk", CounterOnAFullDisk,
         "Serial number file \"" + SNFile(f) + "\" not written: No space left on device. Free space on its disk."},
    };
    const bool root = ::geteuid() == 0;
    // The rows that could not be set up here, which the report then names as skipped.
    std::string notSetUp;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        MapAll(f);
        dialogs.clear();
        f.vclStateBar.setPanelText(0, {});
        fs::remove(folder / "log" / "DebugInfo.txt");
        std::optional<fulldisk::FullDisk> disk;
        if (row.fault == FullDisk || row.fault == CounterOnAFullDisk) {
            // The folder's files (the record's, or the counter file's alone) moved onto a disk of their
            // own, which is then filled.
            const fs::path files = row.fault == FullDisk ? record.parent_path() : fs::path(SNFile(f)).parent_path();
            const fs::path aside = folder / "aside";
            if (row.fault == CounterOnAFullDisk) {
                ASSERT_NE(files, record.parent_path()) << "the counter file's folder holds the record";
            }
            fs::remove_all(aside);
            fs::copy(files, aside, fs::copy_options::recursive);
            disk.emplace(files);
            if (!disk->mounted()) {
                notSetUp += std::string(row.what) + ": " + disk->reason() + ". ";
                continue;
            }
            // The code banks stay where they are: the small disk holds the rest.
            for (const fs::directory_entry& entry : fs::directory_iterator(aside))
                if (entry.path().filename() == "Cfile")
                    fs::create_directory_symlink(entry.path(), files / "Cfile");
                else
                    fs::copy(entry.path(), files / entry.path().filename(), fs::copy_options::recursive);
            disk->Fill();
        }
        if (row.fault == Immutable && !SetFileAttribute(record, FS_IMMUTABLE_FL, true)) {
            notSetUp += std::string(row.what) + ": the file system of " + folder.string() + " takes no immutable attribute. ";
            continue;
        }
        std::optional<fulldisk::ReadOnlyFolder> readOnly;
        if (row.fault == ReadOnlyFileSystem) {
            readOnly.emplace(record.parent_path());
            if (!readOnly->mounted()) {
                notSetUp += std::string(row.what) + ": " + readOnly->reason() + ". ";
                continue;
            }
        }
        // Root writes every file: as root the refused account is another one, the rest of the folder open to it.
        const bool otherAccount = root && (row.fault == ReadOnlyFile || row.fault == ReadOnlyFolder);
        if (otherAccount) {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
                fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
            fs::permissions(folder, fs::perms::all);
        }
        if (row.fault == ReadOnlyFile) fs::permissions(record, fs::perms(0444));
        if (row.fault == ReadOnlyFolder) fs::permissions(record.parent_path(), fs::perms(0555));
        if (otherAccount) {
            ASSERT_EQ(::seteuid(65534), 0);
        }
        f.vclBtnStart.click();
        if (otherAccount) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        EXPECT_FALSE(g_Running);
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(f.vclStateBar.panelText(0), row.text);
        const std::vector<std::string> shown = dialogs.messageTexts();
        EXPECT_EQ(shown, std::vector<std::string>{row.text});
        EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find(row.text), std::string::npos);
        EXPECT_EQ(ReadFile(record), bytes);
        EXPECT_EQ(ReadFile(SNFile(f)), counterBytes);
        if (row.fault == Immutable) SetFileAttribute(record, FS_IMMUTABLE_FL, false);
        readOnly.reset();
        fs::permissions(record.parent_path(), fs::perms::all);
        fs::permissions(record, fs::perms(0644));
        disk.reset();
    }
    // A damaged record refuses it too, saying how to mend the record and what removing it costs, and the
    // Start writes nothing back: an interval whose key another line repeats keeps its line.
    const std::string upTo900 = "0=" + std::string(21, '0') + "900";
    const struct {
        std::string bytes, why;
    } damaged[] = {
        {"", "is empty."},
        {"[Intervals]\n0=" + std::string(21, '0') + "500\n" + upTo900 + "\n[End]\nIntervals=1\n",
         "holds line 3, \"" + upTo900 + "\", whose key its [Intervals] section gave before (keys are the same whatever "
         "their case): it is damaged."},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.why);
        MapAll(f);
        dialogs.clear();
        std::ofstream(record, std::ios::binary | std::ios::trunc) << d.bytes;
        f.vclBtnStart.click();
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(dialogs.messageTexts(),
                  std::vector<std::string>{
                      SerialRecordName() + d.why + " No serial number is drawn until it is mended or removed. To mend "
                      "it, end every station program that uses this station folder and make it hold one interval, from "
                      "0 to the highest number any counter file of this station has given (the highest BeginSN among "
                      "them), in the lines \"[Intervals]\", \"0=<that number>\", \"[End]\", \"Intervals=1\": no "
                      "number up to there is given again. Removing it makes the station forget every number it has "
                      "drawn, and each of them can then be given again."});
        EXPECT_EQ(ReadFile(record), d.bytes);
    }
    // Sound and writable again: the run starts.
    std::ofstream(record, std::ios::binary | std::ios::trunc) << bytes;
    MapAll(f);
    f.vclBtnStart.click();
    EXPECT_EQ(started.size(), 16u);
    if (!notSetUp.empty())
        GTEST_SKIP() << notSetUp;
}

TEST_F(RunTest, LinkStartWaitsForItsPortsWithinTheDelayLimits)
{
    // Port 5 is never identified.
    TvclMainForm& f = ReadyStation(0, kPlainFlow, {}, 5);
    f.vclMItemSerialPort.setChecked(true);
    const fs::path config = folder / "Configuration Files" / "Configuration.ini";
    const std::string waitFor5 = "0000011000000000";
    const std::string reply5 = "serial:TEST_DONE FF FF FF FF FF 2F 00 FF FF FF FF FF FF FF FF FF";
    const struct {
        const char* name;
        const char* delay;
        int maxDelay;
        std::string mask;
        std::uint64_t firstStart;   // window clock from RunMP to the first port's start
        std::string reply;
    } cases[] = {
        // The first auto-machine start of the program waits 20 s more: 23 checks, then port 6 after
        // its 500 ms.
        {"never ready, first start", "3", 240, waitFor5, 23 * 1001 + 501, reply5},
        {"all ready: after the first check", "3", 240, "1100000000000000", 1001,
         "serial:TEST_DONE 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
        {"never ready, later start", "3", 240, waitFor5, 3 * 1001 + 501, reply5},
        {"never ready, MaxDelayTime", "30", 4, waitFor5, 4 * 1001 + 501, reply5},
        {"Delay 0", "0", 240, waitFor5, 501, reply5},
    };
    for (const auto& c : cases) {
        f.vcledtDelayTime.setText(c.delay);
        gw::ini::IniFile(config).WriteInteger("TCPIP", "MaxDelayTime", c.maxDelay);
        started.clear();
        replies.clear();
        const std::uint64_t t0 = clock.nowMs();
        RunMP(f, c.mask, kSerialLink);
        // The countdown shows only while the start waits.
        EXPECT_EQ(f.vcllblDelaySec.caption(), "") << c.name;
        ASSERT_FALSE(started.empty()) << c.name;
        EXPECT_EQ(started.begin()->second - t0, c.firstStart) << c.name;
        ASSERT_TRUE(RunUntil([] { return !g_Running; })) << c.name;
        EXPECT_EQ(replies, std::vector<std::string>{c.reply}) << c.name;
        if (c.firstStart > 20'000) {
            // The delay setting itself did not move.
            EXPECT_EQ(g_DelayTime, 3);
            ASSERT_TRUE(f.SaveConfiguration(config.string()));
            EXPECT_EQ(gw::ini::IniFile(config).ReadInteger("SerialPort", "DelayTime", -1), 3);
        }
        MapAll(f, 5);
    }
}

TEST_F(RunTest, AStopOrAStartWhileALinkStartWaitsForItsPorts)
{
    TvclMainForm& f = ReadyStation(0, kPlainFlow, {}, 5);
    f.vclMItemSerialPort.setChecked(true);
    f.vcledtDelayTime.setText("2");
    g_FirstAutoStartDone = 1;
    // Both arrive during the first one-second check.
    app.post([&] { RunMP(f, {}); });
    app.post([&] { RequestRunStop(f); });
    dialogs.clear();
    const std::uint64_t t0 = clock.nowMs();
    RunMP(f, "1100011000000000", kSerialLink);
    EXPECT_EQ(dialogs.messageTexts(), std::vector<std::string>{"Process is running."});
    // The stop ends the wait at that check, port 5 not waited for, and the start with it: no port
    // began, so none is counted. Every port of the mask with a drive is answered as stopped; port 5,
    // which the scan found without a drive, keeps the code of a port that could not be started.
    EXPECT_EQ(clock.nowMs() - t0, 1001u);
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(g_Running);
    EXPECT_FALSE(RunActive(f));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], "serial:TEST_DONE FC FC FF FF FF 2F FC FF FF FF FF FF FF FF FF FF");
    EXPECT_EQ(g_PassCount.load() + g_FailCount.load(), 0u);
    for (int port : {0, 1, 6})
        EXPECT_EQ(stages->Steps(port), 0) << port;
}

TEST_F(RunTest, StopLetsEachPortFinishItsStepAndEndsTheRun)
{
    TvclMainForm& f = ReadyStation(5000);
    ASSERT_TRUE(StartHeldInTheThirdStep(f));
    // Each port shows its step in its Status cell and on its label with the progress position (the
    // fourth of five codes).
    for (int port : {0, 4, 9}) {
        EXPECT_FALSE(Status(f, port).empty()) << port;
        EXPECT_EQ(Panel(f, port).vclpnlUFDDut.caption(), Status(f, port) + "  80%") << port;
        EXPECT_EQ(Panel(f, port).vclPgsBarUFDDut.position(), 80) << port;
    }
    EXPECT_TRUE(f.vclBtnStop.visible());
    f.vclBtnStop.click();
    stages->Release();
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    for (int port : {0, 4, 9}) {
        EXPECT_EQ(Code(f, port), "FC") << port;
        EXPECT_EQ(stages->Steps(port), 2) << port;
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], "serial:TEST_DONE FC 2F 2F 2F FC 2F 2F 2F 2F FC 2F 2F 2F 2F 2F 2F");
    EXPECT_FALSE(f.vclStartRuningTime.enabled());
    EXPECT_FALSE(f.vclBtnStop.visible());
    EXPECT_TRUE(f.vclBtnStart.enabled());
    EXPECT_EQ(std::count(f.b1PortDetected.begin(), f.b1PortDetected.end(), true), 0);
    // The run ended once.
    RunUntil([] { return false; }, 30);
    EXPECT_EQ(replies.size(), 1u);
}

// A signal while the ports are inside a step that goes on: 5 s later (the window's clock) the robot
// has its reply, each running port stopped (FC), while the run still goes on; when the steps end at
// last the run ends without a second reply and the station closes.
TEST_F(RunTest, ASignalWhilePortsStayInsideAStepAnswersTheRobotBeforeTheStationEnds)
{
    TvclMainForm& f = ReadyStation(5000);
    ASSERT_TRUE(StartHeldInTheThirdStep(f));
    const std::uint64_t signalled = clock.nowMs();
    f.CloseBySignal();
    ASSERT_TRUE(RunUntil([&] { return !replies.empty(); }));
    EXPECT_GE(clock.nowMs() - signalled, TvclMainForm::kSignalReplyAfterMs);
    EXPECT_LE(clock.nowMs() - signalled, TvclMainForm::kSignalReplyAfterMs + 300);
    EXPECT_EQ(replies[0], "serial:TEST_DONE FC 2F 2F 2F FC 2F 2F 2F 2F FC 2F 2F 2F 2F 2F 2F");
    EXPECT_TRUE(g_Running);
    EXPECT_FALSE(app.terminated());
    stages->Release();
    ASSERT_TRUE(RunUntil([&] { return app.terminated(); }));
    EXPECT_FALSE(g_Running);
    EXPECT_EQ(replies.size(), 1u);
}

// The debug log tells of a reply at a signal's close only once a robot has it: once for a robot's
// link, never for an operator's run (with the TCP/IP panel listening or not) nor for a robot that no
// longer listens, however long the ports stay inside their step. A reply that reached no robot is
// written there with its cause.
struct SignalReplyCase {
    const char* name;
    std::uint8_t mode;      // g_AutoMachineMode at the signal
    bool tcpPanel;          // the TCP/IP panel listens and sends the reply itself
    bool robotStarts;       // the robot at 127.0.0.2 starts the run over TCP/IP, and then listens no more
    bool sent;              // a robot has the reply
    const char* notSent;    // the debug log's line for a reply not sent ({port}: the link's port); none: nullptr
};
class SignalReplyLog : public RunTest, public ::testing::WithParamInterface<SignalReplyCase> {};

TEST_P(SignalReplyLog, TellsOfTheReplyOnlyOnceARobotHasIt)
{
    const SignalReplyCase& c = GetParam();
    const auto told = [&](const std::string& said) {
        const std::string log = ReadFile(folder / "log" / "DebugInfo.txt");
        std::size_t n = 0;
        for (std::size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1))
            ++n;
        return n;
    };
    TvclMainForm& f = ReadyStation(5000);
    gw::io::FakeClock replyClock;
    if (c.tcpPanel) {
        ASSERT_NO_FATAL_FAILURE(ConnectTcpRobot(f));
        f.vclFormTCPIP->SetReplyTime(replyClock, replyClock);
        // Connect scans the ports again.
        Run(3000);
    }
    if (c.robotStarts) {
        KeepReady(f, {0, 4, 9});
        stages->HoldAt(2);
        in_addr robot{};
        ASSERT_EQ(inet_pton(AF_INET, "127.0.0.2", &robot), 1);
        f.vclFormTCPIP->OnTCPIPMessage("@START_TEST 1000100001000000+", robot, 40000);
        ASSERT_TRUE(RunUntil([&] { return stages->Held() == 3; }));
    } else {
        ASSERT_TRUE(StartHeldInTheThirdStep(f));
    }
    g_AutoMachineMode = c.mode;
    const std::uint64_t signalled = clock.nowMs();
    f.CloseBySignal();
    ASSERT_TRUE(RunUntil([&] { return clock.nowMs() - signalled >= 2 * TvclMainForm::kSignalReplyAfterMs; }));
    if (c.tcpPanel)
        ASSERT_TRUE(RunUntil([&] { return f.vclFormTCPIP->PendingReplies() == 0; }));
    else
        EXPECT_EQ(replies.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(told("Run reply sent at the signal's close"), c.sent ? 1u : 0u);
    std::string notSent = c.notSent ? c.notSent : "Run reply not sent";
    if (const std::size_t at = notSent.find("{port}"); at != std::string::npos)
        notSent.replace(at, 6, std::to_string(tcpPort));
    EXPECT_EQ(told(notSent), c.notSent ? 1u : 0u) << ReadFile(folder / "log" / "DebugInfo.txt");
    stages->Release();
    ASSERT_TRUE(RunUntil([&] { return app.terminated(); }));
    if (c.tcpPanel)
        f.vclFormTCPIP->SetReplyTime(gw::io::systemClock(), gw::io::systemSleeper());
}

INSTANTIATE_TEST_SUITE_P(
    Links, SignalReplyLog,
    ::testing::Values(SignalReplyCase{"Operator", kNoLink, false, false, false, nullptr},
                      SignalReplyCase{"Robot", kSerialLink, false, false, true, nullptr},
                      SignalReplyCase{"OperatorWithTheTcpPanel", kTCPIPLink, true, false, false,
                                      "Run reply not sent: no robot started this run"},
                      SignalReplyCase{"RobotThatNoLongerListens", kTCPIPLink, true, true, false,
                                      "Run reply not sent: 127.0.0.2:{port}: Connection refused"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, EndOfRunStoresTheNextSerialNumberAndReportsAFailedWrite)
{
    // Each settings INI counts for itself: the serial-number file is not the counter file, and the end
    // of the run stores the next number in it.
    TvclMainForm& f = ReadyStation(1000);
    g_ExternalSN = 0;
    KeepReady(f, {2});
    for (bool missing : {false, true}) {
        // The counter only goes forward: each run draws a later number.
        const std::string serial = missing ? "000000000000000000000124" : "000000000000000000000123";
        f.vclStateBar.setPanelText(0, "Info");
        f.vclBtnStart.click();
        ASSERT_TRUE(RunUntil([] { return g_Running != 0; }));
        ASSERT_NO_FATAL_FAILURE(PortDraws(serial));
        if (missing)
            fs::remove(SNFilePath());
        ASSERT_TRUE(RunUntil([] { return !g_Running; }));
        EXPECT_EQ(f.vclFormParameter->vclBeginSerialEdit.text(), serial);
        if (missing) {
            EXPECT_FALSE(fs::exists(SNFilePath()));
            EXPECT_NE(f.vclStateBar.panelText(0).find("not written"), std::string::npos);
            EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find("Serial number " + serial + " not written"),
                      std::string::npos);
        } else {
            EXPECT_EQ(gw::ini::IniFile(SNFilePath()).ReadString("ManufactureSetting", "BeginSN"), serial);
            EXPECT_EQ(f.vclStateBar.panelText(0), "Info");
        }
        MapAll(f);
        KeepReady(f, {2});
    }
    EXPECT_FALSE(fs::exists(folder / "ffff"));
    g_ExternalSN = 0;
}

namespace {
// A link whose log lines and replies a test reads.
struct RecordingLink : AutoMachineLink {
    void LogLine(const std::string& line) override { lines.push_back(line); }
    void Reply(const std::string& text) override { replies.push_back(text); }
    std::vector<std::string> lines, replies;
};
} // namespace

// The scan's save of the settings writes only over the file the window loaded: a robot's recipe removed
// from RCM stays removed, and one edited on disk keeps the edit.
TEST_F(RunTest, TheScansSaveLeavesARemovedOrEditedRecipe)
{
    TvclMainForm& f = ReadyStation(0);
    fs::create_directories(folder / "RCM");
    const fs::path recipe = folder / "RCM" / "RECIPE.ini";
    fs::copy_file(folder / "Default.ini", recipe);
    // A scan in the Sequence mode: its first drive chooses the flash part and the settings are saved.
    auto scan = [&] {
        f.vclMItemSequenceMapping.click();
        Run(3000);
    };
    RecordingLink robot;
    DispatchSerialCommand(f, robot, ParseSerialMessage("DOWNLOADINI"));
    ASSERT_EQ(robot.replies, std::vector<std::string>{"DOWNLOADINIOK"});
    // The file as the window loaded it is saved by the scan, as always.
    f.vclFormParameter->vclVIDEdit.setText("4321");
    scan();
    EXPECT_EQ(gw::ini::IniFile(recipe).ReadString("ManufactureSetting", "VID", ""), "4321");
    gw::ini::IniFile(recipe).WriteString("ManufactureSetting", "VID", "1234");
    scan();
    EXPECT_EQ(gw::ini::IniFile(recipe).ReadString("ManufactureSetting", "VID", ""), "1234");
    fs::remove(recipe);
    scan();
    EXPECT_FALSE(fs::exists(recipe));
}

TEST_F(RunTest, NoReloadDuringARunMovesTheSerialCounterOrTheAppliedSet)
{
    TvclMainForm& f = ReadyStation(1000);
    KeepReady(f, {2});
    const fs::path rcm = folder / "RCM";
    fs::create_directories(rcm);
    std::string recipe = ReadFile(folder / "Default.ini");
    recipe.replace(recipe.find("VID=0000"), 8, "VID=1234");
    std::ofstream(rcm / "Robot.ini") << recipe;
    TvclFormParameter& param = *f.vclFormParameter;
    const std::string vid = param.stParameterApplied.strVID;
    stages->HoldAt(1);
    f.vclBtnStart.click();
    ASSERT_TRUE(RunUntil([&] { return stages->Held() == 1; }));
    // A port of the run draws; the window's begin field still shows the start of the run.
    const std::string drawn = "000000000000000000000123";
    ASSERT_NO_FATAL_FAILURE(PortDraws(drawn));

    TvclFormTCPIP& tcp = *f.vclFormTCPIP;
    RecordingLink serial;
    const std::string why = "Settings not loaded: a run is in progress.";
    tcp.vclbtnConnect.click();
    tcp.OnTCPIPDownloadIni();
    tcp.OnTCPIPAutoDownload("D:\\RCM\\ROBOT.INI");
    DispatchSerialCommand(f, serial, ParseSerialMessage("DOWNLOADINI"));
    EXPECT_EQ(g_CurrentSerialNumber.get(), drawn);
    EXPECT_EQ(param.stParameterApplied.strVID, vid);
    EXPECT_EQ(serial.replies, std::vector<std::string>{"DOWNLOADINIFAIL"});
    EXPECT_NE(std::find(serial.lines.begin(), serial.lines.end(), why), serial.lines.end());
    const auto& tcpLines = tcp.vclMemoMSG.lines();
    EXPECT_EQ(std::count(tcpLines.begin(), tcpLines.end(), "R : DOWNLOADINIFAIL"), 2);
    EXPECT_EQ(std::count(tcpLines.begin(), tcpLines.end(), why), 2);

    stages->Release();
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    EXPECT_EQ(param.vclBeginSerialEdit.text(), drawn);
    // After the run the robot's recipe loads again.
    tcp.OnTCPIPAutoDownload("D:\\RCM\\ROBOT.INI");
    EXPECT_EQ(tcp.vclMemoMSG.lines().back(), "R : DOWNLOADINIOK");
    EXPECT_EQ(param.stParameterApplied.strVID, "1234");
}

// A robot's switch between MP and QC mode while ports run, or while a start waits for its ports,
// would run the rest of the run in the other mode: both links refuse it and say why.
TEST_F(RunTest, NoModeSwitchDuringARunOrWhileAStartWaits)
{
    TvclMainForm& f = ReadyStation(1000, kPlainFlow, {}, 5);
    TvclFormParameter& param = *f.vclFormParameter;
    TvclFormTCPIP& tcp = *f.vclFormTCPIP;
    RecordingLink serial;
    const std::string why = "Mode not switched: a run is in progress.";
    auto switchBothWays = [&] {
        for (const char* command : {"@SWITCH_QCMODE+", "@SWITCH_MPMODE+", "@SWITCH_QCMODE+"}) {
            DispatchSerialCommand(f, serial, ParseSerialMessage(command));
            tcp.DispatchTCPIPCommand(ParseTCPIPMessage(command));
        }
    };
    auto refusedEveryOne = [&](const char* when) {
        EXPECT_FALSE(param.vclcbxQC.checked()) << when;
        EXPECT_TRUE(param.vclcbxMP.checked()) << when;
        EXPECT_EQ(param.stParameterApplied.stQC.u8QCEnable, 0) << when;
        EXPECT_EQ(f.vcllblShowMode.caption(), "MP MODE") << when;
        EXPECT_EQ(std::count(serial.lines.begin(), serial.lines.end(), why), 3) << when;
        const auto& tcpLines = tcp.vclMemoMSG.lines();
        EXPECT_EQ(std::count(tcpLines.begin(), tcpLines.end(), why), 3) << when;
        EXPECT_TRUE(serial.replies.empty()) << when;
        serial.lines.clear();
        tcp.vclMemoMSG.clear();
    };
    ASSERT_FALSE(param.vclcbxQC.checked());

    // During a run.
    stages->HoldAt(1);
    f.vclBtnStart.click();
    ASSERT_TRUE(RunUntil([&] { return stages->Held() > 0; }));
    switchBothWays();
    refusedEveryOne("during a run");
    stages->Release();
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));

    // While a link's start waits for port 5, which never comes.
    f.vclMItemSerialPort.setChecked(true);
    f.vcledtDelayTime.setText("2");
    g_FirstAutoStartDone = 1;
    bool waiting = false;
    app.post([&] {
        waiting = f.portScan.StartPending() && !g_Running;
        switchBothWays();
    });
    RunMP(f, "0000011000000000", kSerialLink);
    EXPECT_TRUE(waiting);
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    refusedEveryOne("while a start waits");

    // Idle again: the robot switches.
    DispatchSerialCommand(f, serial, ParseSerialMessage("@SWITCH_QCMODE+"));
    EXPECT_TRUE(param.vclcbxQC.checked());
    EXPECT_EQ(f.vcllblShowMode.caption(), "QC MODE");
    tcp.DispatchTCPIPCommand(ParseTCPIPMessage("@SWITCH_MPMODE+"));
    EXPECT_TRUE(param.vclcbxMP.checked());
    EXPECT_FALSE(param.vclcbxQC.checked());
    EXPECT_EQ(std::count(serial.lines.begin(), serial.lines.end(), why), 0);
}

TEST_F(RunTest, RunClockCountsDuringTheRunAndStopsAtItsEnd)
{
    TvclMainForm& f = ReadyStation(4000);
    KeepReady(f, {0});
    f.vclBtnStart.click();
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    const std::string shown = f.vclStartRuningLab.caption();
    EXPECT_GE(g_RunSeconds, 4);
    EXPECT_EQ(shown, RunClockText(g_RunSeconds));
    EXPECT_FALSE(f.vclStartRuningTime.enabled());
    RunUntil([] { return false; }, 50);
    EXPECT_EQ(f.vclStartRuningLab.caption(), shown);
    g_RunSeconds = 3724;
    f.vclStartRuningTimeTimer(&f.vclStartRuningTime);
    EXPECT_EQ(f.vclStartRuningLab.caption(), "01:02:05");
}

TEST_F(RunTest, OperatorStartWithALinkModeRepliesWithEveryCode)
{
    TvclMainForm& f = ReadyStation(1000);
    KeepReady(f, {0, 1, 2});
    stages->FailPort(1, "E2A");
    f.vclMItemTCPIP.setChecked(true);
    g_AutoMachineMode = 2;
    g_TestDut = 4;
    f.vclBtnStart.click();
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], "tcpip:@TEST_DONE 00 2A 00 2F");
    EXPECT_EQ(Status(f, 1).substr(0, 3), "E2A");
    // The TCP/IP reply forgets the listed ports only.
    for (int port = 0; port < 16; ++port)
        EXPECT_EQ(f.b1PortDetected[static_cast<std::size_t>(port)], port >= 4) << port;
}

TEST_F(RunTest, AMassStoragePortWithoutItsVolumeIsNotStarted)
{
    TvclMainForm& f = ReadyStation(0);
    KeepReady(f, {1, 2});
    f.PortMap[2].VolumePath.clear();
    f.vclBtnStart.click();
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(started.count(1), 1u);
    EXPECT_EQ(Panel(f, 2).vclpnlUFDDut.caption(), "E2F Open Device Fail.");
    EXPECT_EQ(Panel(f, 2).vclpnlUFDDut.color(), gwf::clRed);
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    EXPECT_EQ(Code(f, 2), "2F");
}

// A recipe the start-up refused (ExternalSN=0: none is loaded in its place), mended while the station
// runs as the ports say: Scan, or a Start by itself, reads it again, the ports are identified with it
// and every drive passes, without a restart; the ports no longer name the old cause. A Load in Setup
// while none is loaded, left by Exit with Cancel at "Save Parameter ?": the file loaded stays the one
// in use (its serial numbers count in it), and the ports are identified with it once Setup closes.
TEST_F(RunTest, ARefusedRecipeMendedOrLoadedMeanwhileRunsWithoutARestart)
{
    const fs::path recipe = folder / "Recipe.ini";
    const fs::path loaded = folder / "Loaded.ini";
    enum class Remedy { MendScanStart, MendStart, LoadExitCancelStart };
    for (const NoSettingsFile& refusal : NoSettingsFiles()) {
        for (const Remedy remedy : {Remedy::MendScanStart, Remedy::MendStart, Remedy::LoadExitCancelStart}) {
            if (remedy == Remedy::LoadExitCancelStart && &refusal != &NoSettingsFiles().front())
                continue;
            SCOPED_TRACE(std::string(refusal.what) + (remedy == Remedy::MendScanStart ? ", mended, Scan, Start"
                                                      : remedy == Remedy::MendStart   ? ", mended, Start"
                                                                                      : ", Load, Exit, Cancel, Start"));
            beforeWindow = [&] {
                fs::remove_all(recipe);
                refusal.make(recipe);
                fs::copy_file(folder / "Default.ini", loaded, fs::copy_options::overwrite_existing);
                gw::ini::IniFile(folder / "Default.ini").WriteString("Path", "INIFile", recipe.filename().string());
                gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteString("Configuration", "ExternalSN", "0");
            };
            TvclMainForm& f = ReadyStation(0);
            started.clear();
            const std::string said = "No settings file: Recipe.ini" + std::string(refusal.cause) +
                                     ". Mend it, or load another settings file in Setup.";
            ASSERT_EQ(Status(f, 0), said);
            if (remedy == Remedy::LoadExitCancelStart) {
                dialogs.answerModal(LoadThenExitWithCancel(dialogs, loaded));
                f.vclBtnSetup.click();
                EXPECT_EQ(f.vclFormParameter->vclIniFilePathEdit.text(), loaded.string());
            } else {
                fs::remove_all(recipe);
                fs::copy_file(loaded, recipe);
                if (remedy == Remedy::MendScanStart)
                    f.vclBtnScan.click();
            }
            // Closing Setup, or Scan, identifies the ports with the file in use; a Start alone does it
            // itself, and runs once that scan has ended.
            if (remedy != Remedy::MendStart) {
                ASSERT_TRUE(RunUntil([&] { return Status(f, 15) == "Ready" && f.vclBtnStart.enabled(); }));
            }
            const fs::path counter = remedy == Remedy::LoadExitCancelStart ? loaded : recipe;
            f.vclBtnStart.click();
            ASSERT_TRUE(RunUntil([&] { return started.size() == 16 && !g_Running; }))
                << FileTail(folder / "log" / "DebugInfo.txt", 30);
            for (int port = 0; port < 16; ++port) {
                EXPECT_EQ(Code(f, port), "00") << port;
                EXPECT_EQ(Status(f, port).rfind("PASS", 0), 0u) << port << ": " << Status(f, port);
            }
            EXPECT_EQ(f.vclStateBar.panelText(0).find("No settings file"), std::string::npos)
                << f.vclStateBar.panelText(0);
            // The run's serial numbers count in the file in use.
            std::error_code ec;
            EXPECT_TRUE(fs::equivalent(g_CurrentSerialNumber.State().filePath, counter, ec))
                << g_CurrentSerialNumber.State().filePath;
            form.reset();
        }
    }
    fs::remove_all(recipe);
}

TEST_F(RunTest, RunRequestByMessage)
{
    TvclMainForm& f = ReadyStation(0);
    f.vclMItemSerialPort.setChecked(true);
    g_FirstAutoStartDone = 1;
    f.vcledtDelayTime.setText("0");
    const std::uint64_t t0 = clock.nowMs();
    f.OnWMUser(100, {"0011", -1});
    ASSERT_EQ(started.size(), 2u);
    // 2 s, 0.5 s, the rescan, 3 s: then the mask's ports.
    EXPECT_GE(started[2] - t0, 5500u);
    EXPECT_EQ(started[3] - started[2], 501u);
    EXPECT_EQ(f.strPortMask, "0011000000000000");
    // Dropped during the run.
    f.OnWMUser(100, {"1111", -1});
    EXPECT_EQ(started.size(), 2u);
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    EXPECT_EQ(started.size(), 2u);
}

// A double click outside QC mode runs the card-information flow on the panel's drive. A drive the
// station produced shows its card information and counts as a PASS; one never produced holds none:
// its panel says so, neither green nor red, and nothing is counted or written to the report.
TEST_F(RunTest, CardInformationRunCountsOnlyADriveItRead)
{
    const struct {
        const char* name;
        std::vector<SimChange> drive;   // Port2 of Simulation.ini
        const char* firstLine;          // of the Logs Data window
        const char* status;             // the grid's Status cell, from its start
        gwf::Color color;               // of the panel's label
        const char* pass;
        const char* total;
        const char* report;             // the report's totals line; nullptr: the report stays as it was
    } cases[] = {
        {"a produced drive", {{"Port2", "Produced", "1"}, {"Port2", "CapacityMB", "7400"}}, "USB Disk Info : ",
         "PASS ,Time:", gwf::clGreen, "1", "1", "Total : 1     Pass : 1     Fail : 0"},
        {"a drive never produced", {}, "Can not find card info.", "Can not find card info.", gwf::clBtnFace, "0",
         "0", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TvclMainForm& f = ReadyStation(0, kPlainFlow, c.drive);
        // The production stages on the simulated drive.
        FlowStageSet production;
        BindProductionStages(production);
        std::size_t openAtStart = 99;
        keepProgram = true;
        auto prepare = f.workerSetup.prepare;
        f.workerSetup.prepare = [&](threadMPFlow& worker) {
            prepare(worker);
            worker.Flow().SetStages(production);
            openAtStart = gw::io::HandleTable::instance().openCount();
        };
        f.vclbtnReset.click();
        const fs::path report = folder / "Reference" / "Data_output.txt";
        std::error_code ec;
        fs::remove(report, ec);
        // A port that shows an error is identified again first.
        f.SetPortDisplay(2, FlashIdFail);
        f.GridInfo[2].strFlashID.clear();
        f.DutPanel[2]->vclpnlUFDDut.OnDblClick(&f.DutPanel[2]->vclpnlUFDDut);
        EXPECT_FALSE(f.GridInfo[2].strFlashID.empty());
        EXPECT_EQ(openAtStart, 0u);
        EXPECT_EQ(programs[2], tstGetCardInfoActionFlow().vecFlowAction);
        EXPECT_FALSE(g_Running);
        ASSERT_TRUE(RunUntil([&] { return !AnyBusy(f); }));
        EXPECT_TRUE(f.vclFormMPLogs->visible());
        const auto lines = f.vclFormMPLogs->vclMemoLogsData.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.firstLine);
        if (!c.report) {
            EXPECT_EQ(lines.size(), 1u);
        }
        EXPECT_TRUE(fs::exists(folder / "Reference" / "Port2Info.txt"));
        EXPECT_EQ(Status(f, 2).rfind(c.status, 0), 0u) << Status(f, 2);
        EXPECT_EQ(Panel(f, 2).vclpnlUFDDut.caption().rfind(c.status, 0), 0u) << Panel(f, 2).vclpnlUFDDut.caption();
        EXPECT_EQ(Panel(f, 2).vclpnlUFDDut.color(), c.color);
        // Its end counts as a port's end does when it read the drive.
        EXPECT_EQ(f.vclLbMPInfoPass.caption(), c.pass);
        EXPECT_EQ(f.vclLbMPInfoFail.caption(), "0");
        EXPECT_EQ(f.vclLbMPInfoTotalCnts.caption(), c.total);
        if (c.report)
            EXPECT_NE(ReadFile(report).find(c.report), std::string::npos) << ReadFile(report);
        else
            EXPECT_FALSE(fs::exists(report));
    }
    // A busy or QC-mode panel does not start one.
    TvclMainForm& f = *form;
    started.clear();
    f.vclFormParameter->vclcbxQC.setChecked(true);
    f.DutPanel[3]->vclpnlUFDDut.OnDblClick(&f.DutPanel[3]->vclpnlUFDDut);
    EXPECT_TRUE(started.empty());
}

// Sixteen workers and the status timer on the GUI thread: run under ThreadSanitizer too.
TEST_F(RunTest, SixteenPortsEndAndTheRunEndsOnce)
{
    TvclMainForm& f = ReadyStation(2000, {3, 6, 7, 14});
    g_AutoMachineMode = 1;
    f.vclBtnStart.click();
    EXPECT_EQ(started.size(), 16u);
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    for (int port = 0; port < 16; ++port) {
        EXPECT_EQ(Code(f, port), "00") << port;
        EXPECT_EQ(stages->Steps(port), 4) << port;
        EXPECT_EQ(Status(f, port).substr(0, 4), "PASS") << port;
        EXPECT_EQ(Panel(f, port).vclpnlUFDDut.color(), gwf::clGreen) << port;
    }
    EXPECT_EQ(g_PassCount.load(), 16u);
    EXPECT_EQ(f.vclLbMPInfoPass.caption(), "16");
    RunUntil([] { return false; }, 30);
    std::string all = "serial:TEST_DONE";
    for (int port = 0; port < 16; ++port)
        all += " 00";
    EXPECT_EQ(replies, std::vector<std::string>{all});
}

TEST_F(RunTest, SerialRobotStartsTheMaskedPortsStopsARunAndGetsItsReplies)
{
    // The robot on a pseudo-terminal, the station's panel on its other end as COM1; the reply goes
    // out through the panel, as the window's start-up connects it.
    PtyPeer robot;
    TvclMainForm& f = ReadyStation(1000);
    // Connect scans the ports again. The robot's start comes while that scan shows port 1's drive Ready:
    // the link hands it over inside the scan, before the scan has reached port 3.
    struct Shown : gwf::Observer {
        std::function<void()> act;
        void changed(gwf::Component&, gwf::Prop) override { act(); }
    } firstShown;
    bool sent = false;
    firstShown.act = [&] {
        if (sent || !f.portScan.Scanning() || !f.b1PortDetected[0] || f.b1PortDetected[2])
            return;
        sent = true;
        robot.Send("START_TEST 1010");
        const auto handed = [&] {
            const std::vector<std::string> log = f.vclFormSerialPort->vclSerialPortMemo.lines();
            return std::find(log.begin(), log.end(), "R : START_TEST 1010000000000000") != log.end();
        };
        EXPECT_TRUE(RunUntil(handed)) << "the link did not hand the start over";
    };
    Panel(f, 0).vclgbxUFDDut.addObserver(&firstShown);
    ASSERT_NO_FATAL_FAILURE(ConnectRobot(f, robot));
    g_FirstAutoStartDone = 1;

    ASSERT_TRUE(RunUntil([&] { return sent; }));
    Panel(f, 0).vclgbxUFDDut.removeObserver(&firstShown);
    ASSERT_TRUE(RunUntil([&] { return started.size() == 2; }));
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    EXPECT_EQ(started.count(0) + started.count(2), 2u);
    std::string ff;
    for (int i = 0; i < 12; ++i)
        ff += " FF";
    EXPECT_EQ(robot.Receive(), "TEST_DONE 00 FF 00 FF" + ff);

    // TIME_OUT during a run: the running ports end with FC after their current step.
    MapAll(f);
    KeepReady(f, {1, 3});
    started.clear();
    stages->HoldAt(2);
    robot.Send("START_TEST 0101");
    ASSERT_TRUE(RunUntil([&] { return stages->Held() == 2; }));
    robot.Send("TIME_OUT");
    ASSERT_TRUE(RunUntil([] { return g_StopRequest.load() != 0; }));
    stages->Release();
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    EXPECT_EQ(robot.Receive(), "TEST_DONE FF FC FF FC" + ff);
    f.vclFormSerialPort->vclbtnDisConnect.click();
}

TEST_F(RunTest, RobotRecipeWithoutALinkThenItsStartsGetThePanelsCodes)
{
    PtyPeer robot;
    TvclMainForm& f = ReadyStation(1000);
    ASSERT_NO_FATAL_FAILURE(ConnectRobot(f, robot));
    g_AutoMachineMode = 1;
    g_FirstAutoStartDone = 1;
    stages->FailPort(5, "E2A");

    // The robot's recipe names no auto machine: loading it sets the link mode to none.
    const fs::path rcm = folder / "RCM";
    fs::create_directories(rcm);
    std::string recipe = ReadFile(folder / "Default.ini");
    recipe += "[Configuration]\nProtocolType=0\n";
    std::ofstream(rcm / "Robot.ini") << recipe;
    robot.Send("DOWNLOADINI");
    ASSERT_TRUE(RunUntil([&] { return g_AutoMachineMode == 0; }));
    EXPECT_EQ(robot.Receive(), "DOWNLOADINIOK");
    EXPECT_EQ(f.vclFormParameter->vclIniFilePathEdit.text(), (rcm / "Robot.ini").string());

    const struct {
        const char* command;
        std::vector<int> ready;   // empty: all sixteen
        std::string reply;
    } cases[] = {
        {"START_TEST 1111111111111111", {},
         "TEST_DONE 00 00 00 00 00 2A 00 00 00 00 00 00 00 00 00 00"},
        // Bare: every ready port, no wait.
        {"START_TEST", {1, 5, 12},
         "TEST_DONE 2F 00 2F 2F 2F 2A 2F 2F 2F 2F 2F 2F 00 2F 2F 2F"},
    };
    for (const auto& c : cases) {
        MapAll(f);
        if (!c.ready.empty())
            KeepReady(f, c.ready);
        started.clear();
        robot.Send(c.command);
        ASSERT_TRUE(RunUntil([&] { return !started.empty(); })) << c.command;
        ASSERT_TRUE(RunUntil([] { return !g_Running; })) << c.command;
        EXPECT_EQ(started.size(), c.ready.empty() ? 16u : c.ready.size()) << c.command;
        for (int port : c.ready)
            EXPECT_EQ(started.count(port), 1u) << c.command << " port " << port;
        const std::string reply = robot.Receive();
        EXPECT_EQ(reply, c.reply) << c.command;
        EXPECT_EQ(reply, PanelCodes(f)) << c.command;
    }
    EXPECT_EQ(g_AutoMachineMode, 0);
}

TEST_F(RunTest, DisconnectWhileAStartWaitsForItsPortsJoinsTheReaderAndConnectWorksAgain)
{
    // Port 5 is never identified: START_TEST 0000011 waits its whole Delay for it.
    PtyPeer robot;
    TvclMainForm& f = ReadyStation(0, kPlainFlow, {}, 5);
    ASSERT_NO_FATAL_FAILURE(ConnectRobot(f, robot));
    f.vcledtDelayTime.setText("3");
    g_FirstAutoStartDone = 1;
    TvclFormSerialPort& link = *f.vclFormSerialPort;

    // The link is disconnected from inside run control's wait for the ports (its loop runs the posted
    // calls), once the scan the link's Connect made due has ended and no longer holds the start. The
    // operator's button is out of reach then (the run disables the link's group), so its handler is
    // called as a program's own disconnect would.
    std::chrono::steady_clock::duration took{};
    bool clicked = false;
    bool clickedWhileWaiting = false;
    const auto waitsForPorts = [&] { return f.portScan.StartPending() && !f.StartHeld(); };
    // The hand looks every 100 ms of the window's clock, which the scan and the wait move on.
    gwf::Timer hand(nullptr, "hand", 100, true);
    hand.OnTimer = [&](gwf::Component*) {
        if (!waitsForPorts() && !g_Running)
            return;
        hand.setEnabled(false);
        clickedWhileWaiting = waitsForPorts() && !g_Running;
        EXPECT_FALSE(link.vclbtnDisConnect.effectivelyEnabled());
        const auto t0 = std::chrono::steady_clock::now();
        link.vclbtnDisConnectClick(&link.vclbtnDisConnect);
        took = std::chrono::steady_clock::now() - t0;
        clicked = true;
    };
    robot.Send("START_TEST 0000011");
    ASSERT_TRUE(RunUntil([&] { return clicked && !g_Running && !f.portScan.StartPending(); }));
    EXPECT_TRUE(clickedWhileWaiting);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_FALSE(link.Connected());
    EXPECT_TRUE(link.vclbtnConnect.enabled());
    EXPECT_FALSE(link.vclbtnDisConnect.enabled());
    // The wait ran its course: the ready port ran; its reply had no link to go out on.
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(started.count(6), 1u);
    // The reader is gone: a command now is not handled (the terminal, back on its own settings,
    // only echoes it).
    const auto lines = link.vclSerialPortMemo.lines().size();
    robot.Send("@LOT 9");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RunUntil([] { return false; }, 20);
    EXPECT_EQ(link.vclSerialPortMemo.lines().size(), lines);
    robot.Receive(100);

    // Connect again: the next start runs and replies.
    link.vclbtnConnect.click();
    ASSERT_TRUE(link.Connected());
    MapAll(f, 5);
    started.clear();
    robot.Send("START_TEST 0000001");
    ASSERT_TRUE(RunUntil([&] { return !started.empty(); }));
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    EXPECT_EQ(robot.Receive(), "TEST_DONE FF FF FF FF FF FF 00 FF FF FF FF FF FF FF FF FF");
    link.vclbtnDisConnect.click();
}

TEST_F(RunTest, TcpRobotStartsPortsAndGetsTestDutFields)
{
    TvclMainForm& f = ReadyStation(1000);
    ASSERT_NO_FATAL_FAILURE(ConnectTcpRobot(f));
    const TcpRobot robot("127.0.0.2", tcpPort);
    g_FirstAutoStartDone = 1;
    stages->FailPort(2, "E2A");
    const struct {
        int testDut;
        const char* reply;
    } cases[] = {
        {16, "@TEST_DONE 00 00 2A 00 FF FF FF FF FF FF FF FF FF FF FF FF"},
        {8, "@TEST_DONE 00 00 2A 00 FF FF FF FF"},
        {0, "@TEST_DONE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.testDut);
        g_TestDut = static_cast<std::uint8_t>(c.testDut);
        MapAll(f);
        started.clear();
        ASSERT_TRUE(robot.Send(tcpPort, "@START_TEST 1111+"));
        ASSERT_TRUE(RunUntil([&] { return started.size() == 4; }));
        ASSERT_TRUE(RunUntil([] { return !g_Running; }));
        for (int port = 0; port < 4; ++port)
            EXPECT_EQ(started.count(port), 1u) << port;
        EXPECT_EQ(robot.Receive(), c.reply);
    }
    const std::vector<std::string> lines = f.vclFormTCPIP->vclMemoMSG.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "client Send : @TEST_DONE"), lines.end());
}

TEST_F(RunTest, TcpRobotLoadsItsRecipeAndRunsSixteenDrivesAcrossAReconnect)
{
    TvclMainForm& f = ReadyStation(500);
    ASSERT_NO_FATAL_FAILURE(ConnectTcpRobot(f));
    const TcpRobot robot("127.0.0.2", tcpPort);
    TvclFormTCPIP& link = *f.vclFormTCPIP;
    g_FirstAutoStartDone = 1;
    const fs::path rcm = folder / "RCM";
    fs::create_directories(rcm);
    std::ofstream(rcm / "Robot.ini") << ReadFile(folder / "Default.ini");
    ASSERT_TRUE(SendFromTcpRobot("DOWNLOADINI", [&] { return link.vclMemoMSG.lines().size() >= 2; }));
    EXPECT_EQ(link.vclMemoMSG.lines().back(), "R : DOWNLOADINIOK");
    EXPECT_EQ(f.vclFormParameter->vclIniFilePathEdit.text(), (rcm / "Robot.ini").string());

    std::string all = "@TEST_DONE";
    for (int port = 0; port < 16; ++port)
        all += " 00";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        MapAll(f);
        started.clear();
        ASSERT_TRUE(robot.Send(tcpPort, "@START_TEST 1111111111111111+"));
        ASSERT_TRUE(RunUntil([&] { return started.size() == 16; }));
        ASSERT_TRUE(RunUntil([] { return !g_Running; }));
        EXPECT_EQ(robot.Receive(), all);
        // Disconnect joins the server; Connect listens again on the same port.
        link.vclbtnDisconnect.click();
        EXPECT_FALSE(link.Listening());
        link.vclbtnConnect.click();
        ASSERT_TRUE(link.Listening());
    }
}

// ---------------- one counter file, moved only forward ----------------

namespace {

class SerialFileTest : public RunTest {
protected:
    ~SerialFileTest() override { g_ExternalSN = 0; }

    // A serial counter value of 24 digits.
    static std::string N(unsigned value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%024X", value);
        return text;
    }
    static unsigned V(const std::string& text) { return text.empty() ? 0u : static_cast<unsigned>(std::stoul(text, nullptr, 16)); }
    static std::string Begin(const fs::path& file)
    {
        return gw::ini::IniFile(file).ReadString("ManufactureSetting", "BeginSN", "-");
    }
    static void SetKey(const fs::path& file, const char* key, const std::string& value)
    {
        gw::ini::IniFile(file).WriteString("ManufactureSetting", key, value);
    }
    fs::path DefaultIni() const { return folder / "Default.ini"; }

    // One Start on port 2: the port's serial-number stage draws `n` numbers of the type while the run
    // holds the counter, then the run ends. The counter values drawn; none when the start was refused.
    // A robot's start (START_TEST) takes the applied settings as they are.
    std::vector<unsigned> Produce(TvclMainForm& f, int n, int type = 0, bool robot = false)
    {
        MapAll(f);
        KeepReady(f, {2});
        stages = std::make_unique<ClockStages>(clock, 0);
        stages->HoldAt(1);
        if (robot) {
            f.vclMItemSerialPort.setChecked(true);
            RunMP(f, "0010000000000000", kSerialLink);
        } else {
            f.vclBtnStart.click();
        }
        std::vector<unsigned> drawn;
        if (!g_Running) {
            stages->Release();
            return drawn;
        }
        EXPECT_TRUE(RunUntil([&] { return stages->Held() == 1; }));
        MPFlowAction74051 port((folder / "log" / "draws.txt").string());
        for (int i = 0; i < n; ++i) {
            const std::string serial = port.MakeSerialNumber(type);
            EXPECT_FALSE(serial.empty()) << port.strErrorInfo;
            drawn.push_back(V(serial.substr(serial.size() - 16)));
        }
        stages->Release();
        EXPECT_TRUE(RunUntil([] { return !g_Running; }));
        return drawn;
    }
    // A port's draws without a run's end (the program was killed).
    std::vector<unsigned> DrawThenKill(TvclMainForm& f, int n)
    {
        EXPECT_TRUE(f.vclFormParameter->GetParameterFromUI());
        MPFlowAction74051 port((folder / "log" / "draws.txt").string());
        std::vector<unsigned> drawn;
        for (int i = 0; i < n; ++i)
            drawn.push_back(V(port.MakeSerialNumber(0)));
        return drawn;
    }
    // The run over and the station closed before the next row starts a fresh one.
    void CloseStation()
    {
        EXPECT_TRUE(RunUntil([] { return !g_Running; }));
        stages.reset();
        form.reset();
        ResetRunGlobals();
        g_ExternalSN = 0;
    }
    // The program ends and starts again on the same folder, with ExternalSN as given in Configuration.ini.
    TvclMainForm& Restart(int externalSN)
    {
        gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteInteger("Configuration", "ExternalSN", externalSN);
        stages.reset();
        form.reset();
        ResetRunGlobals();
        restartOnly = true;
        TvclMainForm& f = ReadyStation(0);
        restartOnly = false;
        return f;
    }
    // One port's draw of the type with the applied settings and the port's mask: the counter value,
    // or the text of why it gave none.
    static std::string DrawOne(int type, const std::string& mask = {})
    {
        MPFlowAction74051 port("/dev/null");
        if (!mask.empty())
            port.strSNMask = mask;
        const std::string serial = port.MakeSerialNumber(type);
        return serial.empty() ? port.strErrorInfo : serial;
    }
    // The operator in Setup: Edit with the password, his changes, Save (or the button given; none: no
    // button), and the window closed. The messages the window showed, the Save's last.
    std::vector<std::string> SetupAndSave(TvclMainForm& f, const std::function<void(TvclFormParameter&)>& change,
                                          gwf::Button TvclFormParameter::*save = &TvclFormParameter::vclBtnSave)
    {
        std::vector<std::string> shown;
        dialogs.answerModal([&](gwf::Form&) {
            TvclFormParameter& p = *f.vclFormParameter;
            dialogs.answerModal([](gwf::Form& lock) {
                auto& dialog = dynamic_cast<TvclFormPassWord&>(lock);
                dialog.vcledtPassWord.userType(kDefaultSettingsPassword);
                dialog.vcledtPassWord.userKey('\r');
                return gwf::mrNone;
            });
            p.vclBtnEdit.userClick();
            EXPECT_TRUE(p.vclBtnSave.enabled());
            const std::size_t before = dialogs.messageTexts().size();
            change(p);
            if (save)
                (p.*save).userClick();
            const std::vector<std::string> all = dialogs.messageTexts();
            shown.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
            return save ? gwf::mrOk : gwf::mrCancel;
        });
        f.vclBtnSetup.click();
        EXPECT_EQ(dialogs.pending(), 0u);
        return shown;
    }
    // `text` with "{file}" and "{folder}" replaced by the file and its folder.
    static std::string Naming(std::string text, const fs::path& file)
    {
        for (const auto& [mark, value] : {std::pair{std::string("{file}"), file.string()},
                                          std::pair{std::string("{folder}"), file.parent_path().string()}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), value);
        return text;
    }
    static std::vector<unsigned> Range(unsigned first, unsigned last)
    {
        std::vector<unsigned> values;
        for (unsigned v = first; v <= last; ++v)
            values.push_back(v);
        return values;
    }
};

} // namespace

TEST_F(SerialFileTest, EverySequenceOfRecipesModesAndFileChangesDrawsEachNumberOnce)
{
    struct Row {
        const char* sequence;
        // Runs the sequence on the shipped station; returns every number it handed out, in order.
        std::function<std::vector<unsigned>(TvclMainForm&)> run;
        std::vector<unsigned> expected;
    };
    auto append = [](std::vector<unsigned>& all, const std::vector<unsigned>& more) {
        all.insert(all.end(), more.begin(), more.end());
    };
    // A start refused with a message naming the serial-number file; no settings INI is drawn from.
    auto refused = [&](TvclMainForm& f) {
        const std::string sn = SNFilePath();
        const std::string ini = Begin(DefaultIni());
        dialogs.clear();
        EXPECT_TRUE(Produce(f, 16).empty());
        const auto shown = dialogs.messageTexts();
        EXPECT_TRUE(!shown.empty() && shown.back().find("\"" + sn + "\"") != std::string::npos)
            << ::testing::PrintToString(shown);
        EXPECT_EQ(Begin(DefaultIni()), ini);
        return std::vector<unsigned>{};
    };
    const Row rows[] = {
        {"shipped station: Start, the robot loads another recipe, Start",
         [&](TvclMainForm& f) {
             fs::create_directories(folder / "RCM");
             fs::copy_file(DefaultIni(), folder / "RCM" / "RECIPE.ini");
             std::vector<unsigned> all = Produce(f, 16);
             RecordingLink robot;
             DispatchSerialCommand(f, robot, ParseSerialMessage("DOWNLOADINI"));
             EXPECT_EQ(robot.replies, std::vector<std::string>{"DOWNLOADINIOK"});
             append(all, Produce(f, 16));
             return all;
         },
         Range(1, 32)},
        {"serial-number file missing",
         [&](TvclMainForm& f) {
             fs::remove(SNFilePath());
             refused(f);
             EXPECT_FALSE(fs::exists(SNFilePath()));
             return std::vector<unsigned>{};
         },
         {}},
        {"the robot loads a recipe while the serial-number file is a FIFO, the file is back for the start",
         [&](TvclMainForm& f) {
             fs::create_directories(folder / "RCM");
             fs::copy_file(DefaultIni(), folder / "RCM" / "RECIPE.ini");
             const std::string sn = SNFilePath();
             const std::string kept = sn + ".kept";
             fs::rename(sn, kept);
             EXPECT_EQ(::mkfifo(sn.c_str(), 0600), 0);
             RecordingLink robot;
             DispatchSerialCommand(f, robot, ParseSerialMessage("DOWNLOADINI"));
             fs::remove(sn);
             fs::rename(kept, sn);
             SetKey(sn, "BeginSN", N(0x30));
             std::vector<unsigned> all = Produce(f, 2, kSNTypeDefault, true);
             EXPECT_EQ(Begin(sn), N(0x32));
             return all;
         },
         {0x31, 0x32}},
        {"serial-number file without BeginSN",
         [&](TvclMainForm& f) {
             std::ofstream(SNFilePath()) << "[ManufactureSetting]\nEndSN=" << std::string(24, 'F') << "\n";
             refused(f);
             return std::vector<unsigned>{};
         },
         {}},
        {"Date type while another station drew the file to 0x10",
         [&](TvclMainForm& f) {
             f.vclFormParameter->vclCbSNSetting.setText("Date + Sequence SN");
             f.vclFormParameter->vclCbSNSettingChange(&f.vclFormParameter->vclCbSNSetting);
             SetKey(SNFilePath(), "BeginSN", N(0x10));
             return Produce(f, 2, kSNTypeDate);
         },
         {0x11, 0x12}},
        {"SN Path picks the same file after another station drew on",
         [&](TvclMainForm& f) {
             SetKey(SNFilePath(), "BeginSN", N(0x110));
             dialogs.answerFile(SNFilePath());
             f.vclFormParameter->SNPathBtnClick(nullptr);
             SetKey(SNFilePath(), "BeginSN", N(0x120));
             f.vclFormParameter->SaveParameterIni(DefaultIni().string());
             EXPECT_EQ(Begin(SNFilePath()), N(0x120));
             return Produce(f, 1);
         },
         {0x121}},
        {"SN Path picks another file",
         [&](TvclMainForm& f) {
             const std::string old = SNFilePath();
             SetKey(old, "BeginSN", N(0x40));
             const fs::path other = folder / "Line2.ini";
             std::ofstream(other) << "[ManufactureSetting]\nBeginSN=" << N(0x500) << "\nEndSN=" << std::string(24, 'F') << "\n";
             dialogs.answerFile(other.string());
             f.vclFormParameter->SNPathBtnClick(nullptr);
             std::vector<unsigned> all = Produce(f, 2);
             EXPECT_EQ(Begin(old), N(0x40));
             EXPECT_EQ(Begin(other), N(0x502));
             return all;
         },
         {0x501, 0x502}},
        {"ExternalSN=0 counts in the settings INI: another station's later value in the serial-number file "
         "stays there and moves no other counter",
         [&](TvclMainForm& f) {
             g_ExternalSN = 0;
             SetKey(SNFilePath(), "BeginSN", N(0x191));
             std::vector<unsigned> all = Produce(f, 2);
             EXPECT_EQ(Begin(SNFilePath()), N(0x191));
             EXPECT_EQ(Begin(DefaultIni()), N(2));
             return all;
         },
         {1, 2}},
        {"the file's range narrowed by hand, then a scan saves the settings",
         [&](TvclMainForm& f) {
             SetKey(SNFilePath(), "BeginSN", N(0xE20));
             SetKey(SNFilePath(), "EndSN", N(0xE38));
             EXPECT_TRUE(f.vclFormParameter->SaveParameterIni(DefaultIni().string()));
             EXPECT_EQ(gw::ini::IniFile(SNFilePath()).ReadString("ManufactureSetting", "EndSN", ""), N(0xE38));
             std::vector<unsigned> all = Produce(f, 2);
             EXPECT_EQ(gw::ini::IniFile(SNFilePath()).ReadString("ManufactureSetting", "EndSN", ""), N(0xE38));
             return all;
         },
         {0xE21, 0xE22}},
        {"killed after 9 drives with ExternalSN=0, then ExternalSN=1",
         [&](TvclMainForm& f) {
             g_ExternalSN = 0;
             std::vector<unsigned> all = DrawThenKill(f, 9);
             g_ExternalSN = 1;
             append(all, Produce(f, 2));
             return all;
         },
         Range(1, 11)},
        {"ExternalSN 0, 1, 0 between runs",
         [&](TvclMainForm& f) {
             std::vector<unsigned> all;
             for (std::uint8_t mode : {0, 1, 0}) {
                 g_ExternalSN = mode;
                 append(all, Produce(f, 16));
             }
             return all;
         },
         Range(1, 48)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sequence);
        // A fresh station: the shipped files, no serial-number file yet.
        for (const char* left : {"Configuration Files/QRSN", "RCM", "Line2.ini"})
            fs::remove_all(folder / left);
        TvclMainForm& f = ReadyStation(0);
        // The shipped station counts in its serial-number file; the other rows start from that mode
        // whatever the shipped file says.
        if (&row == &rows[0]) {
            EXPECT_EQ(g_ExternalSN, 1);
        }
        if (g_ExternalSN != 1) {
            g_ExternalSN = 1;
            EXPECT_TRUE(f.vclFormParameter->LoadParameterIni(DefaultIni().string(), 1));
        }
        EXPECT_TRUE(IsExistingFile(SNFilePath()));
        EXPECT_EQ(row.run(f), row.expected);
        CloseStation();
    }
}

// Recipes under ExternalSN=0, each loaded through Setup (Load, then Exit answered OK or Cancel at "Save
// Parameter ?") and started: each settings INI counts in its own range. A load applies the loaded file
// and writes no serial key into another; a cancelled load writes none at all; a recipe goes on above
// the numbers drawn from another only where they lie within its range.
TEST_F(SerialFileTest, EachRecipeCountsInItsOwnRange)
{
    struct Span {
        unsigned begin, end;
    };
    struct Step {
        const char* recipe;   // under RCM
        int answer;           // to "Save Parameter ?"
        int drives;           // drawn after the load
    };
    const struct {
        const char* what;
        Span a, b;
        std::vector<Step> steps;
        std::vector<Span> drawn;   // the numbers drawn, run by run
        // After the steps: A's and B's BeginSN and EndSN, Default.ini's BeginSN, the window's Begin and
        // End Serial and one more draw ({file} is A).
        std::vector<std::string> after;
    } rows[] = {
        {"disjoint ranges A, B, A",
         {0x100, 0x1FF}, {0x900, 0x9FF},
         {{"A.ini", gwf::mrOk, 16}, {"B.ini", gwf::mrOk, 16}, {"A.ini", gwf::mrOk, 16}},
         {{0x101, 0x110}, {0x901, 0x910}, {0x111, 0x120}},
         {N(0x120), N(0x1FF), N(0x910), N(0x9FF), N(0), N(0x120), N(0x1FF), N(0x121)}},
        {"overlapping ranges A, B, A: A goes on from its own numbers, below those B drew",
         {0x100, 0x1FF}, {0x180, 0x2FF},
         {{"A.ini", gwf::mrOk, 16}, {"B.ini", gwf::mrOk, 16}, {"A.ini", gwf::mrOk, 16}},
         {{0x101, 0x110}, {0x181, 0x190}, {0x111, 0x120}},
         {N(0x120), N(0x1FF), N(0x190), N(0x2FF), N(0), N(0x120), N(0x1FF), N(0x121)}},
        {"overlapping ranges A, B, A: A reaching B's numbers goes on above them",
         {0x100, 0x1FF}, {0x110, 0x2FF},
         {{"A.ini", gwf::mrOk, 8}, {"B.ini", gwf::mrOk, 8}, {"A.ini", gwf::mrOk, 16}},
         {{0x101, 0x108}, {0x111, 0x118}, {0x109, 0x110}, {0x119, 0x120}},
         {N(0x120), N(0x1FF), N(0x118), N(0x2FF), N(0), N(0x120), N(0x1FF), N(0x121)}},
        {"loads of A and B answered Cancel: the recipe in use counts on",
         {0x100, 0x1FF}, {0x900, 0x9FF},
         {{"A.ini", gwf::mrCancel, 0}, {"B.ini", gwf::mrCancel, 2}},
         {{1, 2}},
         {N(0x100), N(0x1FF), N(0x900), N(0x9FF), N(2), N(2), std::string(24, 'F'), N(3)}},
        {"A's range used up by its own draws, B, then A again",
         {0x100, 0x110}, {0x900, 0x9FF},
         {{"A.ini", gwf::mrOk, 16}, {"B.ini", gwf::mrOk, 2}, {"A.ini", gwf::mrOk, 0}},
         {{0x101, 0x110}, {0x901, 0x902}},
         {N(0x110), N(0x110), N(0x902), N(0x9FF), N(0), N(0x110), N(0x110),
          "E45 System Data Write Failed. Serial number out of range."}},
        {"A's counter passed its end: its load shows the file's Begin and End, and Exit's OK writes neither",
         {0x120, 0x110}, {0x900, 0x9FF},
         {{"A.ini", gwf::mrOk, 0}},
         {},
         {N(0x120), N(0x110), N(0x900), N(0x9FF), N(0), N(0x120), N(0x110),
          "E45 System Data Write Failed. Serial number file \"{file}\" holds BeginSN " + N(0x120) + " above EndSN " +
              N(0x110) + "."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const char* left : {"Configuration Files/QRSN", "RCM"})
            fs::remove_all(folder / left);
        ReadyStation(0);
        fs::create_directories(folder / "RCM");
        const fs::path a = folder / "RCM" / "A.ini", b = folder / "RCM" / "B.ini";
        for (const auto& [file, range] : {std::pair{a, row.a}, std::pair{b, row.b}}) {
            fs::copy_file(DefaultIni(), file);
            SetKey(file, "BeginSN", N(range.begin));
            SetKey(file, "EndSN", N(range.end));
        }
        TvclMainForm& f = Restart(0);
        std::vector<unsigned> drawn;
        for (const Step& step : row.steps) {
            SetupAndSave(f, [&](TvclFormParameter& p) {
                dialogs.answerFile((folder / "RCM" / step.recipe).string());
                p.vclBtnLoad.userClick();
                dialogs.answerMessage(step.answer);
            }, &TvclFormParameter::vclBtnExit);
            for (unsigned v : Produce(f, step.drives))
                drawn.push_back(v);
        }
        std::vector<unsigned> expected;
        for (const Span& run : row.drawn)
            for (unsigned v : Range(run.begin, run.end))
                expected.push_back(v);
        EXPECT_EQ(drawn, expected);
        auto key = [](const fs::path& file, const char* name) {
            return gw::ini::IniFile(file).ReadString("ManufactureSetting", name, "-");
        };
        const std::vector<std::string> after{key(a, "BeginSN"), key(a, "EndSN"), key(b, "BeginSN"), key(b, "EndSN"),
                                             key(DefaultIni(), "BeginSN"), f.vclFormParameter->vclBeginSerialEdit.text(),
                                             f.vclFormParameter->vclEndSerialEdit.text(), DrawOne(kSNTypeDefault)};
        std::vector<std::string> expectedAfter;
        for (const std::string& text : row.after)
            expectedAfter.push_back(Naming(text, a));
        EXPECT_EQ(after, expectedAfter);
        CloseStation();
    }
}

// Each way a counter file could be filled from the window, lose its range to a recipe, move back, or
// be taken over by another: every row hands out each number once and leaves the operator's
// range as he set it.
TEST_F(SerialFileTest, NoNumberTwiceAndTheSharedRangeStaysTheOperators)
{
    const std::string f24(24, 'F'), m24(24, '#');
    struct Row {
        const char* what;
        std::function<std::vector<std::string>(TvclMainForm&)> run;
        std::vector<std::string> expected;
    };
    auto produced = [](const std::vector<unsigned>& values) {
        std::vector<std::string> texts;
        for (unsigned v : values)
            texts.push_back(N(v));
        return texts;
    };
    auto key = [](const fs::path& file, const char* name) {
        return gw::ini::IniFile(file).ReadString("ManufactureSetting", name, "-");
    };
    // Three numbers in one mode, the shared file's BeginSN set as another station left it, then a
    // restart in the other mode and two numbers more.
    auto acrossSwitch = [&](int from, const std::string& shared, int to) {
        std::vector<std::string> all = produced(Produce(Restart(from), 3));
        SetKey(SNFilePath(), "BeginSN", shared);
        for (const std::string& v : produced(Produce(Restart(to), 2)))
            all.push_back(v);
        return all;
    };
    const Row rows[] = {
        {"a serial-number file without BeginSN: the scan's save leaves it as it is and the start stops",
         [&](TvclMainForm& f) {
             const std::string sn = SNFilePath();
             std::ofstream(sn) << "[ManufactureSetting]\nEndSN=" << f24 << "\nSNMask=" << m24 << "\n";
             const std::string before = ReadFile(sn);
             EXPECT_FALSE(f.vclFormParameter->SaveParameterIni(DefaultIni().string()));
             dialogs.clear();
             std::vector<std::string> all = produced(Produce(f, 16));
             EXPECT_NE(::testing::PrintToString(dialogs.messageTexts()).find("holds no BeginSN"), std::string::npos);
             EXPECT_EQ(ReadFile(sn), before);
             return all;
         },
         {}},
        {"the default serial-number file replaced by a folder while the station was closed",
         [&](TvclMainForm& f) {
             std::vector<std::string> all = produced(Produce(f, 2));
             const std::string sn = SNFilePath();
             fs::remove(sn);
             fs::create_directories(sn);
             TvclMainForm& again = Restart(1);
             for (const std::string& v : produced(Produce(again, 2)))
                 all.push_back(v);
             EXPECT_TRUE(fs::is_directory(sn));
             EXPECT_TRUE(fs::is_empty(sn));
             return all;
         },
         {N(1), N(2)}},
        {"SN Path pointed at a new file goes on from the numbers this station drew, not from another "
         "station's later value in the file it replaces",
         [&](TvclMainForm& f) {
             std::vector<std::string> all = produced(Produce(f, 2));
             SetKey(SNFilePath(), "BeginSN", N(0x20));
             dialogs.answerFile((folder / "Line3.ini").string());
             f.vclFormParameter->SNPathBtnClick(nullptr);
             for (const std::string& v : produced(Produce(f, 2)))
                 all.push_back(v);
             return all;
         },
         {N(1), N(2), N(3), N(4)}},
        {"a recipe of type 5 at start-up leaves the shared range and the start goes ahead",
         [&](TvclMainForm&) {
             const std::string sn = SNFilePath();
             std::ofstream(sn) << "[ManufactureSetting]\nBeginSN=" << N(0x1FFFE0) << "\nEndSN=" << f24 << "\nSNMask=" << m24 << "\n";
             SetKey(DefaultIni(), "SNType", "5");
             SetAdapterAddressSource([] { return std::string("02FC00000001"); });
             TvclMainForm& again = Restart(1);
             SetAdapterAddressSource({});
             EXPECT_EQ(key(sn, "EndSN"), f24);
             EXPECT_EQ(key(sn, "SNMask"), m24);
             EXPECT_EQ(key(sn, "BeginSN"), N(0x1FFFE0));
             // The start goes ahead on the shared range; this recipe's draws stay within the end its
             // type derives.
             SetAdapterAddressSource([] { return std::string("02FC00000001"); });
             const std::string drawn = DrawOne(kSNTypeMACDatePCNum);
             SetAdapterAddressSource({});
             return std::vector<std::string>{again.vclFormParameter->vclEndSerialEdit.text(),
                                             g_CurrentSerialNumber.StartFault().value_or("may start"), drawn};
         },
         {"FFFF", "may start", "E45 System Data Write Failed. Serial number out of range."}},
        {"Setup: Default, Date, Save, Default, Save keeps the shared range; an edited End Serial is saved",
         [&](TvclMainForm& f) {
             TvclFormParameter& p = *f.vclFormParameter;
             const std::string sn = SNFilePath();
             std::vector<std::string> seen;
             for (const char* type : {"Date + Sequence SN", "Default"}) {
                 p.vclCbSNSetting.setText(type);
                 EXPECT_TRUE(p.SaveParameterIni(DefaultIni().string()));
                 seen.push_back(key(sn, "EndSN"));
                 seen.push_back(key(sn, "SNMask"));
             }
             p.vclEndSerialEdit.setText(N(0x300));
             EXPECT_TRUE(p.SaveParameterIni(DefaultIni().string()));
             seen.push_back(key(sn, "EndSN"));
             return seen;
         },
         {f24, m24, f24, m24, N(0x300)}},
        {"a draw of a type that cuts the counter never writes a value below the file's",
         [&](TvclMainForm& f) {
             const std::string sn = SNFilePath();
             EXPECT_TRUE(f.vclFormParameter->GetParameterFromUI());
             SetAdapterAddressSource([] { return std::string("02FC00000001"); });
             SetKey(sn, "BeginSN", N(0x1FFFE));
             std::vector<std::string> all{DrawOne(kSNTypeMACDatePCNum), key(sn, "BeginSN"), DrawOne(kSNTypeDefault)};
             SetAdapterAddressSource({});
             SetKey(sn, "BeginSN", "000000010000000000000005");
             all.push_back(DrawOne(kSNTypeDate));
             all.push_back(DrawOne(kSNTypeDefault));
             return all;
         },
         {"E45 System Data Write Failed. Serial number FFFF is not above " + N(0x1FFFE) + ": the counter does not go back.",
          N(0x1FFFE), N(0x1FFFF),
          "E45 System Data Write Failed. Serial number 0000000000000006 is not above 000000010000000000000005: "
          "the counter does not go back.",
          "000000010000000000000006"}},
        {"a mask type's grown serial that an earlier width gave is refused, and so is every later draw",
         [&](TvclMainForm& f) {
             EXPECT_TRUE(f.vclFormParameter->GetParameterFromUI());
             SetKey(SNFilePath(), "BeginSN", N(0xE));
             std::vector<std::string> all{DrawOne(kSNTypeUserDefault, "Z1Z#"), DrawOne(kSNTypeUserDefault, "Z1Z#")};
             SetKey(SNFilePath(), "BeginSN", N(0x10F));
             all.push_back(DrawOne(kSNTypeUserDefault, "Z1Z#"));
             all.push_back(DrawOne(kSNTypeUserDefault, "Z1Z#"));
             return all;
         },
         {"Z1ZF", "Z110", "E45 System Data Write Failed. Serial number out of range.",
          "E45 System Data Write Failed. Serial number out of range."}},
        {"Save as onto the serial-number file keeps its range: 16 ports with 7 numbers left stay refused",
         [&](TvclMainForm& f) {
             const fs::path qs = folder / "QS.ini";
             const std::string mask = "QS" + std::string(22, '#');
             std::ofstream(qs) << "[ManufactureSetting]\nBeginSN=" << N(0x500) << "\nEndSN=" << N(0x507) << "\nSNMask=" << mask
                               << "\n";
             SetupAndSave(f, [&](TvclFormParameter& p) {
                 dialogs.answerFile(qs.string());
                 p.SNPathBtn.userClick();
             });
             const auto start16 = [&] {
                 MapAll(f);
                 f.vclBtnStart.click();
                 EXPECT_TRUE(RunUntil([] { return !g_Running; }));
                 return Status(f, 0);
             };
             std::vector<std::string> seen{start16()};
             const std::vector<std::string> shown =
                 SetupAndSave(f, [&](TvclFormParameter&) { dialogs.answerFile(qs.string()); }, &TvclFormParameter::vclBtnSaveas);
             seen.push_back(shown.empty() ? "-" : shown.back());
             seen.push_back(key(qs, "EndSN"));
             seen.push_back(key(qs, "SNMask"));
             seen.push_back(start16());
             return seen;
         },
         {"Err SN Overflow", "Save As File OK!!", N(0x507), "QS" + std::string(22, '#'), "Err SN Overflow"}},
        {"Save as onto another station's counter file writes no serial key into it, and no apply here counts "
         "from it",
         [&](TvclMainForm& f) {
             const fs::path qs = folder / "QS.ini", oq = folder / "OQ.ini";
             const std::string mask = "AB" + std::string(22, '#');
             std::ofstream(qs) << "[ManufactureSetting]\nBeginSN=" << N(0x500) << "\nEndSN=" << N(0xFFFF) << "\nSNMask=" << m24
                               << "\n";
             std::ofstream(oq) << "[ManufactureSetting]\nBeginSN=" << N(0x700) << "\nEndSN=" << N(0x7FF) << "\nSNMask=" << mask
                               << "\n";
             SetupAndSave(f, [&](TvclFormParameter& p) {
                 dialogs.answerFile(qs.string());
                 p.SNPathBtn.userClick();
             });
             const std::vector<std::string> shown =
                 SetupAndSave(f, [&](TvclFormParameter&) { dialogs.answerFile(oq.string()); }, &TvclFormParameter::vclBtnSaveas);
             std::vector<std::string> seen{shown.empty() ? "-" : shown.back(), key(oq, "BeginSN"), key(oq, "EndSN"),
                                           key(oq, "SNMask")};
             for (const std::string& v : produced(Produce(f, 2)))
                 seen.push_back(v);
             seen.push_back(key(oq, "BeginSN"));
             seen.push_back(key(qs, "BeginSN"));
             return seen;
         },
         {"Save As File OK!!", N(0x700), N(0x7FF), "AB" + std::string(22, '#'), N(0x501), N(0x502), N(0x700), N(0x502)}},
        {"ExternalSN=1, another station draws on the shared file, then ExternalSN=0 on the settings INI: it "
         "goes on from this station's numbers",
         [&](TvclMainForm&) { return acrossSwitch(1, N(0x40), 0); },
         {N(1), N(2), N(3), N(4), N(5)}},
        {"ExternalSN=0 draws, then ExternalSN=1 on a shared file another station left behind",
         [&](TvclMainForm&) { return acrossSwitch(0, N(1), 1); },
         {N(1), N(2), N(3), N(4), N(5)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const char* left : {"Configuration Files/QRSN", "RCM", "Line3.ini", "QS.ini", "OQ.ini"})
            fs::remove_all(folder / left);
        TvclMainForm& f = ReadyStation(0);
        EXPECT_EQ(g_ExternalSN, 1);
        EXPECT_EQ(row.run(f), row.expected);
        CloseStation();
    }
}

// Orders of recipes, serial-number files and restarts in which a counter meets values the station drew
// through another file, or through a file made again at the same path: each value is handed out once.
// Each order stands beside its control, the same order without the step that brings back old values.
TEST_F(SerialFileTest, NoCounterGivesAValueTheStationSawDrawnThroughAnyFile)
{
    using Span = std::pair<unsigned, unsigned>;
    const fs::path rcm = folder / "RCM";
    auto recipe = [&](const char* name, unsigned begin, unsigned end) {
        fs::create_directories(rcm);
        const fs::path file = rcm / name;
        fs::copy_file(DefaultIni(), file, fs::copy_options::overwrite_existing);
        SetKey(file, "BeginSN", N(begin));
        SetKey(file, "EndSN", N(end));
        return file;
    };
    auto counterFile = [&](const char* name, unsigned begin, unsigned end) {
        const fs::path file = folder / name;
        std::ofstream(file) << "[ManufactureSetting]\nBeginSN=" << N(begin) << "\nEndSN=" << N(end)
                            << "\nSNMask=" << std::string(24, '#') << "\n";
        return file;
    };
    // Setup's Load, then Exit answered OK.
    auto load = [&](TvclMainForm& f, const fs::path& file) {
        SetupAndSave(f, [&](TvclFormParameter& p) {
            dialogs.answerFile(file.string());
            p.vclBtnLoad.userClick();
            dialogs.answerMessage(gwf::mrOk);
        }, &TvclFormParameter::vclBtnExit);
    };
    auto saveAs = [&](TvclMainForm& f, const fs::path& file) {
        SetupAndSave(f, [&](TvclFormParameter&) { dialogs.answerFile(file.string()); }, &TvclFormParameter::vclBtnSaveas);
    };
    // SN Path naming the file (made when missing), the range typed from the work order where given, Save.
    auto snPath = [&](TvclMainForm& f, const fs::path& file, std::optional<Span> typed = {}) {
        SetupAndSave(f, [&](TvclFormParameter& p) {
            dialogs.answerFile(file.string());
            p.SNPathBtn.userClick();
            if (typed) {
                p.vclBeginSerialEdit.setText(N(typed->first));
                p.vclEndSerialEdit.setText(N(typed->second));
            }
        });
    };
    // Each order runs twice: with the step that brings back old values (`detour`), and without it.
    std::vector<unsigned> all;
    auto run16 = [&](TvclMainForm& f) {
        for (const unsigned v : Produce(f, 16)) all.push_back(v);
    };
    const struct Row {
        const char* what;
        int externalSN;
        std::function<void(TvclMainForm&, bool detour)> run;
        std::vector<Span> drawn, control;
    } rows[] = {
        {"a variant recipe: B, Save as B2, (A,) B2, B", 0,
         [&](TvclMainForm& f, bool detour) {
             const fs::path b = recipe("B.ini", 0x100, 0x1FF), a = recipe("A.ini", 0x900, 0x9FF);
             load(f, b);
             run16(f);
             saveAs(f, rcm / "B2.ini");
             if (detour) {
                 load(f, a);
                 run16(f);
             }
             load(f, rcm / "B2.ini");
             run16(f);
             load(f, b);
             run16(f);
         },
         {{0x101, 0x110}, {0x901, 0x910}, {0x111, 0x120}, {0x121, 0x130}},
         {{0x101, 0x110}, {0x111, 0x120}, {0x121, 0x130}}},
        {"a lost counter's range typed again into a new file (after another file)", 1,
         [&](TvclMainForm& f, bool detour) {
             snPath(f, counterFile("Q1.ini", 0x100, 0x1FF));
             run16(f);
             if (detour) {
                 snPath(f, counterFile("Q9.ini", 0x900, 0x9FF));
                 run16(f);
             }
             fs::remove(folder / "Q1.ini");
             snPath(f, folder / "Q5.ini", Span{0x100, 0x1FF});
             run16(f);
         },
         {{0x101, 0x110}, {0x901, 0x910}, {0x111, 0x120}},
         {{0x101, 0x110}, {0x111, 0x120}}},
        {"SN Path makes the file drawn from last again at its path (control: another file)", 1,
         [&](TvclMainForm& f, bool detour) {
             snPath(f, folder / "Q.ini");
             run16(f);
             if (detour)
                 fs::remove(folder / "Q.ini");
             snPath(f, folder / (detour ? "Q.ini" : "R.ini"));
             run16(f);
         },
         {{0x01, 0x10}, {0x11, 0x20}},
         {{0x01, 0x10}, {0x11, 0x20}}},
        {"the start-up makes the shipped QRSN.ini again (control: a restart on it)", 1,
         [&](TvclMainForm& f, bool detour) {
             run16(f);
             if (detour) {
                 fs::remove(SNFilePath());
                 gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteString("Configuration", "SNPath", "");
             }
             run16(Restart(1));
         },
         {{0x01, 0x10}, {0x11, 0x20}},
         {{0x01, 0x10}, {0x11, 0x20}}},
    };
    for (const Row& row : rows) {
        for (const bool detour : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (detour ? "" : ", control"));
            for (const char* left : {"Configuration Files/QRSN", "RCM", "Q.ini", "R.ini", "Q1.ini", "Q5.ini", "Q9.ini"})
                fs::remove_all(folder / left);
            ReadyStation(0);
            all.clear();
            row.run(Restart(row.externalSN), detour);
            std::vector<unsigned> expected;
            for (const auto& [first, last] : detour ? row.drawn : row.control)
                for (const unsigned v : Range(first, last)) expected.push_back(v);
            EXPECT_EQ(all, expected);
            CloseStation();
        }
    }
}

// A counter file made again at the path this station drew from last (SN Path naming it once it is
// lost, or the start-up making the shipped QRSN.ini again) says so in a box and in the debug log: the
// station's record knows its own draws, not those other stations made from a file shared there. A new
// file at another path, and a restart on the file, say nothing of it.
TEST_F(SerialFileTest, ACounterFileMadeAgainAtThePathDrawnFromLastSaysWhatTheRecordDoesNotKnow)
{
    const auto said = [](const fs::path& file) {
        return SerialFileName(file.string()) + "was made again: this station drew from a file at this path last. "
               "Its draws from it go on above the numbers " + SerialRecordName() + "holds, but the numbers other "
               "stations drew from a file shared at this path are not in this station's record and can be given "
               "again. If other stations drew from it, set its BeginSN above the last number every one of them gave.";
    };
    const fs::path debugInfo = folder / "log" / "DebugInfo.txt";
    for (const bool again : {true, false}) {
        SCOPED_TRACE(again ? "made again" : "control");
        for (const char* left : {"Configuration Files/QRSN", "Q.ini", "R.ini"})
            fs::remove_all(folder / left);
        ReadyStation(0);
        TvclMainForm& f = Restart(1);
        const fs::path q = folder / "Q.ini", next = again ? q : folder / "R.ini";
        const auto snPath = [&](const fs::path& file) {
            return SetupAndSave(f, [&](TvclFormParameter& p) {
                dialogs.answerFile(file.string());
                p.SNPathBtn.userClick();
            });
        };
        snPath(q);
        EXPECT_EQ(Produce(f, 16).size(), 16u);
        if (again)
            fs::remove(q);
        fs::remove(debugInfo);
        const std::vector<std::string> shown = snPath(next);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), said(next)), again ? 1 : 0) << ::testing::PrintToString(shown);
        EXPECT_EQ(ReadFile(debugInfo).find(said(next)) != std::string::npos, again);
        CloseStation();

        // The shipped file, made by the first start-up.
        gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteString("Configuration", "SNPath", "");
        ReadyStation(0);
        TvclMainForm& g = Restart(1);
        const fs::path shipped = SNFilePath();
        EXPECT_EQ(Produce(g, 16).size(), 16u);
        if (again) {
            fs::remove(shipped);
            gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteString("Configuration", "SNPath", "");
        }
        // The program starts again (the boxes of its start-up as they come).
        stages.reset();
        form.reset();
        ResetRunGlobals();
        dialogs.clear();
        fs::remove(debugInfo);
        form = std::make_unique<TvclMainForm>(std::make_unique<RecordingSetup>(calls));
        const std::vector<std::string> atStart = dialogs.messageTexts();
        EXPECT_EQ(std::count(atStart.begin(), atStart.end(), said(shipped)), again ? 1 : 0) << ::testing::PrintToString(atStart);
        EXPECT_EQ(ReadFile(debugInfo).find(said(shipped)) != std::string::npos, again);
        CloseStation();
    }
}

// The robot's run under an open Setup: SN Path in Setup names Q2.ini (BeginSN 0x80, inside the values
// 0 to 0x200 the station drew), and, with Setup still open, a robot's START_TEST on the serial link
// runs port 2, whose serial-number stage draws `draws` numbers, and ends. The values drawn; Begin
// Serial as Setup showed it right after SN Path and once the run had ended.
namespace {

struct RobotRunUnderSetup {
    std::vector<unsigned> drawn;
    std::string shown, shownAfterRun;
};

class RobotRunUnderSetupTest : public SerialFileTest {
protected:
    fs::path Q2() const { return folder / "Q2.ini"; }
    RobotRunUnderSetup RunWithQ2ChosenInSetup(TvclMainForm& f, PtyPeer& robot, int draws)
    {
        RobotRunUnderSetup run;
        std::ofstream(Q2()) << "[ManufactureSetting]\nBeginSN=" << N(0x80) << "\nEndSN=" << N(0xFFF)
                            << "\nSNMask=" << std::string(24, '#') << "\n";
        SerialDrawRecord drawn;
        drawn.intervals.push_back({N(0), N(0x200)});
        EXPECT_EQ(WriteSerialDrawRecord(drawn), std::nullopt);
        EXPECT_NO_FATAL_FAILURE(ConnectRobot(f, robot));
        g_FirstAutoStartDone = 1;
        // Connect scans the ports again; then only port 2 is ready.
        EXPECT_TRUE(RunUntil([&] { return !f.portScan.Scanning() && !f.ScanComing(); }));
        KeepReady(f, {2});
        SetupAndSave(f, [&](TvclFormParameter& p) {
            dialogs.answerFile(Q2().string());
            p.SNPathBtn.userClick();
            run.shown = p.vclBeginSerialEdit.text();
            if (draws > 0)
                stages->HoldAt(1);
            robot.Send("START_TEST 0010000000000000");
            if (draws > 0) {
                EXPECT_TRUE(RunUntil([&] { return stages->Held() == 1; }));
                MPFlowAction74051 port((folder / "log" / "draws.txt").string());
                for (int i = 0; i < draws; ++i) {
                    const std::string serial = port.MakeSerialNumber(kSNTypeDefault);
                    EXPECT_FALSE(serial.empty()) << port.strErrorInfo;
                    run.drawn.push_back(V(serial.substr(serial.size() - 16)));
                }
                stages->Release();
            }
            EXPECT_TRUE(RunUntil([&] { return !started.empty() && !g_Running; }));
            run.shownAfterRun = p.vclBeginSerialEdit.text();
        }, nullptr);
        EXPECT_EQ(started.size(), 1u);
        EXPECT_EQ(robot.Receive(), "TEST_DONE FF FF 00 FF FF FF FF FF FF FF FF FF FF FF FF FF");
        f.vclFormSerialPort->vclbtnDisConnect.click();
        return run;
    }
};
} // namespace

// A run that draws nothing: Begin Serial shows 0x200, where the draws from Q2.ini go on from, and the
// run's end writes no counter file: Q2.ini keeps 0x80, as no draw gave 0x200, and the settings file
// stays as it was.
TEST_F(RobotRunUnderSetupTest, ARobotsRunThatDrewNothingWhileSetupIsOpenWritesNoCounterFile)
{
    // The robot on a pseudo-terminal, the station's serial link panel on its other end as COM1.
    PtyPeer robot;
    TvclMainForm& f = ReadyStation(0);
    ASSERT_EQ(g_ExternalSN, 1);
    const std::string counter = "[ManufactureSetting]\nBeginSN=" + N(0x80) + "\nEndSN=" + N(0xFFF) + "\nSNMask=" +
                                std::string(24, '#') + "\n";
    const std::string settings = ReadFile(DefaultIni());
    const RobotRunUnderSetup run = RunWithQ2ChosenInSetup(f, robot, 0);
    EXPECT_EQ(run.shown, N(0x200));
    EXPECT_EQ(ReadFile(Q2()), counter);
    EXPECT_EQ(ReadFile(DefaultIni()), settings);
}

// A run that draws while Setup names Q2.ini takes its values from the counter file it applied (0x301
// to 0x310, none twice) and its end writes only there: with ExternalSN=1 Q.ini (0x300 to 0xFFF), whose
// BeginSN the draws moved; with ExternalSN=0 the settings file, and the end of the run raises the
// serial-number file applied with it. Q2.ini, chosen under the run, keeps its bytes; Setup goes on
// showing the Begin Serial of the counter file it names: Q2.ini's, or, with ExternalSN=0, the settings
// file's, which the draws moved.
TEST_F(RobotRunUnderSetupTest, ARobotsRunWhileSetupNamesAnotherFileWritesOnlyTheFileItDrewFrom)
{
    const std::string q2Bytes = "[ManufactureSetting]\nBeginSN=" + N(0x80) + "\nEndSN=" + N(0xFFF) + "\nSNMask=" +
                                std::string(24, '#') + "\n";
    for (const int externalSN : {1, 0}) {
        SCOPED_TRACE("ExternalSN=" + std::to_string(externalSN));
        PtyPeer robot;
        ReadyStation(0);
        const fs::path q = externalSN ? folder / "Q.ini" : DefaultIni();
        if (externalSN) {
            std::ofstream(q) << "[ManufactureSetting]\nBeginSN=" << N(0x300) << "\nEndSN=" << N(0xFFF)
                             << "\nSNMask=" << std::string(24, '#') << "\n";
        } else {
            SetKey(q, "BeginSN", N(0x300));
            SetKey(q, "EndSN", N(0xFFF));
        }
        TvclMainForm& f = Restart(externalSN);
        if (externalSN)
            SetupAndSave(f, [&](TvclFormParameter& p) {
                dialogs.answerFile(q.string());
                p.SNPathBtn.userClick();
            });
        const std::string applied = SNFilePath();
        ASSERT_EQ(g_CurrentSerialNumber.State().filePath, q.string());
        const std::string settings = ReadFile(DefaultIni());
        const RobotRunUnderSetup run = RunWithQ2ChosenInSetup(f, robot, 16);
        EXPECT_EQ(run.drawn, Range(0x301, 0x310));
        EXPECT_EQ(Begin(q), N(0x310));
        EXPECT_EQ(Begin(applied), N(0x310));
        EXPECT_EQ(ReadFile(Q2()), q2Bytes);
        EXPECT_EQ(run.shown, N(0x200));
        EXPECT_EQ(run.shownAfterRun, N(externalSN ? 0x200 : 0x310));
        if (externalSN) {
            EXPECT_EQ(ReadFile(DefaultIni()), settings);
        }
        CloseStation();
    }
}

// The Start counts only the values a draw can give: a range whose keys hold a number for each of the
// 16 ports, but whose values the station drew in part through another file, refuses the start and
// says how many are left and why; one value more, and it starts. The window's Begin Serial of a file
// shows the value the draws go on from.
TEST_F(SerialFileTest, TheStartCountsOnlyTheValuesTheDrawsCanGive)
{
    for (const unsigned drawnElsewhere : {16u, 15u}) {
        SCOPED_TRACE(drawnElsewhere);
        for (const char* left : {"Configuration Files/QRSN", "Q.ini", "R.ini", "S.ini"})
            fs::remove_all(folder / left);
        TvclMainForm& f = ReadyStation(0);
        // R drew 0x110 on; Q's keys hold 31 numbers, 0x101 to 0x11F; S, named on the way, holds 0x10F.
        const fs::path q = folder / "Q.ini", r = folder / "R.ini", s = folder / "S.ini";
        for (const auto& [file, begin] : {std::pair{q, 0x100u}, std::pair{r, 0x10Fu}, std::pair{s, 0x10Fu}})
            std::ofstream(file) << "[ManufactureSetting]\nBeginSN=" << N(begin) << "\nEndSN=" << N(0x11F)
                                << "\nSNMask=" << std::string(24, '#') << "\n";
        for (const fs::path& file : {r, s, q}) {
            dialogs.answerFile(file.string());
            f.vclFormParameter->SNPathBtnClick(nullptr);
            // The window's Begin Serial shows where the draws go on: above the values R drew.
            if (file == s) {
                EXPECT_EQ(f.vclFormParameter->vclBeginSerialEdit.text(), N(0x10F + drawnElsewhere));
            }
            if (file == r) {
                EXPECT_TRUE(f.vclFormParameter->GetParameterFromUI());
                for (unsigned i = 0; i < drawnElsewhere; ++i) EXPECT_EQ(DrawOne(kSNTypeDefault), N(0x110 + i));
                // The window has shown the last of them before the operator turns to Q.
                EXPECT_TRUE(RunUntil([&] { return f.vclFormParameter->vclBeginSerialEdit.text() == N(0x10F + drawnElsewhere); }));
            }
        }
        MapAll(f);
        f.vclBtnStart.click();
        const bool started = g_Running != 0;
        EXPECT_TRUE(RunUntil([] { return !g_Running; }));
        if (drawnElsewhere == 15) {
            EXPECT_TRUE(started);
        } else {
            EXPECT_FALSE(started);
            EXPECT_EQ(Status(f, 0), "Err SN Overflow");
            const std::string text = "Serial number file \"" + q.string() + "\" has 15 serial numbers left for 16 drives: "
                                     "of the values after BeginSN " + N(0x100) + " up to EndSN " + N(0x11F) + ", " +
                                     N(0x110) + " to " + N(0x11F) + " were drawn before and are not given again (" +
                                     SerialRecordName() + "holds them). To go on, widen the range (End Serial in "
                                     "Setup above " + N(0x11F) + ", then Save), choose a serial number file with a "
                                     "fresh range (SN Path), or start fewer drives.";
            // Too long for the status bar: the message shows it whole, and so does the debug log.
            const std::vector<std::string> shown = dialogs.messageTexts();
            EXPECT_TRUE(std::find(shown.begin(), shown.end(), text) != shown.end()) << ::testing::PrintToString(shown);
            EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find(text), std::string::npos);
            EXPECT_EQ(gw::ini::IniFile(q).ReadString("ManufactureSetting", "BeginSN", ""), N(0x100));
        }
        CloseStation();
    }
}

// The Start counts within the end the ports draw to, the narrower of the counter file's and the applied
// one: a file widened on disk after the apply leaves the applied end.
TEST_F(SerialFileTest, TheStartCountsWithinTheAppliedEndOfAFileWidenedSince)
{
    TvclMainForm& f = ReadyStation(0);
    const std::string sn = SNFilePath();
    SetKey(sn, "BeginSN", N(0x1F5));
    SetKey(sn, "EndSN", N(0x1FF));
    dialogs.answerFile(sn);
    f.vclFormParameter->SNPathBtnClick(nullptr);
    ASSERT_TRUE(f.vclFormParameter->GetParameterFromUI());
    SetKey(sn, "EndSN", N(0x2FF));
    MapAll(f);
    dialogs.clear();
    f.vclBtnStart.click();
    EXPECT_FALSE(g_Running);
    EXPECT_TRUE(RunUntil([] { return !g_Running; }));
    EXPECT_EQ(Status(f, 0), "Err SN Overflow");
    const std::string left = "\"" + sn + "\" has 10 serial numbers left for 16 drives: BeginSN " + N(0x1F5) +
                             " is too close to EndSN " + N(0x1FF) + ".";
    const std::vector<std::string> shown = dialogs.messageTexts();
    EXPECT_TRUE(!shown.empty() && shown.back().find(left) != std::string::npos) << ::testing::PrintToString(shown);
    EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find(left), std::string::npos);
    CloseStation();
}

// A range this station drew in full through another file: a Load of that file, and Exit's OK on "Save
// Parameter ?", write no serial key into it (its bytes stay as the station last saved them), and the
// message and the debug log say that the serial record holds the values, that none is left and what
// to do.
TEST_F(SerialFileTest, ALoadOfARangeTheRecordHoldsWritesNothingAndNamesTheRecord)
{
    ReadyStation(0);
    const fs::path w = DefaultIni(), s = folder / "S.ini";
    SetKey(w, "BeginSN", N(0x100));
    SetKey(w, "EndSN", N(0x1FF));
    fs::copy_file(w, s);
    SetKey(s, "EndSN", N(0x108));
    TvclMainForm& f = Restart(0);
    auto load = [&](const fs::path& file) {
        SetupAndSave(f, [&](TvclFormParameter& p) {
            dialogs.answerFile(file.string());
            p.vclBtnLoad.userClick();
            dialogs.answerMessage(gwf::mrOk);
        }, &TvclFormParameter::vclBtnExit);
    };
    // S as the station writes it, then W counting again: its ports draw 0x101 to 0x110.
    load(s);
    const std::string saved = ReadFile(s);
    ASSERT_NE(saved.find("BeginSN=" + N(0x100)), std::string::npos);
    load(w);
    ASSERT_EQ(Produce(f, 16), Range(0x101, 0x110));
    dialogs.clear();
    load(s);
    EXPECT_EQ(ReadFile(s), saved);
    const std::string text = "Serial number file \"" + s.string() + "\" has 0 serial numbers left: of the values "
                             "after BeginSN " + N(0x100) + " up to EndSN " + N(0x108) + ", " + N(0x101) + " to " +
                             N(0x110) + " were drawn before and are not given again (" + SerialRecordName() +
                             "holds them). To go on, widen the range (End Serial in Setup above " + N(0x110) +
                             ", then Save) or load a settings file with a fresh range.";
    const std::vector<std::string> shown = dialogs.messageTexts();
    EXPECT_TRUE(std::find(shown.begin(), shown.end(), text) != shown.end()) << ::testing::PrintToString(shown);
    EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find(text), std::string::npos);
    CloseStation();
}

namespace {

// Another program holding the lock of `file` until `release` exists (at most a minute): a child that
// takes the lock, creates `held` and waits; its pid.
pid_t HoldFileLock(const std::string& file, const std::string& held, const std::string& release)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Only calls that are safe in the child of a threaded process. A POSIX write lock on the whole
    // file, as a station on another machine holds it through NFS or SMB.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLKW, &whole) != 0)
        ::_exit(1);
    ::close(::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // Up to a minute by the monotonic clock: a sleep that a signal cuts short does not shorten it.
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (::access(release.c_str(), F_OK) != 0) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= 60)
            break;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    ::_exit(0);
}

// HoldFileLock from a fresh start, returning once the other program holds the lock (at most ten
// seconds later).
pid_t HoldFileLockNow(const std::string& file, const std::string& held, const std::string& release)
{
    fs::remove(held);
    fs::remove(release);
    const pid_t holder = HoldFileLock(file, held, release);
    for (int i = 0; holder > 0 && i < 10000 && !fs::exists(held); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return holder;
}

// The child's exit code; -1 when it was still running after the limit (it is then killed).
int WaitHolder(pid_t pid)
{
    int status = 0;
    for (int i = 0; i < 30000; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

} // namespace

TEST_F(SerialFileTest, WaitsForTheSerialFileKeepTheWindowsLoopRunningAndEndAtTheirDeadline)
{
    TvclMainForm& f = ReadyStation(0);
    MapAll(f);
    KeepReady(f, {2});
    const std::string sn = SNFilePath();
    const std::string held = (folder / "held").string(), release = (folder / "release").string();
    std::string waiting = "Waiting for the serial number file \"" + sn + "\"";
    // Turns of the window's loop while the status bar says it waits for the file: another thread posts
    // a call every millisecond, and each one that runs then is a turn; `atTurn` runs at the twentieth.
    int turns = 0;
    std::function<void()> atTurn;
    std::atomic<bool> counting{false};
    std::thread poster;
    auto stopCounting = [&] {
        counting = false;
        if (poster.joinable())
            poster.join();
        app.processMessages();
    };
    auto hold = [&](const std::string& file) {
        const pid_t holder = HoldFileLockNow(file, held, release);
        EXPECT_GT(holder, 0);
        EXPECT_TRUE(fs::exists(held));
        turns = 0;
        counting = true;
        poster = std::thread([&] {
            while (counting) {
                app.post([&] {
                    if (f.vclStateBar.panelText(0).rfind(waiting, 0) == 0 && ++turns == 20)
                        atTurn();
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        return holder;
    };

    // Start waits for the file with the loop running; the other program lets go at the twentieth turn.
    pid_t holder = hold(sn);
    atTurn = [&] { std::ofstream(release) << "go"; };
    f.vclBtnStart.click();
    stopCounting();
    EXPECT_GE(turns, 20);
    EXPECT_TRUE(g_Running);
    EXPECT_EQ(f.vclStateBar.panelText(0).rfind(waiting, 0), std::string::npos);
    EXPECT_EQ(WaitHolder(holder), 0);
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));

    // A robot's start that comes while its recipe's load waits for the file runs after the load, not
    // inside its wait.
    fs::create_directories(folder / "RCM");
    fs::copy_file(DefaultIni(), folder / "RCM" / "RECIPE.ini");
    f.vclMItemSerialPort.setChecked(true);
    RecordingLink robot;
    bool startedInside = true;
    holder = hold(sn);
    atTurn = [&] {
        DispatchSerialCommand(f, robot, ParseSerialMessage("START_TEST 0010000000000000"));
        startedInside = g_Running || f.portScan.StartPending();
        std::ofstream(release) << "go";
    };
    DispatchSerialCommand(f, robot, ParseSerialMessage("DOWNLOADINI"));
    stopCounting();
    EXPECT_GE(turns, 20);
    EXPECT_FALSE(startedInside);
    EXPECT_EQ(robot.replies, std::vector<std::string>{"DOWNLOADINIOK"});
    EXPECT_EQ(WaitHolder(holder), 0);
    EXPECT_TRUE(RunUntil([] { return g_Running != 0; }));
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    f.vclMItemSerialPort.setChecked(false);

    // The same over TCP/IP: the robot's start waits for its recipe's load, and its reply comes after
    // the run.
    ASSERT_NO_FATAL_FAILURE(ConnectTcpRobot(f));
    const TcpRobot tcpRobot("127.0.0.2", tcpPort);
    TvclFormTCPIP& link = *f.vclFormTCPIP;
    in_addr robotAddress{};
    ASSERT_EQ(inet_pton(AF_INET, "127.0.0.2", &robotAddress), 1);
    startedInside = true;
    holder = hold(sn);
    atTurn = [&] {
        link.OnTCPIPMessage("@START_TEST 0010000000000000+", robotAddress, 40001);
        startedInside = g_Running || f.portScan.StartPending();
        std::ofstream(release) << "go";
    };
    link.OnTCPIPMessage("DOWNLOADINI", robotAddress, 40000);
    stopCounting();
    EXPECT_GE(turns, 20);
    EXPECT_FALSE(startedInside);
    EXPECT_TRUE(HasLine(link.vclMemoMSG.lines(), "R : DOWNLOADINIOK"));
    EXPECT_EQ(WaitHolder(holder), 0);
    EXPECT_TRUE(RunUntil([] { return g_Running != 0; }));
    ASSERT_TRUE(RunUntil([] { return !g_Running; }));
    std::string others;
    for (int port = 3; port < 16; ++port)
        others += " FF";
    EXPECT_EQ(tcpRobot.Receive(), "@TEST_DONE FF FF " + Code(f, 2) + others);

    // A save of the settings waits for the settings file's lock with the loop running too.
    waiting = "Waiting for the settings file \"" + DefaultIni().string() + "\"";
    holder = hold(DefaultIni().string());
    atTurn = [&] { std::ofstream(release) << "go"; };
    EXPECT_TRUE(f.vclFormParameter->SaveParameterIni(DefaultIni().string()));
    stopCounting();
    EXPECT_GE(turns, 20);
    EXPECT_EQ(WaitHolder(holder), 0);

    // A program that does not let go: the save gives up at the deadline with a message, the file as
    // it was.
    waiting = "Waiting for the serial number file \"" + sn + "\"";
    gw::io::FakeClock lockClock;
    g_CurrentSerialNumber.SetClock(&lockClock);
    const std::string before = ReadFile(sn);
    holder = hold(sn);
    atTurn = [&] { lockClock.advance(SerialCounter::kLockWaitMs); };
    dialogs.clear();
    EXPECT_FALSE(f.vclFormParameter->SaveSNSettings(sn));
    EXPECT_GE(turns, 20);
    // Said once, by the save's own message.
    auto shown = dialogs.messageTexts();
    EXPECT_TRUE(shown.empty()) << ::testing::PrintToString(shown);
    // What Save shows under "Save File Fail!!" then.
    const std::vector<std::string>& notes = f.vclFormParameter->saveNotes_;
    EXPECT_TRUE(!notes.empty() && notes.back() == SerialFileName(sn) +
                                                      "not written: its lock was not had within the time allowed "
                                                      "(another program holds the file). Let the other program "
                                                      "finish with it, then try again.")
        << ::testing::PrintToString(notes);
    EXPECT_EQ(ReadFile(sn), before);

    // So does a Start, which then starts no run. (The robot's reply left the drives to the next scan:
    // the Start meets its port ready.)
    ASSERT_TRUE(RunUntil([&] { return !f.DeviceChangeTimer.enabled(); }));
    KeepReady(f, {2});
    dialogs.clear();
    atTurn = [&] { lockClock.advance(SerialCounter::kLockWaitMs); };
    turns = 0;
    f.vclBtnStart.click();
    EXPECT_GE(turns, 20);
    EXPECT_FALSE(g_Running);
    shown = dialogs.messageTexts();
    EXPECT_TRUE(!shown.empty() && shown.front().rfind("Serial number file \"" + sn + "\" stayed locked", 0) == 0)
        << ::testing::PrintToString(shown);
    stopCounting();
    g_CurrentSerialNumber.SetClock(nullptr);
    std::ofstream(release) << "go";
    EXPECT_EQ(WaitHolder(holder), 0);
    EXPECT_EQ(ReadFile(sn), before);
}

// A Save as onto a counter file another program keeps locked past the wait is refused in one box: the
// Save's own, naming the file and the cause; the file stays as it was. So is Exit's save of the counter
// file, which would say nothing else.
TEST_F(SerialFileTest, ASaveAsRefusedByAnotherProgramsLockShowsOneBox)
{
    const std::string held = (folder / "held").string(), release = (folder / "release").string();
    for (const auto& [exit, externalSN] : {std::pair{false, 0}, std::pair{false, 1}, std::pair{true, 0}, std::pair{true, 1}}) {
        SCOPED_TRACE(std::string(exit ? "Exit, OK: " : "Save as: ") +
                     (externalSN ? "ExternalSN=1, the serial-number file" : "ExternalSN=0, a recipe"));
        ReadyStation(0);
        TvclMainForm& f = Restart(externalSN);
        const fs::path target = externalSN ? fs::path(SNFilePath()) : exit ? DefaultIni() : folder / "Other.ini";
        if (!externalSN && !exit)
            fs::copy_file(DefaultIni(), target, fs::copy_options::overwrite_existing);
        const std::string before = ReadFile(target);
        gw::io::FakeClock lockClock;
        g_CurrentSerialNumber.SetClock(&lockClock);
        const pid_t holder = HoldFileLockNow(target.string(), held, release);
        ASSERT_GT(holder, 0);
        // Once the window says it waits for the file, the wait's time passes.
        std::atomic<bool> waiting{true};
        std::thread poster([&] {
            while (waiting) {
                app.post([&] {
                    if (f.vclStateBar.panelText(0).rfind("Waiting for", 0) == 0)
                        lockClock.advance(SerialCounter::kLockWaitMs);
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const std::vector<std::string> shown =
            exit ? SetupAndSave(f, [&](TvclFormParameter&) {
                       g_ParameterChanged = 1;
                       g_ParameterSaved = 0;
                       dialogs.answerMessage(gwf::mrOk);
                   }, &TvclFormParameter::vclBtnExit)
                 : SetupAndSave(f, [&](TvclFormParameter&) { dialogs.answerFile(target.string()); },
                                &TvclFormParameter::vclBtnSaveas);
        waiting = false;
        poster.join();
        app.processMessages();
        g_CurrentSerialNumber.SetClock(nullptr);
        std::ofstream(release) << "go";
        EXPECT_EQ(WaitHolder(holder), 0);
        const std::vector<std::string> boxes(exit ? shown.begin() + 1 : shown.begin(), shown.end());
        if (exit) {
            EXPECT_EQ(shown.front(), "Save Parameter ?");
        }
        // The serial-number file is named as one.
        const std::string named = externalSN ? SerialFileName(target.string()) : "Settings file " + target.string() + " ";
        EXPECT_EQ(boxes, std::vector<std::string>{std::string(exit ? "Save File Fail!!" : "Save As File Fail!!") + "\n" + named +
                                                  "not written: its lock was not had within the time allowed "
                                                  "(another program holds the file). Let the other program finish "
                                                  "with it, then try again."});
        EXPECT_EQ(ReadFile(target), before);
        CloseStation();
    }
}

// A counter that passed its range after a switch of ExternalSN (the apply went on from the other
// file's larger number): the start names the file whose numbers are used up and says what to do; the
// operator widens End Serial in Setup and saves. The save writes an edit that makes the range sound,
// or says why it wrote nothing, and says so when a lower Begin Serial stays unwritten.
TEST_F(SerialFileTest, ARangeTheCounterPassedIsMendedThroughSetupsSave)
{
    const struct {
        int mode;               // ExternalSN after the switch: the counter is QRSN.ini (1) or Default.ini (0)
        const char* begin;      // Begin Serial typed in Setup; nullptr: left as shown
        unsigned end;           // End Serial typed in Setup
        const char* saved;      // the Save's message; {file} is the counter file
        unsigned fileBegin;     // the counter file's BeginSN and EndSN after the save
        unsigned fileEnd;
        std::vector<unsigned> drawn;   // the next start's two numbers; none when it is refused
    } cases[] = {
        {0, nullptr, 0x2000,
         "Save File OK!!\nBegin Serial 000000000000000000000003 was not written: Serial number file \"{file}\" holds "
         "BeginSN 000000000000000000001010 already, and BeginSN never goes back.",
         0x1010, 0x2000, {0x1011, 0x1012}},
        {1, nullptr, 0x2000,
         "Save File OK!!\nBegin Serial 000000000000000000000003 was not written: Serial number file \"{file}\" holds "
         "BeginSN 000000000000000000001010 already, and BeginSN never goes back.",
         0x1010, 0x2000, {0x1011, 0x1012}},
        {0, "000000000000000000001100", 0x2000, "Save File OK!!", 0x1100, 0x2000, {0x1101, 0x1102}},
        {1, nullptr, 0x1000,
         "Save File Fail!!\nSerial number file \"{file}\" holds BeginSN 000000000000000000001010, above End Serial "
         "000000000000000000001000: no serial number is left in that range. Nothing was written to it. Enter an End "
         "Serial above 000000000000000000001010 and Save again.",
         0x1010, 0xFFF, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ExternalSN " << c.mode << ", End Serial " << std::hex << c.end);
        fs::remove_all(folder / "Configuration Files/QRSN");
        ReadyStation(0);
        const fs::path counter = c.mode ? fs::path(SNFilePath()) : DefaultIni();
        SetKey(counter, "BeginSN", N(3));
        SetKey(counter, "EndSN", N(0xFFF));
        TvclMainForm& f = Restart(c.mode);
        // Another station on the file drew past its end (by a wider End it had read).
        SetKey(counter, "BeginSN", N(0x1010));
        dialogs.clear();
        EXPECT_TRUE(Produce(f, 2).empty());
        ASSERT_EQ(Begin(counter), N(0x1010));
        const std::vector<std::string> refused = dialogs.messageTexts();
        ASSERT_FALSE(refused.empty());
        EXPECT_EQ(refused.back().rfind("Serial number file \"" + counter.string() + "\" holds BeginSN " + N(0x1010), 0), 0u)
            << refused.back();
        EXPECT_NE(refused.back().find("used up. To go on, widen the range in Setup"), std::string::npos) << refused.back();

        const std::vector<std::string> shown = SetupAndSave(f, [&](TvclFormParameter& p) {
            if (c.begin)
                p.vclBeginSerialEdit.userSetText(c.begin);
            p.vclEndSerialEdit.userSetText(N(c.end));
        });
        EXPECT_EQ(shown, std::vector<std::string>{Naming(c.saved, counter)});
        EXPECT_EQ(Begin(counter), N(c.fileBegin));
        EXPECT_EQ(gw::ini::IniFile(counter).ReadString("ManufactureSetting", "EndSN", "-"), N(c.fileEnd));
        EXPECT_EQ(Produce(f, 2), c.drawn);
        CloseStation();
    }
}

// SN Path in Setup pointed where the station cannot keep its counter: a file that cannot count (no
// BeginSN: not one this station made) or a file in a folder that does not exist is not taken, the
// window says why, naming it, and the file is left as it was; a new file chosen after goes on from the
// numbers drawn before.
TEST_F(SerialFileTest, SNPathToAFileTheStationCannotUseIsLeftAndNamed)
{
    const struct {
        const char* name;       // under the station folder
        const char* content;    // nullptr: no such file
        const char* picked;     // the message of the pick; {file} is the chosen file, {folder} its folder
        unsigned drawn;         // numbers a run drew before the pick
        const char* next;       // a new file chosen after the pick; nullptr: none
    } cases[] = {
        {"Line4.ini", "[ManufactureSetting]\nEndSN=00000000000000FF\n",
         "Serial number file \"{file}\" holds no BeginSN, so it is not one this station made. SN Path was not "
         "changed.", 0, nullptr},
        {"gone/Line5.ini", nullptr,
         "Serial number file \"{file}\" cannot be made: its folder \"{folder}\" does not exist. SN Path was not "
         "changed.", 0, nullptr},
        {"Line6.ini", "[ManufactureSetting]\nBeginSN=000000000000000000000009\nEndSN=000000000000000000000004\n",
         "Serial number file \"{file}\" holds BeginSN 000000000000000000000009 above EndSN 000000000000000000000004. "
         "SN Path was not changed.", 16, "Line7.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* left : {"Configuration Files/QRSN", "Line4.ini", "gone", "Line6.ini", "Line7.ini"})
            fs::remove_all(folder / left);
        TvclMainForm& f = ReadyStation(0);
        if (c.drawn) {
            EXPECT_EQ(Produce(f, static_cast<int>(c.drawn)), Range(1, c.drawn));
        }
        const fs::path chosen = folder / c.name;
        if (c.content)
            std::ofstream(chosen) << c.content;
        const std::string before = c.content ? ReadFile(chosen) : std::string();
        const std::string snPath = f.vclFormParameter->SNPathEdit.text();
        std::vector<std::string> picked;
        const std::vector<std::string> shown = SetupAndSave(f, [&](TvclFormParameter& p) {
            dialogs.answerFile(chosen.string());
            const std::size_t at = dialogs.messageTexts().size();
            p.SNPathBtn.userClick();
            const std::vector<std::string> all = dialogs.messageTexts();
            picked.assign(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
        });
        EXPECT_EQ(picked, std::vector<std::string>{Naming(c.picked, chosen)});
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), "Save File OK!!");
        EXPECT_EQ(f.vclFormParameter->SNPathEdit.text(), snPath);
        if (c.content)
            EXPECT_EQ(ReadFile(chosen), before);
        else
            EXPECT_FALSE(fs::exists(chosen.parent_path()));
        if (c.next) {
            const fs::path fresh = folder / c.next;
            SetupAndSave(f, [&](TvclFormParameter& p) {
                dialogs.answerFile(fresh.string());
                p.SNPathBtn.userClick();
            });
            EXPECT_EQ(f.vclFormParameter->SNPathEdit.text(), fresh.string());
            EXPECT_EQ(Produce(f, 2), Range(c.drawn + 1, c.drawn + 2));
        }
        CloseStation();
    }
}

extern "C" void gw_no_locks_below(const char* folder);

// On a station folder whose file system takes no locks, Setup's Save of a settings file that counts
// the serial numbers cannot lock it: under the system's own "Save File Fail!!" the box names the file,
// the cause and what to do, the debug log says the same, and the file stays as it was.
TEST_F(SerialFileTest, ASaveOfTheCountingRecipeWithoutLocksNamesTheFileTheCauseAndWhatToDo)
{
    ReadyStation(0);
    TvclMainForm& f = Restart(0);
    const fs::path counter = DefaultIni();
    const std::string before = ReadFile(counter);
    gw_no_locks_below(folder.c_str());
    struct Locks {
        ~Locks() { gw_no_locks_below(nullptr); }
    } const restore;
    const std::vector<std::string> shown = SetupAndSave(f, [](TvclFormParameter&) {});
    const std::string said = "Settings file " + counter.string() + " not written: " + std::strerror(ENOLCK) + ".";
    EXPECT_EQ(shown, std::vector<std::string>{"Save File Fail!!\n" + said +
                                              " Its file system takes no locks, and the serial number counter it "
                                              "holds needs one: keep the file on a local disk, or on a network share "
                                              "whose lock service runs."});
    EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find(said), std::string::npos);
    EXPECT_EQ(ReadFile(counter), before);
}

// Setup's Save as builds the whole file (the recipe in use with the window's settings), checks it under
// the chosen file's lock against what that file holds, and writes it once; refused, it writes nothing,
// neither the chosen file nor Default.ini. Under ExternalSN=1 a file it makes gets the recipe's own
// serial keys as the recipe's file holds them; an existing one keeps its own.
TEST_F(SerialFileTest, SaveAsWritesTheWholeFileOnceOrNothing)
{
    const std::string mask = "AB" + std::string(22, '#');
    const std::string b = "[ManufactureSetting]\nBeginSN=" + N(0x905) + "\nEndSN=" + N(0x9FF) + "\n";
    const struct {
        const char* what;
        int externalSN;
        std::string held;               // what the chosen file holds before; empty: no file
        bool noLocks;                   // the station folder's file system takes no locks
        const char* shown;              // the Save as's first line
        std::vector<std::string> keys;  // the chosen file's BeginSN, EndSN and SNMask afterwards
    } rows[] = {
        {"ExternalSN=0 onto a file whose counter lies above the recipe's range", 0, b, false, "Save As File Fail!!",
         {N(0x905), N(0x9FF), "-"}},
        {"ExternalSN=0 onto a file on a folder without locks", 0, b, true, "Save As File Fail!!", {N(0x905), N(0x9FF), "-"}},
        {"ExternalSN=1 to a new file", 1, "", false, "Save As File OK!!", {N(0x110), N(0x1FF), mask}},
        {"ExternalSN=1 onto an existing file", 1, b, false, "Save As File OK!!", {N(0x905), N(0x9FF), "-"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path chosen = folder / "B.ini";
        fs::remove(chosen);
        fs::remove_all(folder / "Configuration Files/QRSN");
        ReadyStation(0);
        SetKey(DefaultIni(), "BeginSN", N(0x110));
        SetKey(DefaultIni(), "EndSN", N(0x1FF));
        SetKey(DefaultIni(), "SNMask", mask);
        if (!row.held.empty())
            WriteText(chosen, row.held);
        TvclMainForm& f = Restart(row.externalSN);
        const std::string recipe = ReadFile(DefaultIni());
        if (row.noLocks)
            gw_no_locks_below(folder.c_str());
        const std::vector<std::string> shown = SetupAndSave(f, [&](TvclFormParameter&) { dialogs.answerFile(chosen.string()); },
                                                            &TvclFormParameter::vclBtnSaveas);
        gw_no_locks_below(nullptr);
        EXPECT_TRUE(!shown.empty() && shown.back().rfind(row.shown, 0) == 0) << ::testing::PrintToString(shown);
        if (std::string(row.shown) != "Save As File OK!!") {
            EXPECT_EQ(ReadFile(chosen), row.held);
            EXPECT_EQ(ReadFile(DefaultIni()), recipe);
        }
        const std::vector<std::string> keys{Begin(chosen), gw::ini::IniFile(chosen).ReadString("ManufactureSetting", "EndSN", "-"),
                                            gw::ini::IniFile(chosen).ReadString("ManufactureSetting", "SNMask", "-")};
        EXPECT_EQ(keys, row.keys);
        CloseStation();
    }
}

// On a folder without locks, ExternalSN=0: a Load, then Exit answered Cancel, applies the recipe in use
// again and records it as the file in use ([Path] INIFile). That is a write of the file that counts
// then: it needs the counter's lock like every other write of it, and is not made without it.
TEST_F(SerialFileTest, ACancelledLoadWithoutLocksDoesNotWriteTheRecipeInUse)
{
    ReadyStation(0);
    const fs::path a = folder / "A.ini", b = folder / "B.ini";
    fs::copy_file(DefaultIni(), a);
    fs::copy_file(DefaultIni(), b);
    gw::ini::IniFile(a).WriteString("Path", "INIFile", "Elsewhere.ini");
    gw::ini::IniFile(DefaultIni()).WriteString("Path", "INIFile", "A.ini");
    TvclMainForm& f = Restart(0);
    ASSERT_EQ(g_CurrentIniPath, a.string());
    const std::string before = ReadFile(a);
    gw_no_locks_below(folder.c_str());
    struct Locks {
        ~Locks() { gw_no_locks_below(nullptr); }
    } const restore;
    SetupAndSave(f, [&](TvclFormParameter& p) {
        dialogs.answerFile(b.string());
        p.vclBtnLoad.userClick();
        dialogs.answerMessage(gwf::mrCancel);
    }, &TvclFormParameter::vclBtnExit);
    EXPECT_EQ(f.vclFormParameter->vclIniFilePathEdit.text(), a.string());
    EXPECT_EQ(ReadFile(a), before);
}

// A serial-number file that cannot be read (0600 of another account) stops the Start with a box that
// names the file and the cause; a run's end that cannot write the file (its file system takes no locks)
// names the file, the cause and what to do on the status bar and in the debug log.
TEST_F(SerialFileTest, TheSerialNumberFilesFaultsAtStartAndRunEndSayWhy)
{
    TvclMainForm& f = ReadyStation(0);
    ASSERT_EQ(g_ExternalSN, 1);
    const std::string sn = SNFilePath();
    bool started = true;
    dialogs.clear();
    AsAnAccountTheFileRefuses(folder, sn, [&] { started = CheckUSBSN(f); });
    fs::permissions(sn, fs::perms(0644));
    EXPECT_FALSE(started);
    const std::vector<std::string> shown = dialogs.messageTexts();
    EXPECT_EQ(shown, std::vector<std::string>{"Serial number file \"" + sn + "\" could not be read: " + std::strerror(EACCES) + "."});

    gw_no_locks_below(folder.c_str());
    g_Running = 1;
    f.vclTimerTestingStatusTimer(&f.vclTimerTestingStatus);
    gw_no_locks_below(nullptr);
    const std::string said = "Serial number " + g_CurrentSerialNumber.get() + " not written: Serial number file \"" + sn +
                             "\" could not be locked: " + std::strerror(ENOLCK) + ". Its file system takes no locks, and "
                             "the serial number counter it holds needs one: keep the file on a local disk, or on a "
                             "network share whose lock service runs.";
    EXPECT_EQ(f.vclStateBar.panelText(0), said);
    EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find(said), std::string::npos);

    // One that is no regular file is named for what it is, as at start-up.
    g_Running = 0;
    for (const bool fifo : {false, true}) {
        fs::remove_all(sn);
        if (fifo) {
            ASSERT_EQ(::mkfifo(sn.c_str(), 0644), 0);
        } else {
            fs::create_directory(sn);
        }
        dialogs.clear();
        EXPECT_FALSE(CheckUSBSN(f));
        EXPECT_EQ(dialogs.messageTexts(), std::vector<std::string>{"Serial number file \"" + sn + "\" is " +
                                                                   (fifo ? "a FIFO" : "a folder") + ", not a regular file."});
    }
    fs::remove_all(sn);
}

// While a port's draw waits for the counter file another program holds, the status bar names that
// file, in either ExternalSN mode; once the draw went on the text goes.
TEST_F(SerialFileTest, APortWaitingForTheCounterFileIsNamedInTheStatusBar)
{
    for (const int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        fs::remove_all(folder / "Configuration Files/QRSN");
        ReadyStation(0);
        TvclMainForm& f = Restart(mode);
        const std::string counter = mode ? SNFilePath() : DefaultIni().string();
        const std::string waiting = "Waiting for the serial number file \"" + counter + "\", locked by another program ...";
        MapAll(f);
        KeepReady(f, {2});
        stages = std::make_unique<ClockStages>(clock, 0);
        stages->HoldAt(1);
        f.vclBtnStart.click();
        ASSERT_TRUE(RunUntil([&] { return stages->Held() == 1; }));

        const std::string held = (folder / "held").string(), release = (folder / "release").string();
        const pid_t holder = HoldFileLockNow(counter, held, release);
        ASSERT_GT(holder, 0);
        ASSERT_TRUE(fs::exists(held));
        std::string drawn;
        std::thread port([&] { drawn = MPFlowAction74051((folder / "log" / "draws.txt").string()).MakeSerialNumber(0); });
        const bool named = RunUntil([&] { return f.vclStateBar.panelText(0) == waiting; });
        std::ofstream(release) << "go";
        port.join();
        EXPECT_TRUE(named) << f.vclStateBar.panelText(0);
        EXPECT_EQ(WaitHolder(holder), 0);
        EXPECT_TRUE(RunUntil([&] { return f.vclStateBar.panelText(0).empty(); })) << f.vclStateBar.panelText(0);
        EXPECT_EQ(drawn.substr(drawn.size() - 4), "0001");
        stages->Release();
        CloseStation();
    }
}

// What the status bar shows as the window's own wait and the ports' waits begin and end, and as other
// parts of the window show their texts meanwhile: a wait that ends takes back only its own text.
TEST(WindowLockWaitTest, AWaitThatEndsTakesBackOnlyItsOwnText)
{
    enum Kind { Port, PortOver, Window, WindowOver, Meanwhile };
    struct Step {
        Kind kind;
        std::string text;
    };
    const std::string note = "Settings file Default.ini not written: No space left on device";
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::string shown;
    } cases[] = {
        {"the window's wait ends while a port's goes on", {{Port, "A"}, {Window, "B"}, {WindowOver, ""}},
         "Waiting for A ..."},
        {"a port's wait ends after a text was shown meanwhile", {{Port, "A"}, {Meanwhile, note}, {PortOver, "A"}}, note},
        {"the window's wait ends after a text was shown in its turn", {{Meanwhile, note}, {Window, "B"}, {WindowOver, ""}},
         note},
        {"a port's wait ends while another port's goes on", {{Port, "A"}, {Port, "B"}, {PortOver, "A"}},
         "Waiting for B ..."},
        {"the last wait ends", {{Port, "A"}, {Window, "B"}, {WindowOver, ""}, {PortOver, "A"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gw::io::FakeClock clock;
        gwf::Application app{clock, clock};
        gwf::StatusBar bar{nullptr, "vclStateBar"};
        WindowLockWait wait(app, bar);
        for (const Step& step : c.steps) {
            // A text shown meanwhile comes through the window's loop: inside the window's wait when one
            // follows, else at once.
            if (step.kind == Meanwhile) {
                app.post([&bar, text = step.text] { bar.setPanelText(0, text); });
                continue;
            }
            if (step.kind == Window) {
                ASSERT_TRUE(wait.Pause(step.text));
                continue;
            }
            app.processMessages();
            if (step.kind == WindowOver)
                wait.Over();
            else
                wait.Elsewhere(step.text, step.kind == Port);
        }
        app.processMessages();
        EXPECT_EQ(bar.panelText(0), c.shown);
    }
}

// The station as its operator and a handler robot meet it: a copy of the shipped station folder with its
// sixteen simulated drives, the default recipe through every production stage, and the window's loop on
// real time (the drives leave the bus and come back in real time when they reboot).
#include "ConsoleFixture.h"

#include "FormSerialPort.h"
#include "FormTCPIP.h"
#include "TcpRobot.h"
#include "RunControl.h"
#include "VolumeTools.h"
#include "../platform/linux/PtyPeer.h"

#include "flow/engine/FlowStages.h"
#include "flow/engine/threadMPFlow.h"
#include "flow/stages/ProductionStages.h"
#include "platform/ini/IniFile.h"
#include "platform/sim/SimStation.h"

#if !defined(__SANITIZE_THREAD__)
#include "platform/qt/QtApplication.h"
#include <QImage>
#endif

#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

namespace {

using Change = std::tuple<std::string, std::string, std::string>;   // Simulation.ini section, key, value

// The loop of the program: Qt's, offscreen. ThreadSanitizer does not follow Qt's own painting threads,
// so its build runs the headless loop on real time and takes no screenshots.
std::unique_ptr<gwf::Application> MakeLoop()
{
#if defined(__SANITIZE_THREAD__)
    return std::make_unique<gwf::Application>();
#else
    auto app = std::make_unique<gw::qt::QtApplication>();
    app->setScreenSize(1280, 1024);
    return app;
#endif
}

// The number at the end of a serial number (its last 16 hexadecimal digits).
std::uint64_t SerialValue(const std::string& serial)
{
    return std::stoull(serial.size() > 16 ? serial.substr(serial.size() - 16) : serial, nullptr, 16);
}

// Where the volume starts on a disk image: sector 0 when it holds a FAT boot sector, else the first
// partition of its master boot record.
std::uint64_t VolumeStart(const std::string& image)
{
    const std::string sector = ReadFile(image).substr(0, 512);
    if (sector.size() < 512)
        return 0;
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(sector[at]); };
    if ((byte(0) == 0xEB || byte(0) == 0xE9) && (sector.compare(54, 3, "FAT") == 0 || sector.compare(82, 3, "FAT") == 0))
        return 0;
    return byte(454) | (byte(455) << 8) | (byte(456) << 16) | (std::uint64_t{byte(457)} << 24);
}

class AcceptanceTest : public ::testing::Test {
protected:
    AcceptanceTest() : folder(MakeTempFolder("gw_accept")), app(MakeLoop())
    {
        CopyShippedStation(folder);
        gw::os::setStationFolder(folder);
        app->setDialogs(&dialogs);
        BindProductionStages(production);
    }
    ~AcceptanceTest() override
    {
        releaseHeld.store(true);
        if (form) {
            g_StopRequest.store(1);
            RunUntil([this] { return !g_Running && !AnyBusy(); }, 120);
        }
        form.reset();
        if (station) {
            station->StopPolling();
            station->Uninstall();
        }
        ResetConsoleGlobals();
        ResetRunGlobals();
        g_UseVendorDriver = 0;
        app->setDialogs(nullptr);
        gw::os::setStationFolder({});
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // The station folder's simulated drives (Simulation.ini changed as given) and the main window as
    // the program shows it; true once its start-up scan has found `ready` drives ready (none: at once).
    bool Open(const std::vector<Change>& changes = {}, int ready = 16)
    {
        {
            gw::ini::IniFile sim(folder / "Configuration Files" / "Simulation.ini");
            for (const auto& [section, key, value] : changes)
                sim.WriteString(section, key, value);
        }
        std::string error;
        station = gw::sim::SimStation::Load(folder, gw::io::systemClock(), gw::io::systemSleeper(), error);
        if (!station) {
            ADD_FAILURE() << error;
            return false;
        }
        station->Install();
        station->StartPolling();
        form = std::make_unique<TvclMainForm>(std::make_unique<RecordingSetup>(calls));
        // Every worker runs the production stages, as the program binds them.
        form->workerSetup.prepare = [this](threadMPFlow& worker) {
            worker.Flow().SetStages(production);
            ++started;
        };
        form->show();
        return ready == 0 || RunUntil([this, ready] { return Detected() == ready; }, 60);
    }
    TvclMainForm& F() { return *form; }

    // From the next run on, every port's worker waits at the start of `stage` (heldPorts counts the
    // waiting) until releaseHeld, then runs the stage.
    void HoldAt(enFlowStage stage)
    {
        auto plain = std::make_shared<FlowStageSet>(production);
        production.Bind(stage, [this, stage, plain](MPFlowAction74051& flow) {
            ++heldPorts;
            while (!releaseHeld.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --heldPorts;
            return plain->Run(stage, flow);
        });
    }

    // Runs the loop until done, at most `seconds` of real time.
    bool RunUntil(const std::function<bool()>& done, int seconds = 600)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            app->delayMs(20);
        }
        return true;
    }
    bool RunEnds() { return RunUntil([this] { return !g_Running && !AnyBusy(); }); }

    int Detected() const
    {
        return static_cast<int>(std::count(form->b1PortDetected.begin(), form->b1PortDetected.end(), true));
    }
    bool AnyBusy() const
    {
        for (const TvclFormUFDDut* panel : form->DutPanel)
            if (panel && panel->b1Running.load(std::memory_order_acquire))
                return true;
        return false;
    }
    // The operator's Scan: true once all sixteen drives are ready again.
    bool Rescan()
    {
        form->vclBtnScan.click();
        return RunUntil([this] { return Detected() == 16 && form->vclBtnScan.enabled(); }, 60);
    }
    TvclFormUFDDut& Panel(int port) { return *form->DutPanel[static_cast<std::size_t>(port)]; }
    std::string Status(int port) { return form->vclSGDevInfo.cell(2, port + 1); }
    std::string Code(int port) { return Panel(port).strResultCode; }
    std::string Caption(int port) { return Panel(port).vclpnlUFDDut.caption(); }

    // The totals group: pass, fail, total, yield.
    std::vector<std::string> Totals()
    {
        return {form->vclLbMPInfoPass.caption(), form->vclLbMPInfoFail.caption(),
                form->vclLbMPInfoTotalCnts.caption(), form->vclLbMPInfoYield.caption()};
    }

    std::string BeginSN() { return gw::ini::IniFile(SNFilePath()).ReadString("ManufactureSetting", "BeginSN"); }

    // The USB serial number each drive enumerates with: its firmware takes it from the device
    // information record it booted with.
    std::vector<std::string> Serials()
    {
        std::vector<std::string> serials;
        for (int port = 0; port < 16; ++port)
            serials.push_back(station->Drive(port)->PollBus().serial);
        return serials;
    }

    void Screenshot(const std::string& name)
    {
#if !defined(__SANITIZE_THREAD__)
        auto& qt = static_cast<gw::qt::QtApplication&>(*app);
        app->processMessages();
        const fs::path dir = fs::path(GW_BINARY_DIR) / "screenshots";
        fs::create_directories(dir);
        const fs::path png = dir / name;
        fs::remove(png);
        ASSERT_TRUE(qt.view(*form).savePng(QString::fromStdString(png.string()))) << name;
        EXPECT_FALSE(QImage(QString::fromStdString(png.string())).isNull()) << name;
#else
        (void)name;
#endif
    }

    void RobotScript(const std::function<void(const std::string&)>& say,
                     const std::function<std::string(std::size_t, int)>& reply, const std::string& prefix,
                     const std::string& suffix);
    void RobotRecipe(int link, int tcpPort = 0);

    fs::path folder;
    std::unique_ptr<gwf::Application> app;
    gwf::ScriptedDialogs dialogs;
    std::vector<std::string> calls;
    FlowStageSet production;
    std::shared_ptr<gw::sim::SimStation> station;
    std::unique_ptr<TvclMainForm> form;
    std::atomic<int> started{0};
    std::atomic<int> heldPorts{0};
    std::atomic<bool> releaseHeld{false};
};

// Drives that take nine seconds to come back from their reboot: the first ports are still waiting
// for theirs when the last port starts, so every panel shows its step at once.
const std::vector<Change> kSlowReboot = {{"Simulation", "ReconnectDelayMs", "9000"}};

} // namespace

TEST_F(AcceptanceTest, OperatorProducesSixteenDrivesAndAgainWithTheNextSerialNumbers)
{
    ASSERT_TRUE(Open(kSlowReboot));
    for (int port = 0; port < 16; ++port) {
        EXPECT_EQ(Status(port), "Ready") << port;
        EXPECT_EQ(Panel(port).vclpnlUFDDut.color(), gwf::clBlue) << port;
    }
    ASSERT_NO_FATAL_FAILURE(Screenshot("accept_ready.png"));
    const std::string firstSN = BeginSN();

    F().vclBtnStart.click();
    // Every port started; once the last one shows its first step, each panel shows its step name and
    // its progress bar with the percentage done.
    EXPECT_EQ(started.load(), 16);
    const auto stepShown = [this](int port) {
        const gwf::ProgressBar& bar = Panel(port).vclPgsBarUFDDut;
        return Panel(port).b1Running.load() && !Caption(port).empty() && bar.position() > 0 && bar.position() < bar.max();
    };
    EXPECT_TRUE(RunUntil([&] { return stepShown(15); }, 10));
    for (int port = 0; port < 16; ++port)
        EXPECT_TRUE(stepShown(port)) << port << ": " << Caption(port);
    ASSERT_NO_FATAL_FAILURE(Screenshot("accept_running.png"));
    ASSERT_TRUE(RunEnds());

    for (int port = 0; port < 16; ++port) {
        EXPECT_EQ(Code(port), "00") << port << ": " << Status(port);
        EXPECT_TRUE(std::regex_match(Caption(port), std::regex(R"(PASS ,Time:\d+s(,.*)?)"))) << port << ": " << Caption(port);
        EXPECT_EQ(Panel(port).vclpnlUFDDut.color(), gwf::clGreen) << port;
    }
    EXPECT_EQ(Totals(), (std::vector<std::string>{"16", "0", "16", "100.00"}));
    // The run clock stopped with the run.
    EXPECT_FALSE(F().vclStartRuningTime.enabled());
    const std::string clock = F().vclStartRuningLab.caption();
    RunUntil([] { return false; }, 2);
    EXPECT_EQ(F().vclStartRuningLab.caption(), clock);
    ASSERT_NO_FATAL_FAILURE(Screenshot("accept_pass.png"));

    // The report: the header block captured at Start and the totals, no histogram line.
    const std::string report = ReadFile(folder / "Reference" / "Data_output.txt");
    const std::string gt(78, '>'), eq(78, '=');
    EXPECT_EQ(report.rfind(gt + "\r\nProgram Name : Default.ini\r\nTest AP Ver : UFD_Kivmar_V003T011_00\r\n", 0), 0u)
        << report;
    for (const char* line : {"\r\nFlash type : SIM-M8K-1CE\r\n", "\r\nMID/OID(VID/PID) : 0000 /FFFF\r\n",
                             "\r\nTotal : 16     Pass : 16     Fail : 0\r\n\r\n\r\n\r\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_TRUE(std::regex_search(report, std::regex("\r\nStart Time : \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n"
                                                     "End Time : \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n")))
        << report;
    EXPECT_EQ(report.substr(report.size() - 80), eq + "\r\n");

    // Sixteen serial numbers given, sixteen different ones in the drives' device information, and the
    // serial-number file's next one after them.
    const std::vector<std::string> first = Serials();
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 16u);
    EXPECT_EQ(SerialValue(BeginSN()), SerialValue(firstSN) + 16) << firstSN << " .. " << BeginSN();
    for (const std::string& serial : first)
        EXPECT_TRUE(SerialValue(serial) > SerialValue(firstSN) && SerialValue(serial) <= SerialValue(firstSN) + 16)
            << serial;

    // Each drive's volume passes the file-system checker.
    voltest::TempDir temp;
    for (int port = 0; port < 16; ++port) {
        const auto drive = station->Drive(port);
        const std::uint64_t sectors = drive->CapacitySectors();
        ASSERT_GT(sectors, 0u) << port;
        std::string error;
        const std::string image = temp.File("port" + std::to_string(port) + ".img");
        ASSERT_TRUE(drive->ExportSectors(image, 0, 1, error)) << error;
        const std::uint64_t start = VolumeStart(image);
        ASSERT_LT(start, sectors) << port;
        ASSERT_TRUE(drive->ExportSectors(image, start, sectors - start, error)) << error;
        const voltest::ToolResult fsck = voltest::Run({"fsck.fat", "-n", image});
        EXPECT_EQ(fsck.exitCode, 0) << port << ": " << fsck.output;
        fs::remove(image);
    }

    // Start again on the same drives: they pass with the next sixteen numbers.
    ASSERT_TRUE(Rescan());
    started = 0;
    F().vclBtnStart.click();
    EXPECT_EQ(started.load(), 16);
    ASSERT_TRUE(RunEnds());
    for (int port = 0; port < 16; ++port)
        EXPECT_EQ(Code(port), "00") << port << ": " << Status(port);
    EXPECT_EQ(Totals(), (std::vector<std::string>{"32", "0", "32", "100.00"}));
    const std::vector<std::string> second = Serials();
    for (const std::string& serial : second)
        EXPECT_TRUE(SerialValue(serial) > SerialValue(firstSN) + 16 && SerialValue(serial) <= SerialValue(firstSN) + 32)
            << serial;
    EXPECT_EQ(std::set<std::string>(second.begin(), second.end()).size(), 16u);
    EXPECT_EQ(SerialValue(BeginSN()), SerialValue(firstSN) + 32);
}

TEST_F(AcceptanceTest, AFaultyDriveFailsAloneAndStopEndsTheRunningPorts)
{
    // Port 6's chip fails the erase of far more blocks than the part keeps in spare.
    std::string failing;
    for (int block = 100; block < 4000; ++block)
        if (block % 4 != 0)
            failing += (failing.empty() ? "" : ",") + std::to_string(block);
    std::vector<Change> changes = kSlowReboot;
    changes.emplace_back("Port6", "EraseFailBlocks", failing);
    ASSERT_TRUE(Open(changes));

    F().vclBtnStart.click();
    ASSERT_TRUE(RunEnds());
    const std::string code = Code(6);
    // Too few good blocks are left for the card size.
    EXPECT_EQ(code, "31");
    EXPECT_EQ(Status(6).substr(0, 3), "E" + code);
    EXPECT_EQ(Caption(6).substr(0, 3), "E" + code);
    EXPECT_EQ(Panel(6).vclpnlUFDDut.color(), gwf::clRed);
    for (int port = 0; port < 16; ++port)
        EXPECT_EQ(Code(port), port == 6 ? code : "00") << port << ": " << Status(port);
    EXPECT_EQ(Totals(), (std::vector<std::string>{"15", "1", "16", "93.75"}));
    const std::string report = ReadFile(folder / "Reference" / "Data_output.txt");
    EXPECT_NE(report.find("\r\nTotal : 16     Pass : 15     Fail : 1\r\n"), std::string::npos) << report;
    // The histogram line of the code, from the station's error-code list.
    std::string listed;
    std::ifstream list(folder / "Configuration Files" / "ErrorCodeList.txt");
    for (std::string line; std::getline(list, line);)
        if (line.rfind("E" + code, 0) == 0)
            listed = line.substr(0, line.find_last_not_of("\r") + 1);
    ASSERT_FALSE(listed.empty());
    listed.resize(std::max<std::size_t>(listed.size(), 52), ' ');
    EXPECT_EQ(report.substr(report.rfind(std::string(78, '=')) + 80), listed + ": : Total = 1\r\n") << report;

    // Stop once the faulty port ended again while the others wait at the start of their reboot: the
    // ports still running end with FC, the ended one keeps its code.
    ASSERT_TRUE(Rescan());
    HoldAt(enFlowStage::RebootDevice);
    F().vclBtnStart.click();
    ASSERT_TRUE(RunUntil([this] { return !Panel(6).b1Running.load() && heldPorts.load() == 15; }, 120));
    EXPECT_EQ(Code(6), code);
    EXPECT_TRUE(F().vclBtnStop.visible());
    F().vclBtnStop.click();
    releaseHeld.store(true);
    ASSERT_TRUE(RunEnds());
    for (int port = 0; port < 16; ++port)
        EXPECT_EQ(Code(port), port == 6 ? code : "FC") << port;
    EXPECT_FALSE(F().vclStartRuningTime.enabled());
    EXPECT_TRUE(F().vclBtnStart.enabled());
}

// What a handler robot does on either link once its recipe is loaded: runs all sixteen ports and gets
// sixteen "00", then stops a second run with TIME_OUT and gets sixteen "FC". `say` sends a command,
// `reply` collects the station's answer of at least `size` characters within `seconds`.
void AcceptanceTest::RobotScript(const std::function<void(const std::string&)>& say,
                                 const std::function<std::string(std::size_t, int)>& reply,
                                 const std::string& prefix, const std::string& suffix)
{
    std::string passed = prefix + "TEST_DONE", stopped = prefix + "TEST_DONE";
    for (int port = 0; port < 16; ++port) {
        passed += " 00";
        stopped += " FC";
    }
    // The end-of-run reply, once the run ended (the loop runs meanwhile).
    const auto runReply = [&] {
        EXPECT_TRUE(RunEnds());
        return reply(passed.size(), 30);
    };
    say(prefix + "START_TEST 1111111111111111" + suffix);
    ASSERT_TRUE(RunUntil([this] { return started.load() == 16; }, 120));
    EXPECT_EQ(runReply(), passed);

    // TIME_OUT once the next run started its ports (the link reads on when the start is done): every
    // port is still waiting for its drive to come back and ends with FC.
    ASSERT_TRUE(Rescan());
    started = 0;
    say(prefix + "START_TEST 1111111111111111" + suffix);
    ASSERT_TRUE(RunUntil([this] { return started.load() == 16; }, 120));
    say(prefix + "TIME_OUT" + suffix);
    EXPECT_EQ(runReply(), stopped);
}

// The robot's recipe: the station's default one, for a handler on the given link.
void AcceptanceTest::RobotRecipe(int link, int tcpPort)
{
    const fs::path recipe = folder / "RCM" / "Robot.ini";
    fs::copy_file(folder / "Default.ini", recipe);
    gw::ini::IniFile ini(recipe);
    ini.WriteInteger("Configuration", "ProtocolType", link);
    if (tcpPort)
        ini.WriteInteger("TCPIP", "TCPIP_PORT", tcpPort);
}

TEST_F(AcceptanceTest, SerialRobotLoadsItsRecipeRunsSixteenPortsAndStopsARun)
{
    ASSERT_TRUE(Open(kSlowReboot));
    RobotRecipe(kSerialLink);
    // The robot on a pseudo-terminal named as the station's COM1.
    PtyPeer robot;
    ASSERT_FALSE(robot.path.empty());
    gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteString("SerialPort", "COM1", robot.path);
    F().vclMItemSerialPort.setChecked(true);
    F().vclFormSerialPort->vclbtnConnect.click();
    ASSERT_TRUE(F().vclFormSerialPort->Connected());

    const auto reply = [&](std::size_t size, int seconds) {
        std::string text;
        RunUntil([&] { return (text += robot.Receive(50)).size() >= size; }, seconds);
        return text;
    };
    robot.Send("DOWNLOADINI");
    EXPECT_EQ(reply(1, 30), "DOWNLOADINIOK");
    EXPECT_EQ(g_AutoMachineMode, kSerialLink);
    RobotScript([&](const std::string& text) { robot.Send(text); }, reply, "", "");
    F().vclFormSerialPort->vclbtnDisConnect.click();
}

TEST_F(AcceptanceTest, TcpRobotLoadsItsRecipeRunsSixteenPortsAndStopsARun)
{
    ASSERT_TRUE(Open(kSlowReboot));
    // The station listens on 127.0.0.1 and takes the robot at 127.0.0.2, which listens for the
    // station's replies on its own address at the same port.
    const int port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    RobotRecipe(kTCPIPLink, port);
    gw::ini::IniFile config(folder / "Configuration Files" / "Configuration.ini");
    config.WriteString("TCPIP", "BindAddress", "127.0.0.1");
    config.WriteString("TCPIP", "AllowedPeers", "127.0.0.2");
    F().vclMItemTCPIP.setChecked(true);
    TvclFormTCPIP& link = *F().vclFormTCPIP;
    link.vcledtPort.setText(std::to_string(port));
    ASSERT_TRUE(ConnectLink(link));
    const TcpRobot robot("127.0.0.2", port);

    // The link answers only at a run's end: the load shows in its message log.
    EXPECT_TRUE(robot.Send(port, "DOWNLOADINI"));
    const auto logged = [&](const std::string& line) {
        const std::vector<std::string> lines = link.vclMemoMSG.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(RunUntil([&] { return logged("R : DOWNLOADINIOK"); }, 30));
    EXPECT_EQ(g_AutoMachineMode, kTCPIPLink);
    RobotScript([&](const std::string& text) { EXPECT_TRUE(robot.Send(port, text)) << text; },
                [&](std::size_t, int seconds) {
                    // One reply is one connection; the loop runs while the robot waits for it.
                    std::string text;
                    RunUntil([&] { return !(text = robot.Receive(50)).empty(); }, seconds);
                    return text;
                },
                "@", "+");
    link.vclbtnDisconnect.click();
}

// The shipped recipe's QC settings agree with its production settings: the sixteen drives it just
// produced pass QC mode (every check the recipe ticks ran on each of them).
TEST_F(AcceptanceTest, ShippedRecipeQcPassesTheSixteenDrivesItProduced)
{
    ASSERT_TRUE(Open());
    F().vclBtnStart.click();
    ASSERT_TRUE(RunEnds());
    for (int port = 0; port < 16; ++port)
        ASSERT_EQ(Code(port), "00") << port << ": " << Status(port);

    // The operator ticks QC Enable in Setup and scans the produced drives.
    TvclFormParameter& p = *F().vclFormParameter;
    p.vclcbxQC.setChecked(true);
    p.vclcbxMP.setChecked(false);
    ASSERT_TRUE(Rescan());
    started = 0;
    F().vclBtnStart.click();
    EXPECT_EQ(started.load(), 16);
    ASSERT_TRUE(RunEnds());
    for (int port = 0; port < 16; ++port) {
        const std::string log = ReadFile(folder / "Reference" / ("Port" + std::to_string(port) + "Log.txt"));
        // A failed check's log line says what the recipe expected and what the drive holds.
        EXPECT_EQ(Code(port), "00") << port << ": " << Status(port) << "\n" << log.substr(log.size() > 400 ? log.size() - 400 : 0);
        for (const char* check : {"    Check VID.", "    Check PID.", "    Check Vendor Str.", "    Check Product Str.",
                                  "  QC Compare Card Info 2."})
            EXPECT_NE(log.find(check), std::string::npos) << port << ": " << check;
    }
    EXPECT_EQ(Totals(), (std::vector<std::string>{"32", "0", "32", "100.00"}));
}

// The recipe Default.ini names is a folder (ExternalSN=0: its serial numbers count in it, so no other
// settings file is loaded in its place): the start-up scan readies no drive, and the ports say why. The
// operator loads a settings file in Setup and leaves it with Exit, answering Cancel at "Save Parameter ?":
// that file stays in use, the ports are identified with it once Setup closes, and Start produces the
// sixteen drives with serial numbers counted in it (none fails for want of a serial-number file).
TEST_F(AcceptanceTest, ASettingsFileLoadedInSetupWhileNoneWasLeftWithCancelProducesTheDrives)
{
    const fs::path recipe = folder / "Recipe.ini", loaded = folder / "Loaded.ini";
    fs::copy_file(folder / "Default.ini", loaded);
    gw::ini::IniFile(folder / "Default.ini").WriteString("Path", "INIFile", recipe.filename().string());
    gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteInteger("Configuration", "ExternalSN", 0);
    fs::create_directories(recipe);
    ASSERT_TRUE(Open({}, 0));
    const std::string refused = "No settings file: Recipe.ini is a folder, not a regular file. Mend it, or load "
                                "another settings file in Setup.";
    ASSERT_TRUE(RunUntil([&] { return Status(15) == refused && F().vclBtnSetup.enabled(); }, 60));
    const std::string firstSN = gw::ini::IniFile(loaded).ReadString("ManufactureSetting", "BeginSN", "");
    dialogs.answerModal(LoadThenExitWithCancel(dialogs, loaded));
    F().vclBtnSetup.click();
    ASSERT_TRUE(RunUntil([this] { return Detected() == 16 && F().vclBtnStart.enabled(); }, 60));
    F().vclBtnStart.click();
    EXPECT_EQ(started.load(), 16);
    ASSERT_TRUE(RunEnds());
    for (int port = 0; port < 16; ++port)
        EXPECT_EQ(Code(port), "00") << port << ": " << Status(port);
    EXPECT_EQ(Totals(), (std::vector<std::string>{"16", "0", "16", "100.00"}));
    EXPECT_EQ(SerialValue(gw::ini::IniFile(loaded).ReadString("ManufactureSetting", "BeginSN", "")), SerialValue(firstSN) + 16);
}

// Driver > Install on a ready station: from then on the drives are reached through the vendor
// driver's pipes. The ports are scanned again for them, and the run passes on all sixteen.
TEST_F(AcceptanceTest, AfterADriverInstallTheRunPassesThroughTheVendorDriver)
{
    ASSERT_TRUE(Open());
    F().vclInstallDriver.click();
    ASSERT_EQ(g_UseVendorDriver, 1);
    ASSERT_TRUE(RunUntil([this] { return Detected() == 16 && F().vclBtnStart.enabled(); }, 60));
    F().vclBtnStart.click();
    ASSERT_TRUE(RunEnds());
    for (int port = 0; port < 16; ++port)
        EXPECT_EQ(Code(port), "00") << port << ": " << Status(port);
}

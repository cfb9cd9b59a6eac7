// The serial auto-machine link on pseudo-terminals: the station opens the slave as COM1, the test is
// the robot on the master. No mocks of the port; run control is reached through the main window's
// hooks, which these tests fill.
#include "ConsoleFixture.h"
#include "../platform/linux/PtyPeer.h"

#include "AutoHandlerCMD.h"
#include "FormSerialPort.h"

#include "platform/ini/IniFile.h"
#include "platform/linux/SerialPort.h"

#include <chrono>
#include <thread>


namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using Robot = PtyPeer;

class SerialLinkTest : public ConsoleTest {
protected:
    // The main window with COM1 naming the robot's terminal.
    TvclFormSerialPort& Panel(const std::string& com1)
    {
        gw::ini::IniFile(folder / "Configuration Files" / "Configuration.ini").WriteString("SerialPort", "COM1", com1);
        TvclMainForm& f = Make();
        f.autoMachineRun.RunMP = [this](const std::string& mask, RunOrigin origin) {
            runs.push_back(mask);
            origins.push_back(origin);
        };
        f.autoMachineRun.StopRun = [this] { ++stops; };
        return *f.vclFormSerialPort;
    }
    TvclFormSerialPort& Connected()
    {
        TvclFormSerialPort& p = Panel(robot.path);
        p.vclbtnConnect.click();
        EXPECT_TRUE(p.Connected());
        return p;
    }
    // Runs the GUI loop (real time: the reader reads a real terminal) until done() or 3 s passed.
    bool Pump(const std::function<bool()>& done) { return PumpUntil(app, done, 3s); }
    std::vector<std::string> Lines() const { return form->vclFormSerialPort->vclSerialPortMemo.lines(); }
    bool Logged(const std::string& line) const { return HasLine(Lines(), line); }
    // Sends a command and waits until the station has handled it (its log line or its effect).
    std::string Exchange(const std::string& text)
    {
        const std::size_t before = Lines().size();
        const std::size_t runsBefore = runs.size();
        const int stopsBefore = stops;
        robot.Send(text);
        Pump([&] { return Lines().size() > before || runs.size() > runsBefore || stops > stopsBefore; });
        app.processMessages();
        return robot.Receive(300);
    }

    Robot robot;
    std::vector<std::string> runs;
    std::vector<RunOrigin> origins;
    int stops = 0;
};

} // namespace

TEST(AutoHandlerCMD, ParsingSplitsAtTheFirstBlankAndPadsStartTestMasks)
{
    struct Case {
        std::string text, command, parameter;
        bool blank;
    };
    const Case cases[] = {
        {"START_TEST 11", "START_TEST", "1100000000000000", true},
        {"START_TEST", "", "", false},
        {"START_TEST ", "START_TEST", "0000000000000000", true},
        {"START_TEST 11111111111111111", "START_TEST", "11111111111111111", true},
        {"@LOT 12 34", "@LOT", "12 34", true},
        {"@LOT", "", "", false},
        {"XSTART_TESTY 1", "XSTART_TESTY", "1000000000000000", true},
        {"TIME_OUT\r\n", "", "", false},
    };
    for (const Case& c : cases) {
        const AutoHandlerMessage m = ParseSerialMessage(c.text);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.command, c.command) << c.text;
        EXPECT_EQ(m.parameter, c.parameter) << c.text;
        EXPECT_EQ(m.hasBlank, c.blank) << c.text;
    }
    for (std::size_t i = 0; i < stAutoHandlerCMD.size(); ++i)
        EXPECT_EQ(FindAutoHandlerCommand(stAutoHandlerCMD[i]), static_cast<int>(i));
    for (const char* other : {"start_test", "START_TEST\r\n", "", "@LOT+", " TIME_OUT"})
        EXPECT_EQ(FindAutoHandlerCommand(other), -1) << other;
    for (const char* good : {"1", "0000000000000000", "1010"})
        EXPECT_TRUE(IsPortMask(good)) << good;
    for (const char* bad : {"", "1x", "11111111111111111", "1 1", "2"})
        EXPECT_FALSE(IsPortMask(bad)) << bad;
}

TEST_F(SerialLinkTest, OneCommandTable)
{
    TvclFormSerialPort& p = Connected();
    struct Case {
        std::string sent, reply;
    };
    const Case replies[] = {
        {"@LOT 12345", "@LOT 12345"},
        {"@LOT", " "},
        {"start_test 1", "start_test 1 (Unknow Command)"},
        {"AUTO_DOWNLOAD x", "AUTO_DOWNLOAD x (Unknow Command)"},
        {"START_TEST 1x", "START_TEST 1x (Unknow Command)"},
        {"START_TEST 11111111111111111", "START_TEST 11111111111111111 (Unknow Command)"},
        {"TEST_DONE 00", "TEST_DONE 00 (Unknow Command)"},
        {"DOWNLOADINIOK", "DOWNLOADINIOK (Unknow Command)"},
        {"@LANTEST+", "@LANTEST+ (Unknow Command)"},
        {"@TIME_OUT+", "@TIME_OUT+ (Unknow Command)"},
        {"@CLOSE_AP+", "@CLOSE_AP+ (Unknow Command)"},
        {"TIME_OUT\r\n", "TIME_OUT\r\n (Unknow Command)"},
        // A reply never exceeds the link's 255-byte reply buffer.
        {std::string(600, 'A'), (std::string(600, 'A') + " (Unknow Command)").substr(0, 255)},
    };
    for (const Case& c : replies) {
        EXPECT_EQ(Exchange(c.sent), c.reply) << c.sent;
        if (c.reply.find('\r') == std::string::npos) {   // the log shows a line end as a new line
            EXPECT_TRUE(Logged("S : " + c.reply)) << c.sent;
        }
    }
    EXPECT_TRUE(Logged("R : @LOT 12345"));
    EXPECT_TRUE(Logged("R : start_test 1 (Unknow Command)"));
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(stops, 0);

    // START_TEST reaches run control with the padded mask and this link as the reply's way back.
    EXPECT_EQ(Exchange("START_TEST 1010"), "");
    EXPECT_EQ(Exchange("START_TEST"), "");
    ASSERT_EQ(runs, (std::vector<std::string>{"1010000000000000", ""}));
    EXPECT_EQ(origins, (std::vector<RunOrigin>{RunOrigin::Serial, RunOrigin::Serial}));
    EXPECT_TRUE(Logged("R : START_TEST 1010000000000000"));
    // During a run a second start is ignored without a reply.
    g_Running = 1;
    robot.Send("START_TEST 1");
    EXPECT_TRUE(Pump([&] { return Logged("R : START_TEST 1000000000000000"); }));
    EXPECT_EQ(robot.Receive(300), "");
    EXPECT_EQ(runs.size(), 2u);
    // TIME_OUT stops through run control and is not logged with "R : ".
    const std::size_t lines = Lines().size();
    EXPECT_EQ(Exchange("TIME_OUT"), "");
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(Lines().size(), lines);
    g_Running = 0;

    EXPECT_TRUE(calls.end() == std::find(calls.begin(), calls.end(), "RunHubRestart"));
    robot.Send("@RESET_HUB+");
    EXPECT_TRUE(Pump([&] { return std::find(calls.begin(), calls.end(), "RunHubRestart") != calls.end(); }));

    TvclFormParameter& param = *form->vclFormParameter;
    robot.Send("@SWITCH_QCMODE+");
    EXPECT_TRUE(Pump([&] { return param.vclcbxQC.checked(); }));
    EXPECT_FALSE(param.vclcbxMP.checked());
    EXPECT_EQ(form->vcllblShowMode.caption(), "QC MODE");
    robot.Send("@SWITCH_MPMODE+");
    EXPECT_TRUE(Pump([&] { return param.vclcbxMP.checked(); }));
    EXPECT_FALSE(param.vclcbxQC.checked());
    EXPECT_EQ(form->vcllblShowMode.caption(), "MP MODE");
    EXPECT_EQ(robot.Receive(200), "");
    EXPECT_TRUE(p.Connected());
}

TEST_F(SerialLinkTest, TimeOutWithoutRunControlHooksSetsTheStopRequestOnlyDuringARun)
{
    TvclFormSerialPort& p = Connected();
    form->autoMachineRun = {};
    DispatchSerialCommand(*form, p, ParseSerialMessage("TIME_OUT"));
    EXPECT_EQ(g_StopRequest.load(), 0);
    g_Running = 1;
    DispatchSerialCommand(*form, p, ParseSerialMessage("TIME_OUT"));
    EXPECT_EQ(g_StopRequest.load(), 1);
    g_Running = 0;
    EXPECT_EQ(robot.Receive(200), "");
}

TEST_F(SerialLinkTest, DownloadIniLoadsTheOneSettingsFileOfTheRcmFolder)
{
    CopyShippedStation(folder);
    const fs::path rcm = folder / "RCM";
    fs::remove_all(rcm);
    TvclFormSerialPort& p = Connected();
    TvclFormParameter& param = *form->vclFormParameter;
    ASSERT_EQ(param.u8ParameterStatus, 1) << "the shipped recipe applies";

    EXPECT_EQ(Exchange("DOWNLOADINI"), "DOWNLOADINIFAIL (No INI)");
    fs::create_directories(rcm);
    EXPECT_EQ(Exchange("DOWNLOADINI"), "DOWNLOADINIFAIL (No INI)");

    // One recipe, its name in any letter case; it names no auto machine (ProtocolType 0).
    std::string recipe = ReadFile(folder / "Default.ini");
    recipe.replace(recipe.find("VID=0000"), 8, "VID=1234");
    recipe += "[Configuration]\nProtocolType=0\n";
    std::ofstream(rcm / "MyRecipe.INI") << recipe;
    g_AutoMachineMode = 1;
    EXPECT_EQ(Exchange("DOWNLOADINI"), "DOWNLOADINIOK");
    EXPECT_EQ(param.vclIniFilePathEdit.text(), (rcm / "MyRecipe.INI").string());
    EXPECT_EQ(param.stParameterApplied.strVID, "1234");
    EXPECT_EQ(g_AutoMachineMode, 0);
    // A run the robot starts now still replies on this link.
    EXPECT_EQ(Exchange("START_TEST 1111111111111111"), "");
    ASSERT_EQ(origins.size(), 1u);
    EXPECT_EQ(origins[0], RunOrigin::Serial);
    EXPECT_EQ(runs[0], "1111111111111111");

    std::ofstream(rcm / "second.ini") << recipe;
    EXPECT_EQ(Exchange("DOWNLOADINI"), "DOWNLOADINIFAIL (Too much INI)");
    fs::remove(rcm / "second.ini");

    // A recipe whose set does not apply: refused, the last applied set stays in force.
    std::string broken = ReadFile(folder / "Default.ini");
    broken.replace(broken.find("VID=0000"), 8, "VID=XY99");
    fs::remove(rcm / "MyRecipe.INI");
    std::ofstream(rcm / "broken.ini") << broken;
    EXPECT_EQ(Exchange("DOWNLOADINI"), "DOWNLOADINIFAIL");
    EXPECT_EQ(param.stParameterApplied.strVID, "1234");
    EXPECT_EQ(param.vclIniFilePathEdit.text(), (rcm / "broken.ini").string());
    // Not a settings file at all.
    fs::remove(rcm / "broken.ini");
    std::ofstream(rcm / "junk.ini") << "no tag here\n";
    EXPECT_EQ(Exchange("DOWNLOADINI"), "DOWNLOADINIFAIL");
    EXPECT_EQ(param.stParameterApplied.strVID, "1234");
    EXPECT_TRUE(p.Connected());
}

TEST_F(SerialLinkTest, PartsThirtyMillisecondsApartAreOneMessageThreeHundredAreTwo)
{
    Connected();
    robot.Send("@LOT 1");
    std::this_thread::sleep_for(30ms);
    robot.Send("23");
    EXPECT_TRUE(Pump([&] { return Logged("S : @LOT 123"); }));
    EXPECT_EQ(robot.Receive(300), "@LOT 123");

    robot.Send("@LOT A");
    std::this_thread::sleep_for(300ms);
    robot.Send("@LOT B");
    EXPECT_TRUE(Pump([&] { return Logged("S : @LOT B"); }));
    EXPECT_EQ(robot.Receive(300), "@LOT A@LOT B");
    EXPECT_TRUE(Logged("R : @LOT A"));
    const auto lines = Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("R : ", 0) == 0; }), 3);
}

TEST_F(SerialLinkTest, AnEndlessMessageIsRefusedWholeAndTheLinkGoesOn)
{
    Connected();
    const std::string chunk(512, 'X');
    for (std::size_t sent = 0; sent <= kMaxAutoMachineMessage; sent += chunk.size())
        robot.Send(chunk);
    EXPECT_TRUE(Pump([&] { return Logged("Refused a message of more than 4096 bytes"); }));
    EXPECT_EQ(robot.Receive(300), "");
    EXPECT_EQ(Exchange("@LOT 7"), "@LOT 7");
}

TEST_F(SerialLinkTest, DisconnectDuringAStartThatWaitsForItsPortsJoinsTheReaderAtOnce)
{
    TvclFormSerialPort& p = Connected();
    SteadyClock::duration disconnectTook{};
    bool waitEnded = false;
    form->autoMachineRun.RunMP = [&](const std::string&, RunOrigin) {
        // Run control waits for the masked ports with the loop running; the operator disconnects.
        const auto start = SteadyClock::now();
        p.vclbtnDisConnect.click();
        disconnectTook = SteadyClock::now() - start;
        waitEnded = true;
    };
    robot.Send("START_TEST 1");
    ASSERT_TRUE(Pump([&] { return waitEnded; }));
    EXPECT_LT(disconnectTook, 1s);
    EXPECT_FALSE(p.Connected());
    EXPECT_TRUE(p.vclbtnConnect.enabled());
    EXPECT_TRUE(p.vclCbCOMPort.enabled());
    EXPECT_FALSE(p.vclbtnDisConnect.enabled());
    EXPECT_EQ(p.vclLEDPanel.color(), gwf::clRed);
    // Nothing is read any more; Connect works again.
    robot.Send("@LOT 1");
    std::this_thread::sleep_for(200ms);
    app.processMessages();
    EXPECT_FALSE(Logged("R : @LOT 1"));
    // (The terminal, back on its own settings, echoed it to the robot.)
    robot.Receive(100);
    p.vclbtnConnect.click();
    ASSERT_TRUE(p.Connected());
    EXPECT_EQ(p.vclLEDPanel.color(), gwf::clLime);
    EXPECT_EQ(Exchange("@LOT 2"), "@LOT 2");
}

TEST_F(SerialLinkTest, AMissingOrBusyDeviceLeavesTheLinkDisconnected)
{
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "missing");
        gw::linux_io::SerialPort other;
        std::string error;
        if (busy) {
            ASSERT_TRUE(other.Open(robot.path, error)) << error;
        }
        dialogs.clear();
        TvclFormSerialPort& p = Panel(busy ? robot.path : "/dev/gangwright-no-such-tty");
        dialogs.clear();
        p.vclbtnConnect.click();
        EXPECT_FALSE(p.Connected());
        EXPECT_EQ(dialogs.messageTexts(), (std::vector<std::string>{"COM Port doesn't exist or be used"}));
        EXPECT_TRUE(p.vclbtnConnect.enabled());
        EXPECT_TRUE(p.vclCbCOMPort.enabled());
        EXPECT_FALSE(p.vclbtnDisConnect.enabled());
        EXPECT_EQ(p.vclLEDPanel.color(), gwf::clRed);
        // Nothing is sent without a port, and nothing is logged for it.
        p.SendSerial("x");
        p.SerialReply("y");
        EXPECT_EQ(robot.Receive(100), "");
        form.reset();
    }
}

TEST_F(SerialLinkTest, ComItemsNameConfiguredDevicesAndOperatorTextsAreSent)
{
    TvclFormSerialPort& p = Panel(robot.path);
    const std::vector<std::string> items = p.vclCbCOMPort.items();
    ASSERT_GE(items.size(), 8u);
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(items[static_cast<std::size_t>(n - 1)], "COM" + std::to_string(n));
    for (std::size_t i = 8; i < items.size(); ++i)
        EXPECT_TRUE(items[i].rfind("/dev/ttyUSB", 0) == 0 || items[i].rfind("/dev/ttyACM", 0) == 0) << items[i];
    EXPECT_EQ(p.vclCbCOMPort.text(), "COM1");
    EXPECT_EQ(TvclFormSerialPort::DevicePath("COM1"), robot.path);
    EXPECT_EQ(TvclFormSerialPort::DevicePath("COM3"), "/dev/ttyS2");
    EXPECT_EQ(TvclFormSerialPort::DevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
    // Embedded in the right panel below the buttons (at top 200; on this 1920 x 1080 screen Setup ends
    // at 172 and Stop shows in Start's place), shown with its memo only in serial mode.
    EXPECT_EQ(p.parent(), &form->vclRightPanel);
    EXPECT_EQ(p.left(), 0);
    EXPECT_EQ(p.top(), 200);
    EXPECT_FALSE(p.visible());
    form->vclMItemSerialPort.click();
    EXPECT_EQ(g_AutoMachineMode, 1);
    EXPECT_TRUE(p.visible() && p.vclgbxSerialPort.visible() && p.vclSerialPortMemo.visible());
    EXPECT_TRUE(form->vcledtDelayTime.visible());
    form->vclMItemSerialPort.click();
    EXPECT_FALSE(p.visible() || p.vclSerialPortMemo.visible());

    p.vclbtnConnect.click();
    ASSERT_TRUE(p.Connected());
    EXPECT_EQ(p.vclLEDPanel.color(), gwf::clLime);
    EXPECT_FALSE(p.vclbtnConnect.enabled());
    EXPECT_FALSE(p.vclCbCOMPort.enabled());
    // A key typed into the log goes out as it is; the log itself stays as it was.
    EXPECT_EQ(p.vclSerialPortMemo.filterKey('A'), 0);
    EXPECT_EQ(robot.Receive(), "A");
    p.vcledtSend.setText("HELLO");
    p.vclbtnSend.click();
    EXPECT_EQ(robot.Receive(), "HELLO");
    EXPECT_TRUE(Logged("S : HELLO"));
    p.SendSerial("TEST_DONE 00");
    EXPECT_EQ(robot.Receive(), "TEST_DONE 00");
    EXPECT_TRUE(Logged("S : TEST_DONE 00"));
    p.vclSerialPortMemo.userDblClick();
    EXPECT_TRUE(Lines().empty());
    p.vclbtnDisConnect.click();
    EXPECT_FALSE(p.Connected());
}

TEST_F(SerialLinkTest, TheLanguageSetsTheTwoButtonCaptions)
{
    const fs::path lang = folder / "Configuration Files" / "Lang";
    fs::create_directories(lang);
    std::ofstream(lang / "CHT.ini") << "[SerialPort]\nvclbtnConnect=連線\n";
    TvclFormSerialPort& p = Panel(robot.path);
    p.vclbtnDisConnect.setCaption("x");
    form->vclLanguageCT.click();
    EXPECT_EQ(p.vclbtnConnect.caption(), "連線");
    EXPECT_EQ(p.vclbtnDisConnect.caption(), "DisConnect");
    // No file: the captions stay.
    p.ApplySerialLanguage((lang / "missing.ini").string());
    EXPECT_EQ(p.vclbtnConnect.caption(), "連線");
    form->vclLanguageENG.click();
    g_Language = 0;
}

TEST_F(SerialLinkTest, AFailingDeviceIsLoggedOnceAndDisconnectStillJoins)
{
    TvclFormSerialPort& p = Connected();
    // The robot's side goes away: the terminal answers every read with an error at once.
    robot.Hangup();
    EXPECT_TRUE(Pump([&] { return !Lines().empty(); }));
    std::this_thread::sleep_for(300ms);
    app.processMessages();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Read failed: ", 0), 0u) << lines[0];
    p.vclbtnDisConnect.click();
    EXPECT_FALSE(p.Connected());
}

// Connecting the serial link with Sequence mapping selected warns as the TCP/IP link does.
TEST_F(SerialLinkTest, ConnectingWithSequenceMappingWarns)
{
    TvclFormSerialPort& p = Panel(robot.path);
    form->PortMappingMode = 0;
    p.vclbtnConnect.click();
    EXPECT_TRUE(p.Connected());
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("Warning: Sequence mapping", 0), 0u) << lines.front();
    // The status bar holds the warning's short form.
    EXPECT_EQ(form->vclStateBar.panelText(0).rfind("Warning: Sequence mapping", 0), 0u);
}

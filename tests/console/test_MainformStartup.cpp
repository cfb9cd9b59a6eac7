#include "ConsoleFixture.h"

#include "Classes/GetUSBDevice.h"
#include "SingleInstance.h"

#include "platform/ini/IniFile.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace {

const char* const kSevenFiles[] = {"IniDevLayout.ini", "parameter.ini", "language.ini", "HUB.ini",
                                   "Sequence.ini",     "Debug.txt",     "Configuration.ini"};

// Runs the loop until the condition holds (the listener thread posts from outside); false after 5 s.
template <class Pred> bool PumpUntil(gwf::Application& app, Pred done)
{
    for (int i = 0; i < 500 && !done(); ++i) {
        app.processMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

} // namespace

TEST_F(ConsoleTest, StartUpCreatesTheStationFilesAndKeepsExistingOnes)
{
    fs::create_directories(folder / "Configuration Files");
    std::ofstream(folder / "Configuration Files" / "HUB.ini") << "[Port0]\nHUBName=kept\n";
    Make();
    EXPECT_TRUE(fs::is_directory(folder / "Configuration Files"));
    EXPECT_TRUE(fs::is_directory(folder / "Reference"));
    for (const char* name : kSevenFiles)
        EXPECT_TRUE(fs::is_regular_file(folder / "Configuration Files" / name)) << name;
    EXPECT_EQ(ReadFile(folder / "Configuration Files" / "HUB.ini"), "[Port0]\nHUBName=kept\n");
    for (const char* name : {"IniDevLayout.ini", "Sequence.ini", "Debug.txt"})
        EXPECT_EQ(fs::file_size(folder / "Configuration Files" / name), 0u) << name;
    // Configuration.ini is made empty, then names the serial-number file chosen for it, relative to
    // the station folder.
    EXPECT_EQ(ReadFile(folder / "Configuration Files" / "Configuration.ini"),
              "[Configuration]\r\nSNPath=Configuration Files/QRSN/QRSN.ini\r\n");
    EXPECT_TRUE(form->ShowOnStart());
    EXPECT_FALSE(app.terminated());
    EXPECT_EQ(app.title(), "Quorin USB Kivmar");
}

TEST_F(ConsoleTest, ConstructorSetsUpTheSystemInOrderAndTakesTheDriverMode)
{
    Make();
    const std::vector<std::string> expected = {"RemoveStaleOemInf",       "SetNoDriveTypeAutoRun",
                                               "IsFilterDriverMode",      "IsVendorDriverInstalled",
                                               "SetDriverSearchingPolicy", "SetSelectiveSuspend(1)",
                                               "ApplyUsbFlagsFromInf"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(g_UseVendorDriver, 0);
    EXPECT_TRUE(form->vclUnInstallDriver.checked());
    EXPECT_FALSE(form->vclInstallDriver.checked());
    EXPECT_FALSE(form->vclDriverStatus.visible());
    EXPECT_TRUE(form->vclDriver.visible());
    EXPECT_TRUE(form->vclInfUpdate.visible());
    EXPECT_EQ(g_IsWindows7, 0);

    form.reset();
    calls.clear();
    // The stored mapping mode reads its map at show (TreeView: from HUB.ini).
    std::ofstream(folder / "Configuration Files" / "Configuration.ini") << "[Configuration]\nPortMappingMode=16\n";
    std::ofstream(folder / "Configuration Files" / "HUB.ini") << "[Port2]\nHUBName=hub\nPortNode=[3]\n";
    Make(/*vendorInstalled=*/true);
    EXPECT_EQ(g_UseVendorDriver, 1);
    EXPECT_TRUE(form->vclInstallDriver.checked());
    EXPECT_FALSE(form->vclUnInstallDriver.checked());
    EXPECT_TRUE(form->vclDriverStatus.visible());
    // Shown with Install ticked: the driver is installed once, and the port map goes to the parameter window.
    calls.clear();
    form->show();
    form->hide();
    form->show();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "InstallVendorDriver"), 1);
    EXPECT_EQ(form->vclFormParameter->stPortMapping[2].PortNode, "[3]");
    EXPECT_EQ(g_PortMapStore.Get(2).PortNode, "[3]");
    g_UseVendorDriver = 0;
}

TEST_F(ConsoleTest, SecondStartInTheSameFolderRaisesTheFirstAndShowsNothing)
{
    TvclMainForm& first = Make();
    {
        gwf::Application secondApp(clock, clock);
        std::vector<std::string> secondCalls;
        TvclMainForm second(std::make_unique<RecordingSetup>(secondCalls));
        EXPECT_FALSE(second.ShowOnStart());
        EXPECT_TRUE(secondApp.terminated());
        EXPECT_EQ(second.vclFormParameter, nullptr);
    }
    EXPECT_TRUE(PumpUntil(app, [&] { return first.frontRequests() == 1; }));
    EXPECT_FALSE(app.terminated());

    // A station in another folder runs beside it.
    const fs::path other = MakeTempFolder("gw_console_other");
    gw::os::setStationFolder(other);
    {
        gwf::Application otherApp(clock, clock);
        std::vector<std::string> otherCalls;
        TvclMainForm beside(std::make_unique<RecordingSetup>(otherCalls));
        EXPECT_TRUE(beside.ShowOnStart());
        EXPECT_FALSE(otherApp.terminated());
    }
    gw::os::setStationFolder(folder);
    fs::remove_all(other);
    app.processMessages();
    EXPECT_EQ(first.frontRequests(), 1);
}

TEST(SingleInstance, RealDrivesTakeOneMachineWideLock)
{
    const fs::path a = MakeTempFolder("gw_single_a"), b = MakeTempFolder("gw_single_b");
    // A name of this run's own: a station or another test run on this machine holds the real one.
    const std::string machineName = SingleInstance::MachineSocketName();
    SingleInstance::SetMachineSocketName("gangwright-test:real-drives:" + std::to_string(::getpid()));
    SingleInstance::Outcome outcome{};
    std::string error;
    auto first = SingleInstance::Acquire(a, true, nullptr, outcome, error);
    ASSERT_EQ(outcome, SingleInstance::Outcome::First) << error;
    EXPECT_EQ(SingleInstance::Acquire(b, true, nullptr, outcome, error), nullptr);
    EXPECT_EQ(outcome, SingleInstance::Outcome::MachineBusy);
    auto simulated = SingleInstance::Acquire(b, false, nullptr, outcome, error);
    EXPECT_EQ(outcome, SingleInstance::Outcome::First);
    // The lock goes with its holder.
    first.reset();
    simulated.reset();
    auto again = SingleInstance::Acquire(b, true, nullptr, outcome, error);
    EXPECT_EQ(outcome, SingleInstance::Outcome::First);
    again.reset();
    SingleInstance::SetMachineSocketName(machineName);
    fs::remove_all(a);
    fs::remove_all(b);
}

TEST(SingleInstance, LongFoldersGetABoundedSocketName)
{
    const std::string name = SingleInstance::SocketName(fs::path("/tmp") / std::string(200, 'x'));
    EXPECT_LE(name.size(), 100u);
    EXPECT_NE(name, SingleInstance::SocketName(fs::path("/tmp") / std::string(201, 'x')));
}

TEST_F(ConsoleTest, NullSystemSetupSaysInTheDebugLogWhatItDidNotDo)
{
    fs::create_directories(folder / "log");
    NullSystemSetup setup;
    setup.SetSelectiveSuspend(1);
    setup.InstallVendorDriver();
    EXPECT_FALSE(setup.IsVendorDriverInstalled());
    EXPECT_FALSE(setup.IsFilterDriverMode());
    const std::string log = ReadFile(folder / "log" / "DebugInfo.txt");
    EXPECT_NE(log.find("selective suspend off not done"), std::string::npos) << log;
    EXPECT_NE(log.find("vendor driver install not done"), std::string::npos) << log;
}

// A station file the station cannot read (0600 of another account) is named with its cause where it
// is read, in the box and in log/DebugInfo.txt. Configuration.ini and MPSetting.ini name the counter
// and the station's set-up: the station does not run on defaults in their place (another counter, an
// installed driver rule), it ends at once and writes none of them. Default.ini names the settings file
// in use, and under ExternalSN=0 that recipe is its own counter: none is loaded in its place (Default.ini
// would number the drives from its own range), so no run can start.
TEST_F(ConsoleTest, AStationFileItCannotReadIsNamedWithItsCause)
{
    const struct {
        const char* file;
        bool ends;                // the station ends at start
        const char* box;          // the box's first line
        bool recipe = false;      // the recipe Default.ini names, counting (ExternalSN=0)
    } cases[] = {
        {"Configuration Files/Configuration.ini", true, "Kivmar Initialization Failure"},
        {"MPSetting.ini", true, "Kivmar Initialization Failure"},
        {"Default.ini", false, "Loading ini File Fail!"},
        {"Recipe.ini", false, "Loading ini File Fail!", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(folder);
        CopyShippedStation(folder);
        WriteText(folder / "MPSetting.ini", "[CONFIG]\nSNPath=Configuration Files/Plant/SN.ini\n");
        WriteText(folder / "Configuration Files" / "Plant" / "SN.ini", "[ManufactureSetting]\nBeginSN=000000000000000000000100\n");
        if (c.recipe) {
            // Default.ini names the recipe (no plant file names one).
            fs::remove(folder / "MPSetting.ini");
            gw::ini::IniFile config(folder / "Configuration Files" / "Configuration.ini");
            config.WriteString("Configuration", "ExternalSN", "0");
            config.WriteString("Configuration", "SNPath", "Configuration Files/Plant/SN.ini");
            fs::copy_file(folder / "Default.ini", folder / c.file);
            gw::ini::IniFile recipe(folder / c.file);
            recipe.WriteString("ManufactureSetting", "BeginSN", "000000000000000000000100");
            recipe.WriteString("ManufactureSetting", "EndSN", "0000000000000000000001FF");
            gw::ini::IniFile(folder / "Default.ini").WriteString("Path", "INIFile", c.file);
        }
        const fs::path file = folder / c.file;
        const std::string before = ReadFile(file);
        const std::string defaultIni = ReadFile(folder / "Default.ini");
        std::vector<std::string> shown;
        bool ended = false;
        std::string applied = "(none)";
        int status = -1;
        AsAnAccountTheFileRefuses(folder, file, [&] {
            gwf::Application station(clock, clock);
            station.setDialogs(&dialogs);
            form = std::make_unique<TvclMainForm>(std::make_unique<RecordingSetup>(calls));
            form->SetSleeper(clock);
            // As the program: shown unless its start ended it.
            if (form->ShowOnStart() && !station.terminated())
                form->show();
            shown = dialogs.messageTexts();
            ended = station.terminated();
            if (TvclFormParameter* p = form->vclFormParameter.get()) {
                // What a Start would apply and run on.
                p->GetParameterFromUI();
                applied = p->vclIniFilePathEdit.text();
                status = p->u8ParameterStatus;
            }
            form.reset();
        });
        const std::string said = std::string(c.box) + "\n" + file.string() + " cannot be read: " + std::strerror(EACCES);
        EXPECT_TRUE(!shown.empty() && shown.front().rfind(said, 0) == 0) << ::testing::PrintToString(shown);
        EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find(said), std::string::npos);
        EXPECT_EQ(ended, c.ends);
        // No driver rule installed, no default counter made, nothing written over.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "InstallVendorDriver"), 0);
        EXPECT_FALSE(fs::exists(folder / "Configuration Files" / "QRSN" / "QRSN.ini"));
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(ReadFile(file), before);
        if (!c.ends) {
            // No settings file applied, so no run; Default.ini's own counter untouched.
            EXPECT_EQ(applied, "");
            EXPECT_EQ(status, 0);
            if (c.recipe) {
                EXPECT_EQ(g_CurrentSerialNumber.State().filePath, "");
            }
            fs::permissions(folder / "Default.ini", fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(ReadFile(folder / "Default.ini"), defaultIni);
        }
        calls.clear();
        dialogs.clear();
    }
}

// The link panels' logs and the Logs Data window keep their newest lines only.
TEST_F(ConsoleTest, EveryLogWindowKeepsItsNewestLines)
{
    TvclMainForm& f = Make();
    for (gwf::Memo* log : {&f.vclFormSerialPort->vclSerialPortMemo, &f.vclFormTCPIP->vclMemoMSG,
                           &f.vclFormMPLogs->vclMemoLogsData}) {
        SCOPED_TRACE(log->name());
        for (std::size_t i = 0; i < kLogWindowLines + 3; ++i)
            log->addLine("Refused peer 10.0.0.9 #" + std::to_string(i));
        const std::vector<std::string> lines = log->lines();
        ASSERT_EQ(lines.size(), kLogWindowLines);
        EXPECT_EQ(lines.front(), "Refused peer 10.0.0.9 #3");
    }
}

// The Linux system set-up: the vendor rule from the driver INF, install and uninstall through the
// Driver menu against a temporary rules folder and a stub udevadm, USB autosuspend on a fake sysfs,
// the registry file, and the hub reset.
#include "ConsoleFixture.h"

#include "SystemSetup.h"
#include "VendorDriverRule.h"

#include "Classes/GetUSBDevice.h"
#include "platform/ini/Registry.h"
#include "platform/sim/SampleCodeBank.h"
#include "platform/sim/SimStation.h"

#include <sys/stat.h>

#include <chrono>
#include <sstream>

namespace {

// The INF sets DeviceCount=5 while its keys are 1 to 4 and 6. The reader stops at the count, so
// the well-formed pair under key 6 never reaches the result.
const char kTwoPairInf[] = "[Version]\r\n"
                           "Signature=\"$WINDOWS NT$\"\r\n"
                           "[DeviceSession]\r\n"
                           "DeviceCount=5\r\n"
                           "1=USB\\VID_4e51&PID_6140\r\n"
                           "2=USB\\VID_4E51\r\n"
                           "3=USB\\VID_1B2C&PID_00a1\r\n"
                           "4=USB\\VID_4E\"1&PID_6140\r\n"
                           "6=USB\\VID_FFFF&PID_FFFF\r\n"
                           "[Strings]\r\n"
                           "MSFT=\"Mass-Production Tool\"\r\n";

// The golden output of VendorUdevRule for the two pairs and the group "plant". Each pair gets
// three rules in lower-case hex, headed by a comment with the upper-case identity. The test
// compares it byte for byte, so any change to the generator's wording or order must be repeated
// here.
const char kTwoPairRule[] =
    "# Written by Gangwright from Driver/Tethwind.inf ([DeviceSession]); replaced at every install.\n"
    "# The drives listed there: read-write for the group \"plant\" on the USB device and\n"
    "# SCSI generic nodes, kept awake, and never mounted by the desktop while they are produced.\n"
    "\n"
    "# USB\\VID_4E51&PID_6140\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"4e51\", ATTR{idProduct}==\"6140\", "
    "GROUP=\"plant\", MODE=\"0660\", ATTR{power/control}=\"on\"\n"
    "SUBSYSTEM==\"scsi_generic\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"4e51\", ATTRS{idProduct}==\"6140\", "
    "GROUP=\"plant\", MODE=\"0660\"\n"
    "SUBSYSTEM==\"block\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"4e51\", ATTRS{idProduct}==\"6140\", "
    "ENV{UDISKS_IGNORE}=\"1\"\n"
    "\n"
    "# USB\\VID_1B2C&PID_00A1\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"1b2c\", ATTR{idProduct}==\"00a1\", "
    "GROUP=\"plant\", MODE=\"0660\", ATTR{power/control}=\"on\"\n"
    "SUBSYSTEM==\"scsi_generic\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1b2c\", ATTRS{idProduct}==\"00a1\", "
    "GROUP=\"plant\", MODE=\"0660\"\n"
    "SUBSYSTEM==\"block\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1b2c\", ATTRS{idProduct}==\"00a1\", "
    "ENV{UDISKS_IGNORE}=\"1\"\n";

// A program that appends its arguments to "<itself>.log" and ends with the given code.
void WriteStub(const fs::path& path, const std::string& body)
{
    // The shebang lets the stub start when it is run directly by path, and the closing newline
    // ends its last command.
    WriteText(path, "#!/bin/sh\n" + body + "\n");
    // The owner needs the execute bit (owner_all is rwx) for the stub to be started; group and
    // others get read only.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// std::getline still returns a last line that has no newline, and an empty text gives an empty
// vector. The empty checks on UdevadmCalls depend on that.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(VendorDriverRule, IdentitiesOfTheInfAndTheGoldenRule)
{
    const auto ids = ReadInfDeviceIds(gw::ini::IniDocument::parse(kTwoPairInf));
    // Lower case comes out upper case; no "PID_", a quote in the VID and keys past DeviceCount are skipped.
    const std::vector<InfDeviceId> expected = {{"4E51", "6140"}, {"1B2C", "00A1"}};
    EXPECT_EQ(ids, expected);
    // The rule is built from the identities exactly as read, so upper-case input must come out in
    // the lower-case form the golden text uses.
    EXPECT_EQ(VendorUdevRule(ids, "plant"), kTwoPairRule);
    // Each identity once, each vendor once.
    auto twice = ids;
    twice.push_back(ids[0]);
    twice.push_back({"4E51", "6141"});
    // Vendors come out once each, in first-seen order and in lower case: 4E51 twice and 1B2C give
    // 4e51, 1b2c.
    EXPECT_EQ(VendorIdsForUdev(twice), (std::vector<std::string>{"4e51", "1b2c"}));
    // The first three entries are the two pairs plus a repeat, and they must give the same rule as
    // the two alone.
    EXPECT_EQ(VendorUdevRule(std::vector<InfDeviceId>(twice.begin(), twice.begin() + 3), "plant"), kTwoPairRule);
    // A missing DeviceCount lists nothing, a huge one only what is there.
    EXPECT_TRUE(ReadInfDeviceIds(gw::ini::IniDocument::parse("[DeviceSession]\n1=USB\\VID_4E51&PID_6140\n")).empty());
    // A DeviceCount of 2147483647 must not make the reader walk or reserve that many keys. Only
    // key 1 exists, so one identity comes back.
    EXPECT_EQ(ReadInfDeviceIds(gw::ini::IniDocument::parse(
                  "[DeviceSession]\nDeviceCount=2147483647\n1=USB\\VID_4E51&PID_6140\n"))
                  .size(),
              1u);
    for (const char* good : {"gangwright", "_plant", "line-2"})
        EXPECT_TRUE(IsValidGroupName(good)) << good;
    // The group is written inside GROUP="..." on every rule line, as kTwoPairRule shows. So a
    // quote, a space or a comma-and-assignment must be refused, and so must an empty name or one
    // starting with a digit.
    for (const char* bad : {"", "2line", "a b", "plant\"", "a,GROUP=\"root\""})
        EXPECT_FALSE(IsValidGroupName(bad)) << bad;
}

// The Linux set-up of a temporary station: rules folder, stub udevadm and fake sysfs inside it.
class LinuxSetupTest : public ConsoleTest {
protected:
    // Each test starts with the INF in Driver, a fake autosuspend parameter of 2, empty rules.d
    // and log folders, and a udevadm stub that exits 0. A test that wants a failing udevadm
    // rewrites the stub with SetUdevadmExit before it clicks.
    LinuxSetupTest()
    {
        WriteText(folder / "Driver" / "Tethwind.inf", kTwoPairInf);
        WriteText(Autosuspend(), "2\n");
        fs::create_directories(folder / "rules.d");
        fs::create_directories(folder / "log");
        SetUdevadmExit(0);
    }
    // The install sets g_UseVendorDriver to 1. Resetting it here keeps one test's state out of the
    // next.
    ~LinuxSetupTest() override { g_UseVendorDriver = 0; }

    // Mirrors module/usbcore/parameters/autosuspend under the sysfsRoot that Options points at
    // folder/sys.
    fs::path Autosuspend() const { return folder / "sys" / "module" / "usbcore" / "parameters" / "autosuspend"; }
    fs::path Rule() const { return folder / "rules.d" / kVendorRuleName; }
    void SetUdevadmExit(int code)
    {
        // Each run of the stub appends its argument line to udevadm.log beside it and then exits
        // with the given code. Rewriting the stub leaves the log in place.
        WriteStub(folder / "udevadm", "echo \"$@\" >> \"$0.log\"\nexit " + std::to_string(code));
    }
    // Reading and then deleting the log means each check sees only the calls made since the
    // previous one. Calling it just to throw calls away is also useful.
    std::vector<std::string> UdevadmCalls()
    {
        auto calls = Lines(ReadFile(folder / "udevadm.log"));
        fs::remove(folder / "udevadm.log");
        return calls;
    }
    // Every path points into the temporary folder, so no real rules folder, udevadm or sysfs is
    // touched. The group "plant" matches the golden rule.
    LinuxSystemSetup::Options Options()
    {
        LinuxSystemSetup::Options options;
        options.stationFolder = folder;
        options.settings.group = "plant";
        options.settings.rulesFolder = folder / "rules.d";
        options.udevadm = (folder / "udevadm").string();
        options.sysfsRoot = folder / "sys";
        return options;
    }
    TvclMainForm& MakeLinux(LinuxSystemSetup::Options options)
    {
        // Building the form already runs the start-up work, which the autosuspend and registry
        // tests check right after MakeLinux.
        form = std::make_unique<TvclMainForm>(std::make_unique<LinuxSystemSetup>(std::move(options)));
        form->SetSleeper(clock);
        dialogs.clear();
        return *form;
    }
    TvclMainForm& MakeLinux() { return MakeLinux(Options()); }
    // Panel 0 of the status bar holds the outcome text of the last driver action.
    std::string StatusText() { return form->vclStateBar.panelText(0); }
};

TEST_F(LinuxSetupTest, InstallWritesTheRuleAndTellsUdevUninstallReversesIt)
{
    TvclMainForm& f = MakeLinux();
    EXPECT_EQ(g_UseVendorDriver, 0);
    EXPECT_FALSE(f.vclDriverStatus.visible());

    f.vclInstallDriver.click();
    EXPECT_EQ(ReadFile(Rule()), kTwoPairRule);
    // Masking with perms::all drops everything but the permission bits, and the expected value is
    // 0644.
    EXPECT_EQ(fs::status(Rule()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The reload comes first so udev holds the new rule when the triggers replay add events, one
    // per vendor in INF order.
    EXPECT_EQ(UdevadmCalls(), (std::vector<std::string>{"control --reload", "trigger --action=add --attr-match=idVendor=4e51",
                                                        "trigger --action=add --attr-match=idVendor=1b2c"}));
    EXPECT_EQ(g_UseVendorDriver, 1);
    EXPECT_TRUE(f.vclDriverStatus.visible());
    EXPECT_TRUE(f.vclInstallDriver.checked());
    EXPECT_FALSE(f.vclUnInstallDriver.checked());
    EXPECT_TRUE(f.vclAutoUnInstallDriver.checked());
    EXPECT_NE(StatusText().find("Vendor driver installed"), std::string::npos) << StatusText();
    EXPECT_TRUE(f.Setup().IsVendorDriverInstalled());

    f.vclUnInstallDriver.click();
    EXPECT_FALSE(fs::exists(Rule()));
    // Uninstall only reloads and triggers nothing.
    EXPECT_EQ(UdevadmCalls(), (std::vector<std::string>{"control --reload"}));
    EXPECT_EQ(g_UseVendorDriver, 0);
    EXPECT_FALSE(f.vclDriverStatus.visible());
    EXPECT_FALSE(f.vclInstallDriver.checked());
    EXPECT_TRUE(f.vclUnInstallDriver.checked());
    EXPECT_FALSE(f.vclAutoUnInstallDriver.checked());
    EXPECT_FALSE(f.Setup().IsVendorDriverInstalled());
    EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find("Vendor driver removed"), std::string::npos);

    // Uninstall again: there is nothing to remove, and the station says so.
    f.vclUnInstallDriver.click();
    EXPECT_TRUE(UdevadmCalls().empty());
    EXPECT_EQ(StatusText(), "Nothing was removed: the vendor driver is not installed (" + Rule().string() +
                                " does not exist).");
}

TEST_F(LinuxSetupTest, AFailingUdevadmLeavesMassStorageModeAndSaysWhy)
{
    TvclMainForm& f = MakeLinux();
    // The stub now exits 1, so the first call, control --reload, fails and the install does not
    // complete.
    SetUdevadmExit(1);
    f.vclInstallDriver.click();
    EXPECT_EQ(g_UseVendorDriver, 0);
    EXPECT_FALSE(f.vclDriverStatus.visible());
    // The operator's choice stays ticked (and is saved).
    EXPECT_TRUE(f.vclInstallDriver.checked());
    EXPECT_NE(StatusText().find("Vendor driver not installed"), std::string::npos) << StatusText();
    EXPECT_NE(StatusText().find("control --reload\" ended with exit code 1"), std::string::npos) << StatusText();
    // After the failed reload no rule file is left behind, so IsVendorDriverInstalled stays false.
    EXPECT_FALSE(fs::exists(Rule()));
    EXPECT_FALSE(f.Setup().IsVendorDriverInstalled());

    // A udevadm that cannot be started says so too.
    auto options = Options();
    options.udevadm = (folder / "no-such-udevadm").string();
    // LinuxSystemSetup is used here without a form. Its SetupOutcome carries done and the text
    // that would go to the status bar.
    LinuxSystemSetup missing(options);
    const SetupOutcome outcome = missing.InstallVendorDriver();
    EXPECT_FALSE(outcome.done);
    EXPECT_NE(outcome.text.find("could not be started"), std::string::npos) << outcome.text;
}

TEST_F(LinuxSetupTest, WithoutPermissionTheRuleLandsInDriverAndTheCommandsAreNamed)
{
    // A rules folder below a plain file cannot be written (even by root).
    WriteText(folder / "plain", "");
    auto options = Options();
    options.settings.rulesFolder = folder / "plain" / "rules.d";
    TvclMainForm& f = MakeLinux(options);
    f.vclInstallDriver.click();
    EXPECT_EQ(g_UseVendorDriver, 0);
    EXPECT_FALSE(f.vclDriverStatus.visible());
    // The rule is still generated, but into the station's Driver folder, so the operator can copy
    // it with the commands named in the status text.
    const fs::path fallback = folder / "Driver" / kVendorRuleName;
    EXPECT_EQ(ReadFile(fallback), kTwoPairRule);
    // udevadm is not run, because the rule is not in the rules folder.
    EXPECT_TRUE(UdevadmCalls().empty());
    const std::string text = StatusText();
    EXPECT_NE(text.find("no permission to write " + (folder / "plain" / "rules.d" / kVendorRuleName).string()),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("install -m 0644 '" + fallback.string() + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("udevadm control --reload"), std::string::npos) << text;
    // The whole status text is also written to the debug log.
    EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find(text), std::string::npos);
}

TEST_F(LinuxSetupTest, BadInputInstallsNothing)
{
    struct Case {
        const char* inf;      // null: no INF
        const char* group;
        const char* says;
    };
    // Three ways to refuse: no INF, an INF whose only entry lacks a PID, and a group that tries to
    // add a MODE through a quote.
    const Case cases[] = {
        {nullptr, "plant", "Tethwind.inf is missing"},
        {"[DeviceSession]\nDeviceCount=1\n1=USB\\VID_4E51\n", "plant", "lists no drive"},
        {kTwoPairInf, "plant\", MODE=\"0666", "is not a group name"},
    };
    for (const Case& c : cases) {
        // Removing a file that is absent returns false without throwing, so the first case starts
        // with no INF.
        fs::remove(folder / "Driver" / "Tethwind.inf");
        if (c.inf)
            WriteText(folder / "Driver" / "Tethwind.inf", c.inf);
        auto options = Options();
        options.settings.group = c.group;
        // A fresh setup for each case, so that case's group is the one used.
        LinuxSystemSetup setup(options);
        const SetupOutcome outcome = setup.InstallVendorDriver();
        EXPECT_FALSE(outcome.done) << c.says;
        EXPECT_NE(outcome.text.find(c.says), std::string::npos) << outcome.text;
        EXPECT_FALSE(fs::exists(Rule()));
        EXPECT_TRUE(UdevadmCalls().empty());
    }
}

TEST_F(LinuxSetupTest, CloseWithInstallAndAutoUninstallTickedUninstallsAndKeepsBothTicked)
{
    TvclMainForm& f = MakeLinux();
    // A click on Install also ticks Auto Uninstall. Closing with both ticked removes the rule, but
    // the ticks, being the saved choice, stay on.
    f.vclInstallDriver.click();   // ticks Auto Uninstall too
    ASSERT_TRUE(fs::exists(Rule()));
    // The reply is queued ahead of the confirmation close asks for.
    dialogs.answerMessage(gwf::mrOk);
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(fs::exists(Rule()));
    EXPECT_EQ(g_UseVendorDriver, 0);
    EXPECT_TRUE(f.vclInstallDriver.checked());
    EXPECT_TRUE(f.vclAutoUnInstallDriver.checked());
}

TEST_F(LinuxSetupTest, CloseWithInstallUntickedUninstallsNothing)
{
    TvclMainForm& f = MakeLinux();
    f.vclInstallDriver.click();
    // The operator's choice as the settings give it: Uninstall ticked, Auto Uninstall still ticked.
    f.vclUnInstallDriver.setChecked(true);
    f.vclInstallDriver.setChecked(false);
    ASSERT_TRUE(f.vclAutoUnInstallDriver.checked());
    // Throws away the calls made by the install, so the check after close sees only what close
    // did.
    UdevadmCalls();
    dialogs.answerMessage(gwf::mrOk);
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(fs::exists(Rule()));
    EXPECT_TRUE(UdevadmCalls().empty());
}

TEST_F(LinuxSetupTest, StartUpSetsAutosuspendOffAndCloseRestoresIt)
{
    TvclMainForm& f = MakeLinux();
    // Start-up keeps the old value 2 in log/autosuspend.state and writes -1. Close writes 2 back
    // and deletes the state file.
    EXPECT_EQ(ReadFile(Autosuspend()), "-1\n");
    EXPECT_EQ(ReadFile(folder / "log" / "autosuspend.state"), "2\n");
    dialogs.answerMessage(gwf::mrOk);
    EXPECT_TRUE(f.close());
    EXPECT_EQ(ReadFile(Autosuspend()), "2\n");
    EXPECT_FALSE(fs::exists(folder / "log" / "autosuspend.state"));
}

TEST_F(LinuxSetupTest, AStartAfterACrashRestoresTheKeptValueFirst)
{
    // A station that ended without closing left autosuspend at -1 and the old value in its state file.
    WriteText(Autosuspend(), "-1\n");
    WriteText(folder / "log" / "autosuspend.state", "5\n");
    MakeLinux();
    // The kept 5 is written back first, and then autosuspend is turned off again. The state file
    // keeps 5, not the -1 it found.
    EXPECT_EQ(ReadFile(Autosuspend()), "-1\n");
    EXPECT_EQ(ReadFile(folder / "log" / "autosuspend.state"), "5\n");
    const std::string log = ReadFile(folder / "log" / "DebugInfo.txt");
    EXPECT_NE(log.find("put back to 5 (left changed by a station that did not close)"), std::string::npos) << log;
    // SetSelectiveSuspend(0) writes back whatever the state file holds.
    form->Setup().SetSelectiveSuspend(0);
    EXPECT_EQ(ReadFile(Autosuspend()), "5\n");

    // Without the parameter nothing is changed and it is said.
    fs::remove(Autosuspend());
    // With the sysfs parameter gone, turning suspend off writes no state file and only logs that
    // it is not applicable.
    form->Setup().SetSelectiveSuspend(1);
    EXPECT_FALSE(fs::exists(folder / "log" / "autosuspend.state"));
    EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find("USB autosuspend: not applicable"), std::string::npos);
}

TEST_F(LinuxSetupTest, StartUpWritesTheUsbFlagsAndReportsWhatHasNoCounterpart)
{
    MakeLinux();
    gw::ini::Registry registry(folder / "Registry.ini");
    // Each INF pair gets a key named from its upper-case vendor and product, so 4E51 and 6140 give
    // IgnoreHWSerNum4E516140. The binary value 1 is written as hex:01.
    EXPECT_EQ(registry.ReadBinary(gw::ini::kUsbFlagsKey, "GlobalDisableSerNumGen"), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(registry.ReadBinary(gw::ini::kUsbFlagsKey, "IgnoreHWSerNum4E516140"), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(registry.ReadBinary(gw::ini::kUsbFlagsKey, "IgnoreHWSerNum1B2C00A1"), (std::vector<std::uint8_t>{1}));
    const std::string text = ReadFile(folder / "Registry.ini");
    EXPECT_NE(text.find("\"IgnoreHWSerNum4E516140\"=hex:01"), std::string::npos) << text;
    EXPECT_NE(text.find("\"GlobalDisableSerNumGen\"=hex:01"), std::string::npos) << text;
    const std::string log = ReadFile(folder / "log" / "DebugInfo.txt");
    // Steps with no Linux counterpart leave a note in the log instead of failing.
    for (const char* said : {"stale driver INF removal: not applicable", "driver-search policy: not applicable",
                             "AutoRun: the vendor rule is not installed", "UsbFlags: GlobalDisableSerNumGen and 2"})
        EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
    form->Setup().InstallFilterDriver(1);
    form->Setup().InstallFilterDriver(0);
    const std::string after = ReadFile(folder / "log" / "DebugInfo.txt");
    // find and rfind meet at the same place, so two filter-driver calls log "not applicable" once,
    // not twice.
    EXPECT_EQ(after.find("filter driver: not applicable"), after.rfind("filter driver: not applicable"));
    EXPECT_FALSE(form->Setup().IsFilterDriverMode());
}

TEST_F(LinuxSetupTest, ReadsTheDriverSettingsOfConfigurationIni)
{
    const fs::path ini = folder / "Configuration Files" / "Configuration.ini";
    // Before the test writes the file, the defaults are the group "gangwright" and
    // /etc/udev/rules.d.
    EXPECT_EQ(ReadDriverSettings(ini).group, "gangwright");
    EXPECT_EQ(ReadDriverSettings(ini).rulesFolder, "/etc/udev/rules.d");
    // The [Driver] section is read from CRLF lines, and Group and RulesFolder override the
    // defaults.
    WriteText(ini, "[Driver]\r\nInstall=1\r\nGroup=plant\r\nRulesFolder=/srv/rules\r\n");
    EXPECT_EQ(ReadDriverSettings(ini).group, "plant");
    EXPECT_EQ(ReadDriverSettings(ini).rulesFolder, "/srv/rules");
}

// The hub reset runs on a real-time loop: the stub program is really waited for.
TEST(HubReset, AProgramThatOutlivesTheTimeOutIsEndedWhileTimersKeepFiring)
{
    // A folder of its own: this test does not use the console fixture, so it sets and later clears
    // the global station folder itself.
    const fs::path folder = MakeTempFolder("gw_hubreset");
    gw::os::setStationFolder(folder);
    fs::create_directories(folder / "log");
    gwf::Application app;
    // exec makes sleep take over the stub's process, so ending that one process stops the wait.
    WriteStub(folder / "Driver" / "hub-reset", "echo started > \"$0.log\"\nexec sleep 30");
    LinuxSystemSetup::Options options;
    options.stationFolder = folder;
    // 600 ms against a 30 s sleep forces the time-out path.
    options.hubResetTimeout = std::chrono::milliseconds(600);
    LinuxSystemSetup setup(options);
    gwf::Form window("window");
    int ticks = 0;
    // A 50 ms repeating timer must keep firing while the reset waits, which shows that events are
    // pumped during the wait. About 12 ticks fit in 600 ms, and at least 3 are demanded.
    gwf::Timer timer(&window, "timer", 50, true);
    timer.OnTimer = [&](gwf::Component*) {
        ++ticks;
        setup.RunHubRestart();   // asked again meanwhile: not started on top
    };
    const auto start = std::chrono::steady_clock::now();
    setup.RunHubRestart();
    const auto took = std::chrono::steady_clock::now() - start;
    // The call lasts at least the time-out and ends far sooner than the 30 s sleep.
    EXPECT_GE(took, std::chrono::milliseconds(600));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(ReadFile(folder / "Driver" / "hub-reset.log"), "started\n");
    const std::string log = ReadFile(folder / "log" / "DebugInfo.txt");
    EXPECT_NE(log.find("did not end within 600 ms and was ended"), std::string::npos) << log;
    EXPECT_NE(log.find("hub reset: already running"), std::string::npos) << log;
    // Clears the global folder so later tests do not write into one that is removed next.
    gw::os::setStationFolder({});
    fs::remove_all(folder);
}

TEST(HubReset, WithoutTheProgramTheMappedPortsOfTheSimulatedStationArePowerCycled)
{
    const fs::path folder = MakeTempFolder("gw_hubcycle");
    gw::os::setStationFolder(folder);
    fs::create_directories(folder / "log");
    fs::create_directories(folder / "Configuration Files" / "Cfile");
    // SimStation::Load needs the code bank named in Simulation.ini, so the sample bank is written
    // under Cfile first.
    gw::sim::SampleCodeBank(gw::sim::SampleFlashParts())
        .WriteFile((folder / "Configuration Files" / "Cfile" / gw::sim::kSampleBankFileName).string());
    // Three root-hub ports holding the same simulated part, which reconnect 100 ms after power
    // returns.
    std::ofstream(folder / "Configuration Files" / gw::sim::kSimulationIni)
        << "[Simulation]\nCodeBank=" << gw::sim::kSampleBankFileName
        << "\nRootHubPorts=3\nReconnectDelayMs=100\n"
           "[Port0]\nHub=Root\nHubPort=1\nPart=SIM-M8K-1CE\n"
           "[Port1]\nHub=Root\nHubPort=2\nPart=SIM-M8K-1CE\n"
           "[Port2]\nHub=Root\nHubPort=3\nPart=SIM-M8K-1CE\n";
    gw::io::FakeClock clock;
    std::string error;
    auto station = gw::sim::SimStation::Load(folder, clock, clock, error);
    ASSERT_TRUE(station) << error;
    gwf::Application app(clock, clock);
    LinuxSystemSetup::Options options;
    options.stationFolder = folder;
    options.topology = station;
    // Ports 0 and 1 are mapped, port 2 is not.
    options.mappedPorts = [&] {
        return std::vector<LinuxSystemSetup::MappedPort>{{station->RootHubPath(), "[11]"},
                                                         {station->RootHubPath(), "[12]"}};
    };
    LinuxSystemSetup setup(options);
    ASSERT_TRUE(station->Port(0).connected && station->Port(1).connected && station->Port(2).connected);
    setup.RunHubRestart();
    EXPECT_FALSE(station->Port(0).connected);
    EXPECT_FALSE(station->Port(1).connected);
    EXPECT_TRUE(station->Port(2).connected);
    // 200 ms is past the 100 ms reconnect delay, so Poll brings both cycled ports back.
    clock.advance(200);
    station->Poll();
    EXPECT_TRUE(station->Port(0).connected);
    EXPECT_TRUE(station->Port(1).connected);
    EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find("2 mapped ports power-cycled"), std::string::npos);
    gw::os::setStationFolder({});
    fs::remove_all(folder);
}

#include "ConsoleFixture.h"

#include "ConfigurationSnapshot.h"
#include "platform/ini/IniFile.h"

#include "../support/FileAttribute.h"
#include "../support/HeldWriteLock.h"

#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>

TEST_F(ConsoleTest, CloseIsRefusedWithoutAQuestionWhileTheStationWorks)
{
    TvclMainForm& f = Make();
    TvclFormUFDDut& panel = f.vclDevicePanel.create<TvclFormUFDDut>("Dut5", nullptr, &f.vclSGDevInfo);
    f.DutPanel[5] = &panel;
    const std::function<void(bool)> busy[] = {
        [](bool on) { g_Running = on; },
        [&](bool on) {
            if (on)
                f.portScan.ScanBegins();
            else
                f.portScan.ScanEnds();
        },
        [&](bool on) { panel.b1Running.store(on); },   // a card-information run sets neither flag
    };
    for (const auto& set : busy) {
        set(true);
        EXPECT_FALSE(f.close());
        set(false);
    }
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_FALSE(app.terminated());
    EXPECT_EQ(g_Closing, 0);
}

TEST_F(ConsoleTest, CloseAsksInTheLanguageAndCancelKeepsTheWindow)
{
    TvclMainForm& f = Make();
    const std::pair<std::uint8_t, const char*> questions[] = {
        {0, "Exit This Program ?"}, {1, "是否離開程序 ?"}, {2, "是否离开程序 ?"}, {7, "Exit This Program ?"}};
    // Shown first: showing applies the stored configuration (its language and driver install).
    f.show();
    for (const auto& [language, text] : questions) {
        g_Language = language;
        dialogs.clear();
        dialogs.answerMessage(gwf::mrCancel);
        calls.clear();
        f.show();
        EXPECT_FALSE(f.close());
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].text, text);
        EXPECT_EQ(dialogs.shown()[0].caption, "Vevedor");
        EXPECT_EQ(dialogs.shown()[0].buttons, gwf::mbOKCancel);
        EXPECT_EQ(g_Closing, 0);
        EXPECT_TRUE(f.visible());
        EXPECT_TRUE(calls.empty());
    }
    g_Language = 0;
    // Cancel leaves the Space start working.
    f.vclChkSpaceStar.setChecked(true);
    EXPECT_TRUE(f.previewKey("Space"));
}

TEST_F(ConsoleTest, ConfirmedCloseReleasesTheSystemSettingsInOrder)
{
    TvclMainForm& f = Make(/*vendorInstalled=*/true);
    f.vclAutoUnInstallDriver.setChecked(true);
    calls.clear();
    dialogs.answerMessage(gwf::mrOk);
    const uint64_t sleptBefore = clock.totalSleptMs();
    EXPECT_TRUE(f.close());
    const std::vector<std::string> expected = {"IsFilterDriverMode", "IsFilterDriverMode", "UninstallVendorDriver",
                                               "SetSelectiveSuspend(0)"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(g_Closing, 1);
    EXPECT_EQ(g_UseVendorDriver, 0);
    // Saved ticked, so the next start installs again.
    EXPECT_TRUE(f.vclInstallDriver.checked());
    EXPECT_TRUE(f.vclAutoUnInstallDriver.checked());
    EXPECT_GE(clock.totalSleptMs() - sleptBefore, 2000u);
    EXPECT_TRUE(app.terminated());
    EXPECT_FALSE(f.visible());
}

// The operator's Exit while Configuration.ini cannot be written (a folder stands in its place): the box
// keeps the system's own first line and names the file and the cause under it, and the debug log says
// the same.
TEST_F(ConsoleTest, AnExitThatCannotWriteConfigurationIniNamesTheFileAndTheCause)
{
    TvclMainForm& f = Make();
    f.show();
    const fs::path config = folder / "Configuration Files" / "Configuration.ini";
    fs::remove(config);
    fs::create_directories(config);
    fs::create_directories(folder / "log");
    dialogs.clear();
    dialogs.answerMessage(gwf::mrOk);
    EXPECT_TRUE(f.close());
    const std::string said = "Settings file " + config.string() + " not written: it is a folder, not a regular file.";
    const std::vector<std::string> shown = dialogs.messageTexts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "Save Configuration.ini Fail\n" + said + " The window's settings of this session were not kept.");
    EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find(said), std::string::npos);
    EXPECT_TRUE(app.terminated());
}

// What refuses the operator's Exit its write of Configuration.ini, and the advice the box gives for it.
struct ExitRefusal {
    const char* name;
    int attribute;       // set on the file, or on its folder (chattr); 0: an account the file refuses,
                         // or with `folder` the folder mounted read-only over itself
    bool folder;
    int error;
    const char* advice;  // "{}" stands for what holds the attribute
};

class ExitRefusedTest : public ConsoleTest, public ::testing::WithParamInterface<ExitRefusal> {};

// The operator's Exit while Configuration.ini refuses the write: the advice under the cause is the one
// its cause asks for. An attribute of the file or of its folder refuses root too, and only taking it
// off lets the write through; a file the account may not write asks for the account's access.
TEST_P(ExitRefusedTest, TheBoxAdvisesWhatTheCauseAsks)
{
    const ExitRefusal& c = GetParam();
    TvclMainForm& f = Make();
    f.show();
    const fs::path config = folder / "Configuration Files" / "Configuration.ini";
    const fs::path holder = c.folder ? config.parent_path() : config;
    fs::create_directories(folder / "log");
    const std::string before = ReadFile(config);
    dialogs.clear();
    dialogs.answerMessage(gwf::mrOk);
    const auto exit = [&] { EXPECT_TRUE(f.close()); };
    if (c.attribute) {
        if (!SetFileAttribute(holder, c.attribute, true))
            GTEST_SKIP() << "the file system of " << holder << " keeps no such attribute, or this account may not set it";
        struct Clear {
            const fs::path& holder;
            int attribute;
            ~Clear() { SetFileAttribute(holder, attribute, false); }
        } const clear{holder, c.attribute};
        exit();
    } else if (c.folder) {
        // A read-only bind mount of the folder over itself: the write fails as on a read-only disk.
        if (::mount(holder.c_str(), holder.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "this account may not mount " << holder << ": " << std::strerror(errno);
        struct Unmount {
            const fs::path& holder;
            ~Unmount() { ::umount2(holder.c_str(), MNT_DETACH); }
        } const unmount{holder};
        ASSERT_EQ(::mount(nullptr, holder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        exit();
    } else {
        AsAnAccountTheFileRefuses(folder, config, exit);
    }
    std::string advice = c.advice;
    for (std::size_t at = advice.find("{}"); at != std::string::npos; at = advice.find("{}", at + holder.string().size()))
        advice.replace(at, 2, holder.string());
    const std::string said = "Settings file " + config.string() + " not written: " + std::strerror(c.error) + ". " + advice;
    const std::vector<std::string> shown = dialogs.messageTexts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "Save Configuration.ini Fail\n" + said + " The window's settings of this session were not kept.");
    EXPECT_NE(ReadFile(folder / "log" / "DebugInfo.txt").find(said), std::string::npos);
    EXPECT_EQ(ReadFile(config), before);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ExitRefusedTest,
    ::testing::Values(
        ExitRefusal{"ImmutableFile", FS_IMMUTABLE_FL, false, EPERM,
                    "{} has the immutable attribute, which refuses the write to every account: remove it "
                    "(chattr -i \"{}\")."},
        ExitRefusal{"AppendOnlyFile", FS_APPEND_FL, false, EPERM,
                    "{} has the append-only attribute, which refuses the write to every account: remove it "
                    "(chattr -a \"{}\")."},
        ExitRefusal{"ImmutableFolder", FS_IMMUTABLE_FL, true, EPERM,
                    "{} has the immutable attribute, which refuses the write to every account: remove it "
                    "(chattr -i \"{}\")."},
        ExitRefusal{"AFileTheAccountMayNotWrite", 0, false, EACCES,
                    "Give this account write access to the file and its folder."},
        ExitRefusal{"AFolderMountedReadOnly", 0, true, EROFS,
                    "Its file system is mounted read-only: mount it read-write, or keep the file on a disk that is."}),
    [](const ::testing::TestParamInfo<ExitRefusal>& info) { return std::string(info.param.name); });

// A signal's close asks nothing, waits for the run to end, then closes without the pause of the
// operator's close.
TEST_F(ConsoleTest, ASignalClosesWithoutAQuestionOnceTheRunHasEnded)
{
    TvclMainForm& f = Make();
    f.show();
    const uint64_t sleptBefore = clock.totalSleptMs();
    g_Running = 1;
    f.CloseBySignal();
    EXPECT_EQ(g_StopRequest.load(), 1);
    EXPECT_FALSE(app.terminated());
    clock.advance(1000);
    app.processMessages();
    EXPECT_FALSE(app.terminated());
    g_Running = 0;
    clock.advance(250);
    app.processMessages();
    EXPECT_TRUE(app.terminated());
    EXPECT_EQ(g_Closing, 1);
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(calls.back(), "SetSelectiveSuspend(0)");
    EXPECT_LT(clock.totalSleptMs() - sleptBefore, 2000u);
}

// Driver > Install asked for during a run that a signal then closes: the run's end carries nothing
// out, and the settings keep the ticks of the driver the station had.
TEST_F(ConsoleTest, ADriverChangeAskedForDuringARunIsDroppedByASignalsClose)
{
    TvclMainForm& f = Make();
    f.show();
    f.vclUnInstallDriver.click();
    g_Running = 1;
    calls.clear();
    f.vclInstallDriver.click();
    f.CloseBySignal();
    f.vclTimerTestingStatusTimer(&f.vclTimerTestingStatus);
    clock.advance(250);
    app.processMessages();
    ASSERT_TRUE(app.terminated());
    EXPECT_FALSE(HasLine(calls, "InstallVendorDriver"));
    EXPECT_EQ(g_UseVendorDriver, 0);
    gw::ini::IniFile config(folder / "Configuration Files" / "Configuration.ini");
    EXPECT_EQ(config.ReadInteger("Driver", "Install", -1), 0);
    EXPECT_EQ(config.ReadInteger("Driver", "AutoUninstall", -1), 0);
}

// A signal's close that waits for a run keeps Configuration.ini's values current, layout changes
// made meanwhile included: the time limit's end writes them. A close that wrote the file leaves
// nothing for it to write.
TEST_F(ConsoleTest, ASignalsCloseKeepsTheSettingsForTheTimeLimitsEnd)
{
    TvclMainForm& f = Make();
    f.show();
    const fs::path config = folder / "Configuration Files" / "Configuration.ini";
    const auto layout = [&] { return gw::ini::IniFile(config).ReadInteger("Configuration", "DutLayout", -1); };
    f.vclDutLayoutType1.click();
    g_Running = 1;
    f.CloseBySignal();
    f.vclDutLayoutType3.click();
    clock.advance(250);
    app.processMessages();
    EXPECT_NE(layout(), 2);
    ASSERT_TRUE(ConfigurationSnapshot::Station().WriteKept(std::chrono::seconds(1)));
    EXPECT_EQ(layout(), 2);

    f.vclDutLayoutType2.click();
    g_Running = 0;
    clock.advance(250);
    app.processMessages();
    ASSERT_TRUE(app.terminated());
    EXPECT_EQ(layout(), 1);
    fs::remove(config);
    EXPECT_TRUE(ConfigurationSnapshot::Station().WriteKept(std::chrono::seconds(1)));
    EXPECT_FALSE(fs::exists(config));
}

// Another program holds Configuration.ini's write lock at the time limit's end: the write of the kept
// settings gives up within the time it was given, never after the lock's own, longer wait, and what
// it could not write stays kept. A write given no time left tries the lock once.
TEST(ConfigurationSnapshotTest, TheKeptSettingsWaitForTheFilesLockOnlyTheTimeGiven)
{
    const fs::path dir = fs::temp_directory_path() / ("gw-kept-lock-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path config = dir / "Configuration.ini";
    std::ofstream(config) << "[Configuration]\nDutLayout=1\n";
    HeldWriteLock holder(config);
    ASSERT_TRUE(holder.Held());

    std::vector<int> errors;
    gw::ini::setWriteFailureReporter([&](const fs::path&, int error) { errors.push_back(error); });
    // The lock wait's pauses; one past the time given (with a margin no busy machine needs) ends a
    // wait that would go on to the lock's own limit.
    std::chrono::milliseconds limit{0};
    std::chrono::steady_clock::time_point begun;
    int pauses = 0;
    bool overran = false;
    gw::ini::LockWaitPause previous = gw::ini::setLockWaitPause([&](const fs::path& file) {
        if (file.empty())
            return true;
        ++pauses;
        if (std::chrono::steady_clock::now() > begun + limit + std::chrono::seconds(5)) {
            overran = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    ConfigurationSnapshot snapshot;
    stConfigurationValues values;
    values.DutLayout = 2;
    snapshot.Keep(config.string(), values);
    for (const auto given : {std::chrono::milliseconds(0), std::chrono::milliseconds(300)}) {
        SCOPED_TRACE(given.count());
        limit = given;
        pauses = 0;
        begun = std::chrono::steady_clock::now();
        EXPECT_FALSE(snapshot.WriteKept(given));
        EXPECT_FALSE(overran) << "the write waited for the lock past the time it was given";
        if (given.count() == 0) {
            EXPECT_EQ(pauses, 0);   // no time left: one try of the lock, no wait
        }
    }
    EXPECT_EQ(errors, (std::vector<int>{ETIMEDOUT, ETIMEDOUT}));
    EXPECT_EQ(gw::ini::IniFile(config).ReadInteger("Configuration", "DutLayout", -1), 1);

    holder.Release();
    EXPECT_TRUE(snapshot.WriteKept(std::chrono::milliseconds(0)));
    EXPECT_EQ(gw::ini::IniFile(config).ReadInteger("Configuration", "DutLayout", -1), 2);
    gw::ini::setLockWaitPause(std::move(previous));
    gw::ini::setWriteFailureReporter({});
    fs::remove_all(dir);
}

// The built program on a copy of the default station folder.
#include "ConsoleFixture.h"
#include "../platform/linux/PtyPeer.h"
#include "../support/HeldWriteLock.h"
#include "XTestInput.h"

#include "platform/ini/IniFile.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <sys/wait.h>

namespace {

// platform: the Qt platform the program draws on ("" for none); arguments: the program's own; errors:
// the file its standard error goes to (empty: the test's); environment: "NAME=value" entries added to
// its environment.
pid_t Start(const fs::path& home, bool display = true, const std::string& platform = "offscreen",
            const std::vector<std::string>& arguments = {}, const fs::path& errors = {},
            const std::vector<std::string>& environment = {})
{
    std::vector<std::string> argv{kProgram.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("GANGWRIGHT_HOME", home.c_str(), 1);
        // Qt's xcb platform draws on the X server of DISPLAY (the x11 run's); no other takes one.
        if (platform != "xcb")
            unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // Leaks of Qt's platform plugins are theirs, not the station's.
        setenv("LSAN_OPTIONS", "suppressions=" GW_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0", 1);
        for (const std::string& entry : environment)
            setenv(entry.substr(0, entry.find('=')).c_str(), entry.substr(entry.find('=') + 1).c_str(), 1);
        if (display)
            setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        else
            unsetenv("QT_QPA_PLATFORM");
        if (!errors.empty()) {
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0)
                dup2(fd, STDERR_FILENO);
        }
        execv(kProgram.c_str(), args.data());
        _exit(127);
    }
    return pid;
}

// The exit status after at most `seconds`; -1 while it still runs.
int WaitFor(pid_t pid, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Whether the process stopped (SIGSTOP) within `seconds`; false as soon as it ended.
bool StopsWithin(pid_t pid, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t changed = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (changed == pid)
            return WIFSTOPPED(status);
        if (changed < 0 || std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class ProgramTest : public ProgramStationTest {
protected:
    ProgramTest() : ProgramStationTest("gw_program") {}
    // How long the station takes at most from a signal to its end: its own limit for the close, and
    // the tear-down after main (a sanitizer's leak check included) on a slow, busy machine.
    static constexpr double kSignalToEnd = 9.0 + 30.0;
};

// The number of production ports "Configuration Files/Sequence.ini" maps to a hub port.
int SequencePorts(const fs::path& home)
{
    const fs::path sequence = home / "Configuration Files" / "Sequence.ini";
    if (!fs::exists(sequence))
        return 0;
    gw::ini::IniFile ini(sequence);
    int ports = 0;
    for (int port = 0; port < 16; ++port)
        ports += ini.ReadString("Port" + std::to_string(port), "PortNode", "").empty() ? 0 : 1;
    return ports;
}

// Waits (at most a minute) until the process has `file` open for writing, as the kernel lists its
// descriptors: with another program holding the file's lock, the process then waits for it.
bool OpensForWriting(pid_t pid, const fs::path& file)
{
    const fs::path proc = "/proc/" + std::to_string(pid);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && WaitFor(pid, 0) == -1) {
        std::error_code ec;
        for (fs::directory_iterator it(proc / "fd", ec), last; !ec && it != last; it.increment(ec)) {
            std::error_code same;
            if (!fs::equivalent(it->path(), file, same))
                continue;
            std::ifstream info(proc / "fdinfo" / it->path().filename());
            std::string key;
            unsigned long flags = 0;
            while (info >> key && key != "flags:")
                info.ignore(256, '\n');
            if (info >> std::oct >> flags && (flags & O_ACCMODE) != O_RDONLY)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

TEST_F(ProgramTest, RunsOnceAndEndsCleanlyOnSigterm)
{
    // The shipped settings carry an old time: the station's own write at its end is seen.
    const fs::path config = home / "Configuration Files" / "Configuration.ini";
    const auto shipped = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(config, shipped);
    const pid_t first = Start(home);
    ASSERT_GT(first, 0);
    EXPECT_EQ(WaitFor(first, 3.0), -1) << "the station ended by itself";
    // Its start-up scan walked the simulated station's sixteen drives in the shipped Sequence mode (the
    // window has read Configuration.ini by then).
    EXPECT_TRUE(ProgramIdentifies(home, 16, [&] { return WaitFor(first, 0) != -1; }));
    EXPECT_EQ(SequencePorts(home), 16);

    const pid_t second = Start(home);
    EXPECT_EQ(WaitFor(second, 10.0), 0);

    kill(first, SIGTERM);
    const int status = WaitFor(first, 20.0);
    if (status == -1)
        kill(first, SIGKILL), WaitFor(first, 5.0);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(fs::exists(config));
    EXPECT_GT(fs::last_write_time(config), shipped);
}

// SIGTERM while Configuration.ini cannot be written: nobody is there to answer a box, so the station
// says on standard error and in log/DebugInfo.txt which file was not written and why, and ends by
// itself (exit 0) rather than by its time limit.
TEST_F(ProgramTest, ASignalsCloseThatCannotWriteConfigurationIniSaysSoAndEnds)
{
    const fs::path config = home / "Configuration Files" / "Configuration.ini";
    running = Start(home, true, "offscreen", {}, home / "stderr.txt");
    ASSERT_GT(running, 0);
    ASSERT_TRUE(ProgramIdentifies(home, 16, [&] { return WaitFor(running, 0) != -1; })) << "the station did not come up";
    fs::permissions(config, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    kill(running, SIGTERM);
    EXPECT_EQ(WaitFor(running, kSignalToEnd), 0);
    const std::string said = "Settings file " + config.string() + " not written: " + std::strerror(EACCES);
    EXPECT_NE(ReadFile(home / "stderr.txt").find("gangwright: " + said), std::string::npos) << ReadFile(home / "stderr.txt");
    EXPECT_NE(ReadFile(home / "log" / "DebugInfo.txt").find(said), std::string::npos);
}

// SIGTERM at each step of the start-up, the station stopped there by its test hook until the signal is
// sent: it ends by itself (exit 0, not by its time limit), identifies no drive after the close was
// asked for but the one under way, and Configuration.ini keeps the settings it was started with (the
// shipped Sequence mapping and "(2*8)" layout; a close halfway through the start-up wrote the window's
// defaults over them).
TEST_F(ProgramTest, ASignalAtEachStepOfTheStartUpEndsItWithoutWaitingAndKeepsTheSettings)
{
    const struct {
        const char* step;
        const char* what;
    } steps[] = {
        {"station", "drive access is up, no window yet"},
        {"window", "the window is being made"},
        {"show", "the window loads Configuration.ini"},
        {"scan", "the first scan begins to identify the drives"},
    };
    for (const auto& at : steps) {
        SCOPED_TRACE(std::string(at.step) + ": " + at.what);
        const fs::path station = home / at.step;
        fs::create_directories(station);
        CopyShippedStation(station);
        running = Start(station, true, "offscreen", {}, station / "stderr.txt",
                        {std::string("GANGWRIGHT_TEST_STOP_AT=") + at.step});
        ASSERT_GT(running, 0);
        ASSERT_TRUE(StopsWithin(running, 60.0)) << "the station did not reach the step\n"
                                                << ReadFile(station / "stderr.txt");
        kill(running, SIGTERM);
        kill(running, SIGCONT);
        EXPECT_EQ(WaitFor(running, kSignalToEnd), 0) << ReadFile(station / "stderr.txt");
        gw::ini::IniFile config(station / "Configuration Files" / "Configuration.ini");
        EXPECT_EQ(config.ReadInteger("Configuration", "PortMappingMode", -1), 0);
        EXPECT_EQ(config.ReadInteger("Configuration", "DutLayout", -1), 1);
        const std::string log = ReadFile(station / "log" / "DebugInfo.txt");
        const std::size_t asked = log.find("Close requested by a signal");
        ASSERT_NE(asked, std::string::npos) << log;
        int identifiedAfter = 0;
        for (std::size_t line = log.find("UpgreadeUFDDut Device:", asked); line != std::string::npos;
             line = log.find("UpgreadeUFDDut Device:", line + 1))
            ++identifiedAfter;
        EXPECT_LE(identifiedAfter, 1) << log;
    }
}

// A station upgraded from a release whose serial record holds [Drawn] Highest 0x500, its serial-number
// file W.ini (ExternalSN=1) holding 0x100 to 0x1FF: the start-up writes nothing into W.ini, though the
// window's Begin Serial shows 0x500, and the debug log says that the serial record holds the range.
TEST_F(ProgramTest, TheStartUpWritesNoCounterFileTheRecordUsedUp)
{
    const fs::path config = home / "Configuration Files" / "Configuration.ini";
    const fs::path w = home / "W.ini";
    WriteText(w, "[ManufactureSetting]\nBeginSN=" + std::string(21, '0') + "100\nEndSN=" + std::string(21, '0') +
                     "1FF\nSNMask=" + std::string(24, '#') + "\n");
    WriteText(home / "Configuration Files" / "SerialState.ini", "[Drawn]\nHighest=" + std::string(21, '0') + "500\n");
    gw::ini::IniFile(config).WriteInteger("Configuration", "ExternalSN", 1);
    gw::ini::IniFile(config).WriteString("Configuration", "SNPath", w.string());
    const std::string before = ReadFile(w);
    running = Start(home, true, "offscreen", {}, home / "stderr.txt");
    ASSERT_GT(running, 0);
    const fs::path log = home / "log" / "DebugInfo.txt";
    const std::string said = "\"" + w.string() + "\" has 0 serial numbers left: of the values after BeginSN " +
                             std::string(21, '0') + "100 up to EndSN " + std::string(21, '0') + "1FF, ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFile(log).find(said) == std::string::npos && WaitFor(running, 0) == -1 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(ReadFile(log).find(said), std::string::npos);
    EXPECT_NE(ReadFile(log).find("SerialState.ini"), std::string::npos);
    kill(running, SIGTERM);
    if (WaitFor(running, kSignalToEnd) == -1)
        kill(running, SIGKILL), WaitFor(running, 5.0);
    EXPECT_EQ(ReadFile(w), before);
}

// A recipe the start-up refused (a folder where Default.ini names it; ExternalSN=0, so none is loaded in
// its place), mended while the station runs as its ports say: Scan (Ctrl+S) reads it again and the
// sixteen drives are identified with it, without a restart. The keys go to the station's window on the
// x11 run's X server: Return answers the start-up's box. The recipe is mended once the start-up's scan
// has found no settings file (the debug log says so); a Scan that comes while a scan of the start-up
// still runs is ignored, as Scan is then: it is pressed again until the station says it read the file.
TEST_F(ProgramTest, ARecipeRefusedAtStartUpAndMendedMeanwhileIsReadAgainAtScanX11)
{
    using Key = XTestInput::Key;
    XTestInput keys;
    if (!keys)
        GTEST_SKIP() << "no X server with XTEST under Qt's xcb platform (the x11 run has one)";
    const fs::path recipe = home / "Recipe.ini", kept = home / "Kept.ini";
    const fs::path log = home / "log" / "DebugInfo.txt";
    fs::copy_file(home / "Default.ini", kept);
    gw::ini::IniFile(home / "Default.ini").WriteString("Path", "INIFile", recipe.filename().string());
    gw::ini::IniFile(home / "Configuration Files" / "Configuration.ini").WriteInteger("Configuration", "ExternalSN", 0);
    fs::create_directories(recipe);
    const auto logShows = [&](const std::string& text, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (ReadFile(log).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end || WaitFor(running, 0) != -1)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    running = Start(home, true, "xcb", {}, home / "stderr.txt");
    ASSERT_GT(running, 0);
    ASSERT_TRUE(logShows("Loading ini File Fail!\n" + recipe.string() + " is a folder, not a regular file", 60));
    ASSERT_TRUE(keys.PressKeys(running, {Key::Return}));
    ASSERT_TRUE(logShows("The ports are scanned without a settings file: No settings file is loaded: " + recipe.string() +
                             " is a folder, not a regular file. Mend it, or load another settings file in Setup.",
                         120));
    fs::remove_all(recipe);
    fs::copy_file(kept, recipe);
    const std::string loaded = "A settings file is loaded now: the ports are scanned again";
    bool read = false;
    for (int press = 0; press < 8 && !read; ++press) {
        ASSERT_TRUE(keys.PressTogether(running, {Key::Control, Key::S}));
        read = logShows(loaded, 15);
    }
    ASSERT_TRUE(read) << "Scan did not read the mended recipe";
    EXPECT_TRUE(ProgramIdentifies(home, 16, [&] { return WaitFor(running, 0) != -1; }));
    // No drive was identified before.
    const std::string said = ReadFile(log);
    EXPECT_GT(said.find("UpgreadeUFDDut Device:"), said.find(loaded));
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoAndExitsTwo)
{
    const pid_t pid = Start(home, /*display=*/false);
    EXPECT_EQ(WaitFor(pid, 10.0), 2);
}

// A handler robot on the station's serial link, played on a pseudo-terminal: the station starts with
// that link chosen ([Configuration] ProtocolType of its settings, COM1 the terminal) and connected.
class RobotRunTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_FALSE(robot.path.empty()) << "no pseudo-terminal";
        for (const int fd : {robot.master, robot.slave})
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        // No echo of the robot's own lines while the station has not opened the terminal yet.
        termios raw{};
        ASSERT_EQ(tcgetattr(robot.slave, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(robot.slave, TCSANOW, &raw), 0);
        LinkStation();
    }
    // The station's serial link is the robot's terminal, and its recipe takes the link.
    void LinkStation()
    {
        gw::ini::IniFile(home / "Configuration Files" / "Configuration.ini").WriteString("SerialPort", "COM1", robot.path);
        gw::ini::IniFile(home / "Default.ini").WriteString("Configuration", "ProtocolType", "1");
    }
    // Every drive's commands of this kind answer only after their time-out, three tries in a row:
    // the step that sends one does not return for a minute.
    void HangCommands(const char* operation) { SetEveryDrive("SlowCommands", std::string(operation) + ":600000"); }
    // Every drive leaves the bus at its reboot and never comes back: its port waits for it, looking
    // for a stop between its tries (3 s apart).
    void NeverReturnAfterReboot() { SetEveryDrive("NeverReturns", "1"); }
    void SetEveryDrive(const std::string& key, const std::string& value)
    {
        gw::ini::IniFile simulation(home / "Configuration Files" / "Simulation.ini");
        for (int port = 0; port < 16; ++port)
            simulation.WriteString("Port" + std::to_string(port), key, value);
    }
    // Starts the station with its link connected; true once it answers the robot's "@LOT" and its
    // start-up scan has mapped the sixteen drives.
    bool StartLinked(const std::string& platform = "offscreen")
    {
        running = Start(home, true, platform, {"--connect"}, home / "stderr.txt");
        if (running <= 0)
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool linked = false;
        while (!linked && std::chrono::steady_clock::now() < end && WaitFor(running, 0) == -1) {
            robot.Send("@LOT 7");
            linked = robot.Receive(500).find("@LOT 7") != std::string::npos;
        }
        while (linked && SequencePorts(home) < 16 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return linked && SequencePorts(home) == 16;
    }
    // Waits (at most two minutes) until the log of each port of the mask holds the text.
    bool PortLogsHold(const std::string& mask, const std::string& text) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            bool all = true;
            for (std::size_t port = 0; port < mask.size(); ++port) {
                const fs::path log = home / "Reference" / ("Port" + std::to_string(port) + "Log.txt");
                all = all && (mask[port] != '1' || (fs::exists(log) && ReadFile(log).find(text) != std::string::npos));
            }
            if (all)
                return true;
            if (std::chrono::steady_clock::now() > end || WaitFor(running, 0) != -1)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // The end-of-run reply that comes within `seconds` (other lines before it left out); empty when none.
    std::string RunReply(double seconds) const
    {
        const std::size_t length = std::string("TEST_DONE").size() + 16 * 3;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string text;
        while (std::chrono::steady_clock::now() < end) {
            text += robot.Receive(200);
            const std::size_t at = text.find("TEST_DONE");
            if (at != std::string::npos && text.size() - at >= length)
                return text.substr(at);
        }
        return {};
    }
    // Waits (at most a minute) until the station's debug log holds the text; false as soon as the
    // program ended.
    bool LogShows(const std::string& text) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ReadFile(home / "log" / "DebugInfo.txt").find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end || WaitFor(running, 0) != -1)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // How often the station's debug log holds the text so far.
    std::size_t LogCount(const std::string& text) const
    {
        const std::string log = ReadFile(home / "log" / "DebugInfo.txt");
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++count;
        return count;
    }
    // Waits (at most a minute) until the debug log holds the text `count` times; false as soon as the
    // program ended.
    bool LogCountReaches(const std::string& text, std::size_t count) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (LogCount(text) < count) {
            if (std::chrono::steady_clock::now() > end || WaitFor(running, 0) != -1)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // The robot's start of all sixteen ports, sent once the start-up scan has identified its first
    // drive (every drive answering its identity slowly, so fifteen more are to come), and held by the
    // scan: true once the station's log says it is held.
    bool StartHeldByTheScan(const std::string& platform = "offscreen")
    {
        SetEveryDrive("SlowCommands", "CodeInfo:700");
        if (!StartLinked(platform) || !ProgramIdentifies(home, 1, [&] { return WaitFor(running, 0) != -1; }))
            return false;
        robot.Send("START_TEST 1111111111111111");
        return LogShows("Start held until the scan ends");
    }
    // The serial reply with the same code for all sixteen ports.
    static std::string ReplyOfEveryPort(const std::string& code)
    {
        std::string reply = "TEST_DONE";
        for (int port = 0; port < 16; ++port)
            reply += " " + code;
        return reply;
    }
    // The report the station's runs wrote (Reference/Data_output.txt); empty when none counted a drive.
    std::string Report() const { return ReadFile(home / "Reference" / "Data_output.txt"); }
    // The serial end-of-run reply of a run on ports 0 and 1 whose ports were both stopped.
    static std::string StoppedReply()
    {
        std::string reply = "TEST_DONE FC FC";
        for (int port = 2; port < 16; ++port)
            reply += " FF";
        return reply;
    }
    PtyPeer robot;
};

// SIGTERM during a robot's run: the run is stopped as Stop does, the robot gets TEST_DONE with FC for
// the stopped ports, and the station closes as at every close (its settings written), by itself. The
// ports wait for their drives after the reboot, where they look for a stop every 3 s, so however
// slowly a busy machine runs their steps they stop well inside the station's time limit.
TEST_F(RobotRunTest, SigtermDuringARunStopsItRepliesAndClosesTheStation)
{
    const fs::path config = home / "Configuration Files" / "Configuration.ini";
    NeverReturnAfterReboot();
    ASSERT_TRUE(StartLinked());
    const auto shipped = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(config, shipped);
    robot.Send("START_TEST 11");
    ASSERT_TRUE(PortLogsHold("11", "===[ A0960 Reboot device")) << "the ports did not reach the reboot";

    kill(running, SIGTERM);
    EXPECT_EQ(RunReply(kSignalToEnd), StoppedReply());
    EXPECT_EQ(WaitFor(running, kSignalToEnd), 0);
    EXPECT_EQ(robot.Receive(0), "") << "a second reply";
    EXPECT_GT(fs::last_write_time(config), shipped);
}

// SIGTERM while the robot's recipe load waits for the serial-number file, whose lock another program
// holds: the wait ends at once, and the station closes by itself (its settings written) rather than
// by its time limit, saying on standard error which file was not written.
TEST_F(RobotRunTest, SigtermWhileALoadWaitsForTheCounterFileEndsTheWaitAndCloses)
{
    const fs::path config = home / "Configuration Files" / "Configuration.ini";
    const fs::path counter = home / "Configuration Files" / "QRSN" / "QRSN.ini";
    fs::copy_file(home / "Default.ini", home / "RCM" / "RECIPE.ini");
    ASSERT_TRUE(StartLinked());
    HeldWriteLock holder(counter);
    ASSERT_TRUE(holder.Held());
    const auto shipped = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(config, shipped);
    robot.Send("DOWNLOADINI");
    const bool waits = OpensForWriting(running, counter);
    kill(running, SIGTERM);
    const int status = WaitFor(running, kSignalToEnd);
    holder.Release();
    ASSERT_TRUE(waits) << "the load did not wait for the serial-number file";
    EXPECT_EQ(status, 0);
    const std::string said = ReadFile(home / "stderr.txt");
    EXPECT_NE(said.find("Serial number file \"" + counter.string() + "\" not written"), std::string::npos) << said;
    EXPECT_GT(fs::last_write_time(config), shipped);
}

// SIGTERM while every port is inside a step that does not return: the robot still gets TEST_DONE,
// the stopped ports FC, while the station runs; the station then ends by its time limit, exit code 1.
TEST_F(RobotRunTest, SigtermInsideAStepThatDoesNotReturnRepliesThenEndsByTheTimeLimit)
{
    HangCommands("Erase");
    ASSERT_TRUE(StartLinked());
    robot.Send("START_TEST 11");
    ASSERT_TRUE(PortLogsHold("11", "===[ A0560 Erase Block")) << "the ports did not reach the erase";

    kill(running, SIGTERM);
    const std::string reply = RunReply(kSignalToEnd);
    EXPECT_EQ(WaitFor(running, 0), -1) << "the station ended before the reply came";
    EXPECT_EQ(reply, StoppedReply());
    EXPECT_EQ(WaitFor(running, kSignalToEnd), 1);
    EXPECT_EQ(robot.Receive(0), "") << "a second reply";
    EXPECT_NE(ReadFile(home / "stderr.txt").find("not ended 9 s after the signal; ending now"), std::string::npos)
        << ReadFile(home / "stderr.txt");
}

// SIGTERM while the robot's recipe load is stuck on the serial-number file, on a share that stopped
// answering (its lock call does not return, as on an NFS mount whose server is gone): the station ends
// by its time limit, exit code 1, and says which file it was still waiting for.
TEST_F(RobotRunTest, TheTimeLimitsEndNamesTheCounterFileItWasStillWaitingFor)
{
    const fs::path share = home / "share";
    const fs::path counter = share / "SN.ini";
    const fs::path stops = home / "share stops";
    WriteText(counter, "[ManufactureSetting]\r\nBeginSN=" + std::string(24, '0') + "\r\nEndSN=" +
                           std::string(24, 'F') + "\r\nSNMask=" + std::string(24, '#') + "\r\n");
    gw::ini::IniFile(home / "Configuration Files" / "Configuration.ini").WriteString("Configuration", "SNPath", counter.string());
    fs::copy_file(home / "Default.ini", home / "RCM" / "RECIPE.ini");
    // The station's environment: the library that plays the share (the sanitizer's runtime need not
    // come first).
    struct Environment {
        std::string sanitizer;
        explicit Environment(const fs::path& share, const fs::path& stops)
        {
            const char* was = std::getenv("ASAN_OPTIONS");
            sanitizer = was ? was : "";
            setenv("LD_PRELOAD", GW_NO_LOCKS, 1);
            setenv("GW_HANG_LOCKS_BELOW", share.c_str(), 1);
            setenv("GW_HANG_LOCKS_WHILE", stops.c_str(), 1);
            setenv("ASAN_OPTIONS", (sanitizer + ":verify_asan_link_order=0").c_str(), 1);
        }
        ~Environment()
        {
            for (const char* name : {"LD_PRELOAD", "GW_HANG_LOCKS_BELOW", "GW_HANG_LOCKS_WHILE"})
                unsetenv(name);
            setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
        }
    };
    {
        const Environment station(share, stops);
        ASSERT_TRUE(StartLinked());
    }
    std::ofstream(stops).close();
    robot.Send("DOWNLOADINI");
    const fs::path hung = stops.string() + ".hung";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(hung) && std::chrono::steady_clock::now() < end && WaitFor(running, 0) == -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool stuck = fs::exists(hung);
    kill(running, SIGTERM);
    const int status = WaitFor(running, kSignalToEnd);
    fs::remove(stops);
    ASSERT_TRUE(stuck) << "the load did not reach the serial-number file";
    EXPECT_EQ(status, 1);
    const std::string said = ReadFile(home / "stderr.txt");
    EXPECT_NE(said.find("not ended 9 s after the signal; ending now (still waiting for the serial number file \"" +
                        counter.string() + "\")"),
              std::string::npos)
        << said;
}

// SIGTERM while every port is inside a step that does not return and another program holds
// Configuration.ini's write lock: the end's write of the file gets only the time left to the limit, so
// the station ends by its limit (the lock's own wait would end it about 19 s after the signal) and says
// that the file was not written.
TEST_F(RobotRunTest, ALockedConfigurationIniDoesNotCarryTheEndPastTheTimeLimit)
{
    HangCommands("Erase");
    ASSERT_TRUE(StartLinked());
    robot.Send("START_TEST 11");
    ASSERT_TRUE(PortLogsHold("11", "===[ A0560 Erase Block")) << "the ports did not reach the erase";
    const fs::path config = home / "Configuration Files" / "Configuration.ini";
    HeldWriteLock holder(config);
    ASSERT_TRUE(holder.Held());

    const auto signalled = std::chrono::steady_clock::now();
    kill(running, SIGTERM);
    EXPECT_EQ(WaitFor(running, kSignalToEnd), 1);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - signalled;
    holder.Release();
    EXPECT_LT(took.count(), 15.0);
    const std::string said = ReadFile(home / "stderr.txt");
    EXPECT_NE(said.find("Configuration.ini not written"), std::string::npos) << said;
    EXPECT_NE(said.find("not ended 9 s after the signal; ending now"), std::string::npos) << said;
}

// SIGTERM while every port is inside a step that does not return, after the operator chose another
// panel layout during the run: the station ends by its time limit and Configuration.ini holds that
// layout. The keys go to the station's window on the x11 run's X server: Alt, left from the first menu
// past Exit, Help and Auto Scan Device to DutLayout, down into it, Enter on its first item "(2*4)"
// (the shipped layout is "(2*8)"). The menu's window closing shows that the choice was taken.
TEST_F(RobotRunTest, TheTimeLimitsEndWritesTheLayoutChosenDuringTheRunX11)
{
    using Key = XTestInput::Key;
    XTestInput keys;
    if (!keys)
        GTEST_SKIP() << "no X server with XTEST under Qt's xcb platform (the x11 run has one)";
    const fs::path config = home / "Configuration Files" / "Configuration.ini";
    const auto layout = [&] { return gw::ini::IniFile(config).ReadInteger("Configuration", "DutLayout", -1); };
    ASSERT_EQ(layout(), 1);
    HangCommands("Erase");
    ASSERT_TRUE(StartLinked("xcb"));
    robot.Send("START_TEST 11");
    ASSERT_TRUE(PortLogsHold("11", "===[ A0560 Erase Block")) << "the ports did not reach the erase";
    ASSERT_TRUE(keys.PressKeys(running, {Key::Alt, Key::Left, Key::Left, Key::Left, Key::Left, Key::Down}));
    ASSERT_TRUE(keys.WaitForPopup(running, true)) << "the DutLayout menu did not open";
    ASSERT_TRUE(keys.PressKeys(running, {Key::Return}));
    ASSERT_TRUE(keys.WaitForPopup(running, false));

    kill(running, SIGTERM);
    EXPECT_EQ(WaitFor(running, kSignalToEnd), 1);
    EXPECT_NE(ReadFile(home / "stderr.txt").find("not ended 9 s after the signal; ending now"), std::string::npos)
        << ReadFile(home / "stderr.txt");
    EXPECT_EQ(layout(), 0);
}

// The station killed (SIGKILL) after its ports drew two serial numbers, then started again counting in
// another file (a switch of ExternalSN, a new file named as SN Path makes one, a file without BeginSN
// named and ExternalSN switched off): the new counter goes on from the numbers the killed run gave, and
// no file is left half written.
TEST_F(RobotRunTest, AfterARestartAnotherCounterGoesOnAboveTheNumbersDrawn)
{
    const fs::path config = home / "Configuration Files" / "Configuration.ini";
    const fs::path settings = home / "Default.ini";
    const fs::path sn = home / "Configuration Files" / "QRSN" / "QRSN.ini";
    const fs::path fresh = home / "Fresh.ini", bare = home / "Bare.ini";
    auto begin = [](const fs::path& file) { return gw::ini::IniFile(file).ReadString("ManufactureSetting", "BeginSN", "-"); };
    const struct {
        const char* what;
        int externalBefore;
        // Between the two starts: the files as the operator or the plant left them.
        std::function<void()> between;
        int externalAfter;
        fs::path counterAfter;
    } rows[] = {
        {"ExternalSN 0, then 1", 0, [] {}, 1, sn},
        {"ExternalSN 1, then SN Path names a new file", 1,
         [&] {
             std::ofstream(fresh) << "[ManufactureSetting]\nBeginSN=" << std::string(24, '0') << "\nEndSN=" << std::string(24, 'F')
                                  << "\nSNMask=" << std::string(24, '#') << "\n";
             gw::ini::IniFile(config).WriteString("Configuration", "SNPath", fresh.string());
         },
         1, fresh},
        {"ExternalSN 1, SN Path names a file without BeginSN, then ExternalSN 0", 1,
         [&] {
             std::ofstream(bare) << "[ManufactureSetting]\nEndSN=" << std::string(24, 'F') << "\n";
             gw::ini::IniFile(config).WriteString("Configuration", "SNPath", bare.string());
         },
         0, settings},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(home);
        fs::create_directories(home);
        CopyShippedStation(home);
        LinkStation();
        // The ports stop at the reboot after the step that draws their serial numbers: the run never ends.
        HangCommands("Reboot");
        gw::ini::IniFile(config).WriteInteger("Configuration", "ExternalSN", row.externalBefore);
        ASSERT_TRUE(StartLinked());
        robot.Send("START_TEST 11");
        ASSERT_TRUE(PortLogsHold("11", "===[ A0960 Reboot device")) << "the ports did not draw";
        kill(running, SIGKILL);
        EXPECT_EQ(WaitFor(running, kSignalToEnd), 128 + SIGKILL);
        EXPECT_EQ(begin(row.externalBefore ? sn : settings), std::string(23, '0') + "2");

        row.between();
        gw::ini::IniFile(config).WriteInteger("Configuration", "ExternalSN", row.externalAfter);
        ASSERT_TRUE(StartLinked());
        robot.Send("START_TEST 11");
        // Two more numbers, after the two the killed run gave.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (begin(row.counterAfter) != std::string(23, '0') + "4" && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(begin(row.counterAfter), std::string(23, '0') + "4");
        EXPECT_EQ(begin(row.externalBefore ? sn : settings), std::string(23, '0') + "2");
        kill(running, SIGKILL);
        WaitFor(running, kSignalToEnd);
    }
}

// The robot's START_TEST while the station's start-up scan identifies the drives, every drive answering
// its identity slowly (the scan takes seconds): the start waits for the scan's end and then runs every
// port of its mask, the last port the scan reaches included. Its wait for the ports comes after the
// scan (the debug log's "TCPIP Count" lines follow the last identification), never inside it, where
// the scan could not go on and the ports it had not reached yet would start as absent.
TEST_F(RobotRunTest, AStartDuringTheScanRunsOnceTheScanHasFoundItsPorts)
{
    SetEveryDrive("SlowCommands", "CodeInfo:700");
    ASSERT_TRUE(StartLinked());
    // The scan has identified its first drive: fifteen more are to come, 0.7 s each at least.
    ASSERT_TRUE(ProgramIdentifies(home, 1, [&] { return WaitFor(running, 0) != -1; }));
    robot.Send("START_TEST 1000000000000001");
    std::string expected = "TEST_DONE 00";
    for (int port = 1; port < 15; ++port)
        expected += " FF";
    EXPECT_EQ(RunReply(240), expected + " 00");
    const std::string log = ReadFile(home / "log" / "DebugInfo.txt");
    const std::size_t lastFound = log.find("UpgreadeUFDDut Device:15 ");
    ASSERT_NE(lastFound, std::string::npos) << log;
    EXPECT_GT(log.find("TCPIP Count:0 "), lastFound) << log;
    EXPECT_NE(log.find("Start held until the scan ends"), std::string::npos) << "the start did not come during the scan";
}

// With a Delay (3 s, [SerialPort] DelayTime), the robot's starts after its run with the same drives left
// in place: its reply forgot the ports' identification and nothing has changed, so no scan is due; each
// start makes one due for the ports it names, is held for it and runs on what it found. Every good drive
// passes, none answered "2F" (not there) for having been forgotten.
TEST_F(RobotRunTest, StartsOnPortsTheLastReplyForgotScanThemFirstAndRunOnWhatTheScanFound)
{
    gw::ini::IniFile(home / "Configuration Files" / "Configuration.ini").WriteString("SerialPort", "DelayTime", "3");
    ASSERT_TRUE(StartLinked());
    const std::string all = "START_TEST 1111111111111111";
    robot.Send(all);
    ASSERT_EQ(RunReply(240), ReplyOfEveryPort("00")) << "the link's first start";
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        robot.Send(all);
        EXPECT_EQ(RunReply(240), ReplyOfEveryPort("00"));
    }
    EXPECT_EQ(LogCount("Start held: its ports are scanned first"), 2u);
}

// SIGTERM while the robot's start of all sixteen ports is held by the start-up scan: the start never
// runs. The robot hears "FC" (stopped) for every port it asked for, none called absent that the scan
// had not reached yet, and the report counts no drive, as no drive was touched.
TEST_F(RobotRunTest, SigtermWhileAStartIsHeldAnswersStoppedForEveryPortAndCountsNothing)
{
    ASSERT_TRUE(StartHeldByTheScan());
    kill(running, SIGTERM);
    EXPECT_EQ(RunReply(kSignalToEnd), ReplyOfEveryPort("FC"));
    EXPECT_EQ(WaitFor(running, kSignalToEnd), 0);
    EXPECT_EQ(Report(), "");
    EXPECT_EQ(ReadFile(home / "log" / "DebugInfo.txt").find("TCPIP Count:"), std::string::npos) << "the held start ran";
}

// The robot's TIME_OUT while its start of all sixteen ports is held by the start-up scan: the start is
// dropped unrun and answered "FC" for every port at once. The report counts nothing of it: the next
// start, of port 0 once the scan has found all sixteen, is the only run it counts.
TEST_F(RobotRunTest, TimeOutWhileAStartIsHeldAnswersStoppedAndCountsNothing)
{
    ASSERT_TRUE(StartHeldByTheScan());
    robot.Send("TIME_OUT");
    EXPECT_EQ(RunReply(60), ReplyOfEveryPort("FC"));
    ASSERT_TRUE(ProgramIdentifies(home, 16, [&] { return WaitFor(running, 0) != -1; }));
    robot.Send("START_TEST 1");
    std::string expected = "TEST_DONE 00";
    for (int port = 1; port < 16; ++port)
        expected += " FF";
    EXPECT_EQ(RunReply(240), expected);
    const std::string report = Report();
    EXPECT_NE(report.find("Total : 1     Pass : 1     Fail : 0"), std::string::npos) << report;
    EXPECT_EQ(report.find("MP Stopped"), std::string::npos) << report;
}

// A second START_TEST while the first is held is ignored, and the debug log says so and why.
TEST_F(RobotRunTest, ASecondStartWhileOneIsHeldIsIgnoredAndTheLogSaysWhy)
{
    ASSERT_TRUE(StartHeldByTheScan());
    robot.Send("START_TEST 1000000000000000");
    EXPECT_TRUE(LogShows("START_TEST 1000000000000000 ignored: a start is held until the scan ends"));
    EXPECT_EQ(RunReply(240), ReplyOfEveryPort("00"));
    EXPECT_EQ(robot.Receive(0), "") << "a second reply";
}

// Driver > Install while the robot's start is held by the start-up scan: the drives are reached the
// vendor driver's way from then on, so the ports are scanned again before the start runs, and every
// good drive passes (none fails with "02", the handle of the old way). The keys go to the station's
// window on the x11 run's X server: Alt, left from the first menu past Exit, Help, Auto Scan Device,
// DutLayout and Language to Driver, down into it past Inf Update, Enter on Install.
TEST_F(RobotRunTest, ADriverInstallWhileAStartIsHeldScansAgainBeforeItRunsX11)
{
    using Key = XTestInput::Key;
    XTestInput keys;
    if (!keys)
        GTEST_SKIP() << "no X server with XTEST under Qt's xcb platform (the x11 run has one)";
    ASSERT_TRUE(StartHeldByTheScan("xcb"));
    ASSERT_TRUE(keys.PressKeys(running, {Key::Alt, Key::Left, Key::Left, Key::Left, Key::Left, Key::Left,
                                         Key::Left, Key::Down}));
    ASSERT_TRUE(keys.WaitForPopup(running, true)) << "the Driver menu did not open";
    ASSERT_TRUE(keys.PressKeys(running, {Key::Down, Key::Return}));
    ASSERT_TRUE(LogShows("Vendor driver installed"));
    EXPECT_EQ(RunReply(240), ReplyOfEveryPort("00"));
    const std::string log = ReadFile(home / "log" / "DebugInfo.txt");
    EXPECT_LT(log.find("Vendor driver installed"), log.find("TCPIP Count:0 ")) << "the start ran before the install";
}

// Driver > Install (Ctrl+Alt+I) while the robot's run of all sixteen ports starts them: that run's
// drives are still reached as they were when it began, so every good drive passes (none fails with
// "09" or "02", lost by a way of access changed under it) and the report counts sixteen passes. The
// install follows the run's end, the ports are then scanned again the vendor driver's way, and the
// robot's next start passes all sixteen drives on what that scan found.
TEST_F(RobotRunTest, ADriverInstallDuringARunFollowsItsEndAndTheNextStartRunsTheNewWayX11)
{
    using Key = XTestInput::Key;
    XTestInput keys;
    if (!keys)
        GTEST_SKIP() << "no X server with XTEST under Qt's xcb platform (the x11 run has one)";
    const std::string all = "START_TEST 1111111111111111";
    const std::string identified = "UpgreadeUFDDut Device:15 ";
    ASSERT_TRUE(StartLinked("xcb"));
    robot.Send(all);
    ASSERT_TRUE(LogShows("TCPIP Device :0 ")) << "the run did not start its ports";
    ASSERT_TRUE(keys.PressTogether(running, {Key::Control, Key::Alt, Key::I}));
    EXPECT_TRUE(LogShows("Install follows the run's end"));
    EXPECT_EQ(RunReply(240), ReplyOfEveryPort("00"));
    EXPECT_NE(Report().find("Total : 16     Pass : 16     Fail : 0"), std::string::npos) << Report();
    ASSERT_TRUE(LogShows("Vendor driver installed"));
    std::size_t identifiedBefore = 0;
    {
        const std::string log = ReadFile(home / "log" / "DebugInfo.txt");
        const std::size_t installed = log.find("Vendor driver installed");
        EXPECT_LT(log.rfind("TCPIP Device :15 "), installed) << "installed before the run had started its ports";
        EXPECT_NE(log.find("The ports are scanned again.", installed), std::string::npos) << log.substr(installed);
        for (std::size_t at = log.find(identified); at < installed; at = log.find(identified, at + 1))
            ++identifiedBefore;
    }
    ASSERT_TRUE(LogCountReaches(identified, identifiedBefore + 1)) << "the ports were not scanned again";
    robot.Send(all);
    EXPECT_EQ(RunReply(240), ReplyOfEveryPort("00")) << "the start after the install";
    EXPECT_NE(Report().find("Total : 32     Pass : 32     Fail : 0"), std::string::npos) << Report();
}

// After a robot's run, each change that makes what the station knows of its ports stale makes a scan
// due: a change of the mapping mode from the menu (1.Sequence again), Driver > Install, Driver >
// Uninstall. The robot's next START_TEST, sent as soon as the change's line is in the debug log (the
// scan is due 3 s later), is held for that scan and runs on what it found: every good drive passes,
// none answered "2F" (not there) or "02" (a handle of the old way). After the mapping change a start
// 10 s later, past the scan's due time, passes too: the scan was not lost. The keys go to the
// station's window on the x11 run's X server: from the menu bar's first menu, eight times left reach
// PortMapping past Exit, Help, Auto Scan Device, DutLayout, Language, Driver and Auto Machine (Down
// opens it, Return takes its first item), six times left Driver, whose first item is Inf Update.
TEST_F(RobotRunTest, AfterARobotsRunEachChangeOfItsPortsIsScannedBeforeTheNextStartX11)
{
    using Key = XTestInput::Key;
    XTestInput keys;
    if (!keys)
        GTEST_SKIP() << "no X server with XTEST under Qt's xcb platform (the x11 run has one)";
    const std::string all = "START_TEST 1111111111111111";
    ASSERT_TRUE(StartLinked("xcb"));
    robot.Send(all);
    ASSERT_EQ(RunReply(240), ReplyOfEveryPort("00")) << "the link's first start";
    const std::vector<Key> driverMenu{Key::Alt, Key::Left, Key::Left, Key::Left, Key::Left, Key::Left, Key::Left, Key::Down};
    const struct {
        const char* what;
        std::vector<Key> menu, item;
        const char* logged;
        bool startAgainLater;
    } rows[] = {
        {"1.Sequence",
         {Key::Alt, Key::Left, Key::Left, Key::Left, Key::Left, Key::Left, Key::Left, Key::Left, Key::Left, Key::Down},
         {Key::Return}, "Port mapping mode 0: the ports are scanned again", true},
        {"Driver > Install", driverMenu, {Key::Down, Key::Return}, "Vendor driver installed", false},
        {"Driver > Uninstall", driverMenu, {Key::Down, Key::Down, Key::Return}, "Vendor driver removed", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t before = LogCount(row.logged);
        ASSERT_TRUE(keys.PressKeys(running, row.menu));
        ASSERT_TRUE(keys.WaitForPopup(running, true)) << "the menu did not open";
        ASSERT_TRUE(keys.PressKeys(running, row.item));
        ASSERT_TRUE(LogCountReaches(row.logged, before + 1));
        robot.Send(all);
        EXPECT_EQ(RunReply(240), ReplyOfEveryPort("00"));
        if (row.startAgainLater) {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            robot.Send(all);
            EXPECT_EQ(RunReply(240), ReplyOfEveryPort("00")) << "the start 10 s later";
        }
    }
}

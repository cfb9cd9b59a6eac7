// The built program on a copy of the default station folder.
#include "ConsoleFixture.h"
#include "TcpRobot.h"

#include "platform/ini/IniFile.h"

#include <QLibraryInfo>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>

namespace {

const fs::path kProgram = fs::path(GW_BINARY_DIR) / "bin" / "gangwright";

// platform: the Qt platform the program draws on ("" for none).
pid_t Start(const fs::path& home, bool display = true, const std::string& platform = "offscreen")
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("GANGWRIGHT_HOME", home.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // Leaks of Qt's platform plugins are theirs, not the station's.
        setenv("LSAN_OPTIONS", "suppressions=" GW_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0", 1);
        if (display)
            setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        else
            unsetenv("QT_QPA_PLATFORM");
        execl(kProgram.c_str(), kProgram.c_str(), static_cast<char*>(nullptr));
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

// An operator at a remote screen: a client of the program's VNC screen on 127.0.0.1 that clicks.
class VncOperator {
public:
    explicit VncOperator(int port)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fd_ < 0 && std::chrono::steady_clock::now() < end) {
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in to = LoopbackAddress("127.0.0.1", port);
            if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
                fd_ = s;
                break;
            }
            close(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Protocol 3.3: the server's version, security "none", a shared session, the server's init.
        std::string version, security, init, name;
        ok_ = Read(version, 12) && version.rfind("RFB 003.", 0) == 0 && Write("RFB 003.003\n") && Read(security, 4) &&
              security == std::string("\0\0\0\1", 4) && Write(std::string(1, '\1')) && Read(init, 24) &&
              Read(name, static_cast<std::size_t>(static_cast<unsigned char>(init[22]) << 8 | static_cast<unsigned char>(init[23])));
    }
    ~VncOperator()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }
    // A left click at x, y of the screen.
    bool Click(int x, int y)
    {
        auto pointer = [&](unsigned char buttons) {
            const char event[6] = {5, static_cast<char>(buttons), static_cast<char>(x >> 8), static_cast<char>(x & 0xFF),
                                   static_cast<char>(y >> 8), static_cast<char>(y & 0xFF)};
            const bool sent = Write(std::string(event, sizeof event));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sent;
        };
        return pointer(0) && pointer(1) && pointer(0);
    }

private:
    bool Read(std::string& out, std::size_t size)
    {
        out.clear();
        char buffer[256];
        while (fd_ >= 0 && out.size() < size) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return false;
            const ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, size - out.size()), 0);
            if (n <= 0)
                return false;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out.size() == size;
    }
    bool Write(const std::string& data) const
    {
        return fd_ >= 0 && send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    int fd_ = -1;
    bool ok_ = false;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kProgram))
            GTEST_SKIP() << "the program is not built in this tree";
        home = MakeTempFolder("gw_program");
        fs::copy(fs::path(GW_SOURCE_DIR) / "station", home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const fs::path bank = fs::path(GW_BINARY_DIR) / "station";
        if (fs::exists(bank))
            fs::copy(bank, home, fs::copy_options::recursive | fs::copy_options::skip_existing);
    }
    void TearDown() override
    {
        // A program a failed test left running.
        if (running > 0 && WaitFor(running, 0) == -1) {
            kill(running, SIGKILL);
            WaitFor(running, 5.0);
        }
        if (!home.empty())
            fs::remove_all(home);
    }
    fs::path home;
    pid_t running = -1;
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
    // Its start-up scan walked the simulated station's sixteen drives in the shipped Sequence mode.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (SequencePorts(home) < 16 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

TEST_F(ProgramTest, WithoutADisplayItSaysSoAndExitsTwo)
{
    const pid_t pid = Start(home, /*display=*/false);
    EXPECT_EQ(WaitFor(pid, 10.0), 2);
}

// SIGTERM during an operator's run: the run is stopped, the station closes as at every close, and the
// program has ended within 10 s of the signal.
TEST_F(ProgramTest, SigtermDuringARunEndsTheProgramWithinTenSeconds)
{
    const fs::path plugin = fs::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) / "platforms" / "libqvnc.so";
    if (!fs::exists(plugin))
        GTEST_SKIP() << "Qt's VNC platform is not installed: " << plugin;
    const int vnc = FreeLoopbackPort();
    ASSERT_NE(vnc, 0);
    const fs::path config = home / "Configuration Files" / "Configuration.ini";
    const auto shipped = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(config, shipped);
    const pid_t pid = Start(home, true, "vnc:size=1366x768:port=" + std::to_string(vnc));
    ASSERT_GT(pid, 0);
    running = pid;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (SequencePorts(home) < 16 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(SequencePorts(home), 16);

    // Start, at the top of the right-hand column of the 1366 x 768 screen, once the first scan has
    // enabled it: a click every three seconds until the first port's log shows the run.
    VncOperator operatorAtScreen(vnc);
    ASSERT_TRUE(operatorAtScreen.ok());
    const fs::path firstPortLog = home / "Reference" / "Port0Log.txt";
    for (int click = 0; click < 10 && !fs::exists(firstPortLog); ++click) {
        ASSERT_TRUE(operatorAtScreen.Click(1245, 66));
        for (int waited = 0; waited < 3000 && !fs::exists(firstPortLog); waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(firstPortLog)) << "no run started";

    kill(pid, SIGTERM);
    const int status = WaitFor(pid, 10.0);
    if (status == -1)
        kill(pid, SIGKILL), WaitFor(pid, 5.0);
    EXPECT_EQ(status, 0);
    EXPECT_GT(fs::last_write_time(config), shipped);
}

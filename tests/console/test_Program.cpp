// The built program on a copy of the default station folder.
#include "ConsoleFixture.h"

#include "platform/ini/IniFile.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>

namespace {

const fs::path kProgram = fs::path(GW_BINARY_DIR) / "bin" / "gangwright";

pid_t Start(const fs::path& home, bool display = true)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("GANGWRIGHT_HOME", home.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (display)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
        if (!home.empty())
            fs::remove_all(home);
    }
    fs::path home;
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

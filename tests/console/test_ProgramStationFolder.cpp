// The built program on a fresh copy of the default station folder, shared as plants share one: on a
// file system that takes no locks, and by the accounts of one group.
#include "ConsoleFixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace {

class FreshStation : public ProgramStationTest {
protected:
    FreshStation() : ProgramStationTest("gw_fresh") {}

    // Starts the station on the folder, under the file mode mask `mask`, with `variables` added to its
    // environment; its standard error goes to "stderr.txt" in the folder.
    void Start(mode_t mask, std::vector<std::string> variables = {})
    {
        variables.push_back("GANGWRIGHT_HOME=" + home.string());
        variables.push_back("QT_QPA_PLATFORM=offscreen");
        for (char** e = environ; *e; ++e) {
            const std::string name = std::string(*e).substr(0, std::string(*e).find('='));
            const bool given = std::any_of(variables.begin(), variables.end(),
                                           [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
            if (!given && name != "DISPLAY" && name != "WAYLAND_DISPLAY")
                variables.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string path = kProgram.string();
        char* argv[] = {path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (home / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const mode_t was = ::umask(mask);
        ASSERT_EQ(posix_spawn(&running, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
        ::umask(was);
        posix_spawn_file_actions_destroy(&actions);
    }
    // The station's debug log.
    std::string DebugLog() const { return ReadFile(home / "log" / "DebugInfo.txt"); }
    // Whether the station identified `drives` drives (its debug log has a line for each) within a minute.
    bool Identifies(int drives) const
    {
        return ProgramIdentifies(home, drives, [this] { return ::waitpid(running, nullptr, WNOHANG) != 0; });
    }
    // SIGTERM; the exit status (-1: still running a minute later).
    int Terminate()
    {
        ::kill(running, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (::waitpid(running, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        running = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

};

} // namespace

// Every lock call below the station folder fails with ENOLCK, as on an NFS mount whose lock service
// does not answer. A fresh station still creates its files, maps its ports, identifies its sixteen
// drives and writes Configuration.ini at its end, which SIGTERM starts; its debug log says once that
// the file system takes no locks. Default.ini, which does not count (ExternalSN=1), gets the load's
// write-back there without a lock.
TEST_F(FreshStation, OnAFileSystemWithoutLocksItIdentifiesItsDrivesAndEndsOnSigterm)
{
    const fs::path config = home / "Configuration Files" / "Configuration.ini";
    const auto shipped = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(config, shipped);
    fs::last_write_time(home / "Default.ini", shipped);
    // AddressSanitizer's runtime need not come first: the library stands before it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    Start(022, {"LD_PRELOAD=" GW_NO_LOCKS, "GW_NO_LOCKS_BELOW=" + home.string(),
                std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"});
    EXPECT_TRUE(Identifies(16)) << DebugLog() << ReadFile(home / "stderr.txt");
    EXPECT_EQ(Terminate(), 0) << ReadFile(home / "stderr.txt");
    EXPECT_GT(fs::last_write_time(config), shipped);
    EXPECT_GT(fs::last_write_time(home / "Default.ini"), shipped);
    for (const char* file : {"Sequence.ini", "language.ini", "parameter.ini", "QRSN/QRSN.ini"})
        EXPECT_TRUE(fs::exists(home / "Configuration Files" / file)) << file;
    EXPECT_TRUE(fs::exists(home / "Registry.ini"));
    const std::string log = DebugLog();
    const std::string note = "its file system takes no locks (No locks available)";
    EXPECT_NE(log.find(note), std::string::npos) << log;
    EXPECT_EQ(log.find(note), log.rfind(note)) << log;
}

// Under the mask 002 of a station folder that the accounts of one group share, every file a fresh
// station creates there is the group's to write (0664), so another account of the group can lock and
// replace it.
TEST_F(FreshStation, EveryFileItCreatesUnderUmask002IsTheGroupsToWrite)
{
    std::vector<fs::path> shipped;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(home))
        shipped.push_back(e.path());
    Start(002);
    EXPECT_TRUE(Identifies(16)) << DebugLog() << ReadFile(home / "stderr.txt");
    EXPECT_EQ(Terminate(), 0);
    fs::remove(home / "stderr.txt");
    int created = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(home)) {
        if (!e.is_regular_file() || std::find(shipped.begin(), shipped.end(), e.path()) != shipped.end())
            continue;
        ++created;
        struct stat st {};
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0664u) << e.path();
    }
    EXPECT_GE(created, 5);
}

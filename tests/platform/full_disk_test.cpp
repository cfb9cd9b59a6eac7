// The full disk that the tests of failed writes mount: it stays the test program's own, and a test
// that cannot have it skips, or fails under CI=true.
#include "../FullDisk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// Whether the mount table at /proc/<who>/mountinfo lists a mount on the folder.
bool MountTableLists(const std::string& who, const fs::path& folder)
{
    std::ifstream in("/proc/" + who + "/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        if (mountPoint == folder.string())
            return true;
    }
    return false;
}

// Runs one test of this program in a child without the right to mount (CAP_SYS_ADMIN left out of
// what it may ever hold), CI set as given; its exit status, its output in `output`.
int RunWithoutTheRightToMount(const std::string& test, const char* ci, std::string& output)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        if (prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0)
            _exit(126);
        for (const char* name : {"GTEST_FILTER", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT", "CI"})
            unsetenv(name);
        if (ci)
            setenv("CI", ci, 1);
        const std::string filter = "--gtest_filter=" + test;
        execl("/proc/self/exe", "test_platform", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// A program that mounted a full disk and was killed (as a time-out kills a test) leaves no mount
// behind; while it ran, the table it started from never listed the mount.
TEST(FullDisk, TheMountGoesWithTheProgramThatMadeItHoweverItEnds)
{
    const fs::path at = fs::temp_directory_path() / ("gw-full-disk-" + std::to_string(::getpid()));
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child < 0) {
        close(ready[0]);
        close(ready[1]);
        FAIL() << "fork: " << std::strerror(errno);
    }
    if (child == 0) {
        const fulldisk::FullDisk disk(at);
        const char mounted = disk.mounted() ? '1' : '0';
        if (write(ready[1], &mounted, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char mounted = '0';
    const bool told = read(ready[0], &mounted, 1) == 1;
    close(ready[0]);
    const bool seenInTheChild = MountTableLists(std::to_string(child), at);
    const bool seenHere = MountTableLists("thread-self", at);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const bool leftHere = MountTableLists("thread-self", at);
    if (leftHere)
        ::umount2(at.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove(at, ec);
    ASSERT_TRUE(told);
    if (mounted != '1') {
        if (fulldisk::UnderCI())
            FAIL() << "CI=true and no full disk could be mounted";
        GTEST_SKIP() << "no full disk could be mounted";
    }
    EXPECT_TRUE(seenInTheChild);
    EXPECT_FALSE(seenHere);
    EXPECT_FALSE(leftHere);
}

// Without the right to mount a full-disk test skips, and under CI=true it fails and says why.
TEST(FullDisk, WithoutTheRightToMountATestSkipsAndUnderCIFails)
{
    const std::string test = "IniFile.AWriteOnAFullDiskIsReportedAndKeepsTheOldFile";
    std::string output;
    EXPECT_EQ(RunWithoutTheRightToMount(test, nullptr, output), 0) << output;
    EXPECT_NE(output.find("[  SKIPPED ] " + test), std::string::npos) << output;
    output.clear();
    EXPECT_EQ(RunWithoutTheRightToMount(test, "true", output), 1) << output;
    EXPECT_NE(output.find("CI=true and no full disk: cannot take a mount namespace of the test's own"), std::string::npos)
        << output;
    EXPECT_NE(output.find("[  FAILED  ] " + test), std::string::npos) << output;
}

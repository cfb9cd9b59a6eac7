/*
 * Runs real system programs through ChildProcess to check exit codes, start failures, argument
 * passing and time limits. It also covers termination from another thread, non-blocking polling,
 * and redirection of output with a chosen environment. run starts a program and waits with a limit
 * in one call, while start, wait, terminate, ended, running and result split the same life cycle
 * into steps on one object. The tests need true, false, test, sleep and sh on the search path.
 */
#include "platform/os/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <thread>

using gw::os::ChildProcess;
using namespace std::chrono_literals;

TEST(ChildProcess, ExitCodesAndStartFailure)
{
    EXPECT_TRUE(ChildProcess::run({"true"}, 5s).succeeded());
    const auto failed = ChildProcess::run({"false"}, 5s);
    EXPECT_EQ(failed.state, ChildProcess::State::Exited);
    EXPECT_EQ(failed.exitCode, 1);
    // A program that cannot be started reports StartFailed with an error text instead of an exit
    // code. An empty argument list fails the same way.
    const auto missing = ChildProcess::run({"/nonexistent/tool"}, 5s);
    EXPECT_EQ(missing.state, ChildProcess::State::StartFailed);
    EXPECT_FALSE(missing.error.empty());
    EXPECT_EQ(ChildProcess::run({}, 5s).state, ChildProcess::State::StartFailed);
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchanged)
{
    // No shell: quotes, blanks and metacharacters are plain bytes of one argument.
    const std::string odd = "a \"b\" 'c' $(touch /tmp/gw_never) ; *";
    // test exits 0 only when both strings are byte-equal, so success shows that the odd string
    // arrived as one unchanged argument in both places.
    EXPECT_TRUE(ChildProcess::run({"test", odd, "=", odd}, 5s).succeeded());
}

TEST(ChildProcess, TimeOutAndTerminateEndOnlyTheirOwnChild)
{
    const auto start = std::chrono::steady_clock::now();
    // The 100 ms limit ends a 30-second sleep. The 5 s bound on elapsed time shows that run did
    // not wait for the program to finish.
    const auto timedOut = ChildProcess::run({"sleep", "30"}, 100ms);
    EXPECT_EQ(timedOut.state, ChildProcess::State::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // A second child is left running to show that terminate and wait act only on their own
    // process.
    ChildProcess bystander;
    ASSERT_TRUE(bystander.start({"sleep", "30"}));
    ChildProcess child;
    ASSERT_TRUE(child.start({"sleep", "30"}));
    // terminate is called from another thread while this thread is blocked in wait, so a child can
    // be signalled during a wait.
    std::thread aborter([&] {
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(child.terminate());
    });
    const auto ended = child.wait(30s);
    aborter.join();
    EXPECT_EQ(ended.state, ChildProcess::State::Signalled);
    EXPECT_EQ(ended.signal, SIGTERM);
    EXPECT_FALSE(child.terminate());   // reaped: nothing left to signal
    EXPECT_TRUE(bystander.running());
    // Signal 0 sends nothing; it only checks that the process still exists.
    EXPECT_EQ(::kill(bystander.pid(), 0), 0);
}

TEST(ChildProcess, EndedNeverWaitsNorEndsTheChild)
{
    ChildProcess child;
    EXPECT_TRUE(child.ended());   // nothing started
    // The shell exits with code 3 after 0.3 s, so ended and running can be observed both before
    // and after the exit.
    ASSERT_TRUE(child.start({"sh", "-c", "sleep 0.3; exit 3"}));
    EXPECT_FALSE(child.ended());
    EXPECT_TRUE(child.running());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // ended never blocks, so this loop does the waiting, with a 10 s deadline as a guard.
    while (!child.ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(child.result().state, ChildProcess::State::Exited);
    EXPECT_EQ(child.result().exitCode, 3);
    EXPECT_FALSE(child.running());
}

TEST(ChildProcess, OutputAndErrorGoToTheirFilesWithTheGivenEnvironment)
{
    char dir[] = "/tmp/gw_child_XXXXXX";
    // mkdtemp rewrites the six X's in place with a unique name, so dir holds the real path
    // afterwards.
    ASSERT_NE(mkdtemp(dir), nullptr);
    ChildProcess::Options options;
    options.outputPath = std::string(dir) + "/out";
    options.errorPath = std::string(dir) + "/err";
    // The HOME given here replaces the inherited one, as the expected output shows.
    options.env = {"GW_CHILD_VALUE=first line", "HOME=/nonexistent"};
    const auto result = ChildProcess::run({"sh", "-c", "echo \"$GW_CHILD_VALUE\"; echo \"$HOME\"; echo oops >&2"}, 5s, options);
    EXPECT_TRUE(result.succeeded());
    auto read = [](const std::string& path) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[256];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
        return text;
    };
    // echo ends each line with a newline, and the text sent to stderr appears only in the error
    // file.
    EXPECT_EQ(read(options.outputPath), "first line\n/nonexistent\n");
    EXPECT_EQ(read(options.errorPath), "oops\n");
    std::remove(options.outputPath.c_str());
    std::remove(options.errorPath.c_str());
    rmdir(dir);
}

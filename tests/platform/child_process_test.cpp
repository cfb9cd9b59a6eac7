#include "platform/os/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using gw::os::ChildProcess;
using namespace std::chrono_literals;

TEST(ChildProcess, ExitCodesAndStartFailure)
{
    EXPECT_TRUE(ChildProcess::run({"true"}, 5s).succeeded());
    const auto failed = ChildProcess::run({"false"}, 5s);
    EXPECT_EQ(failed.state, ChildProcess::State::Exited);
    EXPECT_EQ(failed.exitCode, 1);
    const auto missing = ChildProcess::run({"/nonexistent/tool"}, 5s);
    EXPECT_EQ(missing.state, ChildProcess::State::StartFailed);
    EXPECT_FALSE(missing.error.empty());
    EXPECT_EQ(ChildProcess::run({}, 5s).state, ChildProcess::State::StartFailed);
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchanged)
{
    // No shell: quotes, blanks and metacharacters are plain bytes of one argument.
    const std::string odd = "a \"b\" 'c' $(touch /tmp/gw_never) ; *";
    EXPECT_TRUE(ChildProcess::run({"test", odd, "=", odd}, 5s).succeeded());
}

TEST(ChildProcess, TimeOutAndTerminateEndOnlyTheirOwnChild)
{
    const auto start = std::chrono::steady_clock::now();
    const auto timedOut = ChildProcess::run({"sleep", "30"}, 100ms);
    EXPECT_EQ(timedOut.state, ChildProcess::State::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    ChildProcess bystander;
    ASSERT_TRUE(bystander.start({"sleep", "30"}));
    ChildProcess child;
    ASSERT_TRUE(child.start({"sleep", "30"}));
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
    EXPECT_EQ(::kill(bystander.pid(), 0), 0);
}

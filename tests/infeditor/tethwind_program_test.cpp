// The built program Tethwind started in a folder: its window comes up offscreen and stays until it is
// ended; it touches no file before the operator acts.
#include "platform/os/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef GW_TETHWIND
TEST(TethwindProgram, StartsInItsFolderAndWaitsForTheOperator)
{
    char dir[] = "/tmp/gw_tethwind_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    gw::os::ChildProcess program;
    gw::os::ChildProcess::Options options;
    options.env = {std::string("GANGWRIGHT_HOME=") + dir, "QT_QPA_PLATFORM=offscreen"};
    options.outputPath = std::string(dir) + ".out";
    ASSERT_TRUE(program.start({GW_TETHWIND}, options));
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(program.ended()) << "ended: " << program.result().exitCode;
    EXPECT_TRUE(fs::is_empty(dir));   // no INF, no registry file written unasked
    EXPECT_TRUE(program.terminate());
    EXPECT_EQ(program.wait(10s).state, gw::os::ChildProcess::State::Signalled);
    fs::remove_all(dir);
    fs::remove(std::string(dir) + ".out");
}
#endif

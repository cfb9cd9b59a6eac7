// The limits of the serial-number locks: another program holding the counter file makes a draw give up
// at the deadline, or at once when the station closes on a signal, and the port's log says why each failed draw gave the drive no serial number.
#include "ChildProcess.h"

#include "flow/engine/MPFlowAction74051.h"
#include "parameters/SerialCounter.h"
#include "platform/ini/IniFile.h"
#include "platform/io/Clock.h"
#include "platform/os/StationFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string k24F(24, 'F');

class SerialLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("gw-serial-lock-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        gw::os::setStationFolder(dir);
        snFile = (dir / "QRSN.ini").string();
        std::ofstream(snFile) << "[ManufactureSetting]\nBeginSN=000000000000000000000009\nEndSN=" << k24F << "\n";
        flow = std::make_unique<MPFlowAction74051>((dir / "Port3Log.txt").string());
        g_CurrentSN.Reset();
        g_CurrentSN.Seed("000000000000000000000009", k24F, snFile);
    }
    void TearDown() override
    {
        flow.reset();
        g_CurrentSN.SetClock(nullptr);
        gw::os::setStationFolder({});
        fs::remove_all(dir);
    }
    std::string PortLog()
    {
        flow->ofsFlowLog.flush();
        std::ifstream in(dir / "Port3Log.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string FileBeginSN() { return gw::ini::IniFile(snFile).ReadString("ManufactureSetting", "BeginSN", "-"); }

    fs::path dir;
    std::string snFile;
    std::unique_ptr<MPFlowAction74051> flow;
};

} // namespace

TEST_F(SerialLockTest, AnotherProgramHoldingTheFileMakesTheDrawGiveUpAtTheDeadline)
{
    const std::string held = (dir / "held").string(), release = (dir / "release").string();
    const pid_t holder = SpawnChild({GW_SERIAL_DRAW_HELPER, "--hold", snFile, held, release});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(WaitForPath(held));
    gw::io::FakeClock clock(1000);
    g_CurrentSN.SetClock(&clock);
    auto draw = std::async(std::launch::async, [this] { return flow->MakeSerialNumber(0); });
    // The draw waits while the clock stays short of the deadline, and gives up once it passed.
    EXPECT_EQ(draw.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.advance(SerialCounter::kLockWaitMs - 1);
    EXPECT_EQ(draw.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.advance(1);
    EXPECT_EQ(draw.get(), "");
    EXPECT_EQ(flow->strErrorInfo, "E45 System Data Write Failed. SerialNum lock time-out.");
    EXPECT_NE(PortLog().find("Sn : E45 System Data Write Failed. SerialNum lock time-out.\n"), std::string::npos);
    std::ofstream(release) << "go";
    EXPECT_EQ(WaitChild(holder), 0);
    EXPECT_EQ(FileBeginSN(), "000000000000000000000009");
    // Let go, the file is drawn from again.
    EXPECT_EQ(flow->MakeSerialNumber(0), "00000000000000000000000A");
}

TEST_F(SerialLockTest, AStationClosingOnASignalEndsAPortsWaitForTheFileAtOnce)
{
    const std::string held = (dir / "held").string(), release = (dir / "release").string();
    const pid_t holder = SpawnChild({GW_SERIAL_DRAW_HELPER, "--hold", snFile, held, release});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(WaitForPath(held));
    // The clock never reaches the deadline: only the end of the waits lets the draw go.
    gw::io::FakeClock clock(1000);
    g_CurrentSN.SetClock(&clock);
    auto draw = std::async(std::launch::async, [this] { return flow->MakeSerialNumber(0); });
    EXPECT_EQ(draw.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    g_CurrentSN.EndWaits();
    ASSERT_EQ(draw.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(draw.get(), "");
    EXPECT_EQ(flow->strErrorInfo, "E45 System Data Write Failed. SerialNum lock time-out.");
    std::ofstream(release) << "go";
    EXPECT_EQ(WaitChild(holder), 0);
    EXPECT_EQ(FileBeginSN(), "000000000000000000000009");
    // A lock had without waiting is still had once the waits are ended.
    EXPECT_EQ(flow->MakeSerialNumber(0), "00000000000000000000000A");
}

TEST_F(SerialLockTest, ThePortLogSaysWhyADrawGaveNoSerialNumber)
{
    const std::string gone = (dir / "gone" / "QRSN.ini").string();
    const struct {
        std::string why;
        std::function<void()> arrange;
    } cases[] = {
        {"Serial number out of range.",
         [&] {
             std::ofstream(snFile) << "[ManufactureSetting]\nBeginSN=00000000000000000000000F\nEndSN=F\n";
         }},
        {"Serial number file \"" + gone + "\" is missing.", [&] { g_CurrentSN.Seed("1", k24F, gone); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        c.arrange();
        EXPECT_EQ(flow->MakeSerialNumber(0), "");
        EXPECT_NE(PortLog().find("Sn : E45 System Data Write Failed. " + c.why + "\n"), std::string::npos)
            << PortLog();
    }
}
